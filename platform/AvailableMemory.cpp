/*
 * Works out how much memory can still be had as the smaller of two figures: the kernel's
 * MemAvailable line and, in a control group, memory.max less memory.current. Each reader answers
 * nullopt for a missing or unparsable file, so either figure can stand alone and only the lack of
 * both leaves the result absent.
 */
#include "platform/AvailableMemory.hpp"

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace quorvex::AvailableMemory {

namespace {

std::optional<std::int64_t> memAvailable(const std::filesystem::path& meminfo)
{
    std::ifstream in(meminfo);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("MemAvailable:")) continue;
        try {
            // The 13 is the length of "MemAvailable:"; stoll skips the blanks and stops before "
            // kB", so "MemAvailable:  2048 kB" gives 2048 * 1024 = 2097152.
            return std::stoll(line.substr(13)) * 1024;  // in kB
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> numberIn(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string text;
    // "max" is how a control group says it has no limit, so it counts as absent and bytes() keeps
    // to the other figure.
    if (!(in >> text) || text == "max") return std::nullopt;
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The control group (v2) this process runs in, from /proc/self/cgroup ("0::/path").
std::filesystem::path ownControlGroup()
{
    std::ifstream in("/proc/self/cgroup");
    // The leading slash must go, since appending an absolute path would replace "/sys/fs/cgroup"
    // instead of extending it.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("0::")) return std::filesystem::path("/sys/fs/cgroup") / line.substr(3).erase(0, 1);
    return "/sys/fs/cgroup";
}

}  // namespace

std::optional<std::int64_t> bytes(const std::filesystem::path& meminfo, const std::filesystem::path& controlGroup)
{
    std::optional<std::int64_t> available = memAvailable(meminfo);
    const auto limit = numberIn(controlGroup / "memory.max");
    const auto current = numberIn(controlGroup / "memory.current");
    if (limit && current) {
        // Usage can stand above a limit that was lowered later, hence the floor of zero.
        const std::int64_t left = std::max<std::int64_t>(0, *limit - *current);
        available = available ? std::min(*available, left) : left;
    }
    return available;
}

std::optional<std::int64_t> bytes() { return bytes("/proc/meminfo", ownControlGroup()); }

void releaseFreedMemory() { ::malloc_trim(0); }

}  // namespace quorvex::AvailableMemory
