#include "core/transfer/FolderCopyWorkers.hpp"

#include "core/base/QuorvexError.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/ConcurrentPerform.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/FileCopy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

namespace quorvex::FolderCopyWorkers {

namespace fs = std::filesystem;

// ParallelOutcome

bool ParallelOutcome::wasCancelled() const
{
    std::lock_guard guard(lock_);
    return wasCancelled_;
}

void ParallelOutcome::markCancelled()
{
    std::lock_guard guard(lock_);
    wasCancelled_ = true;
}

void ParallelOutcome::appendFailure(MoveItemFailure failure)
{
    std::lock_guard guard(lock_);
    failures_.push_back(std::move(failure));
}

void ParallelOutcome::clearAllVerified()
{
    std::lock_guard guard(lock_);
    allVerified_ = false;
}

void ParallelOutcome::markSkipped()
{
    std::lock_guard guard(lock_);
    hadSkippedItems_ = true;
}

std::vector<MoveItemFailure> ParallelOutcome::failures() const
{
    std::lock_guard guard(lock_);
    return failures_;
}

bool ParallelOutcome::hasFailures() const
{
    std::lock_guard guard(lock_);
    return !failures_.empty();
}

bool ParallelOutcome::allVerified() const
{
    std::lock_guard guard(lock_);
    return allVerified_;
}

bool ParallelOutcome::hadSkippedItems() const
{
    std::lock_guard guard(lock_);
    return hadSkippedItems_;
}


namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// Placing a file never replaces what appeared after its clash was settled, unless the answer
// was to replace: a merge creates its target exclusively first and then lets the copier fill it.
constexpr int maximumPlacementAttempts = 4;

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The length of the folder part of a relative path ("a/b/c.txt" → 3, "c.txt" → 0).
std::size_t folderLength(const std::string& relativePath)
{
    const auto slash = relativePath.rfind('/');
    return slash == std::string::npos ? 0 : slash;
}

// Files of one folder handed out one after another send every worker to that folder's lock to
// create its file; taken in turn from each folder, the workers spread over the folders instead.
// Files of a folder keep their order; with one folder nothing changes.
std::vector<const ScannedFileEntry*> interleavedByFolder(const std::vector<const ScannedFileEntry*>& files)
{
    struct Run {
        std::size_t next;
        std::size_t end;
    };
    std::vector<Run> runs;  // neighbours in the scan that share a folder
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string& path = files[index]->relativePath;
        if (!runs.empty()) {
            const std::string& previous = files[index - 1]->relativePath;
            const std::size_t length = folderLength(path);
            if (length == folderLength(previous) && path.compare(0, length, previous, 0, length) == 0) {
                runs.back().end = index + 1;
                continue;
            }
        }
        runs.push_back({index, index + 1});
    }
    if (runs.size() < 2) return files;

    std::vector<const ScannedFileEntry*> order;
    order.reserve(files.size());
    while (!runs.empty()) {
        std::size_t kept = 0;
        for (auto& run : runs) {
            order.push_back(files[run.next++]);
            if (run.next < run.end) runs[kept++] = run;
        }
        runs.resize(kept);
    }
    return order;
}

struct Claim {
    const ScannedFileEntry* entry;
    int claimIndex;
};

// Hands out the files of one batch: large ones largest first, small ones in turn from each folder.
class DualQueueCursor {
public:
    DualQueueCursor(const std::vector<const ScannedFileEntry*>& large, const std::vector<const ScannedFileEntry*>& small)
        : large_(large), small_(small)
    {
    }

    [[nodiscard]] bool hasLargeLeft()
    {
        std::lock_guard guard(lock_);
        return largeNext_ < large_.size();
    }

    std::optional<Claim> claimLarge()
    {
        std::lock_guard guard(lock_);
        if (largeNext_ >= large_.size()) return std::nullopt;
        return Claim{large_[largeNext_++], claimedCount_++};
    }

    std::optional<Claim> claimSmall()
    {
        std::lock_guard guard(lock_);
        if (smallNext_ >= small_.size()) return std::nullopt;
        return Claim{small_[smallNext_++], claimedCount_++};
    }

private:
    std::mutex lock_;  // guards the three counters
    const std::vector<const ScannedFileEntry*>& large_;
    const std::vector<const ScannedFileEntry*>& small_;
    std::size_t largeNext_ = 0;
    std::size_t smallNext_ = 0;
    int claimedCount_ = 0;
};

// A file this worker created empty to hold its name while the copier fills it.
struct Reservation {
    dev_t device;
    ino_t inode;
};

// What a merge decided for one file.
struct Placement {
    enum class Kind { copy, skip, metadataFile, cancel, failed };
    Kind kind = Kind::copy;
    fs::path url;
    std::optional<Reservation> reservation;
};

// One worker of a batch: everything but the cursor and the shared outcome is its own.
class Worker {
public:
    Worker(const FolderCopyContext& context, DualQueueCursor& cursor, bool knownNotDataless)
        : context_(context), arguments_(context.arguments), cursor_(cursor), knownNotDataless_(knownNotDataless),
          merging_(context.arguments.isMergingExistingDestination)
    {
    }

    void run()
    {
        lastReport_ = now();
        if (context_.outcome.wasCancelled()) return;
        try {
            work();
        } catch (...) {
            // Only a callback throws this far; the copy stops as a whole.
            giveBackStream();
            context_.outcome.markCancelled();
            throw;
        }
    }

private:
    void work()
    {
        for (;;) {
            if (!stillActive()) {
                reportPending();
                return;
            }
            std::optional<Claim> claim;
            if (cursor_.hasLargeLeft() && context_.streams.try_acquire()) {
                holdsStream_ = true;
                claim = cursor_.claimLarge();
                if (!claim) giveBackStream();
            }
            if (!claim) claim = cursor_.claimSmall();
            if (!claim) {
                reportPending();
                if (!cursor_.hasLargeLeft()) return;
                claim = waitForLargeFile();
                if (!claim) return;
            }
            if (holdsStream_) reportPending();
            const bool goOn = handle(*claim);
            giveBackStream();
            if (!goOn) {
                reportPending();
                return;
            }
        }
    }

    // Only large files are left: wait for a stream in turns, checking for the end after each.
    std::optional<Claim> waitForLargeFile()
    {
        for (;;) {
            if (context_.streams.try_acquire_for(streamWaitTurn)) {
                holdsStream_ = true;
                if (context_.outcome.wasCancelled() || !stillActive()) {
                    giveBackStream();
                    return std::nullopt;
                }
                auto claim = cursor_.claimLarge();
                if (!claim) giveBackStream();
                return claim;
            }
            if (context_.outcome.wasCancelled() || !stillActive()) return std::nullopt;
            if (!cursor_.hasLargeLeft()) return std::nullopt;
        }
    }

    // Blocks while paused; false, with the copy marked cancelled, when the transfer was cancelled.
    bool stillActive()
    {
        if (arguments_.control.waitIfPausedAndCheckActive()) return true;
        context_.outcome.markCancelled();
        return false;
    }

    // False when the worker must end.
    bool handle(const Claim& claim)
    {
        const ScannedFileEntry& entry = *claim.entry;
        if (context_.outcome.wasCancelled() || !stillActive()) return false;

        const std::string destination = context_.destinationRootPath + entry.relativePath;
        if (!merging_) return copy(entry, destination, std::nullopt);

        Placement placement = place(entry, claim.claimIndex, destination);
        switch (placement.kind) {
        case Placement::Kind::copy: return copy(entry, placement.url, placement.reservation);
        case Placement::Kind::skip:
            context_.outcome.markSkipped();
            countWithoutCopying(entry);
            return true;
        case Placement::Kind::metadataFile: countWithoutCopying(entry); return true;
        case Placement::Kind::cancel: context_.outcome.markCancelled(); return false;
        case Placement::Kind::failed: return true;
        }
        return true;
    }

    // Where a merged file goes; records a failure itself when it cannot go anywhere.
    Placement place(const ScannedFileEntry& entry, int claimIndex, const std::string& destination)
    {
        fs::path target = destination;
        for (int attempt = 0;; ++attempt) {
            int error = 0;
            if (auto reservation = reserve(target, entry.posixMode, error))
                return {Placement::Kind::copy, target, reservation};
            if (error != EEXIST) {
                recordFailure(entry, BufferedFileCopier::mapPosixError(error, target), parentOf(target.native()));
                return {Placement::Kind::failed};
            }
            // The other platform's folder view settings: the destination keeps its own.
            if (attempt == 0 && entry.fileName == ".DS_Store") return {Placement::Kind::metadataFile};
            if (attempt == maximumPlacementAttempts) {
                recordFailure(entry, BufferedFileCopier::mapPosixError(EEXIST, target), parentOf(target.native()));
                return {Placement::Kind::failed};
            }

            std::optional<TargetConflictResolution> resolution;
            try {
                resolution = arguments_.conflictMemory.resolve(
                    fs::path(entry.sourcePath), fs::path(parentOf(destination)), arguments_.mode,
                    arguments_.conflictStrategy, std::max(context_.totalFileCount - claimIndex - 1, 0),
                    arguments_.conflictHandler);
            } catch (const CancellationError&) {
                return {Placement::Kind::cancel};
            } catch (const std::exception& failure) {
                recordFailure(entry, TransferValidation::mapNSError(failure, destination), parentOf(destination));
                return {Placement::Kind::failed};
            }

            if (resolution->is<TargetConflictResolution::Cancel>()) return {Placement::Kind::cancel};
            if (resolution->is<TargetConflictResolution::Skip>()) return {Placement::Kind::skip};
            if (const auto* merge = resolution->as<TargetConflictResolution::MergeDirectory>())
                return {Placement::Kind::copy, merge->url};
            const auto& proceed = *resolution->as<TargetConflictResolution::Proceed>();
            if (!proceed.trashExistingFirst) {
                target = proceed.url;  // a free name now, but not held: take it exclusively
                continue;
            }
            struct stat status {};
            if (::lstat(proceed.url.c_str(), &status) == 0) {
                try {
                    TransferValidation::trashOrRemoveExisting(proceed.url);
                } catch (const std::exception& failure) {
                    recordFailure(entry, TransferValidation::mapNSError(failure, proceed.url.native()),
                                  parentOf(destination));
                    return {Placement::Kind::failed};
                }
            }
            return {Placement::Kind::copy, proceed.url};
        }
    }

    // Creates an empty file at the path, failing when anything stands there; absent with the
    // errno otherwise. The creation mode is the copier's, so the result is the same.
    static std::optional<Reservation> reserve(const fs::path& path, std::uint16_t mode, int& error)
    {
        const int descriptor = FileCopy::createExclusive(path, static_cast<mode_t>(mode));
        if (descriptor < 0) {
            error = errno;
            return std::nullopt;
        }
        struct stat status {};
        const bool known = ::fstat(descriptor, &status) == 0;
        ::close(descriptor);
        if (!known) return Reservation{0, 0};
        return Reservation{status.st_dev, status.st_ino};
    }

    // The copier removes what it opened when it fails; a reservation it never opened is ours to
    // remove, and only while it is still the file created for it.
    static void releaseReservation(const fs::path& url, const std::optional<Reservation>& reservation)
    {
        if (!reservation) return;
        struct stat status {};
        if (::lstat(url.c_str(), &status) != 0) return;
        if (S_ISREG(status.st_mode) && status.st_dev == reservation->device && status.st_ino == reservation->inode
            && status.st_size == 0)
            ::unlink(url.c_str());
    }

    bool copy(const ScannedFileEntry& entry, const fs::path& url, const std::optional<Reservation>& reservation)
    {
        const bool reportsPerChunk = entry.fileSize >= chunkReportThreshold;
        if (reportsPerChunk && arguments_.onActiveFileChanged) arguments_.onActiveFileChanged(entry.fileName, false);
        // Small captures, so that no callback allocates per file.
        const BufferedFileCopier::BytesDelta onBytes = [this, reportsPerChunk](std::int64_t delta) {
            if (!reportsPerChunk) accumulatedBytes_ += delta;
            else if (arguments_.onBytesDelta) arguments_.onBytesDelta(delta);
        };
        const std::function<void()> onWaitingForCloud = [this, &entry] {
            if (arguments_.onActiveFileChanged) arguments_.onActiveFileChanged(entry.fileName, true);
        };

        SingleFileCopyResult result;
        try {
            result = copier_.copyRegularFile(fs::path(entry.sourcePath), url, arguments_.allowInstantClone,
                                             arguments_.speedProfile, arguments_.control, knownNotDataless_,
                                             context_.supportsPreallocation, &buffer_, onBytes,
                                             arguments_.onVerificationStarted, onWaitingForCloud);
        } catch (const CancellationError&) {
            releaseReservation(url, reservation);
            context_.outcome.markCancelled();
            return false;
        } catch (const QuorvexException& failure) {
            releaseReservation(url, reservation);
            recordFailure(entry, failure.error(), parentOf(url.native()));
            return true;
        } catch (const std::exception& failure) {
            releaseReservation(url, reservation);
            recordFailure(entry, TransferValidation::mapNSError(failure, url.native()), parentOf(url.native()));
            return true;
        }

        if (!result.isVerified && !clearedAllVerified_) {
            context_.outcome.clearAllVerified();
            clearedAllVerified_ = true;
        }
        // The move of this file is complete; what cannot be removed stays as a copy.
        if (merging_ && arguments_.mode == TransferOperationMode::cut) (void)::unlink(entry.sourcePath.c_str());
        ++pendingCompleted_;
        lastCompletedName_ = entry.fileName;
        applyReportRule();
        return true;
    }

    // A skipped file, or one the destination already has, still counts toward the bytes.
    void countWithoutCopying(const ScannedFileEntry& entry)
    {
        if (entry.fileSize > 0) accumulatedBytes_ += entry.fileSize;
        applyReportRule();
    }

    void recordFailure(const ScannedFileEntry& entry, QuorvexError error, std::string destinationDirectory)
    {
        context_.outcome.appendFailure({entry.sourcePath, std::move(error), std::move(destinationDirectory)});
    }

    void giveBackStream()
    {
        if (!holdsStream_) return;
        holdsStream_ = false;
        context_.streams.release();
    }

    TimePoint now() const
    {
        return arguments_.clock.now ? arguments_.clock.now() : std::chrono::steady_clock::now();
    }

    void applyReportRule()
    {
        if (accumulatedBytes_ >= reportByteCount || pendingCompleted_ >= reportFileCount
            || now() - lastReport_ >= reportInterval)
            reportPending();
    }

    void reportPending()
    {
        if (accumulatedBytes_ > 0) {
            const auto bytes = accumulatedBytes_;
            accumulatedBytes_ = 0;
            if (arguments_.onBytesDelta) arguments_.onBytesDelta(bytes);
        }
        if (pendingCompleted_ > 0) {
            const int count = pendingCompleted_;
            pendingCompleted_ = 0;
            if (arguments_.onNestedFileCompleted) arguments_.onNestedFileCompleted(lastCompletedName_, count);
        }
        lastReport_ = now();
    }

    const FolderCopyContext& context_;
    const FolderCopyArguments& arguments_;
    DualQueueCursor& cursor_;
    const bool knownNotDataless_;
    const bool merging_;
    BufferedFileCopier copier_;
    ReusableIOBuffer buffer_{262144};
    std::int64_t accumulatedBytes_ = 0;  // small-file bytes not yet reported
    int pendingCompleted_ = 0;
    std::string lastCompletedName_;
    TimePoint lastReport_;
    bool holdsStream_ = false;
    bool clearedAllVerified_ = false;
};

}  // namespace

void runBatch(const FolderCopyContext& context, const std::vector<ScannedFileEntry>& files, bool knownLocalNotDataless)
{
    if (files.empty()) return;
    const std::int64_t threshold = context.arguments.concurrencyPlan.largeFileThresholdBytes;
    std::vector<const ScannedFileEntry*> large;
    std::vector<const ScannedFileEntry*> small;
    small.reserve(files.size());
    for (const auto& file : files) (file.fileSize >= threshold ? large : small).push_back(&file);
    std::stable_sort(large.begin(), large.end(),
                     [](const ScannedFileEntry* a, const ScannedFileEntry* b) { return a->fileSize > b->fileSize; });

    small = interleavedByFolder(small);

    DualQueueCursor cursor(large, small);
    const auto workers = std::min<std::size_t>(
        files.size(), static_cast<std::size_t>(std::max(context.arguments.concurrencyPlan.smallFileWorkers, 1)));
    concurrentPerform(workers, [&](std::size_t) { Worker(context, cursor, knownLocalNotDataless).run(); });
}

}  // namespace quorvex::FolderCopyWorkers
