#include "platform/FileCopy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <mutex>

namespace quorvex::FileCopy {

namespace {

struct ActiveFault {
    Fault fault;
    int seen = 0;
    int injected = 0;
};

std::atomic<bool> faultsInstalled{false};
std::mutex faultLock;
std::vector<ActiveFault> activeFaults;  // guarded by faultLock
std::array<int, 5> callCounts{};        // guarded by faultLock

// The errno a test wants this call to fail with, or 0. One relaxed load when no test is at work.
int injectedError(Call call, const std::filesystem::path* path = nullptr)
{
    if (!faultsInstalled.load(std::memory_order_acquire)) return 0;
    std::lock_guard lock(faultLock);
    ++callCounts[static_cast<std::size_t>(call)];
    for (auto& active : activeFaults) {
        const Fault& fault = active.fault;
        if (fault.call != call) continue;
        if (!fault.path.empty() && (path == nullptr || *path != fault.path)) continue;
        const int index = active.seen++;
        if (index < fault.skip) continue;
        if (fault.count >= 0 && index - fault.skip >= fault.count) continue;
        ++active.injected;
        return fault.error;
    }
    return 0;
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

int openForReading(const std::filesystem::path& path)
{
    return openPath(path, O_RDONLY);
}

int openForWriting(const std::filesystem::path& path, mode_t mode)
{
    return openPath(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
}

int createExclusive(const std::filesystem::path& path, mode_t mode)
{
    return openPath(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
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
    return ::copy_file_range(source, nullptr, destination, nullptr, size, 0);
}

int cloneContents(int source, int destination)
{
    if (const int error = injectedError(Call::clone)) return error;
    return ::ioctl(destination, FICLONE, source) == 0 ? 0 : errno;
}

bool cloneFile(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    const int sourceDescriptor = openPath(source, O_RDONLY | O_NOFOLLOW);
    if (sourceDescriptor < 0) return false;
    struct stat status {};
    if (::fstat(sourceDescriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(sourceDescriptor);
        return false;
    }
    const mode_t mode = status.st_mode & 07777;
    const int destinationDescriptor = createExclusive(destination, mode);
    if (destinationDescriptor < 0) {
        ::close(sourceDescriptor);
        return false;
    }
    if (cloneContents(sourceDescriptor, destinationDescriptor) != 0) {
        ::close(destinationDescriptor);
        // Only the file created above is removed: O_EXCL made sure it was ours.
        ::unlink(destination.c_str());
        ::close(sourceDescriptor);
        return false;
    }
    // The creation mode was reduced by the umask; a clone keeps the source's exactly.
    (void)::fchmod(destinationDescriptor, mode);
    (void)setTimes(destinationDescriptor, status.st_atim, status.st_mtim);
    ::close(destinationDescriptor);
    ::close(sourceDescriptor);
    return true;
}

void adviseSequential(int descriptor)
{
    (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool preallocate(int descriptor, std::int64_t length)
{
    if (length <= 0) return true;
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
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

ScopedFaults::ScopedFaults(std::vector<Fault> faults)
{
    std::lock_guard lock(faultLock);
    assert(activeFaults.empty() && "fault sets do not nest");
    for (auto& fault : faults) activeFaults.push_back({std::move(fault)});
    callCounts.fill(0);
    faultsInstalled.store(true, std::memory_order_release);
}

ScopedFaults::~ScopedFaults()
{
    std::lock_guard lock(faultLock);
    activeFaults.clear();
    faultsInstalled.store(false, std::memory_order_release);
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
