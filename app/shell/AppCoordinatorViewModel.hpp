#pragma once

#include "app/integration/StagedClipboard.hpp"
#include "app/platform/LocalizedViewModel.hpp"
#include "app/ports/CoordinatorParts.hpp"
#include "app/ports/DropShelfViewModel.hpp"
#include "app/ports/ToolModels.hpp"
#include "app/shell/CoordinatorFeedback.hpp"
#include "app/shell/SettingsCommands.hpp"
#include "app/shell/ShortcutCommands.hpp"
#include "app/state/AuthorizedFoldersStore.hpp"
#include "app/state/CutSessionStore.hpp"
#include "app/state/HistoryStore.hpp"
#include "app/state/SettingsStore.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/base/TestSeam.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/model/AuthorizedFolder.hpp"
#include "core/model/ChecksumAlgorithm.hpp"
#include "core/model/CutSession.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/FinderCommand.hpp"
#include "core/model/MediaToolRecords.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

class NamedNotificationToken;
class CommandIntake;
class FileCommands;
class ToolCommands;
class TransferCommands;
class UndoCommands;
struct CoordinatorServices;

// The status message of the main window and the popover. Every banner has a new id, so the
// same text shown twice is two changes.
struct FeedbackBanner {
    Q_GADGET
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QString message READ messageText CONSTANT)
    Q_PROPERTY(bool isError MEMBER isError CONSTANT)
public:
    Uuid id = Uuid::random();
    std::string message;
    bool isError = false;

    FeedbackBanner() = default;
    FeedbackBanner(std::string message, bool isError) : message(std::move(message)), isError(isError) {}
    [[nodiscard]] QString idText() const { return QString::fromStdString(id.uuidString()); }
    [[nodiscard]] QString messageText() const { return QString::fromStdString(message); }
    bool operator==(const FeedbackBanner&) const = default;
};

// The application's one central object: owns the repositories and file services, holds what the
// main window and the popover show, takes the file-manager extension's commands and holds the
// operation classes that carry every user operation (they tell the user through
// CoordinatorFeedback). Main thread only; background work posts its result back here.
class AppCoordinatorViewModel : public LocalizedViewModel {
    Q_OBJECT
    Q_PROPERTY(bool isExtensionEnabled READ isExtensionEnabled NOTIFY isExtensionEnabledChanged)
    // The operations the views call directly, with the shortcuts' and the login item's flags.
    Q_PROPERTY(quorvex::ShortcutCommands* shortcutCommands READ shortcutCommands CONSTANT)
    Q_PROPERTY(quorvex::SettingsCommands* settingsCommands READ settingsCommands CONSTANT)
    Q_PROPERTY(quorvex::ToolCommands* toolCommands READ toolCommands CONSTANT)
    Q_PROPERTY(quorvex::FileCommands* fileCommands READ fileCommands CONSTANT)
    Q_MOC_INCLUDE("app/shell/FileCommands.hpp")
    Q_MOC_INCLUDE("app/shell/ToolCommands.hpp")
    Q_PROPERTY(
        QVariant feedbackBanner READ feedbackBannerValue WRITE setFeedbackBannerValue NOTIFY feedbackBannerChanged)

public:
    // The whole start-up: state loaded, mirror published, callbacks wired, observers installed
    // and one drain of the commands queued while the application was not running.
    AppCoordinatorViewModel(SharedContainerStore container, CoordinatorParts parts, QObject* parent = nullptr);
    ~AppCoordinatorViewModel() override;

    // On a reload's worker, before it reads the files: where a test plays what happens meanwhile.
    static TestSeam<> beforeReadingChanges;

    // The owners of the shared state: views and operations read them and hear their changes.
    [[nodiscard]] SettingsStore& settingsStore() { return *settingsStore_; }
    [[nodiscard]] CutSessionStore& cutSessionStore() { return *cutSessionStore_; }
    [[nodiscard]] HistoryStore& historyStore() { return *historyStore_; }
    [[nodiscard]] AuthorizedFoldersStore& foldersStore() { return *foldersStore_; }
    [[nodiscard]] const AppSettings& settings() const { return settingsStore_->settings(); }
    // Each valid until the store's next change (see the stores).
    [[nodiscard]] const CutSession& cutSession() const { return cutSessionStore_->session(); }
    [[nodiscard]] const std::vector<FileOperationRecord>& history() const { return historyStore_->records(); }
    // Published state.
    [[nodiscard]] const std::vector<AuthorizedFolder>& authorizedFolders() const { return foldersStore_->folders(); }
    [[nodiscard]] bool isExtensionEnabled() const { return isExtensionEnabled_; }
    [[nodiscard]] const std::vector<LanguageDescriptor>& availableLanguages() const { return availableLanguages_; }
    [[nodiscard]] const std::optional<FeedbackBanner>& feedbackBanner() const { return feedbackBanner_; }
    void setFeedbackBanner(std::optional<FeedbackBanner> banner);
    [[nodiscard]] QVariant feedbackBannerValue() const;
    // An invalid value clears the banner (views write none when they dismiss it).
    void setFeedbackBannerValue(const QVariant& value);

    using LocalizedViewModel::localization;
    [[nodiscard]] LocalizationEngine& localization() { return *localization_; }
    [[nodiscard]] TransferQueueManager& transferQueueManager() { return parts_.transferQueueManager; }
    [[nodiscard]] DropShelfViewModel& dropShelfViewModel() { return *ownDropShelf_; }
    [[nodiscard]] const std::set<Uuid>& processedCommandIDs() const;

    // Reloads everything from the shared folder: read on a worker thread, published here. A
    // request made while a reload runs makes one more reload after it, however many come; a
    // folder another program keeps locked leaves the state as shown and is tried again later.
    Q_INVOKABLE void refreshAll();
    // The same for a change notice: reads only the files another program changed since their
    // stores knew them, and applies nothing else.
    void reloadChanged();
    // A reload runs or waits to run.
    [[nodiscard]] bool isReloading() const { return isReloading_ || isReloadRequested_; }
    [[nodiscard]] std::optional<FileOperationRecord> latestUndoableRecord() const;
    void refreshExtensionStatusAsync();
    Q_INVOKABLE void openExtensionSettings();
    // Stops the key monitor, restores every dimmed icon and lets the computer sleep again.
    void restoreDimmedIconsOnQuit();

    // Commands from the extension, taken in and run by CommandIntake.
    void processPendingCommands();
    void handleIncomingURL(const std::string& url);
    // A Services call as its command: see CommandIntake::takeFromServices.
    void takeFromServices(const PendingFinderCommand& command, bool asServices);

    // Error texts, banner, notifications and sound for the operations.
    [[nodiscard]] CoordinatorFeedback& feedback() { return *feedback_; }

    // Settings, favourites, authorized folders, language packs and templates: the operations are
    // SettingsCommands'.
    [[nodiscard]] SettingsCommands* settingsCommands() const { return settingsCommands_.get(); }
    // Whether the change was saved; one that was not is told to the user.
    bool updateSettings(const std::function<void(AppSettings&)>& mutation);

    // Paste road and staging: carried out by TransferCommands; undo and the history by UndoCommands.
    [[nodiscard]] TransferCommands& transferCommands() { return *transferCommands_; }
    [[nodiscard]] UndoCommands& undoCommands() { return *undoCommands_; }
    Q_INVOKABLE void clearCutQueue();
    Q_INVOKABLE void undoLatestMove();
    Q_INVOKABLE void clearHistory();

    // File, folder, checksum and tool commands: carried out by FileCommands and ToolCommands.
    [[nodiscard]] FileCommands* fileCommands() const { return fileCommands_.get(); }
    [[nodiscard]] ToolCommands* toolCommands() const { return toolCommands_.get(); }

    // Shortcuts, permissions and login item, with their flags: carried out by ShortcutCommands.
    [[nodiscard]] ShortcutCommands* shortcutCommands() const { return shortcutCommands_.get(); }

    // Main window and menu-bar popover: their own models (app/main-window) read the published
    // state and reach what they open besides the coordinator's operations here.
    [[nodiscard]] const CoordinatorParts& parts() const { return parts_; }

signals:
    // A command asks for the main window; the delegate opens it once the coordinator exists.
    void mainWindowRequested();
    void authorizedFoldersChanged();
    void isExtensionEnabledChanged();
    void availableLanguagesChanged();
    void feedbackBannerChanged();
    // The settings' exclusion field shows this text: as typed, or the stored patterns after a
    // preset or a reload.
    void excludedPatternsTextShown(const QString& text);

private:
    struct SharedState;
    struct KnownFiles;
    struct Shown;
    // What the base needs built first: the language engine, on the settings read at start-up.
    struct Start;
    AppCoordinatorViewModel(Start start, QObject* parent);
    // The lists as read at start-up; with none (the folder was locked) they stay empty.
    void loadStartState(const std::optional<SharedState>& start);
    void publishOnMirror() const;
    void startObservingIPC();
    void setExtensionEnabled(bool enabled);
    void setAvailableLanguages(std::vector<LanguageDescriptor> languages);

    // A reload waits for the turn of the main loop: notices that come together make one.
    void startReloadInTurn();
    void startReload();
    // What a new staged session changes beyond the views: the desktop clipboard, the watched
    // folders and the key monitor.
    void stagedSessionChanged();
    // `loaded` is absent when the folder stayed locked; `before` is what was shown when the
    // read began.
    void publishReload(const std::optional<SharedState>& loaded, const Shown& before);
    // The settings' effects beyond the views: favourites, dimming, hot keys, login item, language.
    void applySettings();

    // The feedback, the drop shelf (made by the tool models once the texts exist) and the
    // operation classes, wired to the coordinator.
    void makeOperations();
    std::unique_ptr<CoordinatorFeedback> feedback_;
    std::unique_ptr<DropShelfViewModel> ownDropShelf_;
    std::unique_ptr<FileCommands> fileCommands_;
    std::unique_ptr<TransferCommands> transferCommands_;
    std::unique_ptr<UndoCommands> undoCommands_;
    std::unique_ptr<ToolCommands> toolCommands_;
    std::unique_ptr<ShortcutCommands> shortcutCommands_;
    std::unique_ptr<SettingsCommands> settingsCommands_;
    std::unique_ptr<CommandIntake> intake_;

    std::unique_ptr<SettingsStore> settingsStore_;
    std::unique_ptr<CutSessionStore> cutSessionStore_;
    std::unique_ptr<HistoryStore> historyStore_;
    std::unique_ptr<AuthorizedFoldersStore> foldersStore_;
    // The settings whose effects were applied last.
    AppSettings appliedSettings_;
    bool isExtensionEnabled_ = false;
    // The drain of what was queued before the start runs.
    bool drainsStartQueue_ = false;
    std::vector<LanguageDescriptor> availableLanguages_;
    std::optional<FeedbackBanner> feedbackBanner_;
    // The one the parts brought, else the coordinator's own.
    std::unique_ptr<LocalizationEngine> ownLocalization_;
    LocalizationEngine* localization_;
    SharedContainerStore container_;
    std::unique_ptr<CoordinatorServices> services_;
    CoordinatorParts parts_;
    StagedClipboard stagedClipboard_{parts_.pasteboard};
    std::vector<std::unique_ptr<NamedNotificationToken>> notificationTokens_;
    bool isReloading_ = false;
    bool isReloadRequested_ = false;
    // The reload that runs, or the next, reads every file and re-checks what lies beside them.
    bool isFullReload_ = false;
    bool isFullReloadRequested_ = false;
    // The shared folder was found locked; said once until it can be read again.
    bool reportedLockedFolder_ = false;
    // Start-up found the shared folder locked: defaults are shown until a reload reads it, and
    // the settings are not written over meanwhile.
    bool isStartStateUnread_ = false;
    // The folders of the staged items: an item another program moves away leaves the session.
    QFileSystemWatcher stagedFolderWatch_;
    // A burst of changes in those folders is looked at once.
    QTimer stagedFolderCheck_;
    void watchStagedFolders();
};

}  // namespace quorvex

Q_DECLARE_METATYPE(quorvex::FeedbackBanner)
