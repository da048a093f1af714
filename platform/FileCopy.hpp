#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

namespace quorvex::FileCopy {

// The descriptor-level calls of file copying, the one place for the clone, copy offload,
// preallocation, read-ahead, timestamp and free-space primitives. Calls mirror the system calls:
// a descriptor or a count, or -1 with errno set; EINTR is passed on for the caller to retry.

// O_RDONLY; with `followLink` false a symbolic link at the path is refused (ELOOP), so a link
// swapped in for a file being moved is never read in its place.
[[nodiscard]] int openForReading(const std::filesystem::path& path, bool followLink = true);
// A new file only (EEXIST when anything, a link included, stands at the path).
[[nodiscard]] int createExclusive(const std::filesystem::path& path, mode_t mode);

// The errno a test injected for opening `path` (see ScopedFaults), or 0: the seam for callers
// that open through a pinned folder rather than by path. Counts as an open call.
[[nodiscard]] int injectedOpenError(const std::filesystem::path& path);

[[nodiscard]] ssize_t read(int descriptor, void* buffer, std::size_t size);
// pread: at `offset`, leaving the descriptor's own offset alone.
[[nodiscard]] ssize_t read(int descriptor, void* buffer, std::size_t size, off_t offset);
[[nodiscard]] ssize_t write(int descriptor, const void* buffer, std::size_t size);
// The one write-all loop: every byte of `data`, over short writes and EINTR; 0, or the errno of
// the write that failed (EIO when a write makes no progress, so it never loops for ever).
[[nodiscard]] int writeAll(int descriptor, const void* data, std::size_t size);
// The same with pwrite at `offset`, leaving the descriptor's own offset alone.
[[nodiscard]] int writeAllAt(int descriptor, const void* data, std::size_t size, off_t offset);
// copy_file_range between the descriptors' current offsets, which it advances.
[[nodiscard]] ssize_t copyRange(int source, int destination, std::size_t size);

// ioctl(FICLONE): the destination's contents become a copy-on-write clone of the source's.
// 0, or the errno (EXDEV across volumes, EOPNOTSUPP where the file system cannot clone).
[[nodiscard]] int cloneContents(int source, int destination);

// cloneContents between files on these volumes (their st_dev), remembering for the process a
// failure that holds for every file there (EOPNOTSUPP, EXDEV, EINVAL, ENOTTY): later calls for the
// same pair fail with that errno at once, so a volume that cannot clone costs one attempt, not
// one per file. Thread-safe.
[[nodiscard]] int cloneContents(int source, dev_t sourceVolume, int destination, dev_t destinationVolume);
// False once a clone from one volume to the other failed in that way.
[[nodiscard]] bool mayClone(dev_t sourceVolume, dev_t destinationVolume);

// Hints; a failure only costs speed.
void adviseSequential(int descriptor);
bool preallocate(int descriptor, std::int64_t length);  // keeps the file's size

// futimens.
bool setTimes(int descriptor, const timespec& access, const timespec& modification);

// Bytes an unprivileged writer may still use on the volume holding `path` (statvfs); absent when
// the volume cannot be queried.
[[nodiscard]] std::optional<std::int64_t> availableBytes(const std::filesystem::path& path);

// Test seam: makes chosen calls fail with an errno, for failures a test cannot provoke for real
// (a root process is never refused permission). Process-wide while the object lives; one at a time.
// What was learnt of clones between volumes is forgotten when a fault set starts and ends, so an
// injected failure never outlives it.
enum class Call { open, read, write, copyRange, clone };

struct Fault {
    Call call;
    int error;
    std::filesystem::path path = {};  // open only: just this path (empty: any)
    int skip = 0;                     // matching calls that still succeed first
    int count = -1;                   // matching calls that then fail (-1: all)
};

class ScopedFaults {
public:
    explicit ScopedFaults(std::vector<Fault> faults);
    ~ScopedFaults();
    ScopedFaults(const ScopedFaults&) = delete;
    ScopedFaults& operator=(const ScopedFaults&) = delete;

    // Calls of the kind made so far, and how many of them a fault failed.
    [[nodiscard]] int calls(Call call) const;
    [[nodiscard]] int injectedCount(Call call) const;
};

}  // namespace quorvex::FileCopy
