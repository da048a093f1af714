/*
 * Takes one listed item at a time through checks, conflict settling, writing and recording.
 * processTopLevelItem alternates between settleTarget, which picks and claims a target name, and
 * transferTo, which writes there and may send a name taken meanwhile back to settling. Items can
 * run side by side: results gather in box_ under its lock, claimedTargets_ keeps two items off one
 * name, and a semaphore limits large files. A move within one mount is tried as a rename first;
 * otherwise the item is copied or its link recreated, and a moved source is removed only after
 * that.
 */
#include "core/transfer/TopLevelItemTransfer.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/ItemIdentity.hpp"
#include "core/transfer/ItemPlacement.hpp"
#include "core/transfer/ParallelFolderCopy.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileMove.hpp"
#include "platform/Volumes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// Empty for every error that is not about an unavailable cloud file; both failure recorders pass
// the result on to the telemetry as it is.
std::optional<CloudUnavailableReason> cloudReasonOf(const QuorvexError& error)
{
    if (const auto* cloud = error.as<QuorvexError::CloudFileUnavailable>()) return cloud->reason;
    return std::nullopt;
}

// Pipes, sockets and device nodes have no contents to copy; opening a pipe would even wait for a
// writer forever.
[[noreturn]] void throwSpecialFile(mode_t mode, const fs::path& source)
{
    throwError(FileErrors::specialFileNotCopied(source.native(), mode));
}

}  // namespace

ItemDestinations::ItemDestinations(fs::path transferDestination,
                                   std::map<std::string, fs::path> explicitFoldersBySourcePath)
    : transferDestination_(std::move(transferDestination)), explicit_(std::move(explicitFoldersBySourcePath))
{
}

// A source without an entry of its own goes to the common folder, and nothing is created for it.
// The lookup compares the path text exactly, so the source must be spelt as in the map.
fs::path ItemDestinations::destinationDirectory(const fs::path& source) const
{
    if (explicit_.empty()) return transferDestination_;
    const auto found = explicit_.find(source.native());
    if (found == explicit_.end()) return transferDestination_;
    // Made where missing, never through a link put in place of a folder made on the way; a
    // failure shows when the item goes there.
    (void)DirectoryHandle::makeFolders(found->second, 0777);
    return found->second;
}

// Filled by transferSingleTopLevelItem, then read by removeMovedSource and recordOutcome. A rename
// returns early and leaves both folder and source empty.
struct TopLevelItemTransfer::Outcome {
    std::vector<MoveItemFailure> nestedFailures;
    // Besides the report, this decides whether a moved source may go: skipped files are still in
    // it.
    bool hadSkippedNestedItems = false;
    bool verified = false;
    // Comes from the copy of a single file; renames, links and folders leave it empty.
    std::optional<std::string> sha256Hex;
    // A rename or a clone of the whole item.
    bool usedFastPath = false;
    // A copied folder: what its source held.
    std::optional<DirectoryCopyOutcome> folder;
    // A copied file or a recreated link: what the copy read of its source.
    std::optional<SourceIdentity> source;
};

// Made once per item and handed to the file or folder copy. A folder copy may call these from
// several worker threads at once.
struct TopLevelItemTransfer::Callbacks {
    FolderCopyArguments::BytesDelta onBytesDelta;
    FolderCopyArguments::VerificationStarted onVerificationStarted;
    FolderCopyArguments::ActiveFileChanged onActiveFileChanged;
    FolderCopyArguments::PhaseChanged onPhaseChanged;
    FolderCopyArguments::NestedFileCompleted onNestedFileCompleted;
};

// One top-level item as the phases of its transfer see it.
struct TopLevelItemTransfer::Item {
    // Position in setup_.items; it also addresses the item's row in the telemetry.
    std::size_t index = 0;
    // Refers into setup_.items, so that list must not change while items are in progress.
    const fs::path& source;  // standardized
    // Its destination folder.
    fs::path destination;
    // The transfer's plan, or one made for this item's own destination folder.
    TransferConcurrencyPlan plan;
    // Items after it, told to a conflict question.
    int remainingCount = 0;
    // Borrowed from the caller and used by the copy of a single file; folders and links are
    // handled without it.
    ReusableIOBuffer* buffer = nullptr;

    [[nodiscard]] const std::string& sourcePath() const { return source.native(); }
    [[nodiscard]] const std::string& destinationPath() const { return destination.native(); }
};

// Where a settled clash sends the item.
struct TopLevelItemTransfer::Settled {
    fs::path target;
    // Set by a merge decision alone; the two flags below then stay false.
    bool isMerging = false;
    bool wasRenamed = false;
    // What stands at the target is cleared away right before the write, once the claim is held.
    bool trashExistingFirst = false;
};

// Holds one target for the item being written there; released when the item is done.
class TopLevelItemTransfer::TargetClaim {
public:
    explicit TargetClaim(TopLevelItemTransfer& owner) : owner_(owner) {}
    ~TargetClaim() { release(); }
    TargetClaim(const TargetClaim&) = delete;
    TargetClaim& operator=(const TargetClaim&) = delete;

    // True when the target is now this item's; otherwise waits until its holder is done, after
    // which the clash has to be settled again.
    bool claimOrWait(const fs::path& target)
    {
        const auto key = keyOf(target);
        std::unique_lock guard(owner_.claimLock_);
        // The insert tests and takes the name in one step, so of two items wanting it just one
        // succeeds. held_ is overwritten here, so an earlier claim must be released first;
        // settleTarget and transferTo do that before another round.
        if (owner_.claimedTargets_.insert(key).second) {
            held_ = key;
            return true;
        }
        // The wait gives up claimLock_ while it sleeps, so the holder can erase its key. The
        // condition is needed because release wakes the waiters of every name, not just this one.
        // An item holds no claim while it waits here, so two items cannot block each other.
        owner_.claimReleased_.wait(guard, [&] { return !owner_.claimedTargets_.contains(key); });
        return false;
    }

    void release()
    {
        // Does nothing when no name is held, so transferTo, processTopLevelItem and the destructor
        // can each call it.
        if (!held_) return;
        {
            // The lock ends with this block, before the notification, so a woken waiter does not
            // run straight into it.
            std::lock_guard guard(owner_.claimLock_);
            owner_.claimedTargets_.erase(*held_);
        }
        held_.reset();
        owner_.claimReleased_.notify_all();
    }

    // Names that differ only in letter case are one item on some volumes.
    static std::string keyOf(const fs::path& target)
    {
        std::string key = target.native();
        // tolower needs a value in the range of unsigned char, and a plain char can be negative.
        // "/d/Report.TXT" and "/d/report.txt" give the same key; on a volume that tells them
        // apart, the two items merely take turns.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return key;
    }

private:
    TopLevelItemTransfer& owner_;
    std::optional<std::string> held_;
};

// At least one slot, because with none the first large file would wait forever. The size is read
// from setup_, which must therefore be declared before the semaphore.
TopLevelItemTransfer::TopLevelItemTransfer(TopLevelTransferSetup setup)
    : setup_(std::move(setup)), largeFileSemaphore_(std::max(setup_.plan.largeFileMaxStreams, 1))
{
    box_.wasCancelled = setup_.wasCancelledDuringScan;
}

std::string TopLevelItemTransfer::targetKey(const fs::path& target) { return TargetClaim::keyOf(target); }

// Publishes at once, without asking the throttle. No lock is held here, so onProgress can be
// entered by several folder workers at the same time.
void TopLevelItemTransfer::report()
{
    if (!setup_.onProgress) return;
    const auto snapshot = setup_.telemetry.snapshot(setup_.control);
    setup_.onProgress(snapshot);
}

// Per-item steps report only when due: a snapshot holds a row per item, so reporting every step
// of thousands of items would cost the square of their number. The engine's final report shows
// every row as it ended.
void TopLevelItemTransfer::reportWhenDue()
{
    if (setup_.onProgress && setup_.telemetry.shouldEmitThrottledUpdate()) report();
}

// Ends the whole transfer, not just the current item: box_ stops items that have not begun, and
// the control reaches the copies under way. Several items may get here after one cancel.
void TopLevelItemTransfer::cancel()
{
    box_.cancel();
    // A conflict answered with cancel ends the transfer as the cancel button does.
    setup_.control.cancel();
    setup_.telemetry.markAllPendingCancelled();
}

// As in the other recorders, the lock covers just the change to box_ and is dropped before the
// telemetry is called.
void TopLevelItemTransfer::recordSkip(std::size_t index, const std::string& sourcePath)
{
    {
        std::lock_guard guard(box_.lock);
        box_.skippedPaths.push_back(sourcePath);
    }
    setup_.telemetry.markFileSkipped(index);
}

void TopLevelItemTransfer::recordFailure(std::size_t index, MoveItemFailure failure)
{
    // Text, reason and a copy of the error are taken first, because failure is moved into the box
    // below.
    const auto text = TransferValidation::describeShort(failure.error);
    const auto reason = cloudReasonOf(failure.error);
    auto error = failure.error;
    {
        std::lock_guard guard(box_.lock);
        box_.failures.push_back(std::move(failure));
    }
    setup_.telemetry.markFileFailed(index, text, reason, std::move(error));
}

// Runs one item from its checks to its last report. A skip or failure concerns this item alone and
// the others go on, while a control that is no longer active cancels them all.
void TopLevelItemTransfer::processTopLevelItem(std::size_t index, ReusableIOBuffer* buffer)
{
    if (box_.isCancelled()) return;
    if (!setup_.control.waitIfPausedAndCheckActive()) {
        cancel();
        return;
    }
    const Item item = itemAt(index, buffer);
    if (auto invalid = TransferValidation::validate(item.source, item.destination, setup_.request.mode)) {
        // An item that already lies at its destination leaves nothing to do, so it counts as
        // skipped; other validation errors are failures.
        if (invalid->is<QuorvexError::SameSourceAndDestination>()) recordSkip(index, item.sourcePath());
        else recordFailure(index, {item.sourcePath(), std::move(*invalid), item.destinationPath()});
        reportWhenDue();
        return;
    }
    if (isReplacedSinceTheUndoneMove(item)) {
        recordFailure(index,
                      {item.sourcePath(), ItemIdentity::changedSince(item.sourcePath()), item.destinationPath()});
        reportWhenDue();
        return;
    }
    const Callbacks callbacks = callbacksFor(index);
    // Lives outside the loop because settleTarget takes the name and transferTo writes under it.
    // The destructor gives the name back on an early return or an exception.
    TargetClaim claim(*this);
    // A name taken between the settling and the writing (another program, another paste) goes
    // back to the settling, as often as this.
    constexpr int maximumSettlements = 4;
    // Rounds 1 to 3 may ask for another settling; round 4 passes false, so a name taken yet again
    // becomes a recorded failure and the loop ends.
    for (int settlement = 1;; ++settlement) {
        const auto settled = settleTarget(item, claim);
        // Nothing is left to write: the skip or failure is already recorded, or the transfer was
        // cancelled.
        if (!settled) return;
        if (transferTo(item, *settled, claim, callbacks, settlement < maximumSettlements) == Attempt::done) break;
    }
    // A failed or cancelled write returns with the name still held; this lets waiting items go on
    // before the report is built.
    claim.release();
    reportWhenDue();
}

// A path without a recorded identity passes, and so does one whose present identity cannot be
// read; that case is left to the later steps.
bool TopLevelItemTransfer::isReplacedSinceTheUndoneMove(const Item& item) const
{
    const auto recorded = setup_.undoneItems.find(item.sourcePath());
    if (recorded == setup_.undoneItems.end()) return false;
    const auto now = ItemIdentity::identityAt(AT_FDCWD, item.sourcePath());
    return now && !recorded->second.isSameItem(*now);
}

TopLevelItemTransfer::Item TopLevelItemTransfer::itemAt(std::size_t index, ReusableIOBuffer* buffer) const
{
    const auto& request = setup_.request;
    const fs::path& source = setup_.items[index].source;
    fs::path destination = setup_.destinations.destinationDirectory(source);
    // An item sent to a folder of its own gets worker and stream numbers planned for that folder.
    auto plan =
        destination == setup_.destinations.transferDestination()
            ? setup_.plan
            : TransferConcurrencyPlanner::plan(destination, request.speedProfile, request.maxConcurrentFileWorkers);
    // The index must be below the number of items, since the subtraction is unsigned. With 5
    // items, index 1 leaves 5 - 1 - 1 = 3 after it.
    return Item{.index = index,
                .source = source,
                .destination = std::move(destination),
                .plan = std::move(plan),
                .remainingCount = static_cast<int>(setup_.items.size() - index - 1),
                .buffer = buffer};
}

// The functions capture this object, so they must not outlive it. Frequent events go through the
// throttle, while the start of a verification and a wait for a cloud file are shown at once, as
// the next event may be long in coming.
TopLevelItemTransfer::Callbacks TopLevelItemTransfer::callbacksFor(std::size_t index)
{
    return Callbacks{
        .onBytesDelta =
            [this, index](std::int64_t delta) {
                setup_.telemetry.addTransferredBytes(delta, index);
                reportWhenDue();
            },
        .onVerificationStarted =
            [this, index] {
                setup_.telemetry.markFileVerifying(index);
                report();
            },
        .onActiveFileChanged =
            [this](const std::string& name, bool isWaiting) {
                setup_.telemetry.setActiveFile(name, isWaiting);
                if (isWaiting) report();
                else reportWhenDue();
            },
        .onPhaseChanged =
            [this](TransferPhase phase, const std::string& name, std::optional<int> prepared, std::optional<int> total,
                   bool force) {
                setup_.telemetry.updatePhase(phase, name, prepared, total);
                if (force) report();
                else reportWhenDue();
            },
        .onNestedFileCompleted =
            [this](const std::string& name, int count) {
                setup_.telemetry.incrementCompletedNestedFiles(count, name);
                reportWhenDue();
            },
    };
}

// Repeats decision and claim until the item holds a name that still fits the decision. An empty
// result means that it ends here without a write.
std::optional<TopLevelItemTransfer::Settled> TopLevelItemTransfer::settleTarget(const Item& item, TargetClaim& claim)
{
    for (;;) {
        const auto resolution = resolveClash(item);
        if (!resolution) return std::nullopt;
        if (resolution->is<TargetConflictResolution::Skip>()) {
            recordSkip(item.index, item.sourcePath());
            reportWhenDue();
            return std::nullopt;
        }
        if (resolution->is<TargetConflictResolution::Cancel>()) {
            cancel();
            report();
            return std::nullopt;
        }
        Settled settled;
        if (const auto* merge = resolution->as<TargetConflictResolution::MergeDirectory>()) {
            settled.target = merge->url;
            settled.isMerging = true;
        } else if (const auto* proceed = resolution->as<TargetConflictResolution::Proceed>()) {
            settled.target = proceed->url;
            settled.wasRenamed = proceed->wasRenamed;
            settled.trashExistingFirst = proceed->trashExistingFirst;
        }
        if (claim.claimOrWait(settled.target)) {
            // A name that was free when the clash was settled may have been taken by an item
            // that finished just before the claim; then it is settled anew.
            std::error_code ignored;
            // A merge or a replacement expects something at the target; other decisions need the
            // name free. Say two items both settle on a free "a.txt", and the first finishes
            // before the second claims it. The second claim succeeds, but the file now stands
            // there, so the name is given back and the clash is decided anew.
            const bool expectedFree = !settled.isMerging && !settled.trashExistingFirst;
            // symlink_status looks at a link itself, so a link that points nowhere still counts as
            // taking the name.
            if (!expectedFree || !fs::exists(fs::symlink_status(settled.target, ignored))) return settled;
            claim.release();
        }
        // Another item was writing that very name; with its result in place the clash is settled anew.
        if (box_.isCancelled()) return std::nullopt;
    }
}

// An empty result means that the failure is recorded or the transfer cancelled, so the caller must
// not record the item again.
std::optional<TargetConflictResolution> TopLevelItemTransfer::resolveClash(const Item& item)
{
    const auto& request = setup_.request;
    try {
        // copyFolder passes on the same conflictMemory_, so top-level items and nested files share
        // one memory of decisions.
        return conflictMemory_.resolve(item.source, item.destination, request.mode, request.conflictStrategy,
                                       item.remainingCount, setup_.conflictHandler);
    } catch (const CancellationError&) {
        cancel();
    } catch (const std::exception& error) {
        recordFailure(item.index,
                      {item.sourcePath(), FileErrors::fromException(error, item.sourcePath()), item.destinationPath()});
    }
    // Reached from the two handlers alone, since the try block returns.
    report();
    return std::nullopt;
}

// Writes under the claim and turns exceptions into recorded results. Just one of them, a target
// that turned out to be taken, can lead to another settling; the others finish the item.
TopLevelItemTransfer::Attempt TopLevelItemTransfer::transferTo(const Item& item, const Settled& settled,
                                                               TargetClaim& claim, const Callbacks& callbacks,
                                                               bool maySettleAgain)
{
    const fs::path& target = settled.target;
    setup_.telemetry.updateFileDestination(item.index, target.native(), TransferFileState::transferring);
    reportWhenDue();
    try {
        if (!settled.isMerging && settled.trashExistingFirst) {
            std::error_code ignored;
            // The item to be replaced may have vanished since the decision, so it is looked for
            // again, without following a link.
            if (fs::exists(fs::symlink_status(target, ignored))) TransferValidation::trashOrRemoveExisting(target);
        }
        const auto outcome = transferSingleTopLevelItem(item.index, item.source, target, settled.isMerging, item.plan,
                                                        setup_.items.at(item.index).totalBytes, item.buffer, callbacks);
        // The result is in place, so items waiting for this name can settle against it while this
        // one is still being recorded.
        claim.release();
        setup_.telemetry.setDownloadingFromCloud(false);
        recordOutcome(item, settled, outcome);
    } catch (const DestinationTakenError&) {
        claim.release();
        // A folder copy throws this before it creates anything, so a new round starts from a clean
        // state. In the last round or after a cancel it is recorded as an existing file instead.
        if (maySettleAgain && !box_.isCancelled()) return Attempt::settleAgain;
        recordFailure(item.index, {item.sourcePath(), FileErrors::fromErrno(EEXIST, target), item.destinationPath()});
    } catch (const CancellationError&) {
        cancel();
    } catch (const QuorvexException& error) {
        recordFailure(item.index, {item.sourcePath(), error.error(), item.destinationPath()});
    } catch (const std::exception& error) {
        recordFailure(item.index,
                      {item.sourcePath(), FileErrors::fromException(error, target.native()), item.destinationPath()});
    }
    return Attempt::done;
}

void TopLevelItemTransfer::recordOutcome(const Item& item, const Settled& settled, const Outcome& outcome)
{
    // In a merging move of three files, all three skipped gives no placed item, and the folder
    // counts as skipped. With one file placed it counts as completed.
    const bool movedNothing = settled.isMerging && setup_.request.mode == TransferOperationMode::cut &&
                              outcome.folder && outcome.folder->placedItemCount == 0 && outcome.hadSkippedNestedItems;
    // Failures come first: a folder with a failed file gets no completed pair, even when its other
    // files were placed.
    if (!outcome.nestedFailures.empty()) {
        recordNestedFailures(item.index, outcome.nestedFailures);
    } else if (movedNothing) {
        // Every file was skipped: the whole source is still where it was.
        recordSkip(item.index, item.sourcePath());
    } else {
        MovedItemPair pair(item.sourcePath(), settled.target.native(), !settled.isMerging && settled.wasRenamed);
        // As the item stands now, so that an undo tells it from one the user puts there later.
        pair.identity = ItemIdentity::identityAt(AT_FDCWD, settled.target.native());
        {
            // The identity was read above, so no disk access happens under the lock.
            std::lock_guard guard(box_.lock);
            if (outcome.verified) ++box_.verifiedCount;
            box_.completedPairs.push_back(std::move(pair));
        }
        setup_.telemetry.markFileCompleted(item.index, !settled.isMerging && outcome.usedFastPath, outcome.verified,
                                           outcome.sha256Hex);
    }
}

// The list must not be empty, as its first entry is read at once; recordOutcome checks that. Three
// failures give one row text, "3 file(s): " and the short description of the first, while box_
// receives all three.
void TopLevelItemTransfer::recordNestedFailures(std::size_t index, const std::vector<MoveItemFailure>& failures)
{
    const auto& first = failures.front().error;
    const auto text = std::to_string(failures.size()) + " file(s): " + TransferValidation::describeShort(first);
    {
        std::lock_guard guard(box_.lock);
        box_.failures.insert(box_.failures.end(), failures.begin(), failures.end());
    }
    setup_.telemetry.markFileFailed(index, text, cloudReasonOf(first), first, static_cast<int>(failures.size()));
    setup_.telemetry.appendNestedFailureEntries(failures, TransferValidation::describeShort);
}

// Tries the rename, then copies by kind of item, and last removes a moved source. Errors leave as
// exceptions, so an item whose own copy threw never reaches the removal.
TopLevelItemTransfer::Outcome TopLevelItemTransfer::transferSingleTopLevelItem(
    std::size_t index, const fs::path& source, const fs::path& target, bool isMerging,
    const TransferConcurrencyPlan& plan, std::int64_t itemTotalBytes, ReusableIOBuffer* buffer,
    const Callbacks& callbacks)
{
    const auto& request = setup_.request;
    auto& control = setup_.control;
    struct stat own {};
    // lstat does not follow links: a link to a folder sets isLink and not isFolder. Any failure of
    // the call is reported as a missing source.
    if (::lstat(source.c_str(), &own) != 0) throwError(QuorvexError::sourceNotFound(source.native()));
    const bool isLink = S_ISLNK(own.st_mode);
    const bool isFolder = S_ISDIR(own.st_mode);
    // The item's own place: a link is renamed as itself, wherever it points. A rename stays within
    // one mount (a bind mount is another); a clone only within one device.
    const auto sourceMount = Volumes::mountIdentity(source, Volumes::Links::itself);
    const auto folderMount = Volumes::mountIdentity(target.parent_path());
    // When either mount cannot be identified, both flags are false and the item is copied without
    // a rename or clone.
    const bool sameVolume = sourceMount && sourceMount == folderMount;
    const bool sameDevice = sourceMount && folderMount && sourceMount->device == folderMount->device;
    const bool isCut = request.mode == TransferOperationMode::cut;

    Outcome outcome;
    // A merge has its target standing already, and a rename reads no contents that could be
    // verified, so both go on to the copy below.
    if (!isMerging && isCut && !control.verifyAfterTransfer() && sameVolume) {
        const int error = FileMove::moveNoReplace(source, target);
        if (error == 0) {
            // A rename sends no bytes through the copier, so the item's whole size is counted in
            // one step.
            if (itemTotalBytes >= 1) callbacks.onBytesDelta(itemTotalBytes);
            outcome.usedFastPath = true;
            return outcome;
        }
        // The name was taken after the settling; transferTo catches this and may settle again.
        if (error == EEXIST) throw DestinationTakenError(target);
        // EXDEV means that the system cannot rename between these two places, so the copy below
        // takes over. Other errors end the item.
        if (error != EXDEV)
            throw fs::filesystem_error("Could not move", source, target,
                                       std::error_code(error, std::generic_category()));
    }

    const bool verify = control.verifyAfterTransfer();
    const bool allowClone = request.allowInstantAPFSClone && sameDevice;
    // A link comes first: a clone or a copy would follow it.
    if (isLink) {
        outcome.source = ItemPlacement::recreateSymbolicLink(source, target);
        // A link has no contents to compare, so once recreated it counts as verified whenever
        // verification is on.
        outcome.verified = verify;
    } else if (isFolder) {
        outcome = copyFolder(index, source, target, isMerging, allowClone, plan, callbacks);
    } else if (!S_ISREG(own.st_mode)) {
        throwSpecialFile(own.st_mode, source);
    } else {
        // A file of exactly the threshold size is large. The threshold comes from the item's own
        // plan, the number of slots from the transfer's plan.
        const bool isLarge = itemTotalBytes >= plan.largeFileThresholdBytes;
        // Blocks this item while all slots are in use: with two slots, a third large file waits
        // until one of the others is done.
        if (isLarge) largeFileSemaphore_.acquire();
        // The deleter gives the slot back at the end of this branch, also when the copy throws.
        // For a smaller file the pointer is null and the deleter does not run.
        const std::unique_ptr<std::counting_semaphore<>, void (*)(std::counting_semaphore<>*)> slot(
            isLarge ? &largeFileSemaphore_ : nullptr, [](std::counting_semaphore<>* held) { held->release(); });
        const auto name = FilePath::lastComponent(source.native());
        setup_.telemetry.updatePhase(TransferPhase::transferring, name, std::nullopt, std::nullopt);
        setup_.telemetry.setActiveFile(name, false);
        reportWhenDue();
        const auto result = setup_.copier.copyRegularFile({
            .source = source,
            .destination = target,
            .control = control,
            .allowInstantClone = allowClone,
            .speedProfile = request.speedProfile,
            .reusableBuffer = buffer,
            .onBytesDelta = callbacks.onBytesDelta,
            .onVerificationStarted = callbacks.onVerificationStarted,
            .onWaitingForCloud = [&] { callbacks.onActiveFileChanged(name, true); },
        });
        // Only a copy counts a clone of the whole file as its fast path: a moved file that could
        // not be renamed was copied, even when the copy shares the blocks.
        outcome.usedFastPath = !isCut && result.usedInstantClone;
        outcome.verified = result.isVerified;
        outcome.sha256Hex = result.sha256Hex;
        // Kept for the removal of a moved file, which must not take a source that changed after it
        // was read.
        outcome.source = result.source;
    }

    // One failed or skipped nested file keeps this step from running, so what is left of the
    // source folder stays in place.
    if (isCut && outcome.nestedFailures.empty() && !outcome.hadSkippedNestedItems)
        removeMovedSource(source, isFolder, isMerging, outcome, callbacks);
    return outcome;
}

TopLevelItemTransfer::Outcome TopLevelItemTransfer::copyFolder(std::size_t index, const fs::path& source,
                                                               const fs::path& target, bool isMerging, bool allowClone,
                                                               const TransferConcurrencyPlan& plan,
                                                               const Callbacks& callbacks)
{
    const auto& request = setup_.request;
    const auto& scanned = setup_.items[index].tree;
    // The pointer refers to the tree inside setup_.items, which outlasts the call. Null makes the
    // folder copy scan the source itself.
    const ScannedDirectoryTree* tree = scanned ? &*scanned : nullptr;
    const FolderCopyArguments arguments{
        .from = source,
        .to = target,
        .mode = request.mode,
        .allowInstantClone = allowClone,
        .speedProfile = request.speedProfile,
        .concurrencyPlan = plan,
        .preScannedTree = tree,
        .exclusionMatcher = setup_.exclusionMatcher,
        .conflictStrategy = request.conflictStrategy,
        .conflictMemory = conflictMemory_,
        .conflictHandler = setup_.conflictHandler,
        .isMergingExistingDestination = isMerging,
        .control = setup_.control,
        .onBytesDelta = callbacks.onBytesDelta,
        .onVerificationStarted = callbacks.onVerificationStarted,
        .onActiveFileChanged = callbacks.onActiveFileChanged,
        .onPhaseChanged = callbacks.onPhaseChanged,
        .onNestedFileCompleted = callbacks.onNestedFileCompleted,
        .clock = setup_.clock,
    };
    auto copied = ParallelFolderCopy::copyDirectoryTreeParallel(arguments);
    Outcome outcome;
    // These values are taken before copied is moved into outcome.folder. The failures are copied,
    // because the folder's own record keeps its list.
    outcome.nestedFailures = copied.failures;
    outcome.hadSkippedNestedItems = copied.hadSkippedItems;
    outcome.verified = copied.verifiedAll;
    outcome.folder = std::move(copied);
    return outcome;
}

void TopLevelItemTransfer::removeMovedSource(const fs::path& source, bool isFolder, bool isMerging,
                                             const Outcome& outcome, const Callbacks& callbacks)
{
    if (!isFolder) {
        // Links come this way too, since isFolder is false for them. What the copy read goes along
        // for comparison.
        ItemPlacement::removeMovedFile(source, outcome.source ? &*outcome.source : nullptr);
        return;
    }
    const auto name = FilePath::lastComponent(source.native());
    setup_.telemetry.updatePhase(TransferPhase::cleaningUp, name, 0, std::nullopt);
    report();
    ItemPlacement::removeMovedFolder(
        source, isMerging, outcome.folder ? &*outcome.folder : nullptr, [&](int removed, int total) {
            // The first and last steps are published at once: with 40 entries that is 0 and 40,
            // while 1 to 39 are throttled.
            callbacks.onPhaseChanged(TransferPhase::cleaningUp, name, removed, total, removed == 0 || removed >= total);
        });
}

}  // namespace quorvex
