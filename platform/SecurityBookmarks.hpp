#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Bookmarks that find a granted folder again, and the access scopes opened on it.
//
// A bookmark holds the item's path with the device and inode it had when the bookmark was made;
// when they no longer match, the bookmark still resolves to its path and reports itself stale.
// Starting and stopping access are counted per path, so that every start can be checked to
// have its stop.
namespace quorvex::SecurityBookmarks {

// The bookmark data (bytes) of an existing item. `withSecurityScope` marks a bookmark made for
// scoped access; only such a bookmark resolves when scoped access is asked for. Throws
// std::system_error when the item cannot be examined (it does not exist, for one).
[[nodiscard]] std::string create(const std::filesystem::path& item, bool withSecurityScope);

struct Resolution {
    std::filesystem::path path;
    bool isStale = false;
    bool operator==(const Resolution&) const = default;
};

// Absent when `data` is no bookmark of ours, or when scoped access is asked of a bookmark made
// without it.
[[nodiscard]] std::optional<Resolution> resolve(std::string_view data, bool withSecurityScope);

// Opens access to an existing path and answers whether it did; each true answer must be
// balanced by one stopAccessing of the same path.
bool startAccessing(const std::filesystem::path& path);
// Ends one opening of the path; a stop without a start is ignored.
void stopAccessing(const std::filesystem::path& path);
// How many openings of the path are in force in this process.
[[nodiscard]] int activeAccessCount(const std::filesystem::path& path);

}  // namespace quorvex::SecurityBookmarks
