/*
 * Carries out one copy or move of a list of top-level items, start to end, on the calling thread
 * plus short-lived workers. execute turns the request into planned items with a folder and a
 * target each, records the intent of a move, and hands all of it to one TransferExecution. Its run
 * goes through fixed phases: scan, space check, ready items, cloud items, finish. The scan writes
 * sizes, trees and volume flags into the items, and the later phases choose their route by them.
 * Cancellation during the scan goes through the control handle; afterwards the phases read it from
 * the item transfer's box.
 */
#include "core/transfer/HighSpeedTransferEngine.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "core/transfer/ConcurrencyPlanner.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/TransferCompletion.hpp"
#include "core/transfer/TransferExclusionMatcher.hpp"
#include "core/transfer/TransferTelemetry.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/Log.hpp"
#include "platform/Volumes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// Sources, destination and explicit folders all pass through here before they serve as map keys,
// so that two spellings of one path meet in one entry.
std::string standardized(const fs::path& url) { return FilePath::standardized(url.native()); }

// The bytes that must fit on each destination volume; folders of one volume add up.
class SpaceNeeds {
public:
    // The key is the device number, so 3 GB for one folder and 2 GB for another on the same device
    // become a single need of 5 GB. A folder that cannot be read by stat is summed under its own
    // path instead; the prefixes keep both kinds of key apart.
    void add(const fs::path& folder, std::int64_t bytes)
    {
        struct stat status {};
        const bool known = ::stat(folder.c_str(), &status) == 0;
        const std::string key = known ? "dev:" + std::to_string(status.st_dev) : "path:" + folder.native();
        // Only the first folder of a volume is kept; later ones just add their bytes to the
        // existing entry.
        auto [entry, added] = needs_.try_emplace(key, Need{folder, 0});
        entry->second.bytes += bytes;
    }

    // The first volume short of space: its first folder, the bytes needed, the bytes free.
    [[nodiscard]] std::optional<QuorvexError> shortfall() const
    {
        // The map is sorted by key text, so the volume named in the error is the first by key, not
        // the first one added.
        for (const auto& [key, need] : needs_) {
            // Free space that cannot be determined does not stop the transfer, and a volume with
            // exactly the needed bytes free passes.
            const auto available = BufferedFileCopier::availableBytes(need.folder);
            if (available && *available < need.bytes)
                return QuorvexError::insufficientDiskSpace(need.folder.native(), need.bytes, *available);
        }
        return std::nullopt;
    }

private:
    struct Need {
        // Stands for the whole volume: its free space is asked through this folder and the error
        // names it.
        fs::path folder;
        std::int64_t bytes;
    };
    std::map<std::string, Need> needs_;
};

// One item per unit, except items bound for one target: they share a unit and go one after
// another, so the later one meets the earlier one's result and the conflict strategy decides.
std::vector<std::vector<std::size_t>> unitsByTarget(const std::vector<std::size_t>& indexes,
                                                    const std::vector<PlannedItem>& items)
{
    // Indexes 0, 1, 2 with targets A, B, A give the units {0, 2} and {1}: units keep the order of
    // first appearance, and items within a unit keep theirs.
    std::vector<std::vector<std::size_t>> units;
    std::map<std::string, std::size_t> unitOfTarget;
    for (const auto index : indexes) {
        // Offers the number the next unit would get. If the target is already known, its old
        // number stays and no unit is added, so the numbers always match positions in the list.
        const auto [found, added] =
            unitOfTarget.try_emplace(TopLevelItemTransfer::targetKey(items[index].target), units.size());
        if (added) units.emplace_back();
        units[found->second].push_back(index);
    }
    return units;
}

// Small reads and writes of top-level files on one worker share this buffer; it grows as needed.
constexpr std::size_t workerBufferSize = 65536;

// The calling thread is one of the workers, hence the minus one: with 4 workers and 3 units, 2
// threads are started and the caller makes the third. Returns once every unit has been handed out
// and worked off.
void runUnitsInParallel(TopLevelItemTransfer& items, const std::vector<std::vector<std::size_t>>& units, int workers)
{
    // The shared counter hands each unit to exactly one worker. A worker that draws a number past
    // the end is done, so no unit needs to be assigned beforehand.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // One buffer per worker, kept across its units: it saves an allocation per file, and no
        // two threads ever write into the same one.
        ReusableIOBuffer buffer(workerBufferSize);
        for (;;) {
            const std::size_t unit = next.fetch_add(1);
            if (unit >= units.size()) return;
            for (const auto index : units[unit]) items.processTopLevelItem(index, &buffer);
        }
    };
    std::vector<std::thread> threads;
    const int extra = std::min<int>(workers, static_cast<int>(units.size())) - 1;
    for (int i = 0; i < extra; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            // The workers already started and the caller draw from the same counter, so they take
            // over what the absent threads would have done.
            break;  // fewer threads only cost speed
        }
    }
    work();
    // The threads hold references to the counter, the units and the item transfer, so they must
    // end before this function returns.
    for (auto& thread : threads) thread.join();
}

// One run of execute: the phases a transfer goes through, in order, over its planned items.
class TransferExecution {
public:
    // Members are initialized in the order of their declaration, and three depend on earlier ones:
    // matcher_ needs isCut_, and telemetry_ needs destination_ and items_. Keep the fields in that
    // order. A move gets an empty matcher, so exclusion patterns have no effect on it.
    TransferExecution(const HighSpeedTransferEngine& engine, const TransferRequest& request,
                      TransferControlHandle& control, const TransferConflictPromptHandler& conflictHandler,
                      const TransferProgressHandler& onProgress, fs::path destination, ItemDestinations destinations,
                      std::vector<PlannedItem> items, std::optional<Uuid> intent)
        : engine_(engine), request_(request), control_(control), conflictHandler_(conflictHandler),
          onProgress_(onProgress), isCut_(request.mode == TransferOperationMode::cut),
          matcher_(isCut_ ? std::vector<std::string>{} : request.excludedPatterns),
          destination_(std::move(destination)), destinations_(std::move(destinations)), items_(std::move(items)),
          telemetry_(Uuid::random(), request.mode, destination_.native(), progressEntries(), engine.clock),
          intent_(std::move(intent))
    {
    }

    TransferExecutionSummary run()
    {
        // Taken before the scan, so the reported duration includes scanning, pauses and waiting
        // for downloads.
        const auto startTime = engine_.clock.now();
        report();
        const bool scanned = scan();
        // A cancelled scan skips the space check and both item phases but still reaches finish, so
        // the caller gets a summary instead of an exception.
        if (scanned) checkSpace();
        report();

        const auto plan =
            TransferConcurrencyPlanner::plan(destination_, request_.speedProfile, request_.maxConcurrentFileWorkers);
        // From here on the item transfer owns the items and items_ is empty; later phases must
        // read them through transfer.items().
        TopLevelItemTransfer transfer(TopLevelTransferSetup{
            .request = request_,
            .copier = engine_.copier,
            .control = control_,
            .conflictHandler = conflictHandler_,
            .onProgress = onProgress_,
            .items = std::move(items_),
            .destinations = destinations_,
            .exclusionMatcher = matcher_,
            .telemetry = telemetry_,
            .plan = plan,
            .wasCancelledDuringScan = !scanned,
            .undoneItems = undoneItems(),
            .clock = engine_.clock,
        });
        if (scanned) {
            const auto ready = partition(transfer.items());
            runReadyItems(transfer, ready);
            // Runs last, so items that are ready do not wait for downloads. These were started in
            // partition and go on in the meantime.
            awaitCloudItems(transfer, ready.pendingCloud);
        }
        return finish(transfer, startTime);
    }

private:
    // Items the scan let through, by how they go.
    struct Partition {
        // Positions in the item list. Everything that is not a folder lands here, including
        // symbolic links and sources that were gone at the scan.
        std::vector<std::size_t> files;
        std::vector<std::size_t> folders;
        // Cloud-only items, waiting for their data.
        std::vector<std::size_t> pendingCloud;
    };

    // The undo of a move takes back only what the move left, as its record tells (a record
    // written before identities were kept tells nothing).
    std::map<std::string, RecordedIdentity> undoneItems() const
    {
        // The result is keyed by where the earlier move put each item, because that place is the
        // source of the undo. It stays empty for a transfer that is no undo.
        std::map<std::string, RecordedIdentity> items;
        if (!request_.undoRecordIDToMarkDone) return items;
        for (const auto& record : engine_.historyRepository.loadAll()) {
            if (record.id != *request_.undoRecordIDToMarkDone) continue;
            // A pair without an identity is left out, so the item transfer finds no entry for it.
            for (const auto& pair : record.pairs)
                if (pair.identity) items.emplace(pair.destinationPath, *pair.identity);
            break;
        }
        return items;
    }

    // Entries come in item order, since telemetry is later addressed by the item's index, as in
    // updateFileTotalBytes.
    std::vector<TransferFileProgress> progressEntries() const
    {
        std::vector<TransferFileProgress> entries;
        entries.reserve(items_.size());
        for (const auto& item : items_) {
            TransferFileProgress entry;
            entry.sourcePath = item.source.native();
            entry.fileName = FilePath::lastComponent(item.source.native());
            entry.destinationPath = item.target.native();
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    void report()
    {
        // Without a handler no snapshot is built at all.
        if (!onProgress_) return;
        const auto snapshot = telemetry_.snapshot(control_);
        onProgress_(snapshot);
    }

    // For frequent callers such as the folder scan: telemetry decides whether enough has passed
    // since the last update, while report itself always sends one.
    void reportWhenDue()
    {
        if (onProgress_ && telemetry_.shouldEmitThrottledUpdate()) report();
    }

    // Counts the work and the bytes each destination volume must take; false when cancelled.
    bool scan()
    {
        std::int64_t bytes = 0;
        int count = 0;
        std::map<std::string, bool> clonesWithin;                          // by item folder, asked once
        std::map<std::string, std::optional<MountIdentity>> folderMounts;  // by item folder, asked once
        const bool verify = control_.verifyAfterTransfer();
        for (std::size_t index = 0; index < items_.size(); ++index) {
            // Blocks while the user has paused; false means the transfer was cancelled, perhaps
            // during that pause.
            if (!control_.waitIfPausedAndCheckActive()) return cancelDuringScan();
            auto& item = items_[index];
            const auto name = FilePath::lastComponent(item.source.native());
            // lstat looks at the entry itself, so a link to a folder counts as a link, is not
            // entered and has no bytes to copy.
            struct stat own {};
            const bool present = ::lstat(item.source.c_str(), &own) == 0;
            const bool isLink = present && S_ISLNK(own.st_mode);
            // A missing source does not end the scan: it counts as one file of 0 bytes and is left
            // to the item phase.
            item.isFolder = present && S_ISDIR(own.st_mode);
            struct stat clash {};
            // A dangling link at the target also counts as existing, because its name is taken.
            const bool targetExists = ::lstat(item.target.c_str(), &clash) == 0;
            // One mount (a bind mount is another), and a link counts by what it points to.
            const auto sourceMount = present ? Volumes::mountIdentity(item.source) : std::nullopt;
            // The entry is created empty and filled only on first sight of the folder, so even an
            // unknown mount is asked for just once.
            auto [folderMount, asked] = folderMounts.try_emplace(item.folder.native());
            if (asked) folderMount->second = Volumes::mountIdentity(item.folder);
            // The first test matters: two unknown mounts would compare equal, and the item would
            // wrongly pass as being on the destination volume.
            item.isOnDestinationVolume = sourceMount && sourceMount == folderMount->second;

            // A move within one volume renames the folder: nothing to count, nothing to reserve.
            if (item.isFolder && !targetExists && !verify && item.isOnDestinationVolume && isCut_) {
                // A folder with 10,000 files adds 1 item and 0 bytes here, and gets no tree. An
                // existing target or verification rules this shortcut out, and the folder is then
                // scanned in full.
                telemetry_.addScanProgress(1, 0, name);
                count += 1;
                continue;
            }

            std::int64_t size = 0;
            int files = 1;
            if (item.isFolder) {
                auto tree = FastDirectoryScanner::scan(
                    item.source, item.target.native(), matcher_, &control_,
                    [&](int scannedItems, std::int64_t scannedBytes, const std::string& active) {
                        telemetry_.addScanProgress(scannedItems, scannedBytes, active);
                        reportWhenDue();
                    });
                // The second check catches a cancellation that arrived after the scanner's last
                // look.
                if (tree.wasCancelled || !control_.waitIfPausedAndCheckActive()) return cancelDuringScan();
                size = tree.totalBytes;
                // An empty folder still counts as one piece of work, so it does not vanish from
                // the total.
                files = std::max(tree.totalFileCount(), 1);
                item.tree = std::move(tree);
            } else {
                size = present && !isLink ? std::max<std::int64_t>(own.st_size, 0) : 0;
                telemetry_.addScanProgress(1, size, name);
            }
            bytes += size;
            count += files;

            // Bytes are reserved only where they will really be written: across volumes, when
            // verifying, or for a copy that cannot be cloned (a folder never can be as a whole).
            bool cloned = false;
            // With exclusion patterns set, no clone is assumed, even for a single file, and the
            // bytes are reserved.
            if (!isCut_ && item.isOnDestinationVolume && !item.isFolder && request_.allowInstantAPFSClone &&
                matcher_.isEmpty()) {
                auto [known, added] = clonesWithin.try_emplace(item.folder.native(), false);
                if (added) known->second = Volumes::traits(item.folder).clonesFiles;
                cloned = known->second;
            }
            // A move within one volume writes nothing and a cloneable file copy writes nothing,
            // but the same file on a volume without clones is written. Crossing volumes or
            // verifying writes in each case.
            const bool written = !item.isOnDestinationVolume || verify || (!isCut_ && !cloned);
            // This sum differs from the total for progress: a 5 GB file that will be cloned adds 5
            // GB to bytes but nothing to the space needs. Empty items and items whose target
            // exists reserve nothing either.
            if (size >= 1 && !targetExists && written) spaceNeeds_.add(item.folder, size);

            item.totalBytes = size;
            telemetry_.updateFileTotalBytes(index, size);
        }
        telemetryTotals_ = {bytes, count};
        return true;
    }

    // The constant false lets scan return this call directly; run then passes it on as
    // wasCancelledDuringScan.
    bool cancelDuringScan()
    {
        telemetry_.markAllPendingCancelled();
        control_.cancel();
        return false;
    }

    // Throws insufficientDiskSpace, with one finished snapshot reported first.
    void checkSpace()
    {
        // Finishing the control first makes the reported snapshot show an ended transfer. The
        // throw leaves run before the item transfer is created, so no item has been touched.
        if (auto shortfall = spaceNeeds_.shortfall()) {
            control_.finish(false);
            report();
            throwError(std::move(*shortfall));
        }
        // Reached only when everything fits: the totals become fixed and the control goes from
        // scanning to running.
        telemetry_.finishScanning(telemetryTotals_.bytes, telemetryTotals_.count);
        control_.beginRunning();
    }

    // Cloud-only items wait for their download; the rest go now, files before folders.
    Partition partition(const std::vector<PlannedItem>& items) const
    {
        Partition ready;
        for (std::size_t index = 0; index < items.size(); ++index) {
            const auto& item = items[index];
            // A rename or a clone does not read the content, so a cloud-only item can go that way
            // without its download. Verification must read the data, and another volume needs it
            // copied, so both make the item wait.
            const bool readyAtOnce = !control_.verifyAfterTransfer() && item.isOnDestinationVolume &&
                                     (isCut_ || request_.allowInstantAPFSClone);
            if (!readyAtOnce && CloudFileMaterializer::isDataless(item.source)) {
                // Every download is started now, so that they run while the ready items are
                // transferred. The result is ignored, since awaitCloudItems finds out whether the
                // data arrived.
                ready.pendingCloud.push_back(index);
                (void)CloudFiles::startDownloading(item.source);
                continue;
            }
            (item.isFolder ? ready.folders : ready.files).push_back(index);
        }
        return ready;
    }

    // Files at once on several workers, unless the user must be asked about a clash; then the
    // folders, one after another (each copies on workers of its own).
    void runReadyItems(TopLevelItemTransfer& transfer, const Partition& ready) const
    {
        const auto& items = transfer.items();
        bool oneAfterAnother = false;
        // A single clash among the files makes all of them go in turn, so the questions follow the
        // order of the items. Without a handler nobody can be asked, and the files may run in
        // parallel.
        if (request_.conflictStrategy == ConflictResolutionStrategy::ask && conflictHandler_) {
            oneAfterAnother = std::any_of(ready.files.begin(), ready.files.end(), [&](std::size_t index) {
                struct stat clash {};
                return ::lstat(items[index].target.c_str(), &clash) == 0;
            });
        }
        const auto units = unitsByTarget(ready.files, items);
        // Units are counted, not files: two files bound for one target make one unit and take the
        // serial path.
        if (units.size() >= 2 && transfer.plan().smallFileWorkers >= 2 && !oneAfterAnother) {
            runUnitsInParallel(transfer, units, transfer.plan().smallFileWorkers);
        } else {
            for (const auto index : ready.files) {
                transfer.processTopLevelItem(index);
                if (transfer.box().isCancelled()) break;
            }
        }
        // The check comes before each folder because the file phase may already have ended in a
        // cancellation.
        for (const auto index : ready.folders) {
            if (transfer.box().isCancelled()) break;
            transfer.processTopLevelItem(index);
        }
    }

    // Cloud-only items, in the order their data arrives; those that never arrive fail.
    void awaitCloudItems(TopLevelItemTransfer& transfer, const std::vector<std::size_t>& cloudItems)
    {
        const auto& items = transfer.items();
        // The materializer answers with paths; this map leads back to the item's index.
        std::map<std::string, std::size_t> indexOf;
        std::vector<fs::path> pending;
        for (const auto index : cloudItems) {
            indexOf.emplace(items[index].source.native(), index);
            pending.push_back(items[index].source);
        }
        auto& box = transfer.box();
        while (!box.isCancelled() && !pending.empty()) {
            // A single item is shown by its name, three are shown as "3 iCloud".
            const std::string waitingName = pending.size() == 1 ? FilePath::lastComponent(pending.front().native())
                                                                : std::to_string(pending.size()) + " iCloud";
            CloudFileMaterializer::NextMaterialized next;
            try {
                // Each round waits anew with the full timeout, and the callback keeps the display
                // alive while nothing has arrived.
                next = CloudFileMaterializer::awaitNextMaterialized(
                    pending, CloudFileMaterializer::defaultSingleFileTimeoutSeconds, control_,
                    [&] {
                        telemetry_.setActiveFile(waitingName, true);
                        report();
                    },
                    engine_.clock);
            } catch (const CancellationError&) {
                // The box must know too, because finish takes the summary's cancelled flag from
                // there.
                box.cancel();
                telemetry_.markAllPendingCancelled();
                return;
            }
            // Cleared before the items are processed, so their progress is not shown as a
            // download.
            telemetry_.setDownloadingFromCloud(false);
            for (const auto& url : next.ready) {
                const auto found = indexOf.find(url.native());
                if (found == indexOf.end()) continue;
                transfer.processTopLevelItem(found->second);
                if (box.isCancelled()) return;
            }
            // Items that arrived in the same round have been processed by now. The rest each get a
            // failure with a diagnosed reason, and the phase ends without another wait.
            if (next.timedOut) {
                for (const auto& url : next.stillPending) {
                    const auto found = indexOf.find(url.native());
                    if (found == indexOf.end()) continue;
                    const auto reason = CloudFileMaterializer::diagnoseCloudReason(url);
                    transfer.recordFailure(found->second,
                                           {url.native(), QuorvexError::cloudFileUnavailable(url.native(), reason),
                                            items[found->second].folder.native()});
                }
                report();
                return;
            }
            // Narrowing the list is what ends the loop: it stops when nothing is pending any more.
            pending = next.stillPending;
        }
    }

    // The history record and the cut session, then the last snapshot and the summary.
    TransferExecutionSummary finish(TopLevelItemTransfer& transfer, Clock::TimePoint startTime)
    {
        auto& box = transfer.box();
        TransferExecutionSummary summary;
        {
            // Copies the results under the box's lock and releases it before the history is
            // written, so the lock is not held during that work.
            std::lock_guard guard(box.lock);
            summary.completedPairs = box.completedPairs;
            summary.skippedPaths = box.skippedPaths;
            summary.failures = box.failures;
            summary.verifiedCount = box.verifiedCount;
            summary.wasCancelled = box.wasCancelled;
        }
        // Only what this transfer finished leaves the session: failed items stay staged, and so
        // does whatever the user staged while it ran.
        const bool trimSession = isCut_ && !summary.wasCancelled && request_.clearCutSessionAfterSuccess;
        // Runs after cancellations and failures as well, so the pairs completed until then are
        // still passed on for the history. An undo also names the record it settles.
        auto completion = TransferCompletion::finish(
            engine_.historyRepository, engine_.clipboardService,
            {.kind = isCut_ ? FileOperationKind::move : FileOperationKind::copy,
             .destinationPath = destination_.native(),
             .completedPairs = summary.completedPairs,
             .skippedPaths = summary.skippedPaths,
             .undoneRecordID = request_.undoRecordIDToMarkDone,
             .maxHistoryEntries = request_.maxHistoryEntries,
             .sessionUpdate = trimSession ? CutSessionUpdate::removeSettled : CutSessionUpdate::none,
             .intent = intent_});

        // Must precede the snapshot, or the last update would show the transfer as still running.
        // The summary takes its byte count from the same snapshot, so both agree.
        control_.finish(summary.wasCancelled);
        const auto finalSnapshot = telemetry_.snapshot(control_);
        if (onProgress_) onProgress_(finalSnapshot);

        summary.record = std::move(completion.record);
        // Trouble with the history or the cut session is handed back in the summary and does not
        // turn finished items into a thrown error.
        summary.historyError = std::move(completion.historyError);
        summary.sessionUpdateError = std::move(completion.sessionUpdateError);
        summary.session = std::move(completion.session);
        summary.totalBytesTransferred = finalSnapshot.transferredBytes;
        summary.durationSeconds = std::chrono::duration<double>(engine_.clock.now() - startTime).count();
        return summary;
    }

    struct Totals {
        std::int64_t bytes = 0;
        int count = 0;
    };

    // The references belong to the caller of execute, which builds this object as a temporary and
    // runs it at once; it must not outlive that call.
    const HighSpeedTransferEngine& engine_;
    const TransferRequest& request_;
    TransferControlHandle& control_;
    const TransferConflictPromptHandler& conflictHandler_;
    const TransferProgressHandler& onProgress_;
    const bool isCut_;
    const TransferExclusionMatcher matcher_;
    const fs::path destination_;
    const ItemDestinations destinations_;
    std::vector<PlannedItem> items_;  // handed to the item transfer once scanned
    TelemetryState telemetry_;
    // Filled item by item in scan and read once in checkSpace.
    SpaceNeeds spaceNeeds_;
    Totals telemetryTotals_;
    // Absent for copies and for undos, which mark no operation beforehand.
    const std::optional<Uuid> intent_;
};

}  // namespace

HighSpeedTransferEngine::HighSpeedTransferEngine(CutClipboardService clipboardService,
                                                 OperationHistoryRepository historyRepository,
                                                 SecurityBookmarkManager bookmarkManager, BufferedFileCopier copier,
                                                 Clock clock)
    : clipboardService(std::move(clipboardService)), historyRepository(std::move(historyRepository)),
      bookmarkManager(std::move(bookmarkManager)), copier(copier), clock(std::move(clock))
{
}

// Blocks until the transfer has ended. Failures of single items are listed in the summary; a
// destination that is no folder, a move that cannot be marked and a lack of space are thrown.
TransferExecutionSummary HighSpeedTransferEngine::execute(const TransferRequest& request,
                                                          TransferControlHandle& control,
                                                          const TransferConflictPromptHandler& conflictHandler,
                                                          const TransferProgressHandler& onProgress) const
{
    const fs::path destination = standardized(request.destinationDirectory);
    std::map<std::string, fs::path> explicitFolders;
    // The keys take the same form as the item sources, otherwise the lookup by source would miss
    // them. If two keys turn out to be one path, the first entry wins.
    for (const auto& [sourcePath, folder] : request.explicitDestinationDirectoriesBySourcePath)
        explicitFolders.emplace(FilePath::standardized(sourcePath), standardized(folder));
    std::vector<PlannedItem> items;
    items.reserve(request.sourceURLs.size());
    for (const auto& url : request.sourceURLs) items.push_back({.source = standardized(url)});

    std::vector<fs::path> scope;
    for (const auto& item : items) {
        scope.push_back(item.source);
        // The parent is included because moving an item away changes the folder that holds it.
        scope.emplace_back(FilePath::parent(item.source.native()));
    }
    scope.push_back(destination);
    for (const auto& [sourcePath, folder] : explicitFolders) scope.push_back(folder);

    // Requested before the first look at the destination and kept in a local until execute
    // returns, so it spans the whole run.
    const auto securityScope = bookmarkManager.access(scope);
    struct stat destinationStatus {};
    // stat follows links, so a link to a folder is accepted as destination.
    if (::stat(destination.c_str(), &destinationStatus) != 0 || !S_ISDIR(destinationStatus.st_mode))
        throwError(QuorvexError::destinationNotDirectory(destination.native()));

    ItemDestinations destinations(destination, std::move(explicitFolders));
    for (auto& item : items) {
        item.folder = destinations.destinationDirectory(item.source);
        // The item keeps its own name: /a/b.txt bound for /d gets the target /d/b.txt.
        item.target = item.folder / FilePath::lastComponent(item.source.native());
    }
    // A move is known on disk before its first item moves: Undo after a crash or a record that
    // could not be written never reverts an older operation in its place.
    std::optional<Uuid> intent;
    if (request.mode == TransferOperationMode::cut && !request.undoRecordIDToMarkDone) {
        intent = Uuid::random();
        try {
            // If the mark cannot be written, the move is given up before any item is touched, and
            // the error names the intent file.
            historyRepository.beginOperation(*intent);
        } catch (const std::exception& error) {
            Log::error("transfer",
                       std::string("the move was not begun: it could not be marked in the history: ") + error.what());
            throwError(FileErrors::fromException(error, historyRepository.intentFileURL().string()));
        }
    }
    // Comes after all the checks above, so a request they refuse never puts the control into
    // scanning.
    control.beginScanning();
    return TransferExecution(*this, request, control, conflictHandler, onProgress, destination, std::move(destinations),
                             std::move(items), std::move(intent))
        .run();
}

TransferSizeEstimate HighSpeedTransferEngine::estimateTotalBytes(const std::vector<fs::path>& urls,
                                                                 const std::vector<std::string>& excludedPatterns) const
{
    // Uses this engine's bookmark manager for access but none of a running transfer's state, so it
    // can be asked before execute.
    return TransferPreflight::estimateTotalBytes(bookmarkManager, urls, excludedPatterns);
}

bool HighSpeedTransferEngine::shouldShowProgressImmediately(const TransferRequest& request, std::int64_t thresholdBytes,
                                                            bool verifyByDefault) const
{
    return TransferPreflight::shouldShowProgressImmediately(bookmarkManager, request, thresholdBytes, verifyByDefault);
}

bool HighSpeedTransferEngine::isSameVolume(const fs::path& a, const fs::path& b)
{
    return TransferPreflight::isSameVolume(a, b);
}

}  // namespace quorvex
