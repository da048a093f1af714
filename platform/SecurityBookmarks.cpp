/*
 * Turns an item's path, device and inode into a short text record, reads such a record back, and
 * counts openings per path. Making and resolving records touch no shared state and open no access;
 * a caller pairs the start and stop calls itself. The counts sit in one process-wide table behind
 * one mutex.
 */
#include "platform/SecurityBookmarks.hpp"

#include "platform/LexicalPath.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

namespace quorvex::SecurityBookmarks {

namespace {

// "quorvex-bookmark 1 <scoped> <device> <inode>\n<path>": the path comes last, so it may hold
// any byte, a line break included.
constexpr std::string_view magic = "quorvex-bookmark 1 ";

std::mutex accessMutex;
// Takes no lock itself: callers hold accessMutex for as long as they use the reference.
std::map<std::string, int>& openings()
{
    static std::map<std::string, int> table;
    return table;
}

std::string accessKey(const std::filesystem::path& path) { return LexicalPath::standardized(path.native()); }

}  // namespace

std::string create(const std::filesystem::path& item, bool withSecurityScope)
{
    struct stat status {};
    if (::stat(item.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a bookmark of " + item.string());
    // At most 19 bytes of magic, 1 digit, two numbers of up to 20 digits, 2 spaces, a line break
    // and the NUL: 64 bytes.
    char header[96];
    std::snprintf(header, sizeof header, "%.*s%d %" PRIuMAX " %" PRIuMAX "\n", static_cast<int>(magic.size()),
                  magic.data(), withSecurityScope ? 1 : 0, static_cast<std::uintmax_t>(status.st_dev),
                  static_cast<std::uintmax_t>(status.st_ino));
    return header + item.native();
}

std::optional<Resolution> resolve(std::string_view data, bool withSecurityScope)
{
    if (data.substr(0, magic.size()) != magic) return std::nullopt;
    const auto lineEnd = data.find('\n');
    if (lineEnd == std::string_view::npos) return std::nullopt;
    const std::string fields(data.substr(magic.size(), lineEnd - magic.size()));
    int scoped = 0;
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    int consumed = 0;
    // %n is not counted in the result, so 3 means all fields were read; comparing lengths then
    // refuses trailing text: "1 5 9x" consumes 5 of 6.
    if (std::sscanf(fields.c_str(), "%d %" SCNuMAX " %" SCNuMAX "%n", &scoped, &device, &inode, &consumed) != 3 ||
        static_cast<std::size_t>(consumed) != fields.size() || (scoped != 0 && scoped != 1))
        return std::nullopt;
    if (withSecurityScope && scoped == 0) return std::nullopt;
    const std::filesystem::path path(std::string(data.substr(lineEnd + 1)));
    if (!path.is_absolute()) return std::nullopt;

    struct stat status {};
    // A failed stat also counts as stale, so a deleted item still yields its path.
    const bool same = ::stat(path.c_str(), &status) == 0 && static_cast<std::uintmax_t>(status.st_dev) == device &&
                      static_cast<std::uintmax_t>(status.st_ino) == inode;
    return Resolution{path, !same};
}

bool startAccessing(const std::filesystem::path& path)
{
    struct stat status {};
    // Examined before locking, so a slow disk does not hold up counting in other threads.
    if (::stat(path.c_str(), &status) != 0) return false;
    std::lock_guard lock(accessMutex);
    ++openings()[accessKey(path)];
    return true;
}

void stopAccessing(const std::filesystem::path& path)
{
    std::lock_guard lock(accessMutex);
    auto& table = openings();
    const auto found = table.find(accessKey(path));
    if (found == table.end()) return;
    // Erasing at zero keeps every stored count at 1 or more.
    if (--found->second == 0) table.erase(found);
}

int activeAccessCount(const std::filesystem::path& path)
{
    std::lock_guard lock(accessMutex);
    const auto& table = openings();
    const auto found = table.find(accessKey(path));
    return found == table.end() ? 0 : found->second;
}

}  // namespace quorvex::SecurityBookmarks
