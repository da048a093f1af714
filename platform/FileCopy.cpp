/*
 * Wraps the system calls a file copy is made of, so tests can make chosen calls fail and volumes
 * that refuse clones are not asked again for every file. Opens, plain and positional reads, plain
 * writes, range copies and clones consult injectedError() before the kernel; the remaining calls
 * go straight to it. Installed faults and remembered clone refusals are process-wide, each under
 * its own mutex. Calls shaped like the system's fail with -1 and errno, while cloneContents() and
 * the write-all loops return the errno itself.
 */
#include "platform/FileCopy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <mutex>

namespace quorvex::FileCopy {

namespace {

struct ActiveFault {
    Fault fault;
    // Matching calls that reached this fault, including those it let through; `injected` counts
    // only the failed ones.
    int seen = 0;
    int injected = 0;
};

std::atomic<bool> faultsInstalled{false};
std::mutex faultLock;
std::vector<ActiveFault> activeFaults;  // guarded by faultLock
// Indexed by the value of Call, so the size must cover its largest enumerator.
std::array<int, 5> callCounts{};        // guarded by faultLock

// The errno a test wants this call to fail with, or 0. One relaxed load when no test is at work.
int injectedError(Call call, const std::filesystem::path* path = nullptr)
{
    if (!faultsInstalled.load(std::memory_order_acquire)) return 0;
    std::lock_guard lock(faultLock);
    // Counted before any fault is matched, so calls() includes the calls that went through.
    ++callCounts[static_cast<std::size_t>(call)];
    for (auto& active : activeFaults) {
        const Fault& fault = active.fault;
        if (fault.call != call) continue;
        // An empty path matches every call; a fault with a path matches only calls that pass one,
        // which here are the opens.
        if (!fault.path.empty() && (path == nullptr || *path != fault.path)) continue;
        const int index = active.seen++;
        if (index < fault.skip) continue;
        // With skip 2 and count 3, calls 0 and 1 pass, 2 to 4 fail and 5 onwards pass; a negative
        // count never runs out. A call let through is still offered to the next fault.
        if (fault.count >= 0 && index - fault.skip >= fault.count) continue;
        ++active.injected;
        return fault.error;
    }
    return 0;
}

// Volume pairs between which a clone failed for every file; a handful per process at most.
struct CloneRefusal {
    dev_t sourceVolume;
    dev_t destinationVolume;
    int error;
};
std::mutex cloneRefusalLock;
std::vector<CloneRefusal> cloneRefusals;  // guarded by cloneRefusalLock

// The errno remembered for the pair, or 0.
int rememberedCloneRefusal(dev_t sourceVolume, dev_t destinationVolume)
{
    std::lock_guard lock(cloneRefusalLock);
    for (const auto& refusal : cloneRefusals)
        if (refusal.sourceVolume == sourceVolume && refusal.destinationVolume == destinationVolume)
            return refusal.error;
    return 0;
}

// The answers of FICLONE that say the volumes, not the file, cannot clone.
bool refusesEveryFile(int error) { return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOTTY; }

void forgetCloneRefusals()
{
    std::lock_guard lock(cloneRefusalLock);
    cloneRefusals.clear();
}

int failWith(int error)
{
    errno = error;
    return -1;
}

int openPath(const std::filesystem::path& path, int flags, mode_t mode = 0)
{
    if (const int error = injectedError(Call::open, &path)) return failWith(error);
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

}  // namespace

int openForReading(const std::filesystem::path& path, bool followLink)
{
    return openPath(path, O_RDONLY | (followLink ? 0 : O_NOFOLLOW));
}

int createExclusive(const std::filesystem::path& path, mode_t mode)
{
    return openPath(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

// Takes a turn as an open in the counts and faults, though it opens nothing itself.
int injectedOpenError(const std::filesystem::path& path) { return injectedError(Call::open, &path); }

namespace {

// Calls `step(done)` until every byte is written; `step` writes from offset `done` on.
template <typename Step>
int writeAllWith(std::size_t size, const Step& step)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = step(written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // No progress with bytes left would loop forever, so it becomes an error.
        if (count == 0) return EIO;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace

int writeAll(int descriptor, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    return writeAllWith(size, [&](std::size_t done) { return write(descriptor, bytes + done, size - done); });
}

int writeAllAt(int descriptor, const void* data, std::size_t size, off_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    return writeAllWith(size, [&](std::size_t done) {
        // The offset advances with each partial write, and the descriptor's own position stays
        // where it was.
        return ::pwrite(descriptor, bytes + done, size - done, offset + static_cast<off_t>(done));
    });
}

ssize_t read(int descriptor, void* buffer, std::size_t size, off_t offset)
{
    if (const int error = injectedError(Call::read)) return failWith(error);
    return ::pread(descriptor, buffer, size, offset);
}

ssize_t read(int descriptor, void* buffer, std::size_t size)
{
    if (const int error = injectedError(Call::read)) return failWith(error);
    return ::read(descriptor, buffer, size);
}

ssize_t write(int descriptor, const void* buffer, std::size_t size)
{
    if (const int error = injectedError(Call::write)) return failWith(error);
    return ::write(descriptor, buffer, size);
}

ssize_t copyRange(int source, int destination, std::size_t size)
{
    if (const int error = injectedError(Call::copyRange)) return failWith(error);
    // Null offsets use and advance both descriptors' positions, so a repeated call continues where
    // a short copy stopped.
    return ::copy_file_range(source, nullptr, destination, nullptr, size, 0);
}

int cloneContents(int source, int destination)
{
    if (const int error = injectedError(Call::clone)) return error;
    return ::ioctl(destination, FICLONE, source) == 0 ? 0 : errno;
}

int cloneContents(int source, dev_t sourceVolume, int destination, dev_t destinationVolume)
{
    // A remembered pair is answered without a clone attempt, so this does not count as a clone
    // call either.
    if (const int remembered = rememberedCloneRefusal(sourceVolume, destinationVolume)) return remembered;
    const int error = cloneContents(source, destination);
    // Other errors, such as ENOSPC, may not hit the next file and are not remembered.
    if (refusesEveryFile(error)) {
        std::lock_guard lock(cloneRefusalLock);
        // The lock is not held during the clone, so another thread may have recorded the same pair
        // meanwhile.
        const bool known = std::any_of(cloneRefusals.begin(), cloneRefusals.end(), [&](const CloneRefusal& refusal) {
            return refusal.sourceVolume == sourceVolume && refusal.destinationVolume == destinationVolume;
        });
        if (!known) cloneRefusals.push_back({sourceVolume, destinationVolume, error});
    }
    return error;
}

bool mayClone(dev_t sourceVolume, dev_t destinationVolume)
{
    // True means only that no refusal is known yet; the pair is ordered, so the opposite direction
    // is judged separately.
    return rememberedCloneRefusal(sourceVolume, destinationVolume) == 0;
}

void adviseSequential(int descriptor) { (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL); }

bool preallocate(int descriptor, std::int64_t length)
{
    // fallocate rejects a length of zero, and there is nothing to reserve.
    if (length <= 0) return true;
    // Reserves blocks without changing the file's size, so a copy cut short does not look full
    // length.
    return ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0;
}

bool setTimes(int descriptor, const timespec& access, const timespec& modification)
{
    const timespec times[2] = {access, modification};
    return ::futimens(descriptor, times) == 0;
}

std::optional<std::int64_t> availableBytes(const std::filesystem::path& path)
{
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize: 1000 of them at 4096 bytes give 4096000.
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

ScopedFaults::ScopedFaults(std::vector<Fault> faults)
{
    std::lock_guard lock(faultLock);
    assert(activeFaults.empty() && "fault sets do not nest");
    for (auto& fault : faults) activeFaults.push_back({std::move(fault)});
    callCounts.fill(0);
    faultsInstalled.store(true, std::memory_order_release);
    // A refusal remembered earlier would answer before an injected clone fault could.
    forgetCloneRefusals();
}

ScopedFaults::~ScopedFaults()
{
    {
        std::lock_guard lock(faultLock);
        activeFaults.clear();
        faultsInstalled.store(false, std::memory_order_release);
    }
    // Refusals learned from injected errors must not stop real clones afterwards.
    forgetCloneRefusals();
}

int ScopedFaults::calls(Call call) const
{
    std::lock_guard lock(faultLock);
    return callCounts[static_cast<std::size_t>(call)];
}

int ScopedFaults::injectedCount(Call call) const
{
    std::lock_guard lock(faultLock);
    int total = 0;
    for (const auto& active : activeFaults)
        if (active.fault.call == call) total += active.injected;
    return total;
}

}  // namespace quorvex::FileCopy
