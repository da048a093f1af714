#pragma once

#include "core/base/Clock.hpp"
#include "core/model/ConflictPrompt.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/model/TransferRequest.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/ConcurrencyPlanner.hpp"
#include "core/transfer/ConflictDecisionMemory.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "core/transfer/TransferExclusionMatcher.hpp"
#include "core/transfer/TransferTelemetry.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

using TransferProgressHandler = std::function<void(const TransferProgressSnapshot&)>;

// What the top-level items of one transfer achieved. Every field is read and written with `lock`
// held, and only for that one update.
struct TopLevelResultBox {
    std::mutex lock;
    std::vector<MovedItemPair> completedPairs;  // in the order the items completed
    std::vector<std::string> skippedPaths;
    std::vector<MoveItemFailure> failures;  // top-level and nested
    int verifiedCount = 0;
    bool wasCancelled = false;  // once set, stays set

    [[nodiscard]] bool isCancelled()
    {
        std::lock_guard guard(lock);
        return wasCancelled;
    }
    void cancel()
    {
        std::lock_guard guard(lock);
        wasCancelled = true;
    }
};

// The destination folder of each item: the folder the request names for its source, else the
// transfer's. Both sides standardized.
class ItemDestinations {
public:
    ItemDestinations(std::filesystem::path transferDestination,
                     std::map<std::string, std::filesystem::path> explicitFoldersBySourcePath);

    [[nodiscard]] const std::filesystem::path& transferDestination() const { return transferDestination_; }
    [[nodiscard]] const std::map<std::string, std::filesystem::path>& explicitFolders() const { return explicit_; }
    // An explicit folder is created (with intermediate folders) on the way; a failure is left to
    // the item's own checks.
    [[nodiscard]] std::filesystem::path destinationDirectory(const std::filesystem::path& source) const;

private:
    std::filesystem::path transferDestination_;
    std::map<std::string, std::filesystem::path> explicit_;
};

// One top-level item of a transfer: where it goes and what the scan learnt of it.
struct PlannedItem {
    std::filesystem::path source;  // standardized
    std::filesystem::path folder;  // the folder it goes into
    std::filesystem::path target;  // folder / its name
    // The size the scan found (0 for a folder that will be renamed).
    std::int64_t totalBytes = 0;
    bool isFolder = false;
    // On the mount of its folder: a rename can move it there.
    bool isOnDestinationVolume = false;
    // The listing of a folder the scan went through.
    std::optional<ScannedDirectoryTree> tree;
};

// Everything the items of one transfer share; the engine's entry makes it once the scan is done.
struct TopLevelTransferSetup {
    const TransferRequest& request;
    const BufferedFileCopier& copier;
    TransferControlHandle& control;
    const TransferConflictPromptHandler& conflictHandler;
    const TransferProgressHandler& onProgress;
    // In request order; an item is its index here and in the telemetry's rows.
    std::vector<PlannedItem> items;
    const ItemDestinations& destinations;
    TransferExclusionMatcher exclusionMatcher;
    TelemetryState& telemetry;
    // Of the transfer's destination.
    TransferConcurrencyPlan plan;
    bool wasCancelledDuringScan = false;
    // Of the undo of a move: each item as the move left it, by its path now. One that another item
    // has replaced since stays where it is.
    std::map<std::string, RecordedIdentity> undoneItems;
    // Times the waits for cloud-only files inside folders.
    Clock clock = Clock::system();
};

// Transfers the top-level items of one transfer, one call per item, from any number of threads
// at once: checks the item, settles a name clash, then renames, clones, recreates a link, copies a
// folder or a file, removes a moved source, and records the outcome in the result box and the
// telemetry. Never throws: every problem is recorded.
class TopLevelItemTransfer {
public:
    explicit TopLevelItemTransfer(TopLevelTransferSetup setup);
    TopLevelItemTransfer(const TopLevelItemTransfer&) = delete;
    TopLevelItemTransfer& operator=(const TopLevelItemTransfer&) = delete;

    // `buffer`: the calling worker's own, lent to every file it streams (absent: one per file).
    void processTopLevelItem(std::size_t index, ReusableIOBuffer* buffer = nullptr);

    [[nodiscard]] TopLevelResultBox& box() { return box_; }
    [[nodiscard]] const TransferConcurrencyPlan& plan() const { return setup_.plan; }
    [[nodiscard]] const std::vector<PlannedItem>& items() const { return setup_.items; }

    // Makes a snapshot and hands it to the progress callback, outside every lock.
    void report();
    // The same, only when the telemetry's throttle lets it through.
    void reportWhenDue();

    // Fails an item, as the entry also does for cloud items that never arrive.
    void recordFailure(std::size_t index, MoveItemFailure failure);

    // Targets equal under this key are one item to the volume (some volumes ignore letter case).
    [[nodiscard]] static std::string targetKey(const std::filesystem::path& target);

private:
    struct Outcome;
    struct Callbacks;
    struct Item;
    struct Settled;
    class TargetClaim;
    enum class Attempt { done, settleAgain };

    // The phases of processTopLevelItem, in order.
    Item itemAt(std::size_t index, ReusableIOBuffer* buffer) const;
    Callbacks callbacksFor(std::size_t index);
    [[nodiscard]] bool isReplacedSinceTheUndoneMove(const Item& item) const;
    // Settles a clash at the item's name and claims the target; nothing when the item ends there
    // (skipped, failed or cancelled, and recorded as such).
    std::optional<Settled> settleTarget(const Item& item, TargetClaim& claim);
    std::optional<TargetConflictResolution> resolveClash(const Item& item);
    // settleAgain: the target was taken meanwhile and `maySettleAgain` allows another settling.
    Attempt transferTo(const Item& item, const Settled& settled, TargetClaim& claim, const Callbacks& callbacks,
                       bool maySettleAgain);
    void recordOutcome(const Item& item, const Settled& settled, const Outcome& outcome);
    void recordNestedFailures(std::size_t index, const std::vector<MoveItemFailure>& failures);

    Outcome transferSingleTopLevelItem(std::size_t index, const std::filesystem::path& source,
                                       const std::filesystem::path& target, bool isMerging,
                                       const TransferConcurrencyPlan& plan, std::int64_t itemTotalBytes,
                                       ReusableIOBuffer* buffer, const Callbacks& callbacks);
    Outcome copyFolder(std::size_t index, const std::filesystem::path& source, const std::filesystem::path& target,
                       bool isMerging, bool allowClone, const TransferConcurrencyPlan& plan,
                       const Callbacks& callbacks);
    void removeMovedSource(const std::filesystem::path& source, bool isFolder, bool isMerging, const Outcome& outcome,
                           const Callbacks& callbacks);
    void recordSkip(std::size_t index, const std::string& sourcePath);
    void cancel();

    TopLevelTransferSetup setup_;
    TopLevelResultBox box_;
    ConflictDecisionMemory conflictMemory_;
    std::counting_semaphore<> largeFileSemaphore_;

    // Targets an item is writing now. Another item whose clash settled on the same name waits
    // for it and settles again, so two items never write one target.
    std::mutex claimLock_;
    std::condition_variable claimReleased_;
    std::set<std::string> claimedTargets_;
};

}  // namespace quorvex
