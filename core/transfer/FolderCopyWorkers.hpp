#pragma once

#include "core/model/TransferRecords.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/ParallelFolderCopy.hpp"
#include "platform/DirectoryHandle.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

// The inner machinery of ParallelFolderCopy: the state its workers share and the pool that
// copies the regular files of a folder tree. Not for other callers.
namespace quorvex::FolderCopyWorkers {

// What every worker of one folder copy reports into. One lock guards all of it; nobody holds it
// during I/O or a callback.
class ParallelOutcome {
public:
    explicit ParallelOutcome(std::vector<MoveItemFailure> scanFailures) : failures_(std::move(scanFailures)) {}
    ParallelOutcome(const ParallelOutcome&) = delete;
    ParallelOutcome& operator=(const ParallelOutcome&) = delete;

    [[nodiscard]] bool wasCancelled() const;
    // Final: once set, every worker ends at its next check.
    void markCancelled();
    void appendFailure(MoveItemFailure failure);
    void clearAllVerified();
    void markSkipped();
    void countPlaced(int count);
    void appendCopied(std::vector<CopiedSourceFile>& files);

    [[nodiscard]] std::vector<MoveItemFailure> failures() const;
    [[nodiscard]] bool hasFailures() const;
    [[nodiscard]] bool allVerified() const;
    [[nodiscard]] bool hadSkippedItems() const;
    [[nodiscard]] int placedCount() const;
    [[nodiscard]] std::vector<CopiedSourceFile> takeCopiedFiles();

private:
    mutable std::mutex lock_;
    bool wasCancelled_ = false;
    std::vector<MoveItemFailure> failures_;
    bool allVerified_ = true;
    bool hadSkippedItems_ = false;
    int placedCount_ = 0;
    std::vector<CopiedSourceFile> copiedFiles_;
};

// Bounds the large files in flight across every batch of one folder copy.
using StreamSemaphore = std::counting_semaphore<>;

// What the batches of one folder copy share.
// The names of one file (hard links) within a copy: the first is copied, the later ones become
// links to that copy, as they are in the source.
class HardLinkCopies {
public:
    struct Copy {
        std::string relativePath;  // below the destination folder
        SourceIdentity source;
    };

    // Before the batch, on one thread: true for the first name of its file.
    bool claimFirst(const ScannedFileEntry& file);
    void recordCopied(const ScannedFileEntry& file, std::string relativePath, const SourceIdentity& source);
    // Where the first name of the file went; absent when it was not copied.
    [[nodiscard]] std::optional<Copy> copyOf(const ScannedFileEntry& file) const;

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    mutable std::mutex lock_;
    std::map<Key, std::optional<Copy>> copies_;  // guarded by lock_
};

struct FolderCopyContext {
    const FolderCopyArguments& arguments;
    // What the files of every batch belong to: their paths are made from it.
    const ScannedDirectoryTree& tree;
    // The destination folder, pinned: every file is made relative to it.
    const DirectoryHandle& root;
    std::string destinationRootPath;  // standardized, with a trailing slash
    bool supportsPreallocation = false;
    int totalFileCount = 0;
    ParallelOutcome& outcome;
    StreamSemaphore& streams;
    HardLinkCopies& hardLinks;
};

// Files at least this big report every chunk and name themselves as the active file; smaller
// ones are reported in batches per worker.
inline constexpr std::int64_t chunkReportThreshold = 262144;
// A worker reports once it holds this many completed files, or bytes, or after this long.
inline constexpr int reportFileCount = 16;
inline constexpr std::int64_t reportByteCount = 262144;
inline constexpr std::chrono::milliseconds reportInterval{60};
// How long a worker with nothing but large files left waits for a stream between checks.
inline constexpr std::chrono::milliseconds streamWaitTurn{100};

// Copies one batch of files with min(batch size, smallFileWorkers) workers, large files (largest
// first) only while a stream is free, small files otherwise. Failures, skips, verification and
// cancellation go to the context's outcome; progress to the arguments' callbacks. Returns when
// every worker ended. Throws only what a callback threw (after marking the outcome cancelled).
void runBatch(const FolderCopyContext& context, const std::vector<ScannedFileEntry>& files, bool knownLocalNotDataless);

}  // namespace quorvex::FolderCopyWorkers
