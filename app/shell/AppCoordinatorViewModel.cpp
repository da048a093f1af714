#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/shell/CommandIntake.hpp"
#include "app/shell/CoordinatorServices.hpp"
#include "app/shell/FileCommands.hpp"
#include "app/shell/ToolCommands.hpp"
#include "app/shell/TransferCommands.hpp"
#include "app/shell/UndoCommands.hpp"
#include "app/transfer/TransferPowerAndVolumeService.hpp"
#include "core/base/FilePath.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "platform/AvailableMemory.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <string>

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";
// How long a reload rests after the shared folder was found locked before it tries again.
constexpr auto reloadRetryDelay = std::chrono::seconds(2);
// How long the start waits for another program to let go of the shared folder: a write of the
// extension takes less, and a holder that keeps it costs the start no more than this (the state
// is read once the folder is free).
constexpr auto startLockPatience = std::chrono::milliseconds(100);
// How long the changes in the staged items' folders gather before the items are looked at: a
// paste of thousands is one look, not one per item.
constexpr auto stagedFolderCheckDelay = std::chrono::milliseconds(150);

std::vector<std::string> preferredLanguages(const CoordinatorParts& parts)
{
    return parts.systemPreferredLanguages ? parts.systemPreferredLanguages() : SystemLanguages::preferredLanguages();
}

// The repositories a reload reads with, copied for its worker.
struct StateReaders {
    SettingsRepository settings;
    CutClipboardService clipboard;
    SecurityBookmarkManager bookmarks;
    OperationHistoryRepository history;
    CommandQueueRepository commands;

    explicit StateReaders(const CoordinatorServices& services)
        : settings(services.settingsRepository), clipboard(services.clipboardService),
          bookmarks(services.bookmarkManager), history(services.historyRepository), commands(services.commandQueue)
    {
    }
};

}  // namespace

// What the stores knew of their files when a reload began: a file as its store knew it, or changed
// only by this program's own writes (which its store was handed), is not read.
struct AppCoordinatorViewModel::KnownFiles {
    KnownStateFile settings;
    KnownStateFile session;
    std::optional<StateFileIdentity> folders;
    KnownStateFile history;
};

struct AppCoordinatorViewModel::SharedState {
    // Each part absent when its file was not read.
    std::optional<AppSettings> settings;
    // Shared with the stores (and the history with what its repository remembers): a session or
    // a history of many thousands of items is held once.
    std::shared_ptr<const CutSession> session;
    // Read with the session: a failed staging took it out of effect.
    bool sessionWithdrawn = false;
    std::optional<std::vector<AuthorizedFolder>> folders;
    OperationHistoryRepository::SharedRecords history;
    // Read with the history.
    std::optional<OperationHistoryRepository::UndoBarrier> undoBarrier;
    // The commands run before this start, read with everything.
    std::optional<std::set<Uuid>> executedCommands;
    // The user's language packs, read with everything.
    std::optional<std::vector<PackFileText>> customPacks;
    // Each file as it stood when looked at.
    std::optional<StateFileIdentity> settingsFile, sessionFile, foldersFile, historyFile;

    // Absent when another program kept the folder locked past the repositories' patience. One
    // shared hold of the folder's lock for the reads: each takes its own shared hold beside it at
    // once, and none of them can then wait. Every file is read without `known`, else only those
    // another program changed. Called on the state's own thread at start-up and on a reload's
    // worker, each waiting for the lock at most `patience`.
    [[nodiscard]] static std::optional<SharedState> read(const StateReaders& services,
                                                         const std::optional<KnownFiles>& known,
                                                         std::chrono::milliseconds patience)
    {
        const auto& container = services.settings.container;
        const CoordinationLock lock(container.settingsFileURL(), CoordinationLock::Mode::reading, patience);
        if (lock.timedOut()) return std::nullopt;
        SharedState state;
        // Looked at before the read: a change in between is read again on its own notice.
        state.settingsFile = StateFileIdentity::of(container.settingsFileURL());
        state.sessionFile = StateFileIdentity::of(container.cutSessionFileURL());
        state.foldersFile = StateFileIdentity::of(container.authorizedFoldersFileURL());
        state.historyFile = StateFileIdentity::of(container.historyFileURL());
        // The file, never the mirrored copy: only this program writes the settings.
        if (!known || known->settings.changedElsewhere(state.settingsFile))
            state.settings = services.settings.load(false);
        if (!known || known->session.changedElsewhere(state.sessionFile)) {
            state.session = services.clipboard.currentSharedSession();
            state.sessionWithdrawn = CutSessionStore::isWithdrawn(container, *state.session);
        }
        if (!known || !state.foldersFile || known->folders != state.foldersFile || state.foldersFile->mayHideAChange())
            state.folders = services.bookmarks.loadFolders();
        if (!known || known->history.changedElsewhere(state.historyFile)) {
            state.history = services.history.loadShared().records;
            state.undoBarrier = services.history.undoBarrier();
        }
        if (!known) {
            try {
                state.executedCommands = services.commands.readExecutedIds();
            } catch (const std::exception& error) {
                state.executedCommands.emplace();
                Log::error(logCategory,
                           std::string("the ids of the commands run before cannot be read: ") + error.what());
            }
            state.customPacks = LocalizationEngine::readCustomPacks(container);
        }
        return state;
    }
};

// What was shown when a reload began.
struct AppCoordinatorViewModel::Shown {
    AppSettings settings;
    std::shared_ptr<const CutSession> session;
    std::vector<AuthorizedFolder> folders;
    OperationHistoryRepository::SharedRecords history;
};

struct AppCoordinatorViewModel::Start {
    SharedContainerStore container;
    CoordinatorParts parts;
    std::unique_ptr<CoordinatorServices> services;
    std::optional<SharedState> state;
    std::unique_ptr<LocalizationEngine> ownLocalization;
    LocalizationEngine* localization = nullptr;

    [[nodiscard]] static Start read(SharedContainerStore container, CoordinatorParts parts)
    {
        // Repositories and services on the container, in field order; the desktop objects came
        // with the parts.
        auto services = std::make_unique<CoordinatorServices>(container, ThreadPool::shared());
        // Another program holding the shared folder, or its volume frozen, must not keep the
        // application from starting: it starts on defaults, and the state is read once it can be.
        std::optional<SharedState> state;
        try {
            state = StateFolderThread::run([readers = StateReaders(*services)] {
                return SharedState::read(readers, std::nullopt, startLockPatience);
            });
        } catch (const StateFolderTimeout& late) {
            Log::error(logCategory, std::string("the shared state was not read at start-up: ") + late.what());
        }
        const auto languageCode = state ? state->settings->preferredLanguageCode : AppSettings{}.preferredLanguageCode;
        std::unique_ptr<LocalizationEngine> ownLocalization;
        auto* localization = parts.localization;
        if (localization) {
            localization->setPreferredLanguage(languageCode, preferredLanguages(parts));
        } else {
            ownLocalization = std::make_unique<LocalizationEngine>(container, languageCode, preferredLanguages(parts));
            localization = ownLocalization.get();
        }
        return Start{std::move(container), std::move(parts),           std::move(services),
                     std::move(state),     std::move(ownLocalization), localization};
    }
};

TestSeam<> AppCoordinatorViewModel::beforeReadingChanges;

AppCoordinatorViewModel::AppCoordinatorViewModel(SharedContainerStore container, CoordinatorParts parts,
                                                 QObject* parent)
    : AppCoordinatorViewModel(Start::read(std::move(container), std::move(parts)), parent)
{
}

AppCoordinatorViewModel::AppCoordinatorViewModel(Start start, QObject* parent)
    : LocalizedViewModel(*start.localization, parent), ownLocalization_(std::move(start.ownLocalization)),
      localization_(start.localization), container_(std::move(start.container)), services_(std::move(start.services)),
      parts_(std::move(start.parts))
{
    const auto& state = start.state;
    isStartStateUnread_ = !state;
    settingsStore_ = std::make_unique<SettingsStore>(services_->settingsRepository);
    cutSessionStore_ = std::make_unique<CutSessionStore>(services_->clipboardService);
    historyStore_ = std::make_unique<HistoryStore>(services_->historyRepository);
    foldersStore_ = std::make_unique<AuthorizedFoldersStore>(services_->bookmarkManager);
    if (state) settingsStore_->set(*state->settings);
    if (state) settingsStore_->know(state->settingsFile);
    makeOperations();

    loadStartState(state);
    // As started with: the start applies them once, below.
    appliedSettings_ = settings();
    connect(settingsStore_.get(), &SettingsStore::changed, this, &AppCoordinatorViewModel::applySettings);
    connect(historyStore_.get(), &HistoryStore::needsReading, this, &AppCoordinatorViewModel::reloadChanged);
    connect(foldersStore_.get(), &AuthorizedFoldersStore::changed, this,
            &AppCoordinatorViewModel::authorizedFoldersChanged);
    connect(cutSessionStore_.get(), &CutSessionStore::changed, this, &AppCoordinatorViewModel::stagedSessionChanged);
    stagedFolderCheck_.setSingleShot(true);
    stagedFolderCheck_.setInterval(stagedFolderCheckDelay);
    connect(&stagedFolderCheck_, &QTimer::timeout, this, [this] { transferCommands_->dropVanishedItems(); });
    connect(&stagedFolderWatch_, &QFileSystemWatcher::directoryChanged, &stagedFolderCheck_,
            qOverload<>(&QTimer::start));
    // Defaults stand in for an unread state: neither acted on nor published.
    if (state) shortcutCommands_->refreshLoginItem(true);
    if (state) publishOnMirror();
    if (state) transferCommands_->reconcileOrphanedDimmedIcons();
    // A session staged before a restart is on the clipboard again.
    stagedSessionChanged();
    shortcutCommands_->applyGlobalShortcuts();
    startObservingIPC();
    // The file manager opening or quitting changes the extension's status without a refresh.
    parts_.extensionStatusService.watch(MainThread::callbackTo(
        *this, [](AppCoordinatorViewModel& coordinator) { coordinator.refreshExtensionStatusAsync(); }));
    // What ran before this start runs no more (read with the state, or once it is read).
    if (state && state->executedCommands) intake_->setProcessedCommandIDs(*state->executedCommands);
    // What waits in the queue runs once the start is over, from the main loop: a command that asks
    // first (a new folder's name) would otherwise hold the start in its prompt, before the
    // application listens to anyone. A request for the main window queued before the start opens
    // nothing: the start decides whether the window shows.
    MainThread::postTo(QPointer<AppCoordinatorViewModel>(this), [](AppCoordinatorViewModel& coordinator) {
        coordinator.drainsStartQueue_ = true;
        coordinator.processPendingCommands();
        coordinator.drainsStartQueue_ = false;
    });
    refreshExtensionStatusAsync();
    if (isStartStateUnread_) {
        Log::error(logCategory,
                   "another program keeps the shared state locked at start-up; defaults are shown "
                   "until it can be read");
        const auto compose = [this] { return t(LocalizationKey::errorStateLockedAtStart); };
        feedback_->showComposedBanner(compose(), compose, true);
        refreshAll();
    }
    if (container_.unwritableStateFolder) {
        // The settings and history shown are not the user's: said in their language (the log
        // names the folder and why).
        const auto compose = [this] {
            return t(LocalizationKey::errorStateFolderUnwritable, {container_.rootDirectory.string()});
        };
        feedback_->showComposedBanner(compose(), compose, true);
    }
}

AppCoordinatorViewModel::~AppCoordinatorViewModel()
{
    intake_.reset();
    parts_.extensionStatusService.watch({});
    for (auto& token : notificationTokens_) token->cancel();
    // Before the texts it reads, and with it the panel that shows it.
    ownDropShelf_.reset();
    // The operations hold the stores; they go first.
    settingsCommands_.reset();
    shortcutCommands_.reset();
    toolCommands_.reset();
    undoCommands_.reset();
    transferCommands_.reset();
    fileCommands_.reset();
}

void AppCoordinatorViewModel::loadStartState(const std::optional<SharedState>& start)
{
    availableLanguages_ = localization_->availableLanguages();
    // No change observer at start: the monitor is told below, once everything is wired.
    if (start) {
        cutSessionStore_->set(start->session);
        cutSessionStore_->setWithdrawn(start->sessionWithdrawn);
        cutSessionStore_->know(start->sessionFile);
        foldersStore_->set(*start->folders);
        foldersStore_->know(start->foldersFile);
        historyStore_->set(start->history);
        historyStore_->setUndoBarrier(start->undoBarrier);
        historyStore_->know(start->historyFile);
    }
    AvailableMemory::releaseFreedMemory();
    isExtensionEnabled_ = parts_.extensionStatusService.isExtensionEnabled();
}

void AppCoordinatorViewModel::publishOnMirror() const
{
    if (!container_.usesCrossProcessPasteboardMirror) return;
    SharedStateBridge::publishSession(cutSession());
    SharedStateBridge::publishSettings(settings(), Dates::now());
    const auto& history = this->history();
    SharedStateBridge::publishHasUndoableMove(
        std::any_of(history.begin(), history.end(), [](const auto& record) { return record.canUndo(); }));
}

void AppCoordinatorViewModel::startObservingIPC()
{
    // Notices that come together make one call; what it starts may end in a prompt (a folder to
    // authorize): it waits for one that is up.
    notificationTokens_.push_back(NamedNotifier::observe(
        QuorvexIdentifiers::NamedNotification::commandQueued(),
        MainThread::callbackTo(*this,
                               [](AppCoordinatorViewModel& coordinator) { coordinator.processPendingCommands(); }),
        PromptQueue::inTurnOf(*this)));
    notificationTokens_.push_back(NamedNotifier::observe(
        QuorvexIdentifiers::NamedNotification::stateChanged(),
        MainThread::callbackTo(*this, [](AppCoordinatorViewModel& coordinator) { coordinator.reloadChanged(); }),
        PromptQueue::inTurnOf(*this)));
}

void AppCoordinatorViewModel::refreshAll()
{
    isFullReloadRequested_ = true;
    reloadChanged();
}

void AppCoordinatorViewModel::reloadChanged()
{
    if (isReloading_ || isReloadRequested_) {
        isReloadRequested_ = true;
        return;
    }
    isReloadRequested_ = true;
    startReloadInTurn();
}

void AppCoordinatorViewModel::startReloadInTurn()
{
    // The notices already waiting on the loop (a transfer's end posts one for the history and one
    // for the session) are answered by this one read.
    QTimer::singleShot(0, this, [this] {
        if (!isReloading_ && isReloadRequested_) startReload();
    });
}

void AppCoordinatorViewModel::startReload()
{
    isReloading_ = true;
    isReloadRequested_ = false;
    isFullReload_ = isFullReload_ || std::exchange(isFullReloadRequested_, false);
    std::optional<KnownFiles> known;
    if (!isFullReload_)
        known = KnownFiles{settingsStore_->knownFile(), cutSessionStore_->knownFile(), foldersStore_->knownFile(),
                           historyStore_->knownFile()};
    // Copies: the worker may outlive the coordinator.
    ThreadPool::shared()(
        [services = StateReaders(*services_), known = std::move(known),
         before = Shown{settings(), cutSessionStore_->shared(), authorizedFolders(), historyStore_->shared()},
         back = MainThread::wayBackTo(*this, PromptQueue::inTurnOf(*this))]() mutable {
            beforeReadingChanges();
            auto loaded = SharedState::read(services, known, CoordinatorServices::sharedStateLockPatience);
            // The snapshot goes along: this thread keeps no share of what was shown.
            back([loaded = std::move(loaded), before = std::move(before)](AppCoordinatorViewModel& coordinator) {
                coordinator.publishReload(loaded, before);
            });
        });
}

void AppCoordinatorViewModel::publishReload(const std::optional<SharedState>& loaded, const Shown& before)
{
    if (!loaded) {
        if (!reportedLockedFolder_)
            Log::error(logCategory,
                       "another program keeps the shared state locked; the state shown stays until it "
                       "can be read, tried again every few seconds");
        reportedLockedFolder_ = true;
        // Still reloading: requests until the retry are answered by it.
        QTimer::singleShot(reloadRetryDelay, this, [this] { startReload(); });
        return;
    }
    if (reportedLockedFolder_) Log::info(logCategory, "the shared state can be read again");
    reportedLockedFolder_ = false;
    // What start-up left out for want of the state.
    const bool completesStart = isStartStateUnread_;
    isStartStateUnread_ = false;
    const bool wasFull = std::exchange(isFullReload_, false);

    // What this program changed while the files were read is newer than what was read: it stays,
    // and the reload after this one reads the file back, however it stands then. Known as read, it
    // would be read no more, and a change another program made before the read would be lost.
    const auto take = [this](auto& shown, const auto& shownBefore, const auto& read) {
        if (shown == shownBefore) {
            shown = read;
            return true;
        }
        isReloadRequested_ = true;
        return false;
    };
    const auto knownIf = [](bool taken, const std::optional<StateFileIdentity>& file) {
        return taken ? file : std::nullopt;
    };
    bool settingsTaken = true;
    if (loaded->settings && settingsStore_->waitsForTheLock()) {
        settingsTaken = false;
    } else if (loaded->settings) {
        auto settings = this->settings();
        settingsTaken = take(settings, before.settings, *loaded->settings);
        // Its effects follow the store's change.
        settingsStore_->set(settings);
        emit excludedPatternsTextShown(SettingsCommands::patternsText(settings.excludedPatterns));
    }
    settingsStore_->know(knownIf(settingsTaken, loaded->settingsFile));
    // The same for what is held shared, compared item by item only when it is no longer the copy
    // the read began with.
    const auto isShownAsBefore = [](const auto& shown, const auto& shownBefore) {
        return shown == shownBefore || *shown == *shownBefore;
    };
    bool sessionTaken = true;
    if (loaded->session) {
        sessionTaken = isShownAsBefore(cutSessionStore_->shared(), before.session);
        if (sessionTaken) {
            cutSessionStore_->set(loaded->session);
            cutSessionStore_->setWithdrawn(loaded->sessionWithdrawn);
        } else {
            isReloadRequested_ = true;
        }
    }
    cutSessionStore_->know(knownIf(sessionTaken, loaded->sessionFile));
    bool foldersTaken = true;
    if (loaded->folders) {
        auto folders = authorizedFolders();
        foldersTaken = take(folders, before.folders, *loaded->folders);
        foldersStore_->set(std::move(folders));
    }
    foldersStore_->know(knownIf(foldersTaken, loaded->foldersFile));
    bool historyTaken = true;
    if (loaded->history) {
        historyTaken = isShownAsBefore(historyStore_->shared(), before.history);
        if (historyTaken) historyStore_->set(loaded->history);
        else isReloadRequested_ = true;
        historyStore_->setUndoBarrier(loaded->undoBarrier);
    }
    historyStore_->know(knownIf(historyTaken, loaded->historyFile));
    if (wasFull) {
        // Language packs may have been added or changed beside the application.
        if (loaded->customPacks) localization_->reloadCatalogs(*loaded->customPacks);
        setAvailableLanguages(localization_->availableLanguages());
        emit textsChanged();
        // A "no" from the quick check waits for the thorough one.
        if (parts_.extensionStatusService.isExtensionEnabled()) setExtensionEnabled(true);
        refreshExtensionStatusAsync();
        shortcutCommands_->refreshLoginItem(completesStart);
        shortcutCommands_->updateMonitorShortcuts();
    }
    isReloading_ = false;
    if (completesStart) {
        // Nothing ran while the state was unread: what ran before the start is all there is.
        if (loaded->executedCommands) intake_->setProcessedCommandIDs(*loaded->executedCommands);
        publishOnMirror();
        transferCommands_->reconcileOrphanedDimmedIcons();
        shortcutCommands_->applyGlobalShortcuts();
        // What arrived while the state was unread waits in the queue.
        processPendingCommands();
    }
    if (isReloadRequested_ && !isReloading_) startReloadInTurn();
    // What the read decoded and this replaced is freed once the read's snapshot of what was shown
    // before (held by this call's callers) is gone too: handed back then, on the loop's next turn,
    // else a large session or history stays in the heap twice over.
    QTimer::singleShot(0, this, [] { AvailableMemory::releaseFreedMemory(); });
}

std::optional<FileOperationRecord> AppCoordinatorViewModel::latestUndoableRecord() const
{
    return undoCommands_->latestUndoableRecord();
}

void AppCoordinatorViewModel::refreshExtensionStatusAsync()
{
    // The answer may come from a worker; it waits for a prompt that is up.
    parts_.extensionStatusService.checkExtensionEnabledAsync(MainThread::callbackTo(
        *this, [](AppCoordinatorViewModel& coordinator, bool enabled) { coordinator.setExtensionEnabled(enabled); },
        PromptQueue::inTurnOf(*this)));
}

void AppCoordinatorViewModel::openExtensionSettings()
{
    parts_.extensionStatusService.openExtensionManagementSettings();
}

void AppCoordinatorViewModel::restoreDimmedIconsOnQuit()
{
    parts_.finderShortcutMonitor.stopTap();
    stagedClipboard_.release();
    settingsStore_->saveBeforeQuit();
    try {
        // Waited for, as the last of the state's changes, at most a deadline; never handed to a
        // thread still busy with late changes (the empty step gives up at once then): it would run
        // while the process ends. Icons left dimmed keep their records, to be given back later.
        StateFolderThread::run([] {});
        StateFolderThread::run([dimming = services_->iconDimmingService] { dimming.restoreAllDimmedIcons(); });
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the dimmed icons were not given back: ") + error.what());
    }
    parts_.transferQueueManager.releasePowerAssertionsOnQuit();
    parts_.powerAndVolumeService.forceEndAllSleepAssertions();
}

// Settings.

bool AppCoordinatorViewModel::updateSettings(const std::function<void(AppSettings&)>& mutation)
{
    if (isStartStateUnread_) {
        // Defaults stand in for the settings start-up could not read: changing them would end
        // in writing them over the user's.
        feedback_->reportUnsavedChange("settings not saved", CoordinationTimeout(container_.settingsFileURL()));
        // A control that changed itself shows the settings as they are again.
        settingsStore_->reshow();
        return false;
    }
    AppSettings updated = settingsStore_->settings();
    mutation(updated);
    try {
        // Its effects follow the store's change.
        settingsStore_->save(std::move(updated));
        return true;
    } catch (const std::exception& error) {
        // The settings stay changed in memory; the next save writes them.
        feedback_->reportUnsavedChange("settings not saved", error);
        return false;
    }
}

void AppCoordinatorViewModel::applySettings()
{
    const auto& settings = this->settings();
    dropShelfViewModel().setFavoriteDestinations(settings.favoriteDestinations);
    if (appliedSettings_.dimCutIcons && !settings.dimCutIcons)
        services_->iconDimmingService.restoreAllDimmedIconsInTurn();
    shortcutCommands_->applyGlobalShortcuts();
    if (settings.launchAtLogin != appliedSettings_.launchAtLogin) shortcutCommands_->refreshLoginItem(false);
    if (settings.preferredLanguageCode != appliedSettings_.preferredLanguageCode) {
        localization_->setPreferredLanguage(settings.preferredLanguageCode, preferredLanguages(parts_));
        setAvailableLanguages(localization_->availableLanguages());
        emit textsChanged();
    }
    appliedSettings_ = settings;
}

// Published fields.

void AppCoordinatorViewModel::stagedSessionChanged()
{
    // Held: a handler of the clipboard's change may change the session.
    const auto held = cutSessionStore_->shared();
    const auto& session = *held;
    // What was cut moves whichever Paste the user takes: the file manager's own finds it on the
    // clipboard flagged cut, and finds nothing there once it is no longer staged.
    stagedClipboard_.show(session);
    watchStagedFolders();
    // The monitor notes the clipboard's change count, the staging having really changed.
    parts_.finderShortcutMonitor.updateStagedSession(session, true);
}

void AppCoordinatorViewModel::watchStagedFolders()
{
    std::set<QString> folders;
    for (const auto& item : cutSession().items) folders.insert(QString::fromStdString(FilePath::parent(item.path)));
    const auto watched = stagedFolderWatch_.directories();
    const std::set<QString> current(watched.begin(), watched.end());
    if (folders == current) return;
    if (!watched.isEmpty()) (void)stagedFolderWatch_.removePaths(watched);
    if (!folders.empty()) (void)stagedFolderWatch_.addPaths(QStringList(folders.begin(), folders.end()));
}

void AppCoordinatorViewModel::setExtensionEnabled(bool enabled)
{
    if (enabled == isExtensionEnabled_) return;
    isExtensionEnabled_ = enabled;
    emit isExtensionEnabledChanged();
}

void AppCoordinatorViewModel::setAvailableLanguages(std::vector<LanguageDescriptor> languages)
{
    if (availableLanguages_ == languages) return;
    availableLanguages_ = std::move(languages);
    emit availableLanguagesChanged();
}

void AppCoordinatorViewModel::setFeedbackBanner(std::optional<FeedbackBanner> banner)
{
    if (feedbackBanner_ == banner) return;
    feedbackBanner_ = std::move(banner);
    emit feedbackBannerChanged();
}

QVariant AppCoordinatorViewModel::feedbackBannerValue() const
{
    return feedbackBanner_ ? QVariant::fromValue(*feedbackBanner_) : QVariant();
}

void AppCoordinatorViewModel::setFeedbackBannerValue(const QVariant& value)
{
    if (value.canConvert<FeedbackBanner>() && value.isValid()) setFeedbackBanner(value.value<FeedbackBanner>());
    else setFeedbackBanner(std::nullopt);
}

}  // namespace quorvex
