/*
 * Works out per-user folders from the environment, each with a fallback for when its variable is
 * unset or not absolute. The data, cache and desktop fallbacks build on home(), so redirecting
 * HOME moves them too. Paths are only computed: nothing here creates a folder or checks that it
 * exists.
 */
#include "platform/UserDirectories.hpp"

#include "platform/UserFolders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quorvex::UserDirectories {

namespace {
std::optional<std::filesystem::path> absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value fails as well, since its first character is the terminating NUL.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}
}  // namespace

std::filesystem::path home()
{
    if (auto value = absoluteVariable("HOME")) return *value;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/";
}

std::filesystem::path desktop()
{
    const auto base = home();
    return UserFolders::xdgUserFolder(base, "DESKTOP").value_or(base / "Desktop");
}

std::filesystem::path dataHome()
{
    if (auto value = absoluteVariable("XDG_DATA_HOME")) return *value;
    return home() / ".local" / "share";
}

std::filesystem::path cacheHome()
{
    if (auto value = absoluteVariable("XDG_CACHE_HOME")) return *value;
    return home() / ".cache";
}

std::vector<std::filesystem::path> applicationSupport() { return {dataHome()}; }

std::optional<std::filesystem::path> appGroupContainer(const std::string& groupIdentifier)
{
    // The identifier has to be one path component: ".." or "a/b" would lead elsewhere, and a NUL
    // would end the path early in a system call.
    if (groupIdentifier.empty() || groupIdentifier == "." || groupIdentifier == ".." ||
        groupIdentifier.find('/') != std::string::npos || groupIdentifier.find('\0') != std::string::npos)
        return std::nullopt;
    return dataHome() / "app-groups" / groupIdentifier;
}

std::filesystem::path temporary()
{
    if (auto value = absoluteVariable("TMPDIR")) return *value;
    return "/tmp";
}

}  // namespace quorvex::UserDirectories
