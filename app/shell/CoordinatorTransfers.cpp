#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/ports/FeedbackNotifier.hpp"
#include "app/shell/CoordinatorServices.hpp"
#include "core/base/FilePath.hpp"
#include "core/transfer/TransferPreflight.hpp"
#include "platform/Log.hpp"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace quorvex {

namespace {

namespace fs = std::filesystem;

constexpr auto logCategory = "coordinator";

// The path with its symbolic links resolved as far as it exists.
std::string resolvingSymlinks(const std::string& path)
{
    std::error_code error;
    const auto resolved = fs::weakly_canonical(path, error);
    return error ? path : FilePath::standardized(resolved.string());
}

bool isDirectory(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

int clampedToInt(std::int64_t setting)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(setting, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The parts of a transfer request every paste and undo take from the settings.
TransferRequest requestFromSettings(const AppSettings& settings)
{
    TransferRequest request;
    request.speedProfile = settings.speedProfile;
    request.maxConcurrentFileWorkers = clampedToInt(settings.maxConcurrentFileWorkers);
    request.conflictStrategy = settings.conflictStrategy;
    request.allowInstantAPFSClone = settings.useInstantAPFSClone;
    request.maxHistoryEntries = clampedToInt(settings.maxHistoryEntries);
    return request;
}

// A transfer's error; a denial names what this user lacks on the item or the folder behind it.
std::string describeTransferError(const AppCoordinatorViewModel& coordinator, const QuorvexError& error,
                                  const TransferRequest& request)
{
    const auto* denied = error.as<QuorvexError::PermissionDenied>();
    if (denied == nullptr) return coordinator.describeError(error);
    return coordinator.describeDenial(error, {coordinator.authorizationDirectory(denied->path, request)});
}

}  // namespace

// Paste.

void AppCoordinatorViewModel::executePaste(const fs::path& into,
                                           const std::optional<std::vector<std::string>>& explicitSourcePaths,
                                           std::optional<TransferOperationMode> explicitMode, bool isQuickSend)
{
    const auto session = services_->clipboardService.currentSession();
    const auto mode = explicitMode.value_or(session.mode);
    std::vector<std::string> paths;
    if (explicitSourcePaths && !explicitSourcePaths->empty()) {
        paths = *explicitSourcePaths;
    } else {
        for (const auto& item : session.items) paths.push_back(item.path);
    }
    if (paths.empty()) {
        showBanner(t(LocalizationKey::queueEmpty), true);
        return;
    }
    const std::vector<fs::path> sources(paths.begin(), paths.end());
    auto& dimming = services_->iconDimmingService;

    if (mode == TransferOperationMode::cut) {
        const auto destination = FilePath::standardized(into.string());
        const bool allInDestination = std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
            return FilePath::parent(FilePath::standardized(path)) == destination;
        });
        if (allInDestination) {
            dimming.restoreIcons(paths);
            if (!isQuickSend) {
                try {
                    services_->clipboardService.clear();
                } catch (const std::exception& error) {
                    Log::error(logCategory, std::string("the cut session was not cleared: ") + error.what());
                }
                setCutSession(services_->clipboardService.currentSession());
            }
            showBannerAndNotify(t(LocalizationKey::feedbackAlreadyInDestination), false);
            return;
        }
        if (!ensureTransferAccess(sources, into, mode)) return;
    } else if (!ensureTransferAccess(sources, into, mode)) {
        return;
    }

    auto request = requestFromSettings(settings_);
    request.sourceURLs = sources;
    request.destinationDirectory = into;
    request.mode = mode;
    request.clearCutSessionAfterSuccess = settings_.autoClearCutAfterPaste && !isQuickSend;
    request.excludedPatterns = settings_.activeExcludedPatterns();
    const auto dimmedList = dimming.dimmedPaths();
    const std::unordered_set<std::string> dimmed(dimmedList.begin(), dimmedList.end());
    const bool restores = mode == TransferOperationMode::cut && std::any_of(paths.begin(), paths.end(), [&](const auto& path) {
        return dimmed.contains(FilePath::standardized(path));
    });
    if (!restores) {
        parts_.transferQueueManager.enqueue(request, settings_, false);
        return;
    }
    // Each icon is given back through the desktop's metadata service, a call per file: thousands
    // would hold the main loop for seconds. The move waits for them, so no moved-away path keeps
    // a dimmed icon for whatever later takes its name.
    ThreadPool::shared()(
        [dimming, paths, request, backOnMain = mainThread(), self = QPointer<AppCoordinatorViewModel>(this)] {
            dimming.restoreIcons(paths);
            backOnMain([self, request] {
                if (self) self->parts_.transferQueueManager.enqueue(request, self->settings_, false);
            });
        });
}

void AppCoordinatorViewModel::pasteFromService(const fs::path& into, bool forceMove)
{
    executePaste(into, std::nullopt, forceMove ? std::optional(TransferOperationMode::cut) : std::nullopt, false);
}

void AppCoordinatorViewModel::pasteFromCommand(const std::string& destinationPath,
                                               const std::optional<std::vector<std::string>>& sourcePaths,
                                               std::optional<TransferOperationMode> mode, bool isQuickSend)
{
    std::optional<std::vector<std::string>> sources;
    if (sourcePaths) {
        sources.emplace();
        for (const auto& path : *sourcePaths) {
            if (path.starts_with('/')) sources->push_back(path);
            else Log::error(logCategory, "a command path that is not absolute was dropped");
        }
        // Pasting the staged items instead of the ones asked for would move the wrong files.
        if (sources->empty() && !sourcePaths->empty()) {
            Log::error(logCategory, "a paste whose every source path was dropped was not run");
            return;
        }
    }
    executePaste(FilePath::withTrailingSlash(destinationPath), sources, mode, isQuickSend);
}

bool AppCoordinatorViewModel::ensureTransferAccess(const std::vector<fs::path>& sources,
                                                   const fs::path& destinationDirectory, TransferOperationMode mode)
{
    // Only the owner of a folder can open it to this user; a folder prompt cannot.
    const auto missing = services_->transferEngine.missingAccess(sources, destinationDirectory, mode);
    if (missing.empty()) return true;
    showBannerAndNotify(describeMissingAccess(missing.front()), true);
    return false;
}

fs::path AppCoordinatorViewModel::authorizationDirectory(const std::string& deniedPath,
                                                         const TransferRequest& request) const
{
    const auto denied = FilePath::standardized(deniedPath);
    const auto resolved = resolvingSymlinks(denied);
    if (request.mode == TransferOperationMode::cut) {
        std::set<std::string> sources;
        for (const auto& url : request.sourceURLs) {
            const auto source = FilePath::standardized(url.string());
            sources.insert(source);
            sources.insert(resolvingSymlinks(source));
        }
        // A source that must leave its folder needs that folder.
        if (sources.contains(denied) || sources.contains(resolved)) {
            const auto parent = FilePath::parent(denied);
            if (!TransferPreflight::isVolumeContainer(parent)) return parent;
        }
    }
    return isDirectory(denied) ? fs::path(denied) : fs::path(FilePath::parent(denied));
}

// What comes back from the queue.

void AppCoordinatorViewModel::wireTransferQueueCallbacks()
{
    auto& queue = parts_.transferQueueManager;
    const QPointer<AppCoordinatorViewModel> self(this);
    queue.onTransferFinished = [self](const TransferExecutionSummary& summary, const TransferRequest& request) {
        if (self) self->finishTransfer(summary, request);
    };
    queue.onTransferError = [self](const std::exception& error, const TransferRequest& request) {
        if (self) self->reportTransferError(error, request);
    };
    queue.onStatusNotice = [self](const std::string& message, bool isError) {
        if (self) self->showBannerAndNotify(message, isError);
    };
    // A finished job reports once no prompt is up.
    queue.onTransferFinished = PromptQueue::inTurn(std::move(queue.onTransferFinished));
}

void AppCoordinatorViewModel::finishTransfer(const TransferExecutionSummary& summary, const TransferRequest& request)
{
    setCutSession(services_->clipboardService.currentSession());
    history_ = services_->historyRepository.loadAll();
    emit historyChanged();

    if (summary.completedCount() > 0) {
        auto key = request.mode == TransferOperationMode::copy ? LocalizationKey::feedbackCopiedSuccess
                                                               : LocalizationKey::feedbackMovedSuccess;
        if (request.undoRecordIDToMarkDone) key = LocalizationKey::feedbackUndoSuccess;
        const auto text = t(key, {summary.completedCount()});
        showBanner(text, false);
        parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
        postNotification(text);
    }
    if (!summary.failures.empty()) {
        // Only the first failure is told; the progress panel lists them all.
        showBannerAndNotify(describeTransferError(*this, summary.failures.front().error, request), true);
    }
}

void AppCoordinatorViewModel::reportTransferError(const std::exception& error, const TransferRequest& request)
{
    const auto* quorvexError = dynamic_cast<const QuorvexException*>(&error);
    const auto text = quorvexError ? describeTransferError(*this, quorvexError->error(), request) : error.what();
    showBannerAndNotify(text, true);
}

// Staging.

void AppCoordinatorViewModel::stageCutFromService(const std::vector<fs::path>& urls)
{
    if (urls.empty()) return;
    services_->iconDimmingService.restoreAllDimmedIcons();
    CutSession session;
    try {
        session = services_->clipboardService.stageCut(urls);
    } catch (const std::exception& error) {
        reportUnsavedChange("staging failed", error);
        return;
    }
    setCutSession(session);
    applyDimmedIconsAsyncIfEnabled(urls);
    showBanner(t(LocalizationKey::feedbackCutStaged, {cutSession_.count()}), false);
    parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
}

void AppCoordinatorViewModel::stageCopyFromService(const std::vector<fs::path>& urls, bool playSound)
{
    if (urls.empty()) return;
    services_->iconDimmingService.restoreAllDimmedIcons();
    CutSession session;
    try {
        session = services_->clipboardService.stageCopy(urls);
    } catch (const std::exception& error) {
        reportUnsavedChange("staging failed", error);
        return;
    }
    setCutSession(session);
    showBanner(t(LocalizationKey::feedbackCopyStaged, {cutSession_.count()}), false);
    if (playSound) parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
}

void AppCoordinatorViewModel::wireDropShelfCallbacks()
{
    auto& shelf = dropShelfViewModel();
    const QPointer<AppCoordinatorViewModel> self(this);
    shelf.onCut = [self](const std::vector<fs::path>& urls) {
        if (self) self->stageCutFromService(urls);
    };
    shelf.onCopy = [self](const std::vector<fs::path>& urls) {
        if (self) self->stageCopyFromService(urls, true);
    };
    shelf.onQuickSend = [self](const std::vector<fs::path>& urls, const FavoriteDestination& favorite,
                               TransferOperationMode mode) {
        if (!self) return;
        std::vector<std::string> paths;
        for (const auto& url : urls) paths.push_back(FilePath::standardized(url.string()));
        self->executePaste(favorite.url(), paths, mode, true);
        // Sent away: they leave the shelf now, not when the transfer ends.
        if (self && mode == TransferOperationMode::cut)
            self->dropShelfViewModel().removeItems(std::set<std::string>(paths.begin(), paths.end()));
    };
}

// The cut session and the dimmed icons.

void AppCoordinatorViewModel::clearCutQueue()
{
    services_->iconDimmingService.restoreAllDimmedIcons();
    try {
        services_->clipboardService.clear();
    } catch (const std::exception& error) {
        if (reportUnsavedChange("the cut session was not cleared", error)) return;
    }
    setCutSession(services_->clipboardService.currentSession());
}

void AppCoordinatorViewModel::removeShelfItem(const std::string& path)
{
    if (cutSession_.mode == TransferOperationMode::cut) services_->iconDimmingService.restoreIcons({path});
    try {
        services_->clipboardService.removeItems({path});
    } catch (const std::exception& error) {
        if (reportUnsavedChange("the staged item was not removed", error)) return;
    }
    setCutSession(services_->clipboardService.currentSession());
}

void AppCoordinatorViewModel::reconcileOrphanedDimmedIcons()
{
    const auto staged = cutSession_.itemPaths();
    std::vector<std::string> orphaned;
    for (auto& path : services_->iconDimmingService.dimmedPaths())
        if (!staged.contains(path)) orphaned.push_back(std::move(path));
    if (!orphaned.empty()) services_->iconDimmingService.restoreIcons(orphaned);
}

// Undo and history.

void AppCoordinatorViewModel::undoRecord(const FileOperationRecord& record)
{
    if (!record.canUndo()) {
        showBanner(t(LocalizationKey::errorNothingToUndo), true);
        return;
    }

    if (const auto plan = services_->undoService.crossVolumeHighSpeedPlan(record)) {
        if (!ensureTransferAccess(plan->sourceURLs, plan->primaryDestinationDirectory, TransferOperationMode::cut))
            return;
        auto request = requestFromSettings(settings_);
        request.sourceURLs = plan->sourceURLs;
        request.destinationDirectory = plan->primaryDestinationDirectory;
        request.mode = TransferOperationMode::cut;
        // Whatever the user's choice: an undo never replaces or renames what it finds.
        request.conflictStrategy = ConflictResolutionStrategy::skip;
        request.clearCutSessionAfterSuccess = false;
        request.excludedPatterns = {};
        request.explicitDestinationDirectoriesBySourcePath = plan->explicitDestinationDirectoriesBySourcePath;
        request.undoRecordIDToMarkDone = plan->recordId;
        parts_.transferQueueManager.enqueue(request, settings_, false);
        return;
    }

    if (isUndoInProgress_) return;
    isUndoInProgress_ = true;
    std::set<std::string> folders;
    for (const auto& pair : record.pairs) {
        folders.insert(fs::path(pair.sourcePath).parent_path().string());
        folders.insert(fs::path(pair.destinationPath).parent_path().string());
    }
    ThreadPool::shared()([service = services_->undoService, record, folders, backOnMain = mainThread(),
                          self = QPointer<AppCoordinatorViewModel>(this)] {
        std::optional<UndoExecutionReport> report;
        std::optional<QuorvexError> quorvexError;
        std::optional<std::string> otherError;
        try {
            report = service.undo(record);
        } catch (const QuorvexException& error) {
            quorvexError = error.error();
        } catch (const std::exception& error) {
            otherError = error.what();
        }
        backOnMain([self, report, quorvexError, otherError, folders] {
            if (!self) return;
            std::optional<std::string> text = otherError;
            if (quorvexError) text = self->describeError(*quorvexError);
            self->finishUndoInPlace(text, report ? report->restoredCount : 0,
                                    report ? report->failures : std::vector<MoveItemFailure>{}, folders);
        });
    });
}

void AppCoordinatorViewModel::finishUndoInPlace(const std::optional<std::string>& error, int restoredCount,
                                                const std::vector<MoveItemFailure>& failures,
                                                const std::set<std::string>& foldersToRefresh)
{
    isUndoInProgress_ = false;
    history_ = services_->historyRepository.loadAll();
    emit historyChanged();
    if (error) {
        showBanner(*error, true);
    } else if (restoredCount > 0) {
        for (const auto& folder : foldersToRefresh) parts_.workspace.noteFileSystemChanged(folder);
        showBanner(t(LocalizationKey::feedbackUndoSuccess, {restoredCount}), false);
        parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
    } else if (!failures.empty()) {
        showBanner(describeError(failures.front().error), true);
    }
}

void AppCoordinatorViewModel::undoLatestMove()
{
    if (const auto record = latestUndoableRecord()) undoRecord(*record);
    else showBanner(t(LocalizationKey::errorNothingToUndo), true);
}

void AppCoordinatorViewModel::clearHistory()
{
    try {
        services_->historyRepository.clearAll();
    } catch (const std::exception& error) {
        reportUnsavedChange("the history was not cleared", error);
    }
    history_.clear();
    emit historyChanged();
}

}  // namespace quorvex
