#include "platform/FileMove.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace quorvex::FileMove {

namespace {

bool isInsideOf(const std::filesystem::path& folder, const std::filesystem::path& path)
{
    std::error_code error;
    const auto outer = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    const auto inner = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    auto [end, at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

}  // namespace

int moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    for (;;) {
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return 0;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;

        // Either a folder moved into itself or a file system without the flag (some FUSE ones).
        struct stat status {};
        if (::fstatat(AT_FDCWD, source.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISDIR(status.st_mode)) return isInsideOf(source, destination) ? EINVAL : EXDEV;
        // A hard link is made only where nothing stands: the no-replace rename of such systems.
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), 0) != 0) {
            const int linkError = errno;
            return linkError == EPERM || linkError == ENOTSUP || linkError == EMLINK ? EXDEV : linkError;
        }
        if (::unlinkat(AT_FDCWD, source.c_str(), 0) != 0) {
            const int unlinkError = errno;
            (void)::unlinkat(AT_FDCWD, destination.c_str(), 0);
            return unlinkError;
        }
        return 0;
    }
}

}  // namespace quorvex::FileMove
