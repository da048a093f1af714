/*
 * Cuts two groups of localization keys, the organize folders and the EXIF categories, out of the
 * key table at compile time and hands them out as arrays. Static assertions first prove that a
 * key's position is its table index, then that each cut matches its text prefix exactly. The
 * accessors and localizationKey() rest on those proofs and check nothing at run time.
 */
#include "core/localization/LocalizationKey.hpp"

#include <tuple>
#include <type_traits>

namespace quorvex {

namespace {

using Table = RawValues<LocalizationKey>;

// position() relies on every case standing at its own index in the table.
constexpr bool tableFollowsDeclarationOrder()
{
    for (std::size_t i = 0; i < Table::table.size(); ++i)
        if (LocalizationKeys::position(Table::table[i].first) != i) return false;
    return true;
}
static_assert(tableFollowsDeclarationOrder());
static_assert(LocalizationKeys::count == 485);

// The N keys from `first` on, checked at compile time to be exactly the run of `prefix`.
template <std::size_t N>
constexpr std::array<LocalizationKey, N> run(LocalizationKey first)
{
    std::array<LocalizationKey, N> keys{};
    const std::size_t start = LocalizationKeys::position(first);
    // Both uses are constexpr variables, so a run reaching past the table's end stops the build
    // instead of reading out of bounds.
    for (std::size_t i = 0; i < N; ++i) keys[i] = Table::table[start + i].first;
    return keys;
}

template <std::size_t N>
constexpr bool isWholeRun(LocalizationKey first, std::string_view prefix)
{
    const std::size_t start = LocalizationKeys::position(first);
    std::size_t found = 0;
    for (const auto& [key, raw] : Table::table)
        if (raw.starts_with(prefix)) ++found;
    // The count covers the whole table, so a twelfth "organize.folder." key declared elsewhere
    // gives 12 against N = 11 and fails. The bound is tested before the loop below indexes the
    // table.
    if (found != N || start + N > Table::table.size()) return false;
    for (std::size_t i = start; i < start + N; ++i)
        if (!Table::table[i].second.starts_with(prefix)) return false;
    return true;
}

constexpr auto organizeFolders = run<11>(LocalizationKey::organizeFolderScreenshots);
constexpr auto exifCategories = run<6>(LocalizationKey::exifCategoryGPS);
static_assert(isWholeRun<11>(LocalizationKey::organizeFolderScreenshots, "organize.folder."));
static_assert(isWholeRun<6>(LocalizationKey::exifCategoryGPS, "exif.category."));

}  // namespace

namespace LocalizationKeys {

const std::array<LocalizationKey, 11>& organizeFolderKeys() { return organizeFolders; }
const std::array<LocalizationKey, 6>& exifCategoryKeys() { return exifCategories; }

}  // namespace LocalizationKeys

LocalizationKey OrganizeFileCategories::localizationKey(OrganizeFileCategory category)
{
    static_assert(RawValues<OrganizeFileCategory>::table.size() ==
                  std::tuple_size_v<std::remove_cvref_t<decltype(LocalizationKeys::organizeFolderKeys())>>);
    // The category's numeric value is the index, so the categories must be declared in the order
    // of the "organize.folder." keys; the assertion compares only the sizes.
    return LocalizationKeys::organizeFolderKeys()[static_cast<std::size_t>(category)];
}

}  // namespace quorvex
