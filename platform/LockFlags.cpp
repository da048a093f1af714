/*
 * Reads, sets and clears inode flags through ioctl calls on a short-lived descriptor. Each public
 * call gets that descriptor from openForFlags, which checks what the item is before and after
 * opening it, and closes it before returning. Failures travel as return values: errno is copied
 * right after the failing ioctl, before close can overwrite it.
 */
#include "platform/LockFlags.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvex::LockFlags {

namespace {

// A descriptor for the ioctl calls, or -1 with errno set.
int openForFlags(int folder, std::string_view name)
{
    // A duplicate, because callers close what they get and the folder's own descriptor must stay
    // open.
    if (name.empty()) return ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    const std::string terminated(name);
    struct stat status {};
    if (::fstatat(folder, terminated.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(status.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    int descriptor;
    do {
        // O_NONBLOCK keeps the open from waiting should a FIFO have replaced the item since the
        // check above.
        descriptor = ::openat(folder, terminated.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return -1;
    // Something else may have been put there between the two calls.
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0 || opened.st_ino != status.st_ino || opened.st_dev != status.st_dev) {
        ::close(descriptor);
        errno = ENOENT;
        return -1;
    }
    return descriptor;
}

}  // namespace

int flagsAt(int folder, std::string_view name, unsigned& flags)
{
    const int descriptor = openForFlags(folder, name);
    if (descriptor < 0) return errno;
    int value = 0;
    const int result = ::ioctl(descriptor, FS_IOC_GETFLAGS, &value) == 0 ? 0 : errno;
    ::close(descriptor);
    // On failure the caller's variable keeps its earlier value.
    if (result == 0) flags = static_cast<unsigned>(value);
    return result;
}

int setFlagsAt(int folder, std::string_view name, unsigned flags)
{
    const int descriptor = openForFlags(folder, name);
    if (descriptor < 0) return errno;
    // This replaces the whole flag word, so a caller changing one bit starts from the value
    // flagsAt gave.
    int value = static_cast<int>(flags);
    const int result = ::ioctl(descriptor, FS_IOC_SETFLAGS, &value) == 0 ? 0 : errno;
    ::close(descriptor);
    return result;
}

int unlockAt(int folder, std::string_view name, bool& wasLocked)
{
    wasLocked = false;
    const int descriptor = openForFlags(folder, name);
    if (descriptor < 0) return errno;
    int value = 0;
    int result = ::ioctl(descriptor, FS_IOC_GETFLAGS, &value) == 0 ? 0 : errno;
    // With no lock bit set, nothing is written. Otherwise only these two bits go: 0x80030 & ~0x30
    // leaves 0x80000.
    if (result == 0 && (static_cast<unsigned>(value) & lockMask) != 0) {
        wasLocked = true;
        value = static_cast<int>(static_cast<unsigned>(value) & ~lockMask);
        result = ::ioctl(descriptor, FS_IOC_SETFLAGS, &value) == 0 ? 0 : errno;
    }
    ::close(descriptor);
    return result;
}

}  // namespace quorvex::LockFlags
