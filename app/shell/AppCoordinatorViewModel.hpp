#pragma once

#include "app/controls/RowListModel.hpp"
#include "app/platform/LocalizedViewModel.hpp"
#include "app/ports/CoordinatorParts.hpp"
#include "app/ports/DropShelfViewModel.hpp"
#include "app/ports/ToolModels.hpp"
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
struct CoordinatorServices;
struct MissingAccess;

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

enum class DashboardTab { overview, folders, history, templates, settings };

template <>
struct RawValues<DashboardTab> {
    static constexpr std::array<std::pair<DashboardTab, std::string_view>, 5> table{{
        {DashboardTab::overview, "overview"},
        {DashboardTab::folders, "folders"},
        {DashboardTab::history, "history"},
        {DashboardTab::templates, "templates"},
        {DashboardTab::settings, "settings"},
    }};
};

// The application's one central object: owns the repositories and file services, holds what the
// main window and the popover show, takes the file-manager extension's commands and carries
// every user operation. Main thread only; background work posts its result back here. It tells
// the user for the operations it hands to classes of their own (UserFeedback).
class AppCoordinatorViewModel : public LocalizedViewModel, private UserFeedback {
    Q_OBJECT
    Q_PROPERTY(QString selectedTab READ selectedTabText WRITE setSelectedTabText NOTIFY selectedTabChanged)
    Q_PROPERTY(QString newTemplateName READ newTemplateName WRITE setNewTemplateName NOTIFY newTemplateNameChanged)
    Q_PROPERTY(QString newTemplateExtension READ newTemplateExtension WRITE setNewTemplateExtension NOTIFY
                   newTemplateExtensionChanged)
    Q_PROPERTY(
        QString newTemplateContent READ newTemplateContent WRITE setNewTemplateContent NOTIFY newTemplateContentChanged)
    Q_PROPERTY(QString excludedPatternsText READ excludedPatternsText WRITE setExcludedPatternsText NOTIFY
                   excludedPatternsTextChanged)
    Q_PROPERTY(bool isExtensionEnabled READ isExtensionEnabled NOTIFY isExtensionEnabledChanged)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool launchAtLoginRequiresApproval READ launchAtLoginRequiresApproval NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool isAccessibilityGranted READ isAccessibilityGranted NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool isFinderShortcutsActive READ isFinderShortcutsActive NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool needsFinderAutomationPermission READ needsFinderAutomationPermission NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool isShortcutSessionSupported READ isShortcutSessionSupported CONSTANT)
    Q_PROPERTY(QVariantMap refusedHotKeys READ refusedHotKeys NOTIFY permissionFlagsChanged)
    Q_PROPERTY(
        QVariant feedbackBanner READ feedbackBannerValue WRITE setFeedbackBannerValue NOTIFY feedbackBannerChanged)

public:
    // The whole start-up: state loaded, mirror published, callbacks wired, observers installed
    // and one drain of the commands queued while the application was not running.
    AppCoordinatorViewModel(SharedContainerStore container, CoordinatorParts parts, QObject* parent = nullptr);
    ~AppCoordinatorViewModel() override;

    // Published state.
    [[nodiscard]] DashboardTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(DashboardTab tab);
    [[nodiscard]] QString selectedTabText() const;
    // A text that names no tab is ignored.
    void setSelectedTabText(const QString& tab);
    [[nodiscard]] QString newTemplateName() const { return newTemplateName_; }
    void setNewTemplateName(const QString& text);
    [[nodiscard]] QString newTemplateExtension() const { return newTemplateExtension_; }
    void setNewTemplateExtension(const QString& text);
    [[nodiscard]] QString newTemplateContent() const { return newTemplateContent_; }
    void setNewTemplateContent(const QString& text);
    [[nodiscard]] QString excludedPatternsText() const { return excludedPatternsText_; }
    // Only the text; updateExcludedPatternsText also stores the patterns.
    void setExcludedPatternsText(const QString& text);
    [[nodiscard]] const AppSettings& settings() const { return settings_; }
    [[nodiscard]] const CutSession& cutSession() const { return cutSession_; }
    // Runs the session's change observer after the write.
    void setCutSession(const CutSession& session);
    [[nodiscard]] const std::vector<AuthorizedFolder>& authorizedFolders() const { return authorizedFolders_; }
    [[nodiscard]] const std::vector<FileOperationRecord>& history() const { return history_; }
    [[nodiscard]] bool isExtensionEnabled() const { return isExtensionEnabled_; }
    [[nodiscard]] const std::vector<LanguageDescriptor>& availableLanguages() const { return availableLanguages_; }
    [[nodiscard]] bool launchAtLoginEnabled() const { return launchAtLoginEnabled_; }
    [[nodiscard]] bool launchAtLoginRequiresApproval() const { return launchAtLoginRequiresApproval_; }
    [[nodiscard]] bool isAccessibilityGranted() const { return isAccessibilityGranted_; }
    [[nodiscard]] bool isFinderShortcutsActive() const { return isFinderShortcutsActive_; }
    [[nodiscard]] bool needsFinderAutomationPermission() const { return needsFinderAutomationPermission_; }
    // False where the session lets no application take keys (Wayland): nothing to grant there.
    [[nodiscard]] bool isShortcutSessionSupported() const;
    // Per shortcut field ("undo", "cancelCut", "toggleDropShelf") asked for but not held: the
    // text key of why, which takes the shortcut's text as its argument.
    [[nodiscard]] QVariantMap refusedHotKeys() const;
    [[nodiscard]] const std::optional<FeedbackBanner>& feedbackBanner() const { return feedbackBanner_; }
    void setFeedbackBanner(std::optional<FeedbackBanner> banner);
    [[nodiscard]] QVariant feedbackBannerValue() const;
    // An invalid value clears the banner (views write none when they dismiss it).
    void setFeedbackBannerValue(const QVariant& value);

    using LocalizedViewModel::localization;
    [[nodiscard]] LocalizationEngine& localization() { return *localization_; }
    [[nodiscard]] TransferQueueManager& transferQueueManager() { return parts_.transferQueueManager; }
    [[nodiscard]] DropShelfViewModel& dropShelfViewModel() { return *ownDropShelf_; }
    [[nodiscard]] const SharedContainerStore& container() const { return container_; }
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
    // The permission this user lacks and where.
    [[nodiscard]] std::string describeMissingAccess(const MissingAccess& missing) const;
    // describeError, except that a permission denial names the permission this user lacks on the
    // denied path or, failing that, on the first of `folders` that lacks one.
    [[nodiscard]] std::string describeDenial(const QuorvexError& error,
                                             const std::vector<std::filesystem::path>& folders) const override;
    // Banner and notification; a permission denial says what fallbackDirectory lacks.
    void handleUtilityError(const std::exception& error, const std::filesystem::path& fallbackDirectory) override;

    // Settings, favourites and authorized folders.
    void updateSettings(const std::function<void(AppSettings&)>& mutation);
    bool promptAndAuthorizeFolder(const std::optional<std::filesystem::path>& initialDirectory = std::nullopt,
                                  const std::optional<std::string>& message = std::nullopt);
    void removeAuthorizedFolder(const AuthorizedFolder& folder);
    Q_INVOKABLE void promptAddFavoriteDestination();
    void removeFavoriteDestination(const Uuid& id);
    void toggleFavoriteDestination(const std::filesystem::path& url);
    Q_INVOKABLE void updateExcludedPatternsText(const QString& text);
    Q_INVOKABLE void toggleExclusionPreset(const QString& pattern);
    // The patterns as the text field shows them: joined with ", ".
    [[nodiscard]] static QString patternsText(const std::vector<std::string>& patterns);
    // The five preset patterns the settings offer, in their order.
    [[nodiscard]] static const std::vector<std::string>& exclusionPresets();

    // Language packs and templates.
    Q_INVOKABLE void promptImportCustomLanguagePack();
    Q_INVOKABLE void promptExportLanguageTemplate();
    Q_INVOKABLE void addCustomTemplate(const QString& displayName, const QString& fileExtension,
                                       const QString& initialContent);
    Q_INVOKABLE void toggleTemplate(const QString& id, bool enabled);
    Q_INVOKABLE void deleteCustomTemplate(const QString& id);

    // The file name proposed for an exported language template.
    static constexpr const char* languageTemplateFileName = "quorvex-language-template.json";

    // Paste road, staging, undo and history.

    // Hands the staged items (or the given paths, or the given mode) to the transfer queue once
    // every folder involved may be touched. A cut of items already in the folder only clears it.
    void executePaste(const std::filesystem::path& into,
                      const std::optional<std::vector<std::string>>& explicitSourcePaths,
                      std::optional<TransferOperationMode> explicitMode, bool isQuickSend);
    void pasteFromService(const std::filesystem::path& into, bool forceMove);
    // False, and the user told which permission is missing where, when this user may not touch
    // every item and folder of the transfer.
    bool ensureTransferAccess(const std::vector<std::filesystem::path>& sources,
                              const std::filesystem::path& destinationDirectory, TransferOperationMode mode);
    // The folder that explains a path the engine was denied.
    [[nodiscard]] std::filesystem::path authorizationDirectory(const std::string& deniedPath,
                                                               const TransferRequest& request) const;
    // What the user is told when a job returned its summary.
    void finishTransfer(const TransferExecutionSummary& summary, const TransferRequest& request);
    void stageCutFromService(const std::vector<std::filesystem::path>& urls);
    void stageCopyFromService(const std::vector<std::filesystem::path>& urls, bool playSound);
    Q_INVOKABLE void clearCutQueue();
    void removeShelfItem(const std::string& path);
    // A move onto another volume goes back through the queue; anything else is undone in place
    // on a worker thread, one at a time.
    void undoRecord(const FileOperationRecord& record);
    Q_INVOKABLE void undoLatestMove();
    Q_INVOKABLE void clearHistory();
    [[nodiscard]] bool isUndoInProgress() const { return isUndoInProgress_; }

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

    // Tool commands.
    Q_INVOKABLE void toggleDropShelf();
    void openDropShelf(const std::vector<std::filesystem::path>& urls);
    Q_INVOKABLE void openExifViewerFromMenuBar();
    // Supported images only; with none, nothing opens unless an empty window is allowed.
    void openMediaTools(const std::vector<std::filesystem::path>& urls, MediaToolsTab tab, bool allowEmpty);
    // Merges the PDFs and images in the background, then reveals the new PDF.
    void executeMergeToPDF(const std::vector<std::filesystem::path>& urls);
    // Volume roots are left out.
    void openBatchRename(const std::vector<std::filesystem::path>& urls);
    void copyPathsFromService(const std::vector<std::filesystem::path>& urls);
    // Only an existing folder, links resolved, becomes a terminal's working directory.
    void executeOpenInTerminal(const std::filesystem::path& directory);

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

    // Main window: overview, folders, history and templates tabs.
    // Rows for the views, rebuilt from the published state at each change (lists of maps); the
    // staged items, which may be thousands, as models that change only the rows that differ.
    Q_PROPERTY(bool isCopySession READ isCopySession NOTIFY cutSessionChanged)
    Q_PROPERTY(quorvex::RowListModel* stagedItems READ stagedItems CONSTANT)
    Q_PROPERTY(quorvex::RowListModel* firstStagedItems READ firstStagedItems CONSTANT)
    Q_PROPERTY(QVariantList authorizedFolderRows READ authorizedFolderRows NOTIFY authorizedFoldersChanged)
    Q_PROPERTY(QVariantList favoriteRows READ favoriteRows NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList quickTargetRows READ quickTargetRows NOTIFY authorizedFoldersChanged)
    Q_PROPERTY(QVariantList historyRows READ historyRows NOTIFY historyChanged)
    Q_PROPERTY(QVariantList templateRows READ templateRows NOTIFY settingsChanged)
    Q_PROPERTY(QString emblemImageSource READ emblemImageSource CONSTANT)
    Q_PROPERTY(QString emblemFallbackSymbol READ emblemFallbackSymbol CONSTANT)
    [[nodiscard]] bool isCopySession() const;
    // Every staged item (id, path, fileName, isDirectory), and the first few the popover lists.
    [[nodiscard]] RowListModel* stagedItems() { return &stagedItems_; }
    [[nodiscard]] RowListModel* firstStagedItems() { return &firstStagedItems_; }
    static constexpr int firstStagedItemsShown = 6;
    [[nodiscard]] QVariantList authorizedFolderRows() const;
    [[nodiscard]] QVariantList favoriteRows() const;
    [[nodiscard]] QVariantList quickTargetRows() const;
    [[nodiscard]] QVariantList historyRows() const;
    [[nodiscard]] QVariantList templateRows() const;
    // The bundle's emblem as a file URL, empty when it is missing or unreadable; then the
    // edition's symbol stands in.
    [[nodiscard]] QString emblemImageSource() const;
    [[nodiscard]] QString emblemFallbackSymbol() const;
    // The tabs' actions by the ids their rows carry (paths may hold bytes a text cannot); an id
    // that is gone does nothing.
    // The folder chooser with no initial folder, or at the quick target of that position.
    Q_INVOKABLE void promptAndAuthorizeFolderFromView();
    Q_INVOKABLE void promptAndAuthorizeQuickTarget(int index);
    Q_INVOKABLE void removeAuthorizedFolderRow(const QString& id);
    Q_INVOKABLE void revealFavoriteDestination(const QString& id);
    Q_INVOKABLE void removeFavoriteDestinationRow(const QString& id);
    Q_INVOKABLE void undoHistoryRow(const QString& id);
    Q_INVOKABLE void removeStagedItem(const QString& id);
    // Both texts hold something besides white space and line breaks.
    Q_INVOKABLE bool canAddCustomTemplate(const QString& name, const QString& extension) const;

    // Main window: settings tab and shortcut recorder.
    // The settings the tab edits by their field names (enumerations as raw values); shortcuts as
    // maps of "keyCode", "modifiers", "keyCharacter", "isEnabled" and "displayString".
    Q_PROPERTY(QVariantMap settingsValues READ settingsValues NOTIFY settingsChanged)
    Q_PROPERTY(QVariantMap shortcutValues READ shortcutValues NOTIFY settingsChanged)
    Q_PROPERTY(QString activeShortcutPreset READ activeShortcutPreset NOTIFY settingsChanged)
    // One entry per available language: "code" and "label" (a custom pack's with a star).
    Q_PROPERTY(QVariantList languageChoices READ languageChoices NOTIFY availableLanguagesChanged)
    Q_PROPERTY(QStringList exclusionChips READ exclusionChips CONSTANT)
    Q_PROPERTY(bool isShortcutRecordingActive READ isShortcutRecordingActive NOTIFY shortcutRecordingActiveChanged)
    [[nodiscard]] QVariantMap settingsValues() const;
    [[nodiscard]] QVariantMap shortcutValues() const;
    [[nodiscard]] QString activeShortcutPreset() const;
    [[nodiscard]] QVariantList languageChoices() const;
    [[nodiscard]] static QStringList exclusionChips();
    [[nodiscard]] bool isShortcutRecordingActive() const { return isShortcutRecordingActive_; }
    // One field of settingsValues set as a toggle or picker sets it; the verified speed profile
    // also turns checksum verification on, in the same save. An unknown field or a value of
    // another kind changes nothing and is logged.
    Q_INVOKABLE void updateSettingsValue(const QString& field, const QVariant& value);
    // One shortcut of the preferences ("cut", "copy", "paste", "undo", "cancelCut",
    // "toggleDropShelf") replaced as a whole.
    Q_INVOKABLE void updateShortcut(const QString& field, int keyCode, int modifiers, const QString& keyCharacter,
                                    bool isEnabled);
    // The same shortcut kept, switched off.
    Q_INVOKABLE void clearShortcut(const QString& field);
    Q_INVOKABLE void setFinderShortcutsEnabled(bool enabled);
    // By raw value; "custom" and unknown names change nothing.
    Q_INVOKABLE void applyShortcutPresetNamed(const QString& preset);
    // Global hot keys let go while a recorder records, held again after.
    Q_INVOKABLE void setShortcutRecordingActive(bool active);
    Q_SIGNAL void shortcutRecordingActiveChanged();

    // Main window and menu-bar popover.
    Q_PROPERTY(QVariantList dashboardTabRows READ dashboardTabRows CONSTANT)
    Q_PROPERTY(QString displayName READ displayNameText CONSTANT)
    Q_PROPERTY(bool isFocusedEdition READ isFocusedEdition CONSTANT)
    Q_PROPERTY(QString feedbackLinkLabel READ feedbackLinkLabel NOTIFY textsChanged)
    Q_PROPERTY(QString feedbackLinkTooltip READ feedbackLinkTooltip NOTIFY textsChanged)
    Q_PROPERTY(bool hasUndoableRecord READ hasUndoableRecord NOTIFY historyChanged)
    Q_PROPERTY(bool finderShortcutsEnabled READ finderShortcutsEnabled NOTIFY settingsChanged)
    Q_PROPERTY(QString dropShelfShortcutText READ dropShelfShortcutText NOTIFY settingsChanged)
    // The sidebar's symbol and the title text key of each tab.
    [[nodiscard]] static std::string_view symbolName(DashboardTab tab);
    [[nodiscard]] static LocalizationKey titleKey(DashboardTab tab);
    // One row per tab in order: "id" (the raw value), "symbolName", "titleKey" (the raw key).
    [[nodiscard]] static QVariantList dashboardTabRows();
    [[nodiscard]] static QString displayNameText();
    [[nodiscard]] static bool isFocusedEdition();
    // The active language's code, as the feedback link wants it.
    [[nodiscard]] std::string currentLanguageCode() const;
    [[nodiscard]] QString feedbackLinkLabel() const;
    [[nodiscard]] QString feedbackLinkTooltip() const;
    [[nodiscard]] bool hasUndoableRecord() const { return latestUndoableRecord().has_value(); }
    [[nodiscard]] bool finderShortcutsEnabled() const { return settings_.shortcuts.enableFinderShortcuts; }
    [[nodiscard]] QString dropShelfShortcutText() const;
    // The maker's feedback page for the active language, in the browser.
    Q_INVOKABLE void openFeedbackLink();
    // The maker's home page, in the browser; nothing when its address is not a secure web address.
    Q_INVOKABLE void openMakerSite();
    Q_INVOKABLE void dismissFeedbackBanner() { setFeedbackBanner(std::nullopt); }

    // Drop shelf.

signals:
    void selectedTabChanged();
    void newTemplateNameChanged();
    void newTemplateExtensionChanged();
    void newTemplateContentChanged();
    void excludedPatternsTextChanged();
    void settingsChanged();
    void cutSessionChanged();
    void authorizedFoldersChanged();
    void historyChanged();
    void isExtensionEnabledChanged();
    void availableLanguagesChanged();
    void launchAtLoginChanged();
    void permissionFlagsChanged();
    void feedbackBannerChanged();

private:
    struct SharedState;
    // What the base needs built first: the language engine, on the settings read at start-up.
    struct Start;
    AppCoordinatorViewModel(Start start, QObject* parent);
    // The lists as read at start-up; with none (the folder was locked) they stay empty.
    void loadStartState(const std::optional<SharedState>& start);
    void publishOnMirror() const;
    void wireCallbacks();
    void startObservingIPC();
    void reconcileOrphanedDimmedIcons();
    void applyGlobalShortcuts();
    void republishPermissionFlags();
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
    void stage(const StagingRun& run);
    void applyDimmedIconsAsyncIfEnabled(const std::vector<std::filesystem::path>& urls);

    [[nodiscard]] std::vector<std::string> systemPreferredLanguages() const;

    [[nodiscard]] std::filesystem::path realUserHomeURL() const;

    // Paste road, staging, undo and history: private parts.
    void wireTransferQueueCallbacks();
    void wireDropShelfCallbacks();
    // A paste or quick send as the extension asked for it; a source list whose every path was
    // refused is dropped rather than replaced by the staged session.
    void pasteFromCommand(const std::string& destinationPath,
                          const std::optional<std::vector<std::string>>& sourcePaths,
                          std::optional<TransferOperationMode> mode, bool isQuickSend);
    void reportTransferError(const std::exception& error, const TransferRequest& request);
    // The in-place undo's outcome, back on the main thread: an error text, or what came back.
    void finishUndoInPlace(const std::optional<std::string>& error, int restoredCount,
                           const std::vector<MoveItemFailure>& failures,
                           const std::set<std::string>& foldersToRefresh);

    // File, folder, checksum and tool commands: private parts.

    void makeFileCommands();
    void executeGroupIntoFolder(const std::vector<std::filesystem::path>& urls);
    void executeFlattenFolder(const std::filesystem::path& folder);
    // History from its file after a command changed it.
    void reloadHistoryAfterFileCommand();

    // Tool commands.
    void wireDropShelfToolCallbacks();
    // Banner and notification of the permission this user lacks on the first of the paths that
    // lacks one; nothing when none does.
    void reportDeniedAccess(const std::vector<std::filesystem::path>& paths) override;
    // What a tool window's completed run reports: banner, sound when it went well, notification.
    [[nodiscard]] ToolModels::Completion toolFeedback(bool reloadHistory);

    // Shortcuts, permissions and login item: private parts.
    void wireFinderShortcutCallbacks();
    void performGlobalShortcut(GlobalShortcutAction action);
    void setLaunchAtLoginFlags(bool enabled, bool requiresApproval);

    // Main window: overview, folders, history and templates tabs: private parts.
    void updateStagedItemRows();
    RowListModel stagedItems_;
    RowListModel firstStagedItems_;

    // Main window: settings tab and shortcut recorder: private parts.
    bool isShortcutRecordingActive_ = false;

    // Main window and menu-bar popover: private parts.

    // Drop shelf: private parts.
    // The shelf made by the tool models once the texts exist; without it the parts' shelf serves.
    void makeDropShelf();
    std::unique_ptr<DropShelfViewModel> ownDropShelf_;
    std::unique_ptr<FileCommands> fileCommands_;

    DashboardTab selectedTab_ = DashboardTab::overview;
    QString newTemplateName_;
    QString newTemplateExtension_;
    QString newTemplateContent_;
    QString excludedPatternsText_;
    AppSettings settings_;
    CutSession cutSession_;
    std::vector<AuthorizedFolder> authorizedFolders_;
    std::vector<FileOperationRecord> history_;
    bool isExtensionEnabled_ = false;
    std::vector<LanguageDescriptor> availableLanguages_;
    bool launchAtLoginEnabled_ = false;
    bool launchAtLoginRequiresApproval_ = false;
    bool isAccessibilityGranted_ = false;
    bool isFinderShortcutsActive_ = false;
    bool needsFinderAutomationPermission_ = false;
    std::optional<FeedbackBanner> feedbackBanner_;
    std::unique_ptr<LocalizationEngine> localization_;
    SharedContainerStore container_;
    std::unique_ptr<CoordinatorServices> services_;
    CoordinatorParts parts_;
    std::vector<std::unique_ptr<DarwinNotificationToken>> notificationTokens_;
    std::set<Uuid> processedCommandIDs_;
    bool isUndoInProgress_ = false;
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
