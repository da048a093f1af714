/*
 * Finds the running program's bundle folder and reads single values from its Info.plist with
 * libplist. The override behind main() is shared by all threads under a mutex; without one the
 * folder comes from the executable's path. The lookups stack up: trimmedInfoString() asks
 * infoString(), which asks infoValue(), and that parses the file afresh, so several lookups cost
 * several parses.
 */
#include "platform/Bundle.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace quorvex {

namespace {

// Guards mainOverride, which one thread may set while another is in Bundle::main().
std::mutex overrideMutex;
std::optional<std::filesystem::path> mainOverride;

// "/opt/A.app/Contents/MacOS/a" gives "/opt/A.app", while "/usr/bin/a" gives "/usr/bin". When the
// link cannot be read, the current folder stands in, or an empty path if that fails too.
std::filesystem::path bundleOfExecutable()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error);
    const auto folder = executable.parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
        return folder.parent_path().parent_path();
    return folder;
}

// Unicode's White_Space characters in UTF-8. None is longer than three bytes and each begins with
// a byte that cannot continue a sequence, so matching bytes at either end matches whole characters.
constexpr std::string_view whiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Takes one character off per round, first in front, then behind, until no entry matches. Blank
// text ends up empty, which stops both loops. The result still points into the caller's text and
// must not outlive it.
std::string_view trimmedWhiteSpace(std::string_view text)
{
    // Both searches capture `text` by reference, so each round sees the view already shortened.
    const auto leading = [&] {
        return std::find_if(std::begin(whiteSpace), std::end(whiteSpace),
                            [&](std::string_view space) { return text.starts_with(space); });
    };
    const auto trailing = [&] {
        return std::find_if(std::begin(whiteSpace), std::end(whiteSpace),
                            [&](std::string_view space) { return text.ends_with(space); });
    };
    for (auto found = leading(); found != std::end(whiteSpace); found = leading()) text.remove_prefix(found->size());
    for (auto found = trailing(); found != std::end(whiteSpace); found = trailing()) text.remove_suffix(found->size());
    return text;
}

InfoPlistValue::Kind kindOf(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: return InfoPlistValue::Kind::string;
    case PLIST_BOOLEAN: return InfoPlistValue::Kind::boolean;
    case PLIST_UINT: return InfoPlistValue::Kind::integer;
    case PLIST_REAL: return InfoPlistValue::Kind::real;
    case PLIST_DATE: return InfoPlistValue::Kind::date;
    case PLIST_DATA: return InfoPlistValue::Kind::data;
    case PLIST_ARRAY: return InfoPlistValue::Kind::array;
    case PLIST_DICT: return InfoPlistValue::Kind::dictionary;
    default: return InfoPlistValue::Kind::other;
    }
}

}  // namespace

Bundle Bundle::main()
{
    {
        std::lock_guard lock(overrideMutex);
        if (mainOverride) return Bundle(*mainOverride);
    }
    return Bundle(bundleOfExecutable());
}

// Affects later calls of main() only; a Bundle already handed out keeps its own path.
void Bundle::overrideMain(std::optional<std::filesystem::path> bundlePath)
{
    std::lock_guard lock(overrideMutex);
    mainOverride = std::move(bundlePath);
}

std::optional<InfoPlistValue> Bundle::infoValue(std::string_view key) const
{
    std::ifstream file(infoPlistPath(), std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    const std::string data = contents.str();
    // libplist takes the length as 32 bits, so a larger file is refused before the cast below
    // could cut its size short.
    if (data.empty() || data.size() > UINT32_MAX) return std::nullopt;

    plist_t root = nullptr;
    // Success is judged by `root`, which therefore has to start as null.
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (root == nullptr) return std::nullopt;
    // Frees the whole tree on every way out. The node looked up below belongs to that tree and
    // must not be freed on its own.
    const std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;

    // The C function needs a terminating NUL, which a string_view does not promise.
    const std::string keyText(key);
    plist_t node = plist_dict_get_item(root, keyText.c_str());
    if (node == nullptr) return std::nullopt;

    InfoPlistValue value{kindOf(node), {}};
    if (value.isString()) {
        char* text = nullptr;
        // Hands out an allocated copy that is ours to free. If none comes, the value is still a
        // string, with empty text.
        plist_get_string_val(node, &text);
        if (text != nullptr) {
            value.text = text;
            std::free(text);
        }
    }
    return value;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const
{
    auto value = infoValue(key);
    // Other types are not converted: a number or boolean under the key counts as no string.
    if (!value || !value->isString()) return std::nullopt;
    return value->text;
}

std::optional<std::string> Bundle::trimmedInfoString(std::string_view key) const
{
    const auto text = infoString(key);
    if (!text) return std::nullopt;
    // Copied because the view points into the local `text`. A value of nothing but blanks gives an
    // empty string, not nullopt.
    return std::string(trimmedWhiteSpace(*text));
}

}  // namespace quorvex
