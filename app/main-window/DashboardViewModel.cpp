/*
 * Offers the main window's state as properties and passes its clicks on to the coordinator and the
 * command objects. The constructor ties change signals of the coordinator, its stores and the
 * shortcut commands to this object's own signals, and a view then reads the property again. Row
 * lists are built from current data at each read, except the staged items, which are pushed into a
 * list object whenever the session changes. Actions on a folder, favorite, history or staged row
 * carry an id that is looked up at the click, and nothing happens if the record has gone in the
 * meantime. Little is held here: the selected tab, the shown exclusion text and the staged rows.
 */
#include "app/main-window/DashboardViewModel.hpp"

#include "app/main-window/DashboardTabRows.hpp"
#include "app/main-window/SettingsTabValues.hpp"
#include "app/platform/ViewTexts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/ports/GlobalShortcutManager.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/shell/SettingsCommands.hpp"
#include "app/shell/ShortcutCommands.hpp"
#include "app/shell/TovranFeedbackLink.hpp"
#include "app/shell/TransferCommands.hpp"
#include "app/shell/UndoCommands.hpp"
#include "core/base/URLComponents.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/UserDirectories.hpp"

#include <QVariantMap>

#ifndef QUORVEX_FEEDBACK_SITE
#error "QUORVEX_FEEDBACK_SITE names the maker's web site (a CMake setting)"
#endif

namespace quorvex {

namespace {

// The result owns its characters, so it may outlive the view it was made from.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The sidebar's symbol of each tab.
std::string_view symbolName(DashboardTab tab)
{
    // Without a default case a compiler can warn when a new tab has no symbol; the return after
    // the switch serves values outside the enumerators.
    switch (tab) {
    case DashboardTab::overview: return "sparkles.rectangle.stack";
    case DashboardTab::folders: return "folder.badge.checkmark";
    case DashboardTab::history: return "clock.arrow.circlepath";
    case DashboardTab::templates: return "doc.badge.plus";
    case DashboardTab::settings: return "gearshape";
    }
    return "gearshape";
}

// Adds the tab's numeric value to the position of navOverview, so a tab with value 2 gets the key
// two places after it. Inserting or moving a navigation key or a tab shifts the titles without any
// compile error.
LocalizationKey titleKey(DashboardTab tab)
{
    // The five navigation keys stand next to each other, in the tabs' order.
    return allCases<LocalizationKey>()[LocalizationKeys::position(LocalizationKey::navOverview) +
                                       static_cast<std::size_t>(tab)];
}

}  // namespace

// The exclusion text starts from the stored settings before anything is connected, so its first
// value comes without a change signal. Later texts arrive through setExcludedPatternsText.
DashboardViewModel::DashboardViewModel(AppCoordinatorViewModel& coordinator, MainWindowOperations operations,
                                       QObject* parent)
    : LocalizedViewModel(coordinator.localization(), parent), coordinator_(coordinator), operations_(operations),
      shortcutSettings_(coordinator, operations),
      excludedPatternsText_(SettingsCommands::patternsText(coordinator.settings().excludedPatterns))
{
    using Coordinator = AppCoordinatorViewModel;
    // Signal tied to signal: nothing is computed here, and listeners fetch the new value through
    // the getters. With this object as receiver, Qt drops the connections when it is destroyed.
    connect(&coordinator_, &Coordinator::textsChanged, this, &DashboardViewModel::textsChanged);
    connect(&coordinator_.settingsStore(), &SettingsStore::changed, this, &DashboardViewModel::settingsChanged);
    // Goes through the setter, not straight to a signal, because this text is kept here and equal
    // text must not be announced again.
    connect(&coordinator_, &Coordinator::excludedPatternsTextShown, this, &DashboardViewModel::setExcludedPatternsText);
    // The rows are renewed before the signal goes out, so whoever reacts to cutSessionChanged
    // already finds the rows of the new session.
    connect(&coordinator_.cutSessionStore(), &CutSessionStore::changed, this, [this] {
        updateStagedItemRows();
        emit cutSessionChanged();
    });
    // This store signal refreshes the rows alone; cutSessionChanged is not emitted for it.
    connect(&coordinator_.cutSessionStore(), &CutSessionStore::replaced, this,
            &DashboardViewModel::updateStagedItemRows);
    connect(&coordinator_, &Coordinator::authorizedFoldersChanged, this, &DashboardViewModel::authorizedFoldersChanged);
    connect(&coordinator_.historyStore(), &HistoryStore::changed, this, &DashboardViewModel::historyChanged);
    connect(&coordinator_, &Coordinator::availableLanguagesChanged, this,
            &DashboardViewModel::availableLanguagesChanged);
    connect(&coordinator_, &Coordinator::feedbackBannerChanged, this, &DashboardViewModel::feedbackBannerChanged);
    connect(&coordinator_, &Coordinator::isExtensionEnabledChanged, this,
            &DashboardViewModel::isExtensionEnabledChanged);
    connect(&operations_.shortcuts, &ShortcutCommands::permissionFlagsChanged, this,
            &DashboardViewModel::permissionFlagsChanged);
    connect(&operations_.shortcuts, &ShortcutCommands::launchAtLoginChanged, this,
            &DashboardViewModel::launchAtLoginChanged);
    // The store's signals tell only of later changes, so the session that is already there has to
    // be loaded once by hand.
    updateStagedItemRows();
}

void DashboardViewModel::setSelectedTab(DashboardTab tab)
{
    // Selecting the current tab again emits nothing, which keeps a two-way binding from going
    // round in circles.
    if (tab == selectedTab_) return;
    selectedTab_ = tab;
    emit selectedTabChanged();
}

QString DashboardViewModel::selectedTabText() const { return text(rawValue(selectedTab_)); }

void DashboardViewModel::setSelectedTabText(const QString& tab)
{
    // Text that is no tab's raw value is ignored and the selection stays as it was.
    if (const auto found = fromRawValue<DashboardTab>(tab.toStdString())) setSelectedTab(*found);
}

// Each row's id is the tab's raw value, the same text that selectedTabText returns and
// setSelectedTabText accepts, so a view can compare and assign it directly.
QVariantList DashboardViewModel::dashboardTabRows()
{
    QVariantList rows;
    for (const auto tab : allCases<DashboardTab>()) {
        rows.append(QVariantMap{
            {QStringLiteral("id"), text(rawValue(tab))},
            {QStringLiteral("symbolName"), text(symbolName(tab))},
            {QStringLiteral("titleKey"), text(rawValue(titleKey(tab)))},
        });
    }
    return rows;
}

// Both are shown as they are: their katakana words are kept whole.
QString DashboardViewModel::feedbackLinkLabel() const
{
    return ViewTexts::katakanaJoined(QString::fromStdString(t(LocalizationKey::navFeedbackLink)));
}

// The tooltip is put together from the current language code and the translated link label, so it
// has to be read again after a language change.
QString DashboardViewModel::feedbackLinkTooltip() const
{
    return ViewTexts::katakanaJoined(QString::fromStdString(
        TovranFeedbackLink::tooltip(localization().currentLanguageCode(), t(LocalizationKey::navFeedbackLink))));
}

bool DashboardViewModel::isFocusedEdition() { return QuorvexIdentifiers::isFocusedZelbrin(); }

QString DashboardViewModel::emblemImageSource() { return DashboardTabRows::emblemImageSource(); }

QString DashboardViewModel::emblemFallbackSymbol() { return text(DashboardTabRows::emblemFallbackSymbol()); }

// Any mode other than copy counts as not copying, a mode added later included.
bool DashboardViewModel::isCopySession() const { return coordinator_.cutSession().mode == TransferOperationMode::copy; }

// Must run after each change of the session, since the staged rows are stored and not rebuilt at a
// read like the other lists.
void DashboardViewModel::updateStagedItemRows() { stagedItems_.setSession(coordinator_.cutSessionStore().shared()); }

// Each read builds the whole list and repeats the cloud check for every folder, so code that needs
// several rows should read it once.
QVariantList DashboardViewModel::authorizedFolderRows() const
{
    return DashboardTabRows::authorizedFolders(coordinator_.authorizedFolders());
}

QVariantList DashboardViewModel::favoriteRows() const
{
    return DashboardTabRows::favorites(coordinator_.settings().favoriteDestinations);
}

// Uses the same home folder and the same order as promptAndAuthorizeQuickTarget, which takes a
// row's index from this list.
QVariantList DashboardViewModel::quickTargetRows() const
{
    return DashboardTabRows::quickTargetRows(UserDirectories::home());
}

QVariantList DashboardViewModel::historyRows() const { return DashboardTabRows::history(coordinator_.history()); }

QVariantList DashboardViewModel::templateRows() const
{
    return DashboardTabRows::templates(coordinator_.settings().templates, localization());
}

// All values go out as one map; single changes come back through updateSettingsValue.
QVariantMap DashboardViewModel::settingsValues() const
{
    return SettingsTabValues::settingsValues(coordinator_.settings());
}

QVariantList DashboardViewModel::languageChoices() const
{
    return SettingsTabValues::languageChoices(coordinator_.availableLanguages());
}

QStringList DashboardViewModel::exclusionChips()
{
    return SettingsTabValues::textList(SettingsCommands::exclusionPresets());
}

// Changes only the text held for display and stores no setting; updateExcludedPatternsText is the
// call that passes an edit on to the settings commands.
void DashboardViewModel::setExcludedPatternsText(const QString& text)
{
    if (text == excludedPatternsText_) return;
    excludedPatternsText_ = text;
    emit excludedPatternsTextChanged();
}

void DashboardViewModel::promptAndAuthorizeFolderFromView() { (void)operations_.settings.promptAndAuthorizeFolder(); }

void DashboardViewModel::promptAndAuthorizeQuickTarget(int index)
{
    // The targets are worked out anew at the click, so the index refers to the folders as they are
    // now. With four targets, 0 to 3 are accepted, while -1 and 4 do nothing.
    const auto targets = DashboardTabRows::quickTargets(UserDirectories::home());
    if (index < 0 || static_cast<std::size_t>(index) >= targets.size()) return;
    (void)operations_.settings.promptAndAuthorizeFolder(targets[static_cast<std::size_t>(index)].folder);
}

void DashboardViewModel::removeAuthorizedFolderRow(const QString& id)
{
    // A reference to the coordinator's live list, not a snapshot, so the iterator found in it is
    // good only until that list changes.
    const auto& folders = coordinator_.authorizedFolders();
    const auto found = DashboardTabRows::findById(folders, id);
    if (found == folders.end()) return;
    // A copy: the removal republishes the list the iterator points into.
    const AuthorizedFolder folder = *found;
    operations_.settings.removeAuthorizedFolder(folder);
}

void DashboardViewModel::revealFavoriteDestination(const QString& id)
{
    const auto& favorites = coordinator_.settings().favoriteDestinations;
    const auto found = DashboardTabRows::findById(favorites, id);
    if (found == favorites.end()) return;
    // Whether the folder still exists is the file manager's to show.
    operations_.workspace.activateFileViewerSelecting({found->url()});
}

void DashboardViewModel::removeFavoriteDestinationRow(const QString& id)
{
    const auto& favorites = coordinator_.settings().favoriteDestinations;
    const auto found = DashboardTabRows::findById(favorites, id);
    if (found == favorites.end()) return;
    // The id is copied out first, so the call does not hold a reference into the very list it is
    // about to shorten.
    const Uuid favoriteId = found->id;
    operations_.settings.removeFavoriteDestination(favoriteId);
}

void DashboardViewModel::undoHistoryRow(const QString& id)
{
    const auto& history = coordinator_.history();
    const auto found = DashboardTabRows::findById(history, id);
    if (found == history.end()) return;
    // Copied whole for the same reason: undoing can change the history, and a reference into it
    // could then dangle while the undo still reads the record.
    const FileOperationRecord record = *found;
    operations_.undo.undoRecord(record);
}

void DashboardViewModel::removeStagedItem(const QString& id)
{
    // Views know a staged item by its id, but the shelf removes by path, so the id is translated
    // here. The path is a copy and outlasts the item's removal.
    if (const auto path = DashboardTabRows::stagedItemPath(coordinator_.cutSession(), id))
        operations_.transfers.removeShelfItem(*path);
}

void DashboardViewModel::updateSettingsValue(const QString& field, const QVariant& value)
{
    // The field and value are first turned into an update; when none results, the settings stay
    // untouched and the coordinator is not called.
    if (const auto update = SettingsTabValues::settingsValueUpdate(field, value)) coordinator_.updateSettings(*update);
}

QVariant DashboardViewModel::feedbackBanner() const { return coordinator_.feedbackBannerValue(); }

void DashboardViewModel::setFeedbackBanner(const QVariant& banner) { coordinator_.setFeedbackBannerValue(banner); }

bool DashboardViewModel::isExtensionEnabled() const { return coordinator_.isExtensionEnabled(); }

// This and the other shortcut and login getters ask the commands at every read; no copy is kept
// here that could go stale.
bool DashboardViewModel::isFinderShortcutsActive() const { return operations_.shortcuts.isFinderShortcutsActive(); }

bool DashboardViewModel::isShortcutSessionSupported() const
{
    return operations_.shortcuts.isShortcutSessionSupported();
}

bool DashboardViewModel::launchAtLoginEnabled() const { return operations_.shortcuts.launchAtLoginEnabled(); }

bool DashboardViewModel::launchAtLoginRequiresApproval() const
{
    return operations_.shortcuts.launchAtLoginRequiresApproval();
}

bool DashboardViewModel::canOpenLoginItemsSettings() const { return operations_.shortcuts.canOpenLoginItemsSettings(); }

void DashboardViewModel::refreshAll() { coordinator_.refreshAll(); }

void DashboardViewModel::openExtensionSettings() { coordinator_.openExtensionSettings(); }

void DashboardViewModel::clearCutQueue() { coordinator_.clearCutQueue(); }

void DashboardViewModel::clearHistory() { coordinator_.clearHistory(); }

void DashboardViewModel::promptAddFavoriteDestination() { operations_.settings.promptAddFavoriteDestination(); }

void DashboardViewModel::updateExcludedPatternsText(const QString& text)
{
    operations_.settings.updateExcludedPatternsText(text);
}

void DashboardViewModel::toggleExclusionPreset(const QString& pattern)
{
    operations_.settings.toggleExclusionPreset(pattern);
}

void DashboardViewModel::promptImportCustomLanguagePack() { operations_.settings.promptImportCustomLanguagePack(); }

void DashboardViewModel::promptExportLanguageTemplate() { operations_.settings.promptExportLanguageTemplate(); }

void DashboardViewModel::addCustomTemplate(const QString& displayName, const QString& fileExtension,
                                           const QString& initialContent)
{
    operations_.settings.addCustomTemplate(displayName, fileExtension, initialContent);
}

// Template ids are plain text and are passed on as they came, with no lookup here, unlike the ids
// of folders, favorites and history records.
void DashboardViewModel::toggleTemplate(const QString& id, bool enabled)
{
    operations_.settings.toggleTemplate(id, enabled);
}

void DashboardViewModel::deleteCustomTemplate(const QString& id) { operations_.settings.deleteCustomTemplate(id); }

void DashboardViewModel::requestAccessibilityPermission() { operations_.shortcuts.requestAccessibilityPermission(); }

void DashboardViewModel::resetStaleAccessibilityPermission()
{
    operations_.shortcuts.resetStaleAccessibilityPermission();
}

// The requested state is not remembered here. launchAtLoginEnabled asks the commands again, so a
// switch bound to it shows what they report, not what was clicked.
void DashboardViewModel::setLaunchAtLogin(bool enabled) { operations_.shortcuts.setLaunchAtLogin(enabled); }

void DashboardViewModel::openLoginItemsSettings() { operations_.shortcuts.openLoginItemsSettings(); }

void DashboardViewModel::openFeedbackLink()
{
    // The language as it is at the click, which may differ from the one the label was made in.
    TovranFeedbackLink::open(operations_.workspace, localization().currentLanguageCode());
}

void DashboardViewModel::openMakerSite()
{
    // The site is a build setting, joined to "/" at compile-time value and parsed at the click, so
    // the address opened has at least the root path.
    const auto site = URLComponents::parse(std::string(QUORVEX_FEEDBACK_SITE) + "/");
    // Opens nothing unless the setting parses, uses https and names a host. The order counts: the
    // parse result is tested before its parts are read, and the host's presence before its text.
    if (!site || site->scheme != "https" || !site->host || site->host->empty()) return;
    (void)operations_.workspace.openURL(site->absoluteString());
}

}  // namespace quorvex
