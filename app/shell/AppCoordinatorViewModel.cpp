#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/CoordinatorServices.hpp"
#include "app/shell/ViewTexts.hpp"
#include "app/shell/FeedbackNotifier.hpp"
#include "app/shell/TransferPowerAndVolumeService.hpp"
#include "core/sharedstate/DarwinNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/Log.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";

}  // namespace

AppCoordinatorViewModel::AppCoordinatorViewModel(SharedContainerStore container, CoordinatorParts parts,
                                                 QObject* parent)
    : QObject(parent), container_(std::move(container)), parts_(std::move(parts))
{
    // Repositories and services on the container, in field order; the desktop objects came
    // with the parts.
    services_ = std::make_unique<CoordinatorServices>(container_);

    // The file, never the mirrored copy: only this program writes the settings.
    settings_ = services_->settingsRepository.load(false);
    excludedPatternsText_ = patternsText(settings_.excludedPatterns);
    localization_ =
        std::make_unique<LocalizationEngine>(container_, settings_.preferredLanguageCode, systemPreferredLanguages());
    makeDropShelf();

    loadStartState();
    parts_.loginItemService.ensureRegisteredIfPreferred(settings_.launchAtLogin);
    launchAtLoginEnabled_ = parts_.loginItemService.isEnabled();
    launchAtLoginRequiresApproval_ = parts_.loginItemService.requiresApproval();
    publishOnMirror();
    wireCallbacks();
    reconcileOrphanedDimmedIcons();
    parts_.finderShortcutMonitor.updateStagedSession(cutSession_, true);
    applyGlobalShortcuts();
    startObservingIPC();
    // The delegate sets onRequestOpenMainWindow only after this, so a drained request for the
    // main window opens nothing.
    processPendingCommands();
    refreshExtensionStatusAsync();
}

AppCoordinatorViewModel::~AppCoordinatorViewModel()
{
    for (auto& token : notificationTokens_) token->cancel();
    // Before the texts it reads, and with it the panel that shows it.
    ownDropShelf_.reset();
}

void AppCoordinatorViewModel::loadStartState()
{
    availableLanguages_ = localization_->availableLanguages();
    // No change observer at start: the monitor is told below, once everything is wired.
    cutSession_ = services_->clipboardService.currentSession();
    updateStagedItemRows();
    authorizedFolders_ = services_->bookmarkManager.loadFolders();
    history_ = services_->historyRepository.loadAll();
    isExtensionEnabled_ = parts_.extensionStatusService.isExtensionEnabled();
}

void AppCoordinatorViewModel::publishOnMirror() const
{
    if (!container_.usesCrossProcessPasteboardMirror) return;
    SharedStateBridge::publishSession(cutSession_);
    SharedStateBridge::publishSettings(settings_, Dates::now());
    SharedStateBridge::publishHasUndoableMove(
        std::any_of(history_.begin(), history_.end(), [](const auto& record) { return record.canUndo(); }));
}

void AppCoordinatorViewModel::wireCallbacks()
{
    wireTransferQueueCallbacks();
    wireDropShelfCallbacks();
    wireDropShelfToolCallbacks();
    wireFinderShortcutCallbacks();
}

void AppCoordinatorViewModel::republishPermissionFlags()
{
    const bool granted = parts_.finderShortcutMonitor.isAccessibilityGranted();
    const bool active = parts_.finderShortcutMonitor.isTapActive();
    if (granted == isAccessibilityGranted_ && active == isFinderShortcutsActive_) return;
    isAccessibilityGranted_ = granted;
    isFinderShortcutsActive_ = active;
    emit permissionFlagsChanged();
}

void AppCoordinatorViewModel::startObservingIPC()
{
    const QPointer<AppCoordinatorViewModel> self(this);
    notificationTokens_.push_back(DarwinNotifier::observe(
        QuorvexIdentifiers::DarwinNotification::commandQueued(),
        [self] {
            if (self) self->processPendingCommands();
        },
        mainThread()));
    notificationTokens_.push_back(DarwinNotifier::observe(
        QuorvexIdentifiers::DarwinNotification::stateChanged(),
        [self] {
            if (self) self->refreshAll();
        },
        mainThread()));
}

Executor AppCoordinatorViewModel::mainThread()
{
    return [self = QPointer<AppCoordinatorViewModel>(this)](std::function<void()> work) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, work = std::move(work)] {
                if (self) work();
            },
            Qt::QueuedConnection);
    };
}

void AppCoordinatorViewModel::refreshAll()
{
    settings_ = services_->settingsRepository.load(false);
    emit settingsChanged();
    dropShelfViewModel().setFavoriteDestinations(settings_.favoriteDestinations);
    setExcludedPatternsText(patternsText(settings_.excludedPatterns));
    localization_->reloadCatalogs();
    localization_->setPreferredLanguage(settings_.preferredLanguageCode, systemPreferredLanguages());
    setAvailableLanguages(localization_->availableLanguages());
    emit textsChanged();
    setCutSession(services_->clipboardService.currentSession());
    setAuthorizedFolders(services_->bookmarkManager.loadFolders());
    history_ = services_->historyRepository.loadAll();
    emit historyChanged();
    // A "no" from the quick check waits for the thorough one.
    if (parts_.extensionStatusService.isExtensionEnabled()) setExtensionEnabled(true);
    refreshExtensionStatusAsync();
    const bool enabled = parts_.loginItemService.isEnabled();
    const bool approval = parts_.loginItemService.requiresApproval();
    if (enabled != launchAtLoginEnabled_ || approval != launchAtLoginRequiresApproval_) {
        launchAtLoginEnabled_ = enabled;
        launchAtLoginRequiresApproval_ = approval;
        emit launchAtLoginChanged();
    }
    parts_.finderShortcutMonitor.updateShortcuts(settings_.shortcuts);
    republishPermissionFlags();
}

std::optional<FileOperationRecord> AppCoordinatorViewModel::latestUndoableRecord() const
{
    const auto found =
        std::find_if(history_.begin(), history_.end(), [](const auto& record) { return record.canUndo(); });
    if (found == history_.end()) return std::nullopt;
    return *found;
}

std::string AppCoordinatorViewModel::t(LocalizationKey key) const
{
    return localization_->string(key);
}

std::string AppCoordinatorViewModel::t(LocalizationKey key, const std::vector<FormatArgument>& arguments) const
{
    return localization_->string(key, arguments);
}

QString AppCoordinatorViewModel::t(const QString& key, const QVariantList& arguments) const
{
    return ViewTexts::text(*localization_, key, arguments);
}

bool AppCoordinatorViewModel::isRTL() const
{
    return localization_->isRTL();
}

void AppCoordinatorViewModel::refreshExtensionStatusAsync()
{
    auto backOnMain = mainThread();
    auto& service = parts_.extensionStatusService;
    const QPointer<AppCoordinatorViewModel> self(this);
    service.checkExtensionEnabledAsync([self, backOnMain](bool enabled) {
        backOnMain([self, enabled] {
            if (self) self->setExtensionEnabled(enabled);
        });
    });
}

void AppCoordinatorViewModel::openExtensionSettings()
{
    parts_.extensionStatusService.openExtensionManagementSettings();
}

void AppCoordinatorViewModel::restoreDimmedIconsOnQuit()
{
    parts_.finderShortcutMonitor.stopTap();
    services_->iconDimmingService.restoreAllDimmedIcons();
    parts_.transferQueueManager.releasePowerAssertionsOnQuit();
    parts_.powerAndVolumeService.forceEndAllSleepAssertions();
}

std::vector<std::string> AppCoordinatorViewModel::systemPreferredLanguages() const
{
    return parts_.systemPreferredLanguages ? parts_.systemPreferredLanguages() : SystemLanguages::preferredLanguages();
}

QString AppCoordinatorViewModel::patternsText(const std::vector<std::string>& patterns)
{
    std::string text;
    for (const auto& pattern : patterns) text += (text.empty() ? "" : ", ") + pattern;
    return QString::fromStdString(text);
}

void AppCoordinatorViewModel::notAvailableYet(std::string_view operation)
{
    Log::info(logCategory, std::string(operation) + " is not available yet; dropped");
}

// Published fields.

void AppCoordinatorViewModel::setSelectedTab(DashboardTab tab)
{
    selectedTab_ = tab;
    emit selectedTabChanged();
}

QString AppCoordinatorViewModel::selectedTabText() const
{
    return QString::fromUtf8(rawValue(selectedTab_).data());
}

void AppCoordinatorViewModel::setSelectedTabText(const QString& tab)
{
    if (const auto found = fromRawValue<DashboardTab>(tab.toStdString())) setSelectedTab(*found);
}

void AppCoordinatorViewModel::setNewTemplateName(const QString& text)
{
    newTemplateName_ = text;
    emit newTemplateNameChanged();
}

void AppCoordinatorViewModel::setNewTemplateExtension(const QString& text)
{
    newTemplateExtension_ = text;
    emit newTemplateExtensionChanged();
}

void AppCoordinatorViewModel::setNewTemplateContent(const QString& text)
{
    newTemplateContent_ = text;
    emit newTemplateContentChanged();
}

void AppCoordinatorViewModel::setExcludedPatternsText(const QString& text)
{
    excludedPatternsText_ = text;
    emit excludedPatternsTextChanged();
}

void AppCoordinatorViewModel::setCutSession(const CutSession& session)
{
    const bool changed = session != cutSession_;
    cutSession_ = session;
    updateStagedItemRows();
    emit cutSessionChanged();
    // The monitor notes the clipboard's change count only when the staging really changed.
    parts_.finderShortcutMonitor.updateStagedSession(cutSession_, changed);
}

void AppCoordinatorViewModel::setExtensionEnabled(bool enabled)
{
    if (enabled == isExtensionEnabled_) return;
    isExtensionEnabled_ = enabled;
    emit isExtensionEnabledChanged();
}

void AppCoordinatorViewModel::setAuthorizedFolders(std::vector<AuthorizedFolder> folders)
{
    authorizedFolders_ = std::move(folders);
    emit authorizedFoldersChanged();
}

void AppCoordinatorViewModel::setAvailableLanguages(std::vector<LanguageDescriptor> languages)
{
    availableLanguages_ = std::move(languages);
    emit availableLanguagesChanged();
}

void AppCoordinatorViewModel::setFeedbackBanner(std::optional<FeedbackBanner> banner)
{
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

void AppCoordinatorViewModel::showBanner(std::string message, bool isError)
{
    setFeedbackBanner(FeedbackBanner(std::move(message), isError));
}

void AppCoordinatorViewModel::postNotification(const std::string& body)
{
    parts_.feedbackNotifier.postSystemNotification(QuorvexIdentifiers::displayName(), body,
                                                   settings_.showNotifications);
}

}  // namespace quorvex
