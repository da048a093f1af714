#pragma once

#include "app/platform/LocalizedViewModel.hpp"
#include "app/ports/CoordinatorParts.hpp"
#include "app/ports/DropShelfViewModel.hpp"
#include "app/ports/ToolModels.hpp"
#include "app/shell/SettingsCommands.hpp"
#include "app/shell/ShortcutCommands.hpp"
#include "app/shell/UserFeedback.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/model/AuthorizedFolder.hpp"
#include "core/model/ChecksumAlgorithm.hpp"
#include "core/model/CutSession.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/FinderCommand.hpp"
#include "core/model/MediaToolRecords.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Executor.hpp"

#include <QObject>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

class DarwinNotificationToken;
class FileCommands;
class ToolCommands;
class TransferCommands;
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
// main window and the popover show, takes the file-manager extension's commands and carries
// every user operation. Main thread only; background work posts its result back here. It tells
// the user for the operations it hands to classes of their own (UserFeedback).
class AppCoordinatorViewModel : public LocalizedViewModel, private UserFeedback {
    Q_OBJECT
    Q_PROPERTY(bool isExtensionEnabled READ isExtensionEnabled NOTIFY isExtensionEnabledChanged)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool launchAtLoginRequiresApproval READ launchAtLoginRequiresApproval NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool isAccessibilityGranted READ isAccessibilityGranted NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool isFinderShortcutsActive READ isFinderShortcutsActive NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool needsFinderAutomationPermission READ needsFinderAutomationPermission NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool isShortcutSessionSupported READ isShortcutSessionSupported CONSTANT)
    Q_PROPERTY(bool canOpenSystemKeyboardShortcuts READ canOpenSystemKeyboardShortcuts CONSTANT)
    Q_PROPERTY(bool canOpenLoginItemsSettings READ canOpenLoginItemsSettings CONSTANT)
    Q_PROPERTY(QVariantMap refusedHotKeys READ refusedHotKeys NOTIFY permissionFlagsChanged)
    Q_PROPERTY(
        QVariant feedbackBanner READ feedbackBannerValue WRITE setFeedbackBannerValue NOTIFY feedbackBannerChanged)

public:
    // The whole start-up: state loaded, mirror published, callbacks wired, observers installed
    // and one drain of the commands queued while the application was not running.
    AppCoordinatorViewModel(SharedContainerStore container, CoordinatorParts parts, QObject* parent = nullptr);
    ~AppCoordinatorViewModel() override;

    // Published state.
    [[nodiscard]] const AppSettings& settings() const { return settings_; }
    [[nodiscard]] const CutSession& cutSession() const { return cutSession_; }
    // Runs the session's change observer after the write.
    void setCutSession(const CutSession& session);
    [[nodiscard]] const std::vector<AuthorizedFolder>& authorizedFolders() const { return authorizedFolders_; }
    [[nodiscard]] const std::vector<FileOperationRecord>& history() const { return history_; }
    [[nodiscard]] bool isExtensionEnabled() const { return isExtensionEnabled_; }
    [[nodiscard]] const std::vector<LanguageDescriptor>& availableLanguages() const { return availableLanguages_; }
    // The shortcuts' and the login item's flags, as ShortcutCommands keeps them.
    [[nodiscard]] bool launchAtLoginEnabled() const { return shortcutCommands_->launchAtLoginEnabled(); }
    [[nodiscard]] bool launchAtLoginRequiresApproval() const
    {
        return shortcutCommands_->launchAtLoginRequiresApproval();
    }
    [[nodiscard]] bool isAccessibilityGranted() const { return shortcutCommands_->isAccessibilityGranted(); }
    [[nodiscard]] bool isFinderShortcutsActive() const { return shortcutCommands_->isFinderShortcutsActive(); }
    [[nodiscard]] bool needsFinderAutomationPermission() const
    {
        return shortcutCommands_->needsFinderAutomationPermission();
    }
    [[nodiscard]] bool isShortcutSessionSupported() const { return shortcutCommands_->isShortcutSessionSupported(); }
    [[nodiscard]] bool canOpenSystemKeyboardShortcuts() const
    {
        return shortcutCommands_->canOpenSystemKeyboardShortcuts();
    }
    [[nodiscard]] bool canOpenLoginItemsSettings() const { return shortcutCommands_->canOpenLoginItemsSettings(); }
    [[nodiscard]] QVariantMap refusedHotKeys() const { return shortcutCommands_->refusedHotKeys(); }
    [[nodiscard]] const std::optional<FeedbackBanner>& feedbackBanner() const { return feedbackBanner_; }
    void setFeedbackBanner(std::optional<FeedbackBanner> banner);
    [[nodiscard]] QVariant feedbackBannerValue() const;
    // An invalid value clears the banner (views write none when they dismiss it).
    void setFeedbackBannerValue(const QVariant& value);

    using LocalizedViewModel::localization;
    [[nodiscard]] LocalizationEngine& localization() { return *localization_; }
    [[nodiscard]] TransferQueueManager& transferQueueManager() { return parts_.transferQueueManager; }
    [[nodiscard]] DropShelfViewModel& dropShelfViewModel() { return *ownDropShelf_; }
    [[nodiscard]] const std::set<Uuid>& processedCommandIDs() const { return processedCommandIDs_; }

    // Opens the main window; set by the delegate once the coordinator exists.
    std::function<void()> onRequestOpenMainWindow;

    // Reloads everything from the shared folder: read on a worker thread, published here. A
    // request made while a reload runs makes one more reload after it, however many come; a
    // folder another program keeps locked leaves the state as shown and is tried again later.
    Q_INVOKABLE void refreshAll();
    // A reload runs or waits to run.
    [[nodiscard]] bool isReloading() const { return isReloading_ || isReloadRequested_; }
    [[nodiscard]] std::optional<FileOperationRecord> latestUndoableRecord() const;
    void refreshExtensionStatusAsync();
    Q_INVOKABLE void openExtensionSettings();
    // Stops the key monitor, restores every dimmed icon and lets the computer sleep again.
    void restoreDimmedIconsOnQuit();

    // Commands from the extension. While a prompt is up both wait for it (PromptQueue), so a
    // command never asks inside another command's prompt; the drain leaves the commands in
    // their queue meanwhile.
    void processPendingCommands();
    // Runs the command a URL carries (only with the right token), then drains the queues.
    void handleIncomingURL(const std::string& url);

    // Error texts.
    [[nodiscard]] std::string describeError(const QuorvexError& error) const;
    // describeError, except that a permission denial names the permission this user lacks on the
    // denied path or, failing that, on the first of `folders` that lacks one.
    [[nodiscard]] std::string describeDenial(const QuorvexError& error,
                                             const std::vector<std::filesystem::path>& folders) const override;
    // Banner and notification; a permission denial says what fallbackDirectory lacks.
    void handleUtilityError(const std::exception& error, const std::filesystem::path& fallbackDirectory) override;

    // Settings, favourites and authorized folders. The operations are SettingsCommands'.
    void updateSettings(const std::function<void(AppSettings&)>& mutation);
    bool promptAndAuthorizeFolder(const std::optional<std::filesystem::path>& initialDirectory = std::nullopt,
                                  const std::optional<std::string>& message = std::nullopt);
    void removeAuthorizedFolder(const AuthorizedFolder& folder);
    Q_INVOKABLE void promptAddFavoriteDestination();
    void removeFavoriteDestination(const Uuid& id);
    void toggleFavoriteDestination(const std::filesystem::path& url);
    Q_INVOKABLE void updateExcludedPatternsText(const QString& text);
    Q_INVOKABLE void toggleExclusionPreset(const QString& pattern);

    // Language packs and templates.
    Q_INVOKABLE void promptImportCustomLanguagePack();
    Q_INVOKABLE void promptExportLanguageTemplate();
    Q_INVOKABLE void addCustomTemplate(const QString& displayName, const QString& fileExtension,
                                       const QString& initialContent);
    Q_INVOKABLE void toggleTemplate(const QString& id, bool enabled);
    Q_INVOKABLE void deleteCustomTemplate(const QString& id);

    // Paste road, staging, undo and history: carried out by TransferCommands.
    [[nodiscard]] TransferCommands& transferCommands() { return *transferCommands_; }
    void executePaste(const std::filesystem::path& into,
                      const std::optional<std::vector<std::string>>& explicitSourcePaths,
                      std::optional<TransferOperationMode> explicitMode, bool isQuickSend);
    void pasteFromService(const std::filesystem::path& into, bool forceMove);
    void stageCutFromService(const std::vector<std::filesystem::path>& urls);
    void stageCopyFromService(const std::vector<std::filesystem::path>& urls, bool playSound);
    Q_INVOKABLE void clearCutQueue();
    void removeShelfItem(const std::string& path);
    void undoRecord(const FileOperationRecord& record);
    Q_INVOKABLE void undoLatestMove();
    Q_INVOKABLE void clearHistory();

    // File, folder, checksum and tool commands.

    // New items, permanent delete, checksums, folders: carried out by FileCommands.
    // A new file from the first enabled template (else the first of all; none: nothing).
    void createDefaultFileFromService(const std::filesystem::path& directory);
    // A new file from the template with that id (all templates count, enabled or not), revealed.
    void executeCreateNewFile(const std::filesystem::path& directory, const std::string& templateId);
    // Asks for the name, then makes the folder; one retry after a permission prompt.
    void createNewFolderFromService(const std::filesystem::path& directory);
    // Refuses the whole request for a protected item, else confirms and deletes in the background.
    void executePermanentDelete(const std::vector<std::filesystem::path>& urls);
    void permanentDeleteFromService(const std::vector<std::filesystem::path>& urls);
    // Opens the inspector; without an expected text, a hash on the clipboard fills it.
    void executeInspectChecksum(const std::filesystem::path& url,
                                const std::optional<std::string>& initialExpectedHash = std::nullopt);
    // Computes the digest in the background and puts it on the clipboard.
    void executeCopyChecksum(const std::filesystem::path& url, ChecksumAlgorithm algorithm);
    void executeVerifyChecksumAgainstClipboard(const std::filesystem::path& url);
    Q_INVOKABLE void openDesktopOrganizerFromMenuBar();
    // Never for the start-up volume's root.
    void openFolderOrganizer(const std::filesystem::path& directory);

    // Tool commands: carried out by ToolCommands.
    Q_INVOKABLE void toggleDropShelf();
    void openDropShelf(const std::vector<std::filesystem::path>& urls);
    Q_INVOKABLE void openExifViewerFromMenuBar();
    void openBatchRename(const std::vector<std::filesystem::path>& urls);
    void copyPathsFromService(const std::vector<std::filesystem::path>& urls);

    // Shortcuts, permissions and login item.
    Q_INVOKABLE void resetDefaultShortcuts();
    // A custom preset changes and saves nothing.
    void applyShortcutPreset(FinderShortcutPreset preset);
    Q_INVOKABLE void openSystemKeyboardShortcuts();
    Q_INVOKABLE void requestAccessibilityPermission();
    Q_INVOKABLE void resetStaleAccessibilityPermission();
    Q_INVOKABLE void openAutomationSettings();
    Q_INVOKABLE void refreshShortcutPermissions();
    // Stores the setting, registers or unregisters the login item and, when switching on needs
    // the user's approval, opens the login items settings.
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    Q_INVOKABLE void openLoginItemsSettings();

    // Main window and menu-bar popover: their own models (app/main-window) read the published
    // state and reach what they open besides the coordinator's operations here.
    [[nodiscard]] const CoordinatorParts& parts() const { return parts_; }
    Q_INVOKABLE void dismissFeedbackBanner() { setFeedbackBanner(std::nullopt); }

signals:
    void settingsChanged();
    void cutSessionChanged();
    void authorizedFoldersChanged();
    void historyChanged();
    void isExtensionEnabledChanged();
    void availableLanguagesChanged();
    void launchAtLoginChanged();
    void permissionFlagsChanged();
    void feedbackBannerChanged();
    // The settings' exclusion field shows this text: as typed, or the stored patterns after a
    // preset or a reload.
    void excludedPatternsTextShown(const QString& text);

private:
    struct SharedState;
    // What the base needs built first: the language engine, on the settings read at start-up.
    struct Start;
    AppCoordinatorViewModel(Start start, QObject* parent);
    // The lists as read at start-up; with none (the folder was locked) they stay empty.
    void loadStartState(const std::optional<SharedState>& start);
    void publishOnMirror() const;
    void startObservingIPC();
    void setExtensionEnabled(bool enabled);
    void setAuthorizedFolders(std::vector<AuthorizedFolder> folders);
    void setAvailableLanguages(std::vector<LanguageDescriptor> languages);
    void showBanner(std::string message, bool isError) override;
    // A change that did not reach the shared folder: logged as `what` with the reason. When
    // another program kept the folder locked, the user is told too (nothing else would show it)
    // and the answer is true: the state shown stays, as a read would find the folder locked too.
    bool reportUnsavedChange(std::string_view what, const std::exception& error);
    void postNotification(const std::string& body) override;
    // When the settings ask for it.
    void playCompletionSound() override;
    // Runs work on the main loop later, dropped when the coordinator is gone by then.
    [[nodiscard]] Executor mainThread();

    // The records of the shared folder a reload reads, as shown now.
    [[nodiscard]] SharedState sharedState() const;
    void startReload();
    // `loaded` is absent when the folder stayed locked; `before` is what was shown when the
    // read began.
    void publishReload(const std::optional<SharedState>& loaded, const SharedState& before);

    // Runs the commands in order, each id once; a run of staging commands among them becomes
    // one staging (one session write, one notification, one change of the views).
    void executeCommands(const std::vector<PendingFinderCommand>& commands);
    // Marks the id as executed; false when it was already.
    bool markProcessed(const Uuid& id);
    void dispatch(const FinderCommandAction& action);
    struct StagingRun;

    [[nodiscard]] std::vector<std::string> systemPreferredLanguages() const;

    [[nodiscard]] std::filesystem::path realUserHomeURL() const;

    // Paste road, staging, undo and history: private parts.
    void makeTransferCommands();
    std::unique_ptr<TransferCommands> transferCommands_;

    // File, folder, checksum and tool commands: private parts.

    void makeFileCommands();
    void executeGroupIntoFolder(const std::vector<std::filesystem::path>& urls);
    void executeFlattenFolder(const std::filesystem::path& folder);
    // History from its file after a command changed it.
    void reloadHistoryAfterFileCommand();

    // Tool commands.
    void makeToolCommands();
    std::unique_ptr<ToolCommands> toolCommands_;
    // Banner and notification of the permission this user lacks on the first of the paths that
    // lacks one; nothing when none does.
    void reportDeniedAccess(const std::vector<std::filesystem::path>& paths) override;

    // Shortcuts, permissions and login item: private parts.
    void makeShortcutCommands();
    std::unique_ptr<ShortcutCommands> shortcutCommands_;

    // Settings, favourites, authorized folders, language packs and templates: private parts.
    void makeSettingsCommands();
    std::unique_ptr<SettingsCommands> settingsCommands_;

    // Drop shelf: private parts.
    // The shelf made by the tool models once the texts exist; without it the parts' shelf serves.
    void makeDropShelf();
    std::unique_ptr<DropShelfViewModel> ownDropShelf_;
    std::unique_ptr<FileCommands> fileCommands_;

    AppSettings settings_;
    CutSession cutSession_;
    std::vector<AuthorizedFolder> authorizedFolders_;
    std::vector<FileOperationRecord> history_;
    bool isExtensionEnabled_ = false;
    std::vector<LanguageDescriptor> availableLanguages_;
    std::optional<FeedbackBanner> feedbackBanner_;
    std::unique_ptr<LocalizationEngine> localization_;
    SharedContainerStore container_;
    std::unique_ptr<CoordinatorServices> services_;
    CoordinatorParts parts_;
    std::vector<std::unique_ptr<DarwinNotificationToken>> notificationTokens_;
    std::set<Uuid> processedCommandIDs_;
    bool isReloading_ = false;
    bool isReloadRequested_ = false;
    // The shared folder was found locked; said once until it can be read again.
    bool reportedLockedFolder_ = false;
    // One drain waits for the prompt that is up, however many wake-ups come meanwhile.
    bool drainWaitsForPrompt_ = false;
    // Start-up found the shared folder locked: defaults are shown until a reload reads it, and
    // the settings are not written over meanwhile.
    bool isStartStateUnread_ = false;
    // URLs that came while the start state was unread; handled once it is.
    std::vector<std::string> urlsAwaitingState_;
};

}  // namespace quorvex

Q_DECLARE_METATYPE(quorvex::FeedbackBanner)
