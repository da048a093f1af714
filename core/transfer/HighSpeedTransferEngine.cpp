#include "core/transfer/HighSpeedTransferEngine.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "core/transfer/ConcurrencyPlanner.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/TransferCompletion.hpp"
#include "core/transfer/TransferExclusionMatcher.hpp"
#include "core/transfer/TransferTelemetry.hpp"
#include "platform/CloudFiles.hpp"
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

std::string standardized(const fs::path& url) { return FilePath::standardized(url.native()); }

std::string parentOf(const std::string& path) { return FilePath::standardized(fs::path(path).parent_path().native()); }

// Volumes whose files can be cloned within them. Elsewhere a "clonable" copy still writes every byte.
bool volumeClonesFiles(const fs::path& folder)
{
    const auto type = Volumes::fileSystemType(folder);
    return type && (*type == "btrfs" || *type == "xfs" || *type == "bcachefs");
}

// The bytes that must fit on each destination volume; folders of one volume add up.
class SpaceNeeds {
public:
    void add(const fs::path& folder, std::int64_t bytes)
    {
        struct stat status {};
        const bool known = ::stat(folder.c_str(), &status) == 0;
        const std::string key = known ? "dev:" + std::to_string(status.st_dev) : "path:" + folder.native();
        auto [entry, added] = needs_.try_emplace(key, Need{folder, 0});
        entry->second.bytes += bytes;
    }

    // The first volume short of space: its first folder, the bytes needed, the bytes free.
    [[nodiscard]] std::optional<QuorvexError> shortfall() const
    {
        for (const auto& [key, need] : needs_) {
            const auto available = BufferedFileCopier::availableBytes(need.folder);
            if (available && *available < need.bytes)
                return QuorvexError::insufficientDiskSpace(need.folder.native(), need.bytes, *available);
        }
        return std::nullopt;
    }

private:
    struct Need {
        fs::path folder;
        std::int64_t bytes;
    };
    std::map<std::string, Need> needs_;
};

// One item per unit, except items bound for one target: they share a unit and go one after
// another, so the later one meets the earlier one's result and the conflict strategy decides.
std::vector<std::vector<std::size_t>> unitsByTarget(const std::vector<std::size_t>& items,
                                                    const std::vector<fs::path>& targets)
{
    std::vector<std::vector<std::size_t>> units;
    std::map<std::string, std::size_t> unitOfTarget;
    for (const auto index : items) {
        const auto [found, added] = unitOfTarget.try_emplace(TopLevelItemTransfer::targetKey(targets[index]), units.size());
        if (added) units.emplace_back();
        units[found->second].push_back(index);
    }
    return units;
}

// Small reads and writes of top-level files on one worker share this buffer; it grows as needed.
constexpr std::size_t workerBufferSize = 65536;

void runUnitsInParallel(TopLevelItemTransfer& items, const std::vector<std::vector<std::size_t>>& units, int workers)
{
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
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
            break;  // fewer threads only cost speed
        }
    }
    work();
    for (auto& thread : threads) thread.join();
}

}  // namespace

HighSpeedTransferEngine::HighSpeedTransferEngine(CutClipboardService clipboardService,
                                                 OperationHistoryRepository historyRepository,
                                                 SecurityBookmarkManager bookmarkManager, BufferedFileCopier copier,
                                                 Clock clock)
    : clipboardService(std::move(clipboardService)),
      historyRepository(std::move(historyRepository)),
      bookmarkManager(std::move(bookmarkManager)),
      copier(copier),
      clock(std::move(clock))
{
}

TransferExecutionSummary HighSpeedTransferEngine::execute(const TransferRequest& request, TransferControlHandle& control,
                                                          const TransferConflictPromptHandler& conflictHandler,
                                                          const TransferProgressHandler& onProgress) const
{
    const Uuid transferId = Uuid::random();
    const auto startTime = clock.now();
    const fs::path destination = standardized(request.destinationDirectory());
    std::vector<fs::path> sources;
    sources.reserve(request.sourceURLs().size());
    for (const auto& url : request.sourceURLs()) sources.emplace_back(standardized(url));
    std::map<std::string, fs::path> explicitFolders;
    for (const auto& [sourcePath, folder] : request.explicitDestinationDirectoriesBySourcePath())
        explicitFolders.emplace(FilePath::standardized(sourcePath), standardized(folder));

    std::vector<fs::path> scope = sources;
    for (const auto& source : sources) scope.emplace_back(parentOf(source.native()));
    scope.push_back(destination);
    for (const auto& [sourcePath, folder] : explicitFolders) scope.push_back(folder);

    return bookmarkManager.withSecurityScopedAccess(scope, [&]() -> TransferExecutionSummary {
        struct stat destinationStatus {};
        if (::stat(destination.c_str(), &destinationStatus) != 0 || !S_ISDIR(destinationStatus.st_mode))
            throwError(QuorvexError::destinationNotDirectory(destination.native()));

        const bool isCut = request.mode() == TransferOperationMode::cut;
        const TransferExclusionMatcher matcher(isCut ? std::vector<std::string>{} : request.excludedPatterns());
        const ItemDestinations destinations(destination, std::move(explicitFolders));

        std::vector<TransferFileProgress> entries;
        entries.reserve(sources.size());
        for (const auto& source : sources) {
            TransferFileProgress entry;
            entry.sourcePath = source.native();
            entry.fileName = FilePath::lastComponent(source.native());
            entry.destinationPath = (destinations.destinationDirectory(source) / entry.fileName).native();
            entries.push_back(std::move(entry));
        }
        TelemetryState telemetry(transferId, request.mode(), destination.native(), std::move(entries), clock);
        const auto reportNow = [&](bool isPaused, bool isFinished, bool isCancelled) {
            if (!onProgress) return;
            const auto snapshot = telemetry.snapshot(isPaused, isFinished, isCancelled);
            onProgress(snapshot);
        };
        reportNow(control.isPaused(), false, false);

        // Scan: count the work and the bytes each destination volume must take.
        bool scanCancelled = false;
        std::int64_t scanBytes = 0;
        int scanCount = 0;
        std::map<std::size_t, ScannedDirectoryTree> trees;
        std::vector<std::int64_t> itemSizes(sources.size(), 0);
        std::vector<fs::path> targets(sources.size());
        std::vector<char> sameVolumeAsFolder(sources.size(), 0);
        std::vector<char> isFolderItem(sources.size(), 0);
        SpaceNeeds spaceNeeds;
        std::map<std::string, bool> clonesWithin;  // by item folder, asked once
        std::map<std::string, std::optional<MountIdentity>> folderMounts;  // by item folder, asked once
        const auto mountOfFolder = [&](const fs::path& itemFolder) {
            auto [known, added] = folderMounts.try_emplace(itemFolder.native());
            if (added) known->second = Volumes::mountIdentity(itemFolder);
            return known->second;
        };
        const bool verify = control.verifyAfterTransfer();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (!control.waitIfPausedAndCheckActive()) {
                telemetry.markAllPendingCancelled();
                scanCancelled = true;
                break;
            }
            const auto& source = sources[i];
            const auto name = FilePath::lastComponent(source.native());
            const auto itemFolder = destinations.destinationDirectory(source);
            targets[i] = itemFolder / name;
            struct stat own {};
            const bool present = ::lstat(source.c_str(), &own) == 0;
            const bool isLink = present && S_ISLNK(own.st_mode);
            const bool isFolder = present && S_ISDIR(own.st_mode);
            struct stat clash {};
            const bool targetExists = ::lstat(targets[i].c_str(), &clash) == 0;
            // As isSameVolume: one mount (a bind mount is another), and a link counts by what it
            // points to.
            const auto sourceMount = present ? Volumes::mountIdentity(source) : std::nullopt;
            const auto folderMount = mountOfFolder(itemFolder);
            const bool sameVolume = sourceMount && sourceMount == folderMount;
            sameVolumeAsFolder[i] = sameVolume;
            isFolderItem[i] = isFolder;

            // A move within one volume renames the folder: nothing to count, nothing to reserve.
            if (isFolder && !targetExists && !verify && sameVolume && isCut) {
                telemetry.addScanProgress(1, 0, name);
                scanCount += 1;
                continue;
            }

            std::int64_t size = 0;
            int count = 1;
            if (isFolder) {
                auto tree = FastDirectoryScanner::scan(
                    source, targets[i].native(), matcher, &control, [&](int items, std::int64_t bytes, const std::string& active) {
                        telemetry.addScanProgress(items, bytes, active);
                        if (onProgress && telemetry.shouldEmitThrottledUpdate()) reportNow(control.isPaused(), false, false);
                    });
                if (tree.wasCancelled || !control.waitIfPausedAndCheckActive()) {
                    telemetry.markAllPendingCancelled();
                    scanCancelled = true;
                    break;
                }
                size = tree.totalBytes;
                count = std::max(tree.totalFileCount(), 1);
                trees.emplace(i, std::move(tree));
            } else {
                size = present && !isLink ? std::max<std::int64_t>(own.st_size, 0) : 0;
                telemetry.addScanProgress(1, size, name);
            }
            scanBytes += size;
            scanCount += count;

            // Bytes are reserved only where they will really be written: across volumes, when
            // verifying, or for a copy that cannot be cloned (a folder never can be as a whole).
            bool cloned = false;
            if (!isCut && sameVolume && !isFolder && request.allowInstantAPFSClone() && matcher.isEmpty()) {
                auto [known, added] = clonesWithin.try_emplace(itemFolder.native(), false);
                if (added) known->second = volumeClonesFiles(itemFolder);
                cloned = known->second;
            }
            const bool written = !sameVolume || verify || (!isCut && !cloned);
            if (size >= 1 && !targetExists && written) spaceNeeds.add(itemFolder, size);

            itemSizes[i] = size;
            telemetry.updateFileTotalBytes(i, size);
        }

        if (!scanCancelled) {
            if (auto shortfall = spaceNeeds.shortfall()) {
                reportNow(false, true, false);
                throwError(std::move(*shortfall));
            }
            telemetry.finishScanning(scanBytes, scanCount);
        }
        reportNow(control.isPaused(), false, scanCancelled);

        const auto plan = TransferConcurrencyPlanner::plan(destination, request.speedProfile(),
                                                           request.maxConcurrentFileWorkers());
        TopLevelItemTransfer items(TopLevelTransferSetup{
            .request = request,
            .copier = copier,
            .control = control,
            .conflictHandler = conflictHandler,
            .onProgress = onProgress,
            .sources = sources,
            .destinations = destinations,
            .exclusionMatcher = matcher,
            .telemetry = telemetry,
            .plan = plan,
            .scannedTrees = std::move(trees),
            .itemTotalBytes = std::move(itemSizes),
            .wasCancelledDuringScan = scanCancelled,
            .clock = clock,
        });
        auto& box = items.box();

        // Partition: cloud-only items wait for their download; the rest go now, files before folders.
        std::vector<std::size_t> readyFiles;
        std::vector<std::size_t> readyFolders;
        std::vector<fs::path> pendingCloud;
        std::map<std::string, std::size_t> cloudIndex;
        if (!scanCancelled) {
            for (std::size_t i = 0; i < sources.size(); ++i) {
                const auto& source = sources[i];
                const bool readyAtOnce = !control.verifyAfterTransfer() && sameVolumeAsFolder[i]
                                         && (isCut || request.allowInstantAPFSClone());
                if (!readyAtOnce && CloudFileMaterializer::isDataless(source)) {
                    cloudIndex.emplace(source.native(), i);
                    pendingCloud.push_back(source);
                    (void)CloudFiles::startDownloading(source);
                    continue;
                }
                (isFolderItem[i] ? readyFolders : readyFiles).push_back(i);
            }
        }

        bool oneAfterAnother = false;
        if (request.conflictStrategy() == ConflictResolutionStrategy::ask && conflictHandler) {
            oneAfterAnother = std::any_of(readyFiles.begin(), readyFiles.end(), [&](std::size_t i) {
                struct stat clash {};
                return ::lstat(targets[i].c_str(), &clash) == 0;
            });
        }
        const auto units = unitsByTarget(readyFiles, targets);
        if (units.size() >= 2 && items.plan().smallFileWorkers >= 2 && !oneAfterAnother) {
            runUnitsInParallel(items, units, items.plan().smallFileWorkers);
        } else {
            for (const auto index : readyFiles) {
                items.processTopLevelItem(index);
                if (box.isCancelled()) break;
            }
        }
        for (const auto index : readyFolders) {
            if (box.isCancelled()) break;
            items.processTopLevelItem(index);
        }

        // Cloud-only items, in the order their data arrives.
        while (!box.isCancelled() && !pendingCloud.empty()) {
            const std::string waitingName = pendingCloud.size() == 1
                                                ? FilePath::lastComponent(pendingCloud.front().native())
                                                : std::to_string(pendingCloud.size()) + " iCloud";
            CloudFileMaterializer::NextMaterialized next;
            try {
                next = CloudFileMaterializer::awaitNextMaterialized(
                    pendingCloud, CloudFileMaterializer::defaultSingleFileTimeoutSeconds, control,
                    [&] {
                        telemetry.setActiveFile(waitingName, true);
                        reportNow(control.isPaused(), false, false);
                    },
                    clock);
            } catch (const CancellationError&) {
                box.cancel();
                telemetry.markAllPendingCancelled();
                break;
            }
            telemetry.setDownloadingFromCloud(false);
            for (const auto& url : next.ready) {
                const auto found = cloudIndex.find(url.native());
                if (found == cloudIndex.end()) continue;
                items.processTopLevelItem(found->second);
                if (box.isCancelled()) break;
            }
            if (next.timedOut) {
                for (const auto& url : next.stillPending) {
                    const auto found = cloudIndex.find(url.native());
                    if (found == cloudIndex.end()) continue;
                    const auto reason = CloudFileMaterializer::diagnoseCloudReason(url);
                    items.recordFailure(found->second,
                                        {url.native(), QuorvexError::cloudFileUnavailable(url.native(), reason),
                                         destinations.destinationDirectory(url).native()});
                }
                reportNow(control.isPaused(), false, false);
                break;
            }
            pendingCloud = next.stillPending;
        }

        // Finish.
        std::vector<MovedItemPair> completedPairs;
        std::vector<std::string> skippedPaths;
        std::vector<MoveItemFailure> failures;
        int verifiedCount = 0;
        bool wasCancelled = false;
        {
            std::lock_guard guard(box.lock);
            completedPairs = box.completedPairs;
            skippedPaths = box.skippedPaths;
            failures = box.failures;
            verifiedCount = box.verifiedCount;
            wasCancelled = box.wasCancelled;
        }

        // Only what this transfer finished leaves the session: failed items stay staged, and so
        // does whatever the user staged while it ran.
        const bool trimSession = isCut && !wasCancelled && request.clearCutSessionAfterSuccess();
        auto completion = TransferCompletion::finish(
            historyRepository, clipboardService,
            {.kind = isCut ? FileOperationKind::move : FileOperationKind::copy,
             .destinationPath = destination.native(),
             .completedPairs = completedPairs,
             .skippedPaths = skippedPaths,
             .undoneRecordID = request.undoRecordIDToMarkDone(),
             .maxHistoryEntries = request.maxHistoryEntries(),
             .sessionUpdate = trimSession ? CutSessionUpdate::removeSettled : CutSessionUpdate::none});

        const auto finalSnapshot = telemetry.snapshot(false, true, wasCancelled);
        if (onProgress) onProgress(finalSnapshot);

        TransferExecutionSummary summary;
        summary.record = std::move(completion.record);
        summary.historyError = std::move(completion.historyError);
        summary.sessionUpdateError = std::move(completion.sessionUpdateError);
        summary.completedPairs = std::move(completedPairs);
        summary.skippedPaths = std::move(skippedPaths);
        summary.failures = std::move(failures);
        summary.wasCancelled = wasCancelled;
        summary.verifiedCount = verifiedCount;
        summary.totalBytesTransferred = finalSnapshot.transferredBytes;
        summary.durationSeconds = std::chrono::duration<double>(clock.now() - startTime).count();
        return summary;
    });
}

std::vector<fs::path> HighSpeedTransferEngine::missingAccessDirectories(const std::vector<fs::path>& sources,
                                                                        const fs::path& destinationDirectory,
                                                                        TransferOperationMode mode) const
{
    return TransferPreflight::missingAccessDirectories(bookmarkManager, sources, destinationDirectory, mode);
}

TransferSizeEstimate HighSpeedTransferEngine::estimateTotalBytes(const std::vector<fs::path>& urls,
                                                                 const std::vector<std::string>& excludedPatterns) const
{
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
