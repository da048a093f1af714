#include "platform/FileCoordination.hpp"

#include "platform/DamagedFile.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/StagedFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvex {

namespace {

constexpr std::string_view logCategory = "coordination";

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Makes the whole pages of fresh memory at `data` in one call, where the system can: a large
// file read into a new buffer would otherwise fault once a page, which costs more than the copy.
void populate(char* data, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(pageSize - 1);
    // Only a hint: where it fails, the pages fault in as they are written.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

// How long a caller with patience waits on a folder whose lock a wait already found held.
constexpr std::chrono::milliseconds momentOfPatience{100};

// The folders whose lock a bounded wait last found held past its patience, by lock file.
std::mutex heldElsewhereLock;
std::set<std::filesystem::path> heldElsewhere;  // guarded by heldElsewhereLock

std::filesystem::path lockFileOf(const std::filesystem::path& file)
{
    auto folder = file.parent_path();
    if (folder.empty()) folder = ".";
    return folder / std::string(CoordinationLock::lockFileName);
}

bool isHeldElsewhere(const std::filesystem::path& lockFile)
{
    const std::lock_guard guard(heldElsewhereLock);
    return heldElsewhere.contains(lockFile);
}

void noteHeldElsewhere(const std::filesystem::path& lockFile, bool held)
{
    const std::lock_guard guard(heldElsewhereLock);
    if (held) heldElsewhere.insert(lockFile);
    else heldElsewhere.erase(lockFile);
}

}  // namespace

int CoordinationLock::openLockFile(const std::filesystem::path& file)
{
    const auto lockPath = lockFileOf(file);
    try {
        return FileLocks::openOwnLockFile(lockPath, logCategory);
    } catch (const std::system_error&) {
        // A folder we may not write in: its own lock file read-only, or none at all.
        const int descriptor = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat status {};
        if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) return descriptor;
        if (descriptor >= 0) ::close(descriptor);
        return -1;
    }
}

CoordinationLock::CoordinationLock(const std::filesystem::path& file, Mode mode)
{
    descriptor_ = openLockFile(file);
    if (descriptor_ < 0) return;
    const int operation = mode == Mode::reading ? LOCK_SH : LOCK_EX;
    while (::flock(descriptor_, operation) != 0) {
        if (errno != EINTR) {
            release();
            return;
        }
    }
    noteHeldElsewhere(lockFileOf(file), false);
}

CoordinationLock::CoordinationLock(const std::filesystem::path& file, Mode mode, std::chrono::milliseconds patience,
                                   Waiting waiting)
{
    descriptor_ = openLockFile(file);
    if (descriptor_ < 0) return;
    const auto lockFile = lockFileOf(file);
    // Once a wait ran out on a folder, the next callers with patience wait only a moment until its
    // lock is had again: a holder that keeps it costs one wait, not one per caller (a main loop's
    // every change), while a reader's brief hold is still waited out rather than losing a write.
    const bool known = isHeldElsewhere(lockFile);
    const auto wait = known && waiting == Waiting::shortened ? std::min(patience, momentOfPatience) : patience;
    const int error = FileLocks::lockWithin(descriptor_, mode == Mode::reading ? LOCK_SH : LOCK_EX, wait);
    if (error == 0) {
        if (known) noteHeldElsewhere(lockFile, false);
        return;
    }
    timedOut_ = error == EWOULDBLOCK;
    // Only asking finds a brief holder too: that is no holder to stop waiting for.
    if (timedOut_ && patience.count() > 0 && !known) noteHeldElsewhere(lockFile, true);
    release();
}

namespace FileLocks {

int openOwnLockFile(const std::filesystem::path& file, std::string_view logCategory)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Non-blocking, so a FIFO in the file's place cannot hold the open.
        const int descriptor =
            ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        struct stat status {};
        if (descriptor >= 0) {
            if (::fstat(descriptor, &status) != 0) {
                const int error = errno;
                ::close(descriptor);
                throwErrno(error, "cannot examine " + file.string());
            }
            if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) return descriptor;
            ::close(descriptor);
        } else {
            const int error = errno;
            if (::lstat(file.c_str(), &status) != 0) {
                if (errno == ENOENT) continue;
                throwErrno(error, "cannot open " + file.string());
            }
            if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
                throwErrno(error, "cannot open " + file.string());
        }
        if (!DamagedFile::setAside(file, status, logCategory, "no lock file of ours"))
            throwErrno(EEXIST, "cannot set aside " + file.string());
    }
    throwErrno(EAGAIN, "cannot open " + file.string());
}

int lockWithin(int descriptor, int operation, std::chrono::milliseconds patience)
{
    // flock has no timeout: ask without blocking, a little less often the longer it takes.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(descriptor, operation | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) return error;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace FileLocks

CoordinationTimeout::CoordinationTimeout(const std::filesystem::path& file)
    : std::system_error(ETIMEDOUT, std::generic_category(),
                        "another program keeps the shared state locked (" + file.parent_path().string() + ")")
{
}

CoordinationLock::~CoordinationLock() { release(); }

void CoordinationLock::release()
{
    if (descriptor_ >= 0) ::close(descriptor_);  // closing releases the lock
    descriptor_ = -1;
}

namespace AtomicFile {

TestSeam<const std::filesystem::path&, Commit> committing;

namespace {

std::mutex faultsMutex;
std::vector<std::filesystem::path> faultedFiles;
int faultError = 0;

int injectedWriteError(const std::filesystem::path& file)
{
    const std::lock_guard lock(faultsMutex);
    for (const auto& faulted : faultedFiles)
        if (faulted == file) return faultError;
    return 0;
}

}  // namespace

ScopedWriteFaults::ScopedWriteFaults(std::vector<std::filesystem::path> files, int error)
{
    const std::lock_guard lock(faultsMutex);
    faultedFiles = std::move(files);
    faultError = error;
}

ScopedWriteFaults::~ScopedWriteFaults()
{
    const std::lock_guard lock(faultsMutex);
    faultedFiles.clear();
}

namespace {

// How a write takes the place of a file that is there.
enum class Replacing { asOurOwn, keepingOwnerAndMode };

// A regular file at `name` passes its owner, group and mode on; a file that changes in between is
// looked at again. Anything else there is replaced as a rename would.
int commitKeepingOwnerAndMode(StagedFile& staged, const DirectoryHandle& folder, const std::string& name)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat there {};
        int error = 0;
        if (folder.statusOf(name, there) != 0) error = staged.commitNoReplace(name);
        else if (!S_ISREG(there.st_mode)) return staged.commitOver(name);
        else error = staged.commitReplacing(name, FileIdentity::of(there));
        if (error != EEXIST && error != ESTALE) return error;
    }
    return ESTALE;
}

// How a volume without modes answers a change of one, to the owner of the file.
bool keepsNoModes(int error) { return error == EPERM || error == ENOSYS || error == ENOTSUP; }

void writeStaged(const std::filesystem::path& file, const std::function<void(const PieceSink&)>& produce, mode_t mode,
                 bool durable, Replacing replacing)
{
    if (const int injected = injectedWriteError(file)) throwErrno(injected, "cannot write " + file.string());
    auto folderPath = file.parent_path();
    if (folderPath.empty()) folderPath = ".";
    const std::string name = file.filename().string();
    // Reached as a plain path is, through a link too.
    const auto folder = DirectoryHandle::open(folderPath, true);
    StagedFile staged(folder, mode);
    if (!staged.isOpen()) throwErrno(staged.error(), "cannot create a file beside " + file.string());
    // The mode asked for, whatever the umask. A volume that keeps no modes (FAT through FUSE)
    // refuses to set one; its files carry the mode of the mount.
    if (::fchmod(staged.descriptor(), mode) != 0 && !keepsNoModes(errno))
        throwErrno(errno, "cannot set the mode of " + file.string());
    produce([&](std::string_view piece) {
        if (const int error = staged.writeAll(piece.data(), piece.size()))
            throwErrno(error, "cannot write " + file.string());
    });
    if (durable)
        if (const int error = staged.synchronize()) throwErrno(error, "cannot sync " + file.string());
    committing(file, Commit::before);
    const int error = replacing == Replacing::keepingOwnerAndMode ? commitKeepingOwnerAndMode(staged, folder, name)
                                                                  : staged.commitOver(name);
    if (error != 0) throwErrno(error, "cannot replace " + file.string());
    committing(file, Commit::after);
}

}  // namespace

void write(const std::filesystem::path& file, std::string_view bytes, mode_t mode, bool durable)
{
    write(
        file, [&](const PieceSink& put) { put(bytes); }, mode, durable);
}

void write(const std::filesystem::path& file, const std::function<void(const PieceSink&)>& produce, mode_t mode,
           bool durable)
{
    writeStaged(file, produce, mode, durable, Replacing::asOurOwn);
}

void writeUserFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode)
{
    writeStaged(
        file, [&](const PieceSink& put) { put(bytes); }, mode, true, Replacing::keepingOwnerAndMode);
}

std::string read(const std::filesystem::path& file, std::size_t maximumBytes)
{
    // Non-blocking, so a FIFO put in the file's place cannot hold the open until a writer comes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) throwErrno(errno, "cannot open " + file.string());
    const auto fail = [&](int error, const std::string& what) {
        ::close(fd);
        throwErrno(error, what + file.string());
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) fail(errno, "cannot look at ");
    if (!S_ISREG(status.st_mode)) fail(EINVAL, "not a regular file: ");
    if (static_cast<std::uintmax_t>(status.st_size) > maximumBytes) fail(EFBIG, "larger than its format allows: ");
    std::string contents;
    contents.reserve(static_cast<std::size_t>(status.st_size));
    populate(contents.data(), static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot read ");
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (contents.size() + static_cast<std::size_t>(n) > maximumBytes)
            fail(EFBIG, "larger than its format allows: ");
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contents;
}

bool isDamagedFileError(const std::system_error& error)
{
    const int code = error.code().value();
    return error.code().category() == std::generic_category() && (code == ELOOP || code == EINVAL || code == EFBIG);
}

bool isTemporaryName(std::string_view name)
{
    constexpr std::size_t randomLength = 6;
    if (name.size() < randomLength + 3 || name.front() != '.' || name[name.size() - randomLength - 1] != '.')
        return false;
    return std::all_of(name.end() - randomLength, name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

namespace {

std::chrono::system_clock::time_point modificationTime(const struct stat& status)
{
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// Removes the temporary `name` of `folder` when it is a leftover; true when it went.
bool removeLeftover(const DirectoryHandle& folder, const std::string& name,
                    std::chrono::system_clock::time_point startedAt)
{
    const int fd = folder.openFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status {};
    struct stat there {};
    // A writer holds its temporary locked until it is renamed into place.
    const bool removed = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
                         modificationTime(status) < startedAt && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         folder.statusOf(name, there) == 0 && there.st_ino == status.st_ino &&
                         there.st_dev == status.st_dev && folder.removeFile(name) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

std::size_t sweepTemporaries(const std::filesystem::path& folder, std::chrono::system_clock::time_point startedAt,
                             const std::vector<std::string_view>& otherPrefixes)
{
    const auto isLeftoverName = [&](std::string_view name) {
        return isTemporaryName(name) || std::any_of(otherPrefixes.begin(), otherPrefixes.end(),
                                                    [&](std::string_view prefix) { return name.starts_with(prefix); });
    };
    std::size_t removed = 0;
    const auto sweep = [&](const DirectoryHandle& handle) {
        for (const auto& name : handle.names())
            if (isLeftoverName(name) && removeLeftover(handle, name, startedAt)) ++removed;
    };
    const auto top = DirectoryHandle::open(folder);
    if (!top.isOpen()) return 0;
    sweep(top);
    for (const auto& name : top.names()) {
        struct stat status {};
        if (top.statusOf(name, status) != 0 || !S_ISDIR(status.st_mode)) continue;
        if (const auto inside = top.openBeneath(name); inside.isOpen()) sweep(inside);
    }
    return removed;
}

}  // namespace AtomicFile

}  // namespace quorvex
