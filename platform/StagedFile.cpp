#include "platform/StagedFile.hpp"

#include "platform/DirectoryHandle.hpp"
#include "platform/FileCopy.hpp"
#include "platform/FileMove.hpp"
#include "platform/UniqueNames.hpp"
#include "platform/Uuid.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>  // renameat2

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace quorvex {

namespace {

std::atomic<bool> withoutUnnamedFiles{false};

template <typename Call>
int retryingCall(const Call& call)
{
    for (;;) {
        const int result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

bool operator==(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

std::optional<FileIdentity> FileIdentity::at(int folder, const std::string& name)
{
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return of(status);
}

bool FileIdentity::sameAs(const FileIdentity& other, bool ignoringChangeTime) const
{
    return device == other.device && inode == other.inode && size == other.size && modified == other.modified
        && (ignoringChangeTime || changed == other.changed);
}

StagedFile::StagedFile(const DirectoryHandle& folder, mode_t mode) : folder_(folder.descriptor())
{
    if (!folder.isOpen()) {
        error_ = folder.error() != 0 ? folder.error() : EBADF;
        return;
    }
    if (!withoutUnnamedFiles.load(std::memory_order_relaxed)) {
        descriptor_ = retryingCall([&] { return ::openat(folder_, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode); });
        if (descriptor_ >= 0) {
            unnamed_ = true;
            return;
        }
        // Volumes without unnamed files say so in several ways; anything else is a real failure
        // that the hidden name will meet again and report.
    }
    hiddenName_ = std::string(hiddenPrefix) + Uuid::random().uuidString() + hiddenSuffix;
    descriptor_ = retryingCall([&] {
        return ::openat(folder_, hiddenName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (descriptor_ < 0) {
        error_ = errno;
        hiddenName_.clear();
        return;
    }
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
}

StagedFile::~StagedFile()
{
    if (descriptor_ >= 0) ::close(descriptor_);
    if (committed_ || hiddenName_.empty()) return;
    // Only while the hidden name still holds the file made here.
    const auto there = FileIdentity::at(folder_, hiddenName_);
    if (there && there->device == device_ && there->inode == inode_) (void)::unlinkat(folder_, hiddenName_.c_str(), 0);
}

int StagedFile::writeAll(const void* data, std::size_t size)
{
    return FileCopy::writeAll(descriptor_, data, size);
}

int StagedFile::synchronize()
{
    return retryingCall([&] { return ::fsync(descriptor_); }) == 0 ? 0 : errno;
}

int StagedFile::linkUnder(const std::string& name)
{
    const std::string self = pinnedPath(descriptor_);
    if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    // Without /proc, the descriptor itself names the file (a privilege some users lack).
    if (errno == ENOENT && ::linkat(descriptor_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

int StagedFile::ensureHiddenName()
{
    if (!hiddenName_.empty()) return 0;
    const std::string name = std::string(hiddenPrefix) + Uuid::random().uuidString() + hiddenSuffix;
    if (const int error = linkUnder(name)) return error;
    hiddenName_ = name;
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
    return 0;
}

int StagedFile::commitNoReplace(const std::string& name)
{
    if (descriptor_ < 0) return error_ != 0 ? error_ : EBADF;
    if (committed_) return EINVAL;
    const int error = unnamed_ && hiddenName_.empty()
        ? linkUnder(name)
        : FileMove::moveNoReplaceAt(folder_, hiddenName_.c_str(), folder_, name.c_str());
    if (error == 0) committed_ = true;
    return error;
}

int StagedFile::commitToFirstFree(const std::string& name, std::string& committedName)
{
    for (long long n = 1;; ++n) {
        const std::string candidate = UniqueNames::candidate(name, false, n);
        const int error = commitNoReplace(candidate);
        if (error == EEXIST) continue;
        if (error == 0) committedName = candidate;
        return error;
    }
}

int StagedFile::commitReplacing(const std::string& name, const FileIdentity& expected)
{
    if (descriptor_ < 0) return error_ != 0 ? error_ : EBADF;
    if (committed_) return EINVAL;
    struct stat target {};
    if (::fstatat(folder_, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? ESTALE : errno;
    if (!FileIdentity::of(target).sameAs(expected)) return ESTALE;

    // The replaced file's owner and rights pass to its successor, or nothing is replaced.
    struct stat own {};
    if (::fstat(descriptor_, &own) != 0) return errno;
    if ((own.st_uid != target.st_uid || own.st_gid != target.st_gid)
        && ::fchown(descriptor_, target.st_uid, target.st_gid) != 0)
        return errno;
    if (::fchmod(descriptor_, target.st_mode & 07777) != 0) return errno;

    if (const int error = ensureHiddenName()) return error;
    // Swapping the two names at once leaves the old file under the hidden name, where it is looked
    // at again: a file that changed in between is swapped back and kept.
    if (::renameat2(folder_, hiddenName_.c_str(), folder_, name.c_str(), RENAME_EXCHANGE) == 0) {
        const auto swapped = FileIdentity::at(folder_, hiddenName_);
        if (swapped && swapped->sameAs(expected, true)) {
            (void)::unlinkat(folder_, hiddenName_.c_str(), 0);
            hiddenName_.clear();
            committed_ = true;
            return 0;
        }
        if (::renameat2(folder_, hiddenName_.c_str(), folder_, name.c_str(), RENAME_EXCHANGE) != 0) {
            // The user's file keeps the hidden name; it must not be removed as ours.
            hiddenName_.clear();
            return errno;
        }
        return ESTALE;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // Without the exchange (some FUSE and network volumes): look once more, then replace.
    const auto now = FileIdentity::at(folder_, name);
    if (!now || !now->sameAs(expected)) return ESTALE;
    if (::renameat(folder_, hiddenName_.c_str(), folder_, name.c_str()) != 0) return errno;
    hiddenName_.clear();
    committed_ = true;
    return 0;
}

StagedFile::ScopedWithoutUnnamedFiles::ScopedWithoutUnnamedFiles()
{
    withoutUnnamedFiles.store(true);
}

StagedFile::ScopedWithoutUnnamedFiles::~ScopedWithoutUnnamedFiles()
{
    withoutUnnamedFiles.store(false);
}

}  // namespace quorvex
