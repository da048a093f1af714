/*
 * Reduces a stat result to size, two nanosecond times and file type, so that two readings of a
 * path can be compared. Both path checks use lstat, so a link is judged as itself.
 */
#include "core/transfer/SourceIdentity.hpp"

#include "core/base/FilePath.hpp"

namespace quorvex {

namespace {

std::int64_t nanoseconds(const timespec& time)
{
    // 2 s and 5 ns give 2000000005; the cast makes the product 64 bits wide.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

SourceIdentity SourceIdentity::of(const struct stat& status)
{
    return {static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
            static_cast<std::uint32_t>(status.st_mode & S_IFMT)};
}

bool SourceIdentity::stillMatches(const std::filesystem::path& path, const SourceIdentity& expected)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && of(status) == expected;
}

bool SourceIdentity::isLinkOrGone(const std::filesystem::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode);
}

QuorvexError sourceChangedDuringMove(const std::string& path)
{
    return QuorvexError::changedDuringWork(path, WorkOnItem::move);
}

}  // namespace quorvex
