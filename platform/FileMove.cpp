#include "platform/FileMove.hpp"

#include "platform/DirectoryHandle.hpp"
#include "platform/Volumes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>  // renameat2
#include <optional>
#include <string>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace quorvex::FileMove {

namespace {

std::atomic<bool> withoutNoReplaceRename{false};
thread_local std::optional<std::int64_t> placeholderDate;

bool isSameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the empty folder made at `name` while it is still that folder; 0 or the errno.
int removePlaceholder(int folder, const char* name, const struct stat& made)
{
    struct stat now {};
    if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!isSameItem(now, made)) return EEXIST;
    // Fails on a folder something was put into meanwhile, which then stays.
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Gives the item just made to claim `name` the date of the run's claims, if it has one. Undated, it
// is only never taken for the run's.
void dateAsPlaceholder(int folder, const char* name)
{
    if (!placeholderDate) return;
    const auto seconds = static_cast<time_t>(*placeholderDate);
    const struct timespec dated[2] = {{seconds, 0}, {seconds, 0}};
    (void)::utimensat(folder, name, dated, AT_SYMLINK_NOFOLLOW);
}

// FAT through FUSE (fusefat) renames a folder that holds anything as an empty one: what was in it
// is lost. Such a folder is not renamed there at all.
bool losesRenamedFoldersContents(int sourceFolder, const char* sourceName)
{
    const auto source = sourceFolder == AT_FDCWD ? std::string(sourceName) : pinnedPath(sourceFolder, sourceName);
    if (Volumes::fileSystemType(source) != "fuse.fusefat") return false;
    const auto folder = DirectoryHandle::open(source);
    return !folder.isOpen() || !folder.names().empty();
}

// A folder where the file system has no no-replace rename. A plain rename(2) of a folder fails on
// a file, a link or a folder that holds anything, but replaces an empty folder. So the destination
// name is first claimed with an empty folder of our own (mkdir fails on anything standing there),
// and the rename then replaces exactly that folder. What is left: another program that renames an
// empty folder of its own onto our fresh placeholder in the microseconds before our rename loses
// that empty folder; ordinary creation (mkdir, open O_EXCL) meets our placeholder and fails.
int moveFolderWithoutNoReplace(int sourceFolder, const char* sourceName, int destinationFolder,
                               const char* destinationName)
{
    if (losesRenamedFoldersContents(sourceFolder, sourceName)) return ENOTSUP;
    if (::mkdirat(destinationFolder, destinationName, 0700) != 0) return errno;  // EEXIST when taken
    dateAsPlaceholder(destinationFolder, destinationName);
    struct stat placeholder {};
    if (::fstatat(destinationFolder, destinationName, &placeholder, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone already: someone else is at work on this name; leave it to them.
        return EEXIST;
    }
    if (::renameat(sourceFolder, sourceName, destinationFolder, destinationName) == 0) return 0;
    const int error = errno;
    const int removed = removePlaceholder(destinationFolder, destinationName, placeholder);
    if (error == EXDEV || error == EINVAL) return error;  // another volume, or a folder into itself
    // Something was put into the placeholder: it stays, theirs.
    if (removed != 0) return error == EEXIST || error == ENOTEMPTY ? EEXIST : error;
    // A file system that refuses to rename onto any folder (EEXIST, ENOTEMPTY, or EPERM as FAT
    // through FUSE does) cannot replace one either, so the plain rename is safe there.
    if (::renameat(sourceFolder, sourceName, destinationFolder, destinationName) == 0) return 0;
    return errno == ENOTEMPTY ? EEXIST : errno;
}

// A file (or a link) where the file system has neither the no-replace rename nor hard links (FAT
// and exFAT through FUSE). The destination name is claimed with an empty file of our own (an
// exclusive create fails on anything standing there), and the plain rename then replaces exactly
// that file. What is left, as for folders: another program that writes into our fresh placeholder
// in the moment before the rename loses what it wrote.
int moveFileWithoutLinks(int sourceFolder, const char* sourceName, int destinationFolder, const char* destinationName)
{
    const int made =
        ::openat(destinationFolder, destinationName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) return errno;  // EEXIST when taken
    dateAsPlaceholder(destinationFolder, destinationName);
    struct stat placeholder {};
    const int statError = ::fstat(made, &placeholder) == 0 ? 0 : errno;
    ::close(made);
    if (statError != 0) return statError;
    if (::renameat(sourceFolder, sourceName, destinationFolder, destinationName) == 0) return 0;
    const int error = errno;
    struct stat now {};
    if (::fstatat(destinationFolder, destinationName, &now, AT_SYMLINK_NOFOLLOW) == 0 && isSameItem(now, placeholder))
        (void)::unlinkat(destinationFolder, destinationName, 0);
    return error;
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
        if (flagKnown &&
            ::renameat2(sourceFolder, sourceName, destinationFolder, destinationName, RENAME_NOREPLACE) == 0)
            return 0;
        const int error = flagKnown ? errno : EINVAL;
        if (error == EINTR) continue;
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;

        // Either a folder moved into itself or a file system without the flag (NFS, some FUSE ones).
        struct stat status {};
        if (::fstatat(sourceFolder, sourceName, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISDIR(status.st_mode))
            return moveFolderWithoutNoReplace(sourceFolder, sourceName, destinationFolder, destinationName);
        // A hard link is made only where nothing stands: the no-replace rename of such systems.
        if (::linkat(sourceFolder, sourceName, destinationFolder, destinationName, 0) != 0) {
            const int linkError = errno;
            if (linkError == EPERM || linkError == ENOTSUP || linkError == ENOSYS)
                return moveFileWithoutLinks(sourceFolder, sourceName, destinationFolder, destinationName);
            return linkError == EMLINK ? EXDEV : linkError;
        }
        if (::unlinkat(sourceFolder, sourceName, 0) != 0) {
            const int unlinkError = errno;
            (void)::unlinkat(destinationFolder, destinationName, 0);
            return unlinkError;
        }
        return 0;
    }
}

ScopedPlaceholderDate::ScopedPlaceholderDate(std::int64_t seconds) : previous_(placeholderDate)
{
    placeholderDate = seconds;
}

ScopedPlaceholderDate::~ScopedPlaceholderDate() { placeholderDate = previous_; }

ScopedWithoutNoReplaceRename::ScopedWithoutNoReplaceRename() { withoutNoReplaceRename.store(true); }

ScopedWithoutNoReplaceRename::~ScopedWithoutNoReplaceRename() { withoutNoReplaceRename.store(false); }

}  // namespace quorvex::FileMove
