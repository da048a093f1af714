#pragma once

#include "core/base/TestSeam.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvex {

// Cross-process coordination of the files in one folder: one hidden lock file per folder,
// taken shared by readers and exclusively by writers (flock). Each lock object opens its own
// descriptor, so threads of one process exclude each other as well as other processes.
class CoordinationLock {
public:
    enum class Mode { reading, writing };

    // Blocks until the lock of the folder holding `file` is held. When no lock file can be
    // opened (a read-only folder), the work goes on uncoordinated and the file call itself
    // reports the real problem.
    CoordinationLock(const std::filesystem::path& file, Mode mode);
    // How a bounded wait treats a folder whose lock an earlier wait found held past its patience.
    enum class Waiting {
        shortened,  // a moment only, until the lock is had again: for the main loop's callers
        whole,      // the whole patience: for a worker that must not lose its write
    };

    // The same, for a caller that must not wait on another process without bound: gives up
    // once `patience` has passed with the lock held elsewhere, and then timedOut() is true.
    CoordinationLock(const std::filesystem::path& file, Mode mode, std::chrono::milliseconds patience,
                     Waiting waiting = Waiting::shortened);
    ~CoordinationLock();
    CoordinationLock(const CoordinationLock&) = delete;
    CoordinationLock& operator=(const CoordinationLock&) = delete;

    // Another holder kept the lock past the patience given; the caller holds nothing.
    [[nodiscard]] bool timedOut() const { return timedOut_; }

    static constexpr std::string_view lockFileName = ".quorvex.coordination";
    // How long the application waits for a lock another process holds before it goes on
    // without: about as long as a person waits for a click to do something.
    static constexpr std::chrono::milliseconds defaultPatience{2000};

private:
    // The lock file's descriptor, or -1 when none can be opened.
    static int openLockFile(const std::filesystem::path& file);
    void release();

    int descriptor_ = -1;
    bool timedOut_ = false;
};

namespace FileLocks {

// flock(2) on `descriptor` (LOCK_SH or LOCK_EX) that gives up once `patience` has passed with the
// lock held elsewhere: 0 when it is held, EWOULDBLOCK when the patience ran out, else the errno.
// A patience of zero only asks.
[[nodiscard]] int lockWithin(int descriptor, int operation, std::chrono::milliseconds patience);

// The lock file at `file` open for writing, made (0600) when missing; the caller owns the
// descriptor. What stands at its name and is no regular file of this user (a FIFO, a folder, a
// link, a device, another user's file) was not made by us: it is set aside, logged under
// `logCategory`, and the lock file made anew. Never waits on what it finds. Throws
// std::system_error when no lock file of ours can be had there.
[[nodiscard]] int openOwnLockFile(const std::filesystem::path& file, std::string_view logCategory);

}  // namespace FileLocks

// A wait for the coordination lock that ran out of patience: another holder kept it, and the
// work was not done.
class CoordinationTimeout : public std::system_error {
public:
    explicit CoordinationTimeout(const std::filesystem::path& file);
};

namespace FileCoordination {

// Without patience, waits as long as the holder keeps the lock; with it, throws
// CoordinationTimeout once the patience has passed, and `body` does not run.
template <typename Body>
auto coordinate(const std::filesystem::path& file, CoordinationLock::Mode mode,
                std::optional<std::chrono::milliseconds> patience, Body&& body)
{
    std::optional<CoordinationLock> lock;
    if (patience) lock.emplace(file, mode, *patience);
    else lock.emplace(file, mode);
    if (lock->timedOut()) throw CoordinationTimeout(file);
    return std::forward<Body>(body)();
}

template <typename Body>
auto coordinateReading(const std::filesystem::path& file, Body&& body)
{
    CoordinationLock lock(file, CoordinationLock::Mode::reading);
    return std::forward<Body>(body)();
}

template <typename Body>
auto coordinateWriting(const std::filesystem::path& file, Body&& body)
{
    CoordinationLock lock(file, CoordinationLock::Mode::writing);
    return std::forward<Body>(body)();
}

}  // namespace FileCoordination

// Whole-file reads and atomic replacement. Errors are std::system_error with the errno.
namespace AtomicFile {

// Writes a staged file (StagedFile: unnamed until complete) in the same folder with `mode` (where
// the volume keeps modes: on FAT the mount's stand), syncs
// it and puts it in place of `file`, so a reader sees either the old or the new contents, never a
// part, and a writer killed midway leaves nothing behind.
// `durable` false skips the sync, for a file that must survive the writer being killed but not
// the machine losing power (the page cache outlives a killed process).
void write(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600, bool durable = true);
// The same for a file the user chose: a file it replaces passes its owner, group and permission
// bits on to the new one (an error when they can't be kept); `mode` is that of a new file.
void writeUserFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0644);

// Hands each piece of the contents on to the file.
using PieceSink = std::function<void(std::string_view piece)>;
// The same, with the contents written as `produce` hands them over a piece at a time: a file of
// many megabytes is never one string in memory. An exception from `produce` leaves `file` as it was.
void write(const std::filesystem::path& file, const std::function<void(const PieceSink&)>& produce, mode_t mode = 0600,
           bool durable = true);

// Larger than any state file of ours; a caller whose format is smaller passes its own limit.
constexpr std::size_t defaultMaximumBytes = 16 * 1024 * 1024;

// The whole contents of a regular file. Never through a symbolic link at the file's own name
// (ELOOP), never waiting on a FIFO or reading a device (EINVAL: no regular file), and never
// more than `maximumBytes` (EFBIG), so a damaged or hostile file can neither hang nor flood
// its reader.
[[nodiscard]] std::string read(const std::filesystem::path& file, std::size_t maximumBytes = defaultMaximumBytes);

// Test seam: every write of one of `files` fails with `error` (nothing is touched) while the
// object lives, process-wide. Tests run as root, whom permissions never stop.
class ScopedWriteFaults {
public:
    explicit ScopedWriteFaults(std::vector<std::filesystem::path> files, int error = EIO);
    ~ScopedWriteFaults();
    ScopedWriteFaults(const ScopedWriteFaults&) = delete;
    ScopedWriteFaults& operator=(const ScopedWriteFaults&) = delete;
};

// Test seam: a write about to put its staged file in place of `file`, and one that just did: a
// test child ends itself there to play a kill at that moment of that write.
enum class Commit { before, after };
extern TestSeam<const std::filesystem::path&, Commit> committing;

// Whether a read failed because of what stands at the path (a link, no regular file, too large)
// rather than because it could not be reached: such a file is damaged state.
[[nodiscard]] bool isDamagedFileError(const std::system_error& error);

// Whether `name` is one that write() of earlier versions gave the temporary file it wrote: "." +
// the file's name + "." and six letters or digits.
[[nodiscard]] bool isTemporaryName(std::string_view name);

// Removes what writers of earlier versions killed mid-write left in `folder` and in the folders
// directly inside it (never through a link): regular files of this user, last changed before
// `startedAt`, that no live writer holds, named as isTemporaryName() says or beginning with one of
// `otherPrefixes`. Returns how many went; what cannot be looked at stays.
std::size_t sweepTemporaries(const std::filesystem::path& folder, std::chrono::system_clock::time_point startedAt,
                             const std::vector<std::string_view>& otherPrefixes = {});

}  // namespace AtomicFile

}  // namespace quorvex
