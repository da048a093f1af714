/*
 * Answers from the header's constant arrays which icon stands for a symbol and how it is drawn,
 * and finds image files in a resources folder. The table's order is checked at compile time
 * because the lookup relies on it.
 */
#include "platform/SymbolIcons.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace quorvex::SymbolIcons {

namespace {

constexpr bool isSorted()
{
    for (std::size_t index = 1; index < table.size(); ++index)
        if (!(table[index - 1].first < table[index].first)) return false;
    return true;
}
static_assert(isSorted(), "the symbol table is looked up by binary search");

}  // namespace

std::optional<std::string_view> themeIconName(std::string_view symbol)
{
    // lower_bound stops at the first name not less than the symbol, so an unknown "doc" lands on
    // "doc.badge.plus"; the equality test below turns that into absent.
    const auto found = std::lower_bound(table.begin(), table.end(), symbol,
                                        [](const auto& entry, std::string_view name) { return entry.first < name; });
    if (found == table.end() || found->first != symbol) return std::nullopt;
    return found->second;
}

Drawing drawing(std::string_view symbol)
{
    if (std::ranges::find(bundledSymbols, symbol) != bundledSymbols.end()) return Drawing::bundled;
    if (std::ranges::find(crossedSymbols, symbol) != crossedSymbols.end()) return Drawing::crossed;
    return Drawing::theme;
}

std::filesystem::path bundledImage(const std::filesystem::path& resourcesFolder, std::string_view symbol)
{
    const auto icons = resourcesFolder / "Icons";
    const bool safe = !symbol.empty() && symbol.front() != '.' && symbol.find('/') == std::string_view::npos &&
                      symbol.find('\0') == std::string_view::npos;
    if (safe) {
        auto candidate = icons / (std::string(symbol) + ".svg");
        std::error_code error;
        // With the error_code overload, an image that can't be examined takes the generic picture
        // instead of throwing.
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return icons / "fallback-item.svg";
}

}  // namespace quorvex::SymbolIcons
