#include "core/transfer/FolderCopyWorkers.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/ConcurrentPerform.hpp"
#include "core/transfer/FileErrors.hpp"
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

void ParallelOutcome::countPlaced(int count)
{
    std::lock_guard guard(lock_);
    placedCount_ += count;
}

void ParallelOutcome::appendCopied(std::vector<CopiedSourceFile>& files)
{
    std::lock_guard guard(lock_);
    if (copiedFiles_.empty()) copiedFiles_ = std::move(files);
    else
        copiedFiles_.insert(copiedFiles_.end(), std::make_move_iterator(files.begin()),
                            std::make_move_iterator(files.end()));
    files.clear();
}

int ParallelOutcome::placedCount() const
{
    std::lock_guard guard(lock_);
    return placedCount_;
}

std::vector<CopiedSourceFile> ParallelOutcome::takeCopiedFiles()
{
    std::lock_guard guard(lock_);
    return std::move(copiedFiles_);
}

bool HardLinkCopies::claimFirst(const ScannedFileEntry& file)
{
    std::lock_guard guard(lock_);
    return copies_.try_emplace(Key{file.linkedDevice, file.linkedInode}).second;
}

void HardLinkCopies::recordCopied(const ScannedFileEntry& file, std::string relativePath, const SourceIdentity& source)
{
    std::lock_guard guard(lock_);
    copies_[Key{file.linkedDevice, file.linkedInode}] = Copy{std::move(relativePath), source};
}

std::optional<HardLinkCopies::Copy> HardLinkCopies::copyOf(const ScannedFileEntry& file) const
{
    std::lock_guard guard(lock_);
    const auto found = copies_.find(Key{file.linkedDevice, file.linkedInode});
    return found == copies_.end() ? std::nullopt : found->second;
}

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// Placing a file never replaces what appeared after its clash was settled, unless the answer
// was to replace: a merge creates its target exclusively first and then lets the copier fill it.
constexpr int maximumPlacementAttempts = 4;

// Files of one folder handed out one after another send every worker to that folder's lock to
// create its file; taken in short runs from each folder in turn, the workers spread over the
// folders instead, and a worker keeps the folder it reads and the one it writes open for a run
// (a run of 32 opens them once for as many files). Files of a folder keep their order; with one
// folder nothing changes.
constexpr std::size_t smallFileRun = 32;

std::vector<const ScannedFileEntry*> interleavedByFolder(const std::vector<const ScannedFileEntry*>& files)
{
    struct Run {
        std::size_t next;
        std::size_t end;
    };
    std::vector<Run> runs;  // neighbours in the scan that share a folder
    for (std::size_t index = 0; index < files.size(); ++index) {
        if (!runs.empty() && files[index]->folderIndex == files[index - 1]->folderIndex) {
            runs.back().end = index + 1;
            continue;
        }
        runs.push_back({index, index + 1});
    }
    if (runs.size() < 2) return files;

    std::vector<const ScannedFileEntry*> order;
    order.reserve(files.size());
    while (!runs.empty()) {
        std::size_t kept = 0;
        for (auto& run : runs) {
            const std::size_t taken = std::min(smallFileRun, run.end - run.next);
            order.insert(order.end(), files.begin() + static_cast<std::ptrdiff_t>(run.next),
                         files.begin() + static_cast<std::ptrdiff_t>(run.next + taken));
            run.next += taken;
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
    DualQueueCursor(const std::vector<const ScannedFileEntry*>& large,
                    const std::vector<const ScannedFileEntry*>& small)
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

    // Up to a run of small files of one folder, in order; empty when none is left.
    void claimSmallRun(std::vector<Claim>& claims)
    {
        claims.clear();
        std::lock_guard guard(lock_);
        while (smallNext_ < small_.size() && claims.size() < smallFileRun &&
               (claims.empty() || small_[smallNext_]->folderIndex == claims.front().entry->folderIndex))
            claims.push_back(Claim{small_[smallNext_++], claimedCount_++});
    }

private:
    std::mutex lock_;  // guards the three counters
    const std::vector<const ScannedFileEntry*>& large_;
    const std::vector<const ScannedFileEntry*>& small_;
    std::size_t largeNext_ = 0;
    std::size_t smallNext_ = 0;
    int claimedCount_ = 0;
};

// One worker of a batch: everything but the cursor and the shared outcome is its own.
class Worker {
public:
    Worker(const FolderCopyContext& context, DualQueueCursor& cursor, bool knownNotDataless)
        : context_(context), arguments_(context.arguments), cursor_(cursor), knownNotDataless_(knownNotDataless),
          merging_(context.arguments.isMergingExistingDestination),
          moving_(context.arguments.mode == TransferOperationMode::cut)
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
            handOver();
            context_.outcome.markCancelled();
            throw;
        }
        handOver();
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
            if (!claim) claim = nextSmall();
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

    std::optional<Claim> nextSmall()
    {
        if (nextOfRun_ >= run_.size()) {
            cursor_.claimSmallRun(run_);
            nextOfRun_ = 0;
            if (run_.empty()) return std::nullopt;
        }
        return run_[nextOfRun_++];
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

        const std::string sourcePath = context_.tree.sourcePathOf(entry);
        std::string relative = context_.tree.relativePathOf(entry);
        for (int attempt = 0;; ++attempt) {
            const std::string destination = context_.destinationRootPath + relative;
            const Step step = copy(entry, sourcePath, relative, destination);
            if (step != Step::taken) return step == Step::done;

            // Something stands at the name. A folder made anew meets nothing there but by a race
            // it lost; in a merge the clash is settled, and settled again when the name it
            // settled on is taken too.
            if (!merging_ || attempt == maximumPlacementAttempts) {
                recordFailure(entry, FileErrors::fromErrno(EEXIST, destination), FilePath::parent(destination));
                return true;
            }
            std::optional<TargetConflictResolution> resolution;
            try {
                resolution = arguments_.conflictMemory.resolve(
                    fs::path(sourcePath), fs::path(FilePath::parent(destination)), arguments_.mode,
                    arguments_.conflictStrategy, std::max(context_.totalFileCount - claim.claimIndex - 1, 0),
                    arguments_.conflictHandler);
            } catch (const CancellationError&) {
                context_.outcome.markCancelled();
                return false;
            } catch (const std::exception& failure) {
                recordFailure(entry, FileErrors::fromException(failure, destination), FilePath::parent(destination));
                return true;
            }

            if (resolution->is<TargetConflictResolution::Cancel>()) {
                context_.outcome.markCancelled();
                return false;
            }
            if (resolution->is<TargetConflictResolution::Skip>()) {
                context_.outcome.markSkipped();
                countWithoutCopying(entry);
                return true;
            }
            const auto* proceed = resolution->as<TargetConflictResolution::Proceed>();
            if (proceed == nullptr) continue;  // a folder where the file goes: fails once attempts run out
            const auto& chosen = proceed->url.native();
            if (!chosen.starts_with(context_.destinationRootPath)) {
                recordFailure(entry, FileErrors::fromErrno(EEXIST, destination), FilePath::parent(destination));
                return true;
            }
            if (proceed->trashExistingFirst) {
                struct stat status {};
                if (::lstat(chosen.c_str(), &status) == 0) {
                    try {
                        TransferValidation::trashOrRemoveExisting(proceed->url);
                    } catch (const std::exception& failure) {
                        recordFailure(entry, FileErrors::fromException(failure, chosen), FilePath::parent(destination));
                        return true;
                    }
                }
            }
            relative = chosen.substr(context_.destinationRootPath.size());
        }
    }

    enum class Step { done, stop, taken };

    // One attempt at the file's copy at `relative`: done (copied or failed), stop (the worker
    // ends), or taken (the name was taken; nothing was written).
    Step copy(const ScannedFileEntry& entry, const std::string& sourcePath, const std::string& relative,
              const std::string& destination)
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
            result = copier_.copyRegularFile({
                .source = sourcePath,
                .destination = destination,
                .control = arguments_.control,
                .destinationFolder = &context_.root,
                .destinationName = relative,
                .destinationFolderIsNew = !merging_,
                .sourceFolder = &sourceFolderOf(entry),
                .sourceName = entry.fileName,
                .allowInstantClone = arguments_.allowInstantClone,
                .speedProfile = arguments_.speedProfile,
                .knownNotDataless = knownNotDataless_,
                .supportsPreallocation = context_.supportsPreallocation,
                .reusableBuffer = &buffer_,
                .destinationFolders = &folders_,
                .onBytesDelta = onBytes,
                .onVerificationStarted = arguments_.onVerificationStarted,
                .onWaitingForCloud = onWaitingForCloud,
            });
        } catch (const DestinationTakenError&) {
            return Step::taken;
        } catch (const CancellationError&) {
            context_.outcome.markCancelled();
            return Step::stop;
        } catch (const QuorvexException& failure) {
            recordFailure(entry, failure.error(), FilePath::parent(destination));
            return Step::done;
        } catch (const std::exception& failure) {
            recordFailure(entry, FileErrors::fromException(failure, destination), FilePath::parent(destination));
            return Step::done;
        }

        if (!result.isVerified && !clearedAllVerified_) {
            context_.outcome.clearAllVerified();
            clearedAllVerified_ = true;
        }
        if (entry.linkedInode != 0) context_.hardLinks.recordCopied(entry, relative, result.source);
        placed(entry, sourcePath, destination, result.source);
        return Step::done;
    }

    // The folder holding the entry's source, kept open for the next file from it. A folder that
    // cannot be opened is left closed: its files are then opened by their paths.
    const DirectoryHandle& sourceFolderOf(const ScannedFileEntry& entry)
    {
        if (sourceFolderIndex_ != entry.folderIndex || !sourceFolder_.isOpen()) {
            sourceFolderIndex_ = entry.folderIndex;
            const auto& tree = context_.tree;
            sourceFolder_ = DirectoryHandle::open(
                entry.folderIndex == 0 ? tree.rootPath : tree.subdirectories[entry.folderIndex - 1].sourcePath, true);
        }
        return sourceFolder_;
    }

    // A file is in place at `destination`, from a source as `source` describes it.
    void placed(const ScannedFileEntry& entry, const std::string& sourcePath, const std::string& destination,
                const SourceIdentity& source)
    {
        ++placedCount_;
        if (moving_) {
            // A file with further names waits for all of them: taking one name away would
            // change the file for the check of the others.
            if (!merging_ || entry.linkedInode != 0) {
                copied_.push_back({sourcePath, source});
            } else if (SourceIdentity::stillMatches(sourcePath, source)) {
                // The move of this file is complete; what cannot be removed stays as a copy.
                (void)::unlink(sourcePath.c_str());
            } else {
                recordFailure(entry, sourceChangedDuringMove(sourcePath), FilePath::parent(destination));
            }
        }
        ++pendingCompleted_;
        lastCompletedName_ = entry.fileName;
        applyReportRule();
    }

public:
    // A later name of a file whose first name was copied: made as a link to that copy, or
    // copied like any file where the link cannot be made (the first was not copied, the name is
    // taken, the volume has no hard links).
    void linkOrCopy(const ScannedFileEntry& entry)
    {
        if (context_.outcome.wasCancelled() || !stillActive()) return;
        const auto first = context_.hardLinks.copyOf(entry);
        const std::string relative = context_.tree.relativePathOf(entry);
        if (first && context_.root.makeHardLink(first->relativePath, relative) == 0) {
            countWithoutCopying(entry);
            placed(entry, context_.tree.sourcePathOf(entry), context_.destinationRootPath + relative, first->source);
            return;
        }
        (void)handle(Claim{&entry, 0});
    }

    void finish()
    {
        reportPending();
        handOver();
    }

private:
    // What this worker gathered for the whole copy.
    void handOver()
    {
        if (placedCount_ > 0) context_.outcome.countPlaced(std::exchange(placedCount_, 0));
        if (!copied_.empty()) context_.outcome.appendCopied(copied_);
    }

    // A skipped file, or one the destination already has, still counts toward the bytes.
    void countWithoutCopying(const ScannedFileEntry& entry)
    {
        if (entry.fileSize > 0) accumulatedBytes_ += entry.fileSize;
        applyReportRule();
    }

    void recordFailure(const ScannedFileEntry& entry, QuorvexError error, std::string destinationDirectory)
    {
        context_.outcome.appendFailure(
            {context_.tree.sourcePathOf(entry), std::move(error), std::move(destinationDirectory)});
    }

    void giveBackStream()
    {
        if (!holdsStream_) return;
        holdsStream_ = false;
        context_.streams.release();
    }

    TimePoint now() const { return arguments_.clock.now ? arguments_.clock.now() : std::chrono::steady_clock::now(); }

    void applyReportRule()
    {
        if (accumulatedBytes_ >= reportByteCount || pendingCompleted_ >= reportFileCount ||
            now() - lastReport_ >= reportInterval)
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
    const bool moving_;
    int placedCount_ = 0;
    std::vector<CopiedSourceFile> copied_;  // a move that is no merge: removed when all is in
    BufferedFileCopier copier_;
    ReusableIOBuffer buffer_{262144};
    DestinationFolderCache folders_;
    DirectoryHandle sourceFolder_;
    std::uint32_t sourceFolderIndex_ = 0;
    std::vector<Claim> run_;  // small files claimed together, handled from nextOfRun_ on
    std::size_t nextOfRun_ = 0;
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
    std::vector<const ScannedFileEntry*> laterNames;  // hard links to a file copied in this batch
    small.reserve(files.size());
    for (const auto& file : files) {
        if (file.linkedInode != 0 && !context.hardLinks.claimFirst(file)) laterNames.push_back(&file);
        else (file.fileSize >= threshold ? large : small).push_back(&file);
    }
    std::stable_sort(large.begin(), large.end(),
                     [](const ScannedFileEntry* a, const ScannedFileEntry* b) { return a->fileSize > b->fileSize; });

    small = interleavedByFolder(small);

    DualQueueCursor cursor(large, small);
    const auto workers = std::min<std::size_t>(
        large.size() + small.size(),
        static_cast<std::size_t>(std::max(context.arguments.concurrencyPlan.smallFileWorkers, 1)));
    if (workers > 0)
        concurrentPerform(workers, [&](std::size_t) { Worker(context, cursor, knownLocalNotDataless).run(); });

    // Once every first name is in place, one worker makes the others.
    if (laterNames.empty() || context.outcome.wasCancelled()) return;
    const std::vector<const ScannedFileEntry*> none;
    DualQueueCursor nothingLeft(none, none);
    Worker linker(context, nothingLeft, knownLocalNotDataless);
    for (const auto* entry : laterNames) linker.linkOrCopy(*entry);
    linker.finish();
}

}  // namespace quorvex::FolderCopyWorkers
