#pragma once

#include "app/main-window/MainWindowOperations.hpp"
#include "app/main-window/NewTemplateForm.hpp"
#include "app/main-window/SettingsShortcutsModel.hpp"
#include "app/main-window/StagedItemsModel.hpp"
#include "app/platform/LocalizedViewModel.hpp"
#include "core/base/JsonCoding.hpp"
#include "core/model/AppSettings.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

class AppCoordinatorViewModel;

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

// What the dashboard window shows of the coordinator: the selected tab, the tabs' rows, the
// settings as the settings tab edits them and the forms' texts. It reads the coordinator's
// published state, follows its signals and hands every change to the operations it was given;
// the view calls only this model. Main thread only.
class DashboardViewModel final : public quorvex::LocalizedViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the dashboard window")
    Q_PROPERTY(QString selectedTab READ selectedTabText WRITE setSelectedTabText NOTIFY selectedTabChanged)
    Q_PROPERTY(QVariantList dashboardTabRows READ dashboardTabRows CONSTANT)
    Q_PROPERTY(QString feedbackLinkLabel READ feedbackLinkLabel NOTIFY textsChanged)
    Q_PROPERTY(QString feedbackLinkTooltip READ feedbackLinkTooltip NOTIFY textsChanged)
    Q_PROPERTY(bool isFocusedEdition READ isFocusedEdition CONSTANT)
    Q_PROPERTY(QString emblemImageSource READ emblemImageSource CONSTANT)
    Q_PROPERTY(QString emblemFallbackSymbol READ emblemFallbackSymbol CONSTANT)

    // Overview, folders, history and templates tabs: rows rebuilt from the published state at
    // each change (lists of maps); the staged items, which may be thousands, as a model that
    // changes only the rows that differ.
    Q_PROPERTY(bool isCopySession READ isCopySession NOTIFY cutSessionChanged)
    Q_PROPERTY(quorvex::StagedItemsModel* stagedItems READ stagedItems CONSTANT)
    Q_PROPERTY(QVariantList authorizedFolderRows READ authorizedFolderRows NOTIFY authorizedFoldersChanged)
    Q_PROPERTY(QVariantList favoriteRows READ favoriteRows NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList quickTargetRows READ quickTargetRows NOTIFY authorizedFoldersChanged)
    Q_PROPERTY(QVariantList historyRows READ historyRows NOTIFY historyChanged)
    Q_PROPERTY(QVariantList templateRows READ templateRows NOTIFY settingsChanged)
    Q_PROPERTY(quorvex::NewTemplateForm* templateForm READ templateForm CONSTANT)

    // Settings tab; its shortcuts card has a model of its own.
    Q_PROPERTY(QVariantMap settingsValues READ settingsValues NOTIFY settingsChanged)
    Q_PROPERTY(quorvex::SettingsShortcutsModel* shortcutSettings READ shortcutSettings CONSTANT)
    Q_PROPERTY(QVariantList languageChoices READ languageChoices NOTIFY availableLanguagesChanged)
    Q_PROPERTY(QStringList exclusionChips READ exclusionChips CONSTANT)
    Q_PROPERTY(QString excludedPatternsText READ excludedPatternsText WRITE setExcludedPatternsText NOTIFY
                   excludedPatternsTextChanged)

    // The coordinator's banner (the view writes null when it is dismissed) and the flags of the
    // extension, the shortcuts, the permissions and the login item.
    Q_PROPERTY(QVariant feedbackBanner READ feedbackBanner WRITE setFeedbackBanner NOTIFY feedbackBannerChanged)
    Q_PROPERTY(bool isExtensionEnabled READ isExtensionEnabled NOTIFY isExtensionEnabledChanged)
    Q_PROPERTY(bool isFinderShortcutsActive READ isFinderShortcutsActive NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool isShortcutSessionSupported READ isShortcutSessionSupported CONSTANT)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool launchAtLoginRequiresApproval READ launchAtLoginRequiresApproval NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool canOpenLoginItemsSettings READ canOpenLoginItemsSettings CONSTANT)

public:
    DashboardViewModel(AppCoordinatorViewModel& coordinator, MainWindowOperations operations,
                       QObject* parent = nullptr);

    [[nodiscard]] AppCoordinatorViewModel& coordinator() { return coordinator_; }

    [[nodiscard]] DashboardTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(DashboardTab tab);
    [[nodiscard]] QString selectedTabText() const;
    // A text that names no tab is ignored.
    void setSelectedTabText(const QString& tab);
    // One row per tab in order: "id" (the raw value), "symbolName", "titleKey" (the raw key).
    [[nodiscard]] static QVariantList dashboardTabRows();
    [[nodiscard]] QString feedbackLinkLabel() const;
    [[nodiscard]] QString feedbackLinkTooltip() const;
    [[nodiscard]] static bool isFocusedEdition();
    [[nodiscard]] static QString emblemImageSource();
    [[nodiscard]] static QString emblemFallbackSymbol();

    [[nodiscard]] bool isCopySession() const;
    // Every staged item: id, path, fileName, isDirectory.
    [[nodiscard]] StagedItemsModel* stagedItems() { return &stagedItems_; }
    [[nodiscard]] QVariantList authorizedFolderRows() const;
    [[nodiscard]] QVariantList favoriteRows() const;
    [[nodiscard]] QVariantList quickTargetRows() const;
    [[nodiscard]] QVariantList historyRows() const;
    [[nodiscard]] QVariantList templateRows() const;
    // The texts typed into the form for a new template.
    [[nodiscard]] NewTemplateForm* templateForm() { return &templateForm_; }

    [[nodiscard]] QVariantMap settingsValues() const;
    [[nodiscard]] SettingsShortcutsModel* shortcutSettings() { return &shortcutSettings_; }
    [[nodiscard]] QVariantList languageChoices() const;
    [[nodiscard]] static QStringList exclusionChips();
    [[nodiscard]] QString excludedPatternsText() const { return excludedPatternsText_; }
    // Only the text; the coordinator's updateExcludedPatternsText also stores the patterns.
    void setExcludedPatternsText(const QString& text);

    [[nodiscard]] QVariant feedbackBanner() const;
    void setFeedbackBanner(const QVariant& banner);
    [[nodiscard]] bool isExtensionEnabled() const;
    [[nodiscard]] bool isFinderShortcutsActive() const;
    [[nodiscard]] bool isShortcutSessionSupported() const;
    [[nodiscard]] bool launchAtLoginEnabled() const;
    [[nodiscard]] bool launchAtLoginRequiresApproval() const;
    [[nodiscard]] bool canOpenLoginItemsSettings() const;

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

    // One field of settingsValues set as a toggle or picker sets it; the verified speed profile
    // also turns checksum verification on, in the same save. An unknown field or a value of
    // another kind changes nothing and is logged.
    Q_INVOKABLE void updateSettingsValue(const QString& field, const QVariant& value);

    // The coordinator's and its operation classes', as the tabs call them.
    Q_INVOKABLE void refreshAll();
    Q_INVOKABLE void openExtensionSettings();
    Q_INVOKABLE void clearCutQueue();
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void promptAddFavoriteDestination();
    Q_INVOKABLE void updateExcludedPatternsText(const QString& text);
    Q_INVOKABLE void toggleExclusionPreset(const QString& pattern);
    Q_INVOKABLE void promptImportCustomLanguagePack();
    Q_INVOKABLE void promptExportLanguageTemplate();
    Q_INVOKABLE void addCustomTemplate(const QString& displayName, const QString& fileExtension,
                                       const QString& initialContent);
    Q_INVOKABLE void toggleTemplate(const QString& id, bool enabled);
    Q_INVOKABLE void deleteCustomTemplate(const QString& id);
    Q_INVOKABLE void requestAccessibilityPermission();
    Q_INVOKABLE void resetStaleAccessibilityPermission();
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    Q_INVOKABLE void openLoginItemsSettings();

    // The maker's feedback page for the active language, in the browser.
    Q_INVOKABLE void openFeedbackLink();
    // The maker's home page, in the browser; nothing when its address is not a secure web address.
    Q_INVOKABLE void openMakerSite();

signals:
    void selectedTabChanged();
    void excludedPatternsTextChanged();
    // The coordinator's, passed on.
    void settingsChanged();
    void cutSessionChanged();
    void authorizedFoldersChanged();
    void historyChanged();
    void availableLanguagesChanged();
    void feedbackBannerChanged();
    void isExtensionEnabledChanged();
    void permissionFlagsChanged();
    void launchAtLoginChanged();

private:
    void updateStagedItemRows();

    AppCoordinatorViewModel& coordinator_;
    MainWindowOperations operations_;
    StagedItemsModel stagedItems_;
    DashboardTab selectedTab_ = DashboardTab::overview;
    NewTemplateForm templateForm_;
    SettingsShortcutsModel shortcutSettings_;
    QString excludedPatternsText_;
};

}  // namespace quorvex
