#include "app/shell/TransferCommands.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/ports/DropShelfViewModel.hpp"
#include "app/ports/TransferQueueManager.hpp"
#include "app/shell/UserFeedback.hpp"
#include "app/state/CutSessionStore.hpp"
#include "app/state/HistoryStore.hpp"
#include "app/state/LateChanges.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/base/FilePath.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/services/UndoOperationService.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/TransferPreflight.hpp"
#include "platform/Log.hpp"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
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

// Whether any of `paths` has an icon dimmed by us, read on the state's own thread without waiting
// for another program's lock; absent when that cannot be told at once (the lock held, the volume
// slow, records of an older form).
std::optional<bool> dimsAnyOf(CutIconDimmingService dimming, const std::vector<std::string>& paths)
{
    dimming.jsonStore.lockPatience = std::chrono::milliseconds(0);
    try {
        return StateFolderThread::run([dimming, paths] {
            const auto records =
                dimming.jsonStore.read<std::vector<DimmedIconRecord>>(dimming.container.dimmedIconsFileURL());
            std::unordered_set<std::string> dimmed;
            for (const auto& record : records.value_or(std::vector<DimmedIconRecord>{})) dimmed.insert(record.path);
            return std::any_of(paths.begin(), paths.end(),
                               [&](const auto& path) { return dimmed.contains(FilePath::standardized(path)); });
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int clampedToInt(std::int64_t setting)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(setting, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

TransferCommands::TransferCommands(Collaborators collaborators) : c_(std::move(collaborators))
{
    wireTransferQueue();
    wireDropShelf();
    // Whatever staged since, here or in another program, is what a paste means again.
    connect(&c_.sessionStore, &CutSessionStore::changed, this, [this] { stagingFailure_.reset(); });
    connect(&c_.sessionStore, &CutSessionStore::lateChangeFailed, this, [this](const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            c_.reportUnsavedChange("a change of the staged items failed once the disk answered", error);
        }
    });
}

TransferCommands::~TransferCommands() = default;

std::string TransferCommands::t(LocalizationKey key, const std::vector<FormatArgument>& arguments) const
{
    return c_.localization.string(key, arguments);
}

// The parts of a transfer request every paste and undo take from the settings.
TransferRequest TransferCommands::requestFromSettings() const
{
    const auto& settings = c_.settings;
    TransferRequest request;
    request.speedProfile = settings.speedProfile;
    request.maxConcurrentFileWorkers = clampedToInt(settings.maxConcurrentFileWorkers);
    request.conflictStrategy = settings.conflictStrategy;
    request.allowInstantAPFSClone = settings.useInstantAPFSClone;
    request.maxHistoryEntries = clampedToInt(settings.maxHistoryEntries);
    return request;
}

// Paste.

void TransferCommands::executePaste(const fs::path& into,
                                    const std::optional<std::vector<std::string>>& explicitSourcePaths,
                                    std::optional<TransferOperationMode> explicitMode, bool isQuickSend)
{
    // Held for the whole paste: the store replaces its session when the paste clears it.
    const auto heldSession = c_.sessionStore.shared();
    const auto& session = *heldSession;
    const auto mode = explicitMode.value_or(session.mode);
    std::vector<std::string> paths;
    if (explicitSourcePaths && !explicitSourcePaths->empty()) {
        paths = *explicitSourcePaths;
    } else {
        for (const auto& item : session.items) paths.push_back(item.path);
    }
    const bool readsSession = !(explicitSourcePaths && !explicitSourcePaths->empty());
    if (readsSession && c_.sessionStore.awaitsDisk()) {
        // What the user staged last has not landed: the session held is not what they mean.
        c_.feedback.showBannerAndNotify(t(LocalizationKey::feedbackStateSavedLater), true);
        return;
    }
    if (readsSession && (stagingFailure_ || c_.sessionStore.isWithdrawn())) {
        // The user meant the items of the staging that failed, not those staged before it. Its
        // reason is known in the run it failed in.
        c_.feedback.showBannerAndNotify(
            stagingFailure_.value_or(t(LocalizationKey::feedbackStagedNotUpdated, {std::string()})), true);
        return;
    }
    if (paths.empty()) {
        c_.feedback.showBanner(t(LocalizationKey::queueEmpty), true);
        return;
    }
    const std::vector<fs::path> sources(paths.begin(), paths.end());
    const auto& dimming = c_.iconDimmingService;

    if (mode == TransferOperationMode::cut) {
        const auto destination = FilePath::standardized(into.string());
        const bool allInDestination = std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
            return FilePath::parent(FilePath::standardized(path)) == destination;
        });
        if (allInDestination) {
            dimming.restoreIconsInTurn(paths);
            if (!isQuickSend) {
                try {
                    c_.sessionStore.clear();
                } catch (const std::exception& error) {
                    // The word on the session still staged goes first.
                    if (c_.reportUnsavedChange("the cut session was not cleared", error)) return;
                }
            }
            c_.feedback.showBannerAndNotify(t(LocalizationKey::feedbackAlreadyInDestination), false);
            return;
        }
    }
    if (!ensureTransferAccess(sources, into, mode)) return;

    auto request = requestFromSettings();
    request.sourceURLs = sources;
    request.destinationDirectory = into;
    request.mode = mode;
    request.clearCutSessionAfterSuccess = c_.settings.autoClearCutAfterPaste && !isQuickSend;
    request.excludedPatterns = c_.settings.activeExcludedPatterns();
    if (mode != TransferOperationMode::cut || dimsAnyOf(dimming, paths) == false) {
        c_.transferQueue.enqueue(request, c_.settings, false);
        return;
    }
    // The icons are given back off the main loop, as everywhere, and the move waits for them, so
    // no moved-away path keeps a dimmed icon for whatever later takes its name.
    dimming.restoreIconsInTurn(paths, [request, backOnMain = MainThread::wayBackTo(*this, c_.mainThread)] {
        backOnMain([request](TransferCommands& commands) {
            commands.c_.transferQueue.enqueue(request, commands.c_.settings, false);
        });
    });
}

void TransferCommands::pasteFromService(const fs::path& into, bool forceMove)
{
    executePaste(into, std::nullopt, forceMove ? std::optional(TransferOperationMode::cut) : std::nullopt, false);
}

bool TransferCommands::ensureTransferAccess(const std::vector<fs::path>& sources, const fs::path& destinationDirectory,
                                            TransferOperationMode mode)
{
    // Only the owner of a folder can open it to this user; a folder prompt cannot.
    const auto missing = TransferPreflight::missingAccess(c_.bookmarkManager, sources, destinationDirectory, mode);
    if (missing.empty()) return true;
    c_.feedback.showBannerAndNotify(ToolErrorText::describe(missing.front(), c_.localization), true);
    return false;
}

fs::path TransferCommands::authorizationDirectory(const std::string& deniedPath, const TransferRequest& request)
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

void TransferCommands::wireTransferQueue()
{
    auto* queue = &c_.transferQueue;
    // A finished job reports once no prompt is up.
    connect(queue, &TransferQueueManager::transferFinished, this,
            MainThread::callbackTo(
                *this,
                [](TransferCommands& commands, const TransferExecutionSummary& summary,
                   const TransferRequest& request) { commands.finishTransfer(summary, request); },
                PromptQueue::runWhenNoPromptIsShown));
    connect(queue, &TransferQueueManager::transferFailed, this, &TransferCommands::reportTransferError);
    connect(queue, &TransferQueueManager::statusNotice, this,
            [this](const std::string& message, bool isError) { c_.feedback.showBannerAndNotify(message, isError); });
}

std::string TransferCommands::describeTransferError(const QuorvexError& error, const TransferRequest& request) const
{
    const auto* denied = error.as<QuorvexError::PermissionDenied>();
    if (denied == nullptr) return c_.describeError(error);
    return c_.feedback.describeDenial(error, {authorizationDirectory(denied->path, request)});
}

void TransferCommands::finishTransfer(const TransferExecutionSummary& summary, const TransferRequest& request)
{
    // What the engine wrote, taken as it wrote it.
    if (summary.session) c_.sessionStore.set(*summary.session);
    if (summary.record) c_.historyStore.add(*summary.record, request.maxHistoryEntries);
    else if (request.undoRecordIDToMarkDone && summary.completedCount() > 0 && !summary.historyError)
        c_.historyStore.markUndone(*request.undoRecordIDToMarkDone);
    // The operation's mark stays in the history's folder without its record.
    if (summary.historyError) c_.historyStore.forget();

    if (summary.completedCount() > 0) {
        auto key = request.mode == TransferOperationMode::copy ? LocalizationKey::feedbackCopiedSuccess
                                                               : LocalizationKey::feedbackMovedSuccess;
        if (request.undoRecordIDToMarkDone) key = LocalizationKey::feedbackUndoSuccess;
        c_.feedback.reportCompletion(t(key, {summary.completedCount()}), false);
    }
    if (!summary.failures.empty()) {
        // Only the first failure is told; the progress panel lists them all.
        c_.feedback.showComposedBannerAndNotify(
            [this, error = summary.failures.front().error, request] { return describeTransferError(error, request); },
            true);
    }
    reportUnwrittenState(summary, request);
}

void TransferCommands::reportUnwrittenState(const TransferExecutionSummary& summary, const TransferRequest& request)
{
    // The engine has logged both.
    if (summary.historyError && summary.completedCount() > 0) {
        emit notUndoable(*summary.historyError,
                         request.mode == TransferOperationMode::cut ? FileOperationKind::move : FileOperationKind::copy,
                         request.undoRecordIDToMarkDone);
    }
    if (summary.sessionUpdateError) {
        c_.feedback.showBannerAndNotify(
            t(LocalizationKey::feedbackStagedNotUpdated, {c_.describeError(*summary.sessionUpdateError)}), true);
    }
}

void TransferCommands::reportTransferError(const std::exception& error, const TransferRequest& request)
{
    const auto* quorvexError = dynamic_cast<const QuorvexException*>(&error);
    if (quorvexError == nullptr) {
        c_.feedback.showBannerAndNotify(error.what(), true);
        return;
    }
    c_.feedback.showComposedBannerAndNotify(
        [this, failure = quorvexError->error(), request] { return describeTransferError(failure, request); }, true);
}

// Staging.

bool TransferCommands::stagesOnWorker(const Staging& staging) const
{
    const bool readsSession = staging.appendsToSession || staging.restoresDimmedIcons;
    return staging.urls.size() + (readsSession ? c_.sessionStore.session().count() : 0) > stagingItemsOnMainLoop;
}

void TransferCommands::stage(const Staging& staging, StagingDone then)
{
    if (!stagesOnWorker(staging)) {
        // Written on the state's own thread: the loop waits for a frozen or stalled disk at most
        // its deadline. Past it the user is told, and the staging is finished once it lands,
        // unless the session changed again meanwhile.
        StagingOutcome outcome;
        try {
            outcome = LateChanges::run(
                c_.sessionStore,
                [clipboard = c_.sessionStore.repository(), dimming = c_.iconDimmingService, staging,
                 retried = static_cast<bool>(then),
                 staged = stagedAlready(staging)] { return makeStaging(clipboard, dimming, staging, retried, staged); },
                [commands = QPointer(this), staging](CutSessionStore&,
                                                     const StateFolderThread::Outcome<StagingOutcome>& landed) {
                    if (commands) commands->finishStaging(staging, std::get<StagingOutcome>(landed), {});
                });
        } catch (const StateFolderTimeout& late) {
            c_.reportUnsavedChange("staging waits for the disk", late);
            if (then) then(true);
            return;
        } catch (...) {
            outcome.error = std::current_exception();
        }
        finishStaging(staging, outcome, then);
        return;
    }
    // A staging of 100,000 items holds a loop for seconds: meanwhile this one goes on taking
    // messages, and what would act on them waits its turn as it does for a prompt.
    auto turn = std::make_shared<std::optional<PromptQueue::ShownPrompt>>(std::in_place);
    ThreadPool::shared()([clipboard = c_.sessionStore.repository(), dimming = c_.iconDimmingService, staging,
                          then = std::move(then), turn = std::move(turn), staged = stagedAlready(staging),
                          backOnMain = MainThread::wayBackTo(*this, MainThread::executor())]() mutable {
        auto outcome = makeStaging(clipboard, dimming, staging, static_cast<bool>(then), staged);
        // The turn is the main thread's: it ends there, even when the commands are gone by then.
        backOnMain([staging, outcome = std::move(outcome), then = std::move(then),
                    turn = std::move(turn)](TransferCommands& commands) mutable {
            // What came meanwhile runs after what this staging's caller runs next.
            turn->reset();
            commands.finishStaging(staging, outcome, then);
        });
    });
}

// The extension stages the selection itself before it tells us, and we hear of its change: the
// same paths in the same mode, written again, would make every file manager read thousands of
// them once more for nothing.
std::optional<CutSession> TransferCommands::stagedAlready(const Staging& staging) const
{
    const CutSession& current = c_.sessionStore.session();
    if (staging.appendsToSession || c_.sessionStore.isWithdrawn() || current.mode != *staging.mode ||
        current.items.size() != staging.urls.size())
        return std::nullopt;
    for (std::size_t index = 0; index < staging.urls.size(); ++index)
        if (current.items[index].path != FilePath::standardized(staging.urls[index].native())) return std::nullopt;
    return current;
}

TransferCommands::StagingOutcome TransferCommands::makeStaging(const CutClipboardService& clipboard,
                                                               const CutIconDimmingService& dimming,
                                                               const Staging& staging, bool retriedWhenLocked,
                                                               const std::optional<CutSession>& stagedAlready)
{
    try {
        auto session = stagedAlready              ? *stagedAlready
                       : staging.appendsToSession ? clipboard.append(staging.urls, *staging.mode)
                                                  : clipboard.stage(staging.urls, *staging.mode);
        // Only once the new session is written: a refused one leaves the earlier cut staged, and
        // its icons dimmed.
        if (staging.restoresDimmedIcons) dimming.restoreAllDimmedIcons();
        CutSessionStore::forgetWithdrawn(clipboard.container);
        return {std::move(session), nullptr};
    } catch (const CoordinationTimeout&) {
        if (!retriedWhenLocked) CutSessionStore::withdraw(clipboard.container);
        return {std::nullopt, std::current_exception()};
    } catch (...) {
        // The user replaced the session: a paste after a restart must not take it.
        CutSessionStore::withdraw(clipboard.container);
        return {std::nullopt, std::current_exception()};
    }
}

void TransferCommands::finishStaging(const Staging& staging, const StagingOutcome& outcome, const StagingDone& then)
{
    try {
        if (outcome.error) std::rethrow_exception(outcome.error);
        c_.sessionStore.set(*outcome.session);
        stagingFailure_.reset();
        if (staging.mode == TransferOperationMode::cut) {
            if (staging.dimsWholeSession) {
                std::vector<fs::path> staged;
                for (const auto& item : c_.sessionStore.session().items) staged.emplace_back(item.path);
                applyDimmedIconsAsyncIfEnabled(staged);
            } else {
                applyDimmedIconsAsyncIfEnabled(staging.urls);
            }
        }
        c_.feedback.showComposedBanner(
            t(staging.banner, {c_.sessionStore.session().count()}),
            [this, key = staging.banner, count = c_.sessionStore.session().count()] { return t(key, {count}); }, false);
        if (staging.playsSound) c_.feedback.playCompletionSound();
    } catch (const CutSessionTooLarge& error) {
        reportTooLargeToStage(error);
        stagingFailure_ =
            t(LocalizationKey::errorTooManyToStage, {static_cast<std::int64_t>(CutSession::maximumItemCount)});
    } catch (const CoordinationTimeout& error) {
        if (then) {
            Log::info(logCategory, std::string("staging waits for the shared folder: ") + error.what());
            then(false);
            return;
        }
        c_.reportUnsavedChange("staging failed", error);
        rememberStagingFailure(error);
    } catch (const std::exception& error) {
        // The session file could not be written: nothing changed.
        c_.reportUnsavedChange("staging failed", error);
        rememberStagingFailure(error);
    }
    if (then) then(true);
}

void TransferCommands::rememberStagingFailure(const std::exception& error)
{
    const auto session = c_.sessionStore.repository().container.cutSessionFileURL();
    stagingFailure_ = t(LocalizationKey::feedbackStagedNotUpdated,
                        {c_.describeError(FileErrors::fromException(error, session.string()))});
}

void TransferCommands::stageCutFromService(const std::vector<fs::path>& urls)
{
    if (urls.empty()) return;
    stage({.mode = TransferOperationMode::cut, .urls = urls, .restoresDimmedIcons = true, .playsSound = true});
}

void TransferCommands::stageCopyFromService(const std::vector<fs::path>& urls, bool playSound)
{
    if (urls.empty()) return;
    stage({.mode = TransferOperationMode::copy,
           .urls = urls,
           .restoresDimmedIcons = true,
           .banner = LocalizationKey::feedbackCopyStaged,
           .playsSound = playSound});
}

void TransferCommands::reportTooLargeToStage(const CutSessionTooLarge& error)
{
    Log::error(logCategory, std::string("staging refused: ") + error.what());
    c_.feedback.showBannerAndNotify(
        t(LocalizationKey::errorTooManyToStage, {static_cast<std::int64_t>(CutSession::maximumItemCount)}), true);
}

void TransferCommands::applyDimmedIconsAsyncIfEnabled(const std::vector<fs::path>& urls)
{
    if (!c_.settings.dimCutIcons) return;
    ThreadPool::shared()(
        [service = c_.iconDimmingService, urls, backOnMain = MainThread::wayBackTo(*this, c_.mainThread)] {
            service.applyDimmedIcons(urls, [&backOnMain](std::exception_ptr failure) {
                backOnMain([failure](TransferCommands& commands) {
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& error) {
                        // The items stay staged; only their dimmed look would outlive a restart.
                        commands.c_.reportUnsavedChange("the dimmed icons could not be recorded", error);
                    }
                });
            });
        });
}

void TransferCommands::wireDropShelf()
{
    auto* shelf = &c_.dropShelf.notifier;
    using Urls = std::vector<fs::path>;
    // The shelf floats beside any prompt that is up; what it starts may ask in turn.
    connect(shelf, &DropShelfSignals::cutRequested, this,
            MainThread::callbackTo(
                *this, [](TransferCommands& commands, const Urls& urls) { commands.stageCutFromService(urls); },
                PromptQueue::runWhenNoPromptIsShown));
    connect(shelf, &DropShelfSignals::copyRequested, this,
            MainThread::callbackTo(
                *this, [](TransferCommands& commands, const Urls& urls) { commands.stageCopyFromService(urls, true); },
                PromptQueue::runWhenNoPromptIsShown));
    connect(shelf, &DropShelfSignals::quickSendRequested, this,
            MainThread::callbackTo(
                *this,
                [](TransferCommands& commands, const Urls& urls, const FavoriteDestination& favorite,
                   TransferOperationMode mode) {
                    std::vector<std::string> paths;
                    for (const auto& url : urls) paths.push_back(FilePath::standardized(url.string()));
                    commands.executePaste(favorite.url(), paths, mode, true);
                    // Sent away: they leave the shelf now, not when the transfer ends.
                    if (mode == TransferOperationMode::cut)
                        commands.c_.dropShelf.removeItems(std::set<std::string>(paths.begin(), paths.end()));
                },
                PromptQueue::runWhenNoPromptIsShown));
}

// The cut session and the dimmed icons.

void TransferCommands::clearCutQueue()
{
    c_.iconDimmingService.restoreAllDimmedIconsInTurn();
    try {
        c_.sessionStore.clear();
    } catch (const std::exception& error) {
        c_.reportUnsavedChange("the cut session was not cleared", error);
    }
}

void TransferCommands::removeShelfItem(const std::string& path)
{
    if (c_.sessionStore.session().mode == TransferOperationMode::cut) c_.iconDimmingService.restoreIconsInTurn({path});
    try {
        c_.sessionStore.removeItems({path});
    } catch (const std::exception& error) {
        c_.reportUnsavedChange("the staged item was not removed", error);
    }
}

void TransferCommands::reconcileOrphanedDimmedIcons()
{
    c_.iconDimmingService.restoreOrphanedIconsInTurn(c_.sessionStore.session().itemPaths());
}

void TransferCommands::dropVanishedItems()
{
    std::set<std::string> vanished;
    for (const auto& item : c_.sessionStore.session().items) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(item.path, error))) continue;
        // A folder gone as well is a volume unmounted, not a move: the items may come back.
        if (!fs::is_directory(FilePath::parent(item.path), error)) continue;
        vanished.insert(item.path);
    }
    if (vanished.empty()) return;
    Log::info(logCategory, std::to_string(vanished.size()) + " staged item(s) were moved by another program; unstaged");
    const bool wasCut = c_.sessionStore.session().mode == TransferOperationMode::cut;
    try {
        c_.sessionStore.removeItems(vanished);
    } catch (const std::exception& error) {
        if (c_.reportUnsavedChange("the moved items were not unstaged", error)) return;
    }
    if (!wasCut) return;
    // The icons went along with the items: they are given back in the folders the file manager
    // shows (asked here: the bus is the main thread's), away from the main loop.
    c_.iconDimmingService.restoreMovedIconsInTurn(std::vector<std::string>(vanished.begin(), vanished.end()),
                                                  c_.fileManagerFolders());
}

void TransferCommands::undoAcrossVolumes(const CrossVolumeUndoPlan& plan)
{
    if (!ensureTransferAccess(plan.sourceURLs, plan.primaryDestinationDirectory, TransferOperationMode::cut)) return;
    auto request = requestFromSettings();
    request.sourceURLs = plan.sourceURLs;
    request.destinationDirectory = plan.primaryDestinationDirectory;
    request.mode = TransferOperationMode::cut;
    // Whatever the user's choice: an undo never replaces or renames what it finds.
    request.conflictStrategy = ConflictResolutionStrategy::skip;
    request.clearCutSessionAfterSuccess = false;
    request.excludedPatterns = {};
    request.explicitDestinationDirectoriesBySourcePath = plan.explicitDestinationDirectoriesBySourcePath;
    request.undoRecordIDToMarkDone = plan.recordId;
    c_.transferQueue.enqueue(request, c_.settings, false);
}

}  // namespace quorvex
