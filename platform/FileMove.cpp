#include "platform/FileMove.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>  // renameat2

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace quorvex::FileMove {

namespace {

std::atomic<bool> withoutNoReplaceRename{false};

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
    return moveNoReplaceAt(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str());
}

int moveNoReplaceAt(int sourceFolder, const char* sourceName, int destinationFolder, const char* destinationName)
{
    for (;;) {
        const bool flagKnown = !withoutNoReplaceRename.load(std::memory_order_relaxed);
        if (flagKnown
            && ::renameat2(sourceFolder, sourceName, destinationFolder, destinationName, RENAME_NOREPLACE) == 0)
            return 0;
        const int error = flagKnown ? errno : EINVAL;
        if (error == EINTR) continue;
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;

        // Either a folder moved into itself or a file system without the flag (some FUSE ones).
        struct stat status {};
        if (::fstatat(sourceFolder, sourceName, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISDIR(status.st_mode)) {
            if (sourceFolder != AT_FDCWD || destinationFolder != AT_FDCWD) return EXDEV;
            return isInsideOf(sourceName, destinationName) ? EINVAL : EXDEV;
        }
        // A hard link is made only where nothing stands: the no-replace rename of such systems.
        if (::linkat(sourceFolder, sourceName, destinationFolder, destinationName, 0) != 0) {
            const int linkError = errno;
            return linkError == EPERM || linkError == ENOTSUP || linkError == EMLINK ? EXDEV : linkError;
        }
        if (::unlinkat(sourceFolder, sourceName, 0) != 0) {
            const int unlinkError = errno;
            (void)::unlinkat(destinationFolder, destinationName, 0);
            return unlinkError;
        }
        return 0;
    }
}

ScopedWithoutNoReplaceRename::ScopedWithoutNoReplaceRename()
{
    withoutNoReplaceRename.store(true);
}

ScopedWithoutNoReplaceRename::~ScopedWithoutNoReplaceRename()
{
    withoutNoReplaceRename.store(false);
}

}  // namespace quorvex::FileMove
