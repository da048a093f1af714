/*
 * Gives the dashboard its tab rows, a few display texts and two links to open. Each tab row is put
 * together from the tab's raw value, symbolName and titleKey, in the order allCases lists the
 * tabs. Texts are worked out again at each call, the feedback ones from the language localization_
 * reports at that moment, so localization_ must exist before they are asked for. Both links are
 * opened with the help of parts_.workspace.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/Workspace.hpp"
#include "app/shell/TovranFeedbackLink.hpp"
#include "core/base/URLComponents.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"

#include <QVariantMap>

#ifndef QUORVEX_FEEDBACK_SITE
#error "QUORVEX_FEEDBACK_SITE names the maker's web site (a CMake setting)"
#endif

namespace quorvex {

std::string_view AppCoordinatorViewModel::symbolName(DashboardTab tab)
{
    switch (tab) {
    case DashboardTab::overview: return "sparkles.rectangle.stack";
    case DashboardTab::folders: return "folder.badge.checkmark";
    case DashboardTab::history: return "clock.arrow.circlepath";
    case DashboardTab::templates: return "doc.badge.plus";
    case DashboardTab::settings: return "gearshape";
    }
    // Reached only by a value outside the listed tabs. The switch has no default, which lets a
    // compiler warn when a new tab is missing from it.
    return "gearshape";
}

// The key is found by position, not by name: a tab whose enum value is 2 gets the key two places
// after navOverview. Adding or moving a tab or a navigation key in just one of the enums gives
// wrong titles without any error.
LocalizationKey AppCoordinatorViewModel::titleKey(DashboardTab tab)
{
    // The five navigation keys stand next to each other, in the tabs' order.
    return allCases<LocalizationKey>()[LocalizationKeys::position(LocalizationKey::navOverview) +
                                       static_cast<std::size_t>(tab)];
}

QVariantList AppCoordinatorViewModel::dashboardTabRows()
{
    QVariantList rows;
    for (const auto tab : allCases<DashboardTab>()) {
        const auto symbol = symbolName(tab);
        // The raw values are passed without a length, so their text must end in a zero byte; the
        // symbol is passed with its size and does not depend on one.
        rows.append(QVariantMap{
            {QStringLiteral("id"), QString::fromUtf8(rawValue(tab).data())},
            {QStringLiteral("symbolName"), QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()))},
            {QStringLiteral("titleKey"), QString::fromUtf8(rawValue(titleKey(tab)).data())},
        });
    }
    return rows;
}

QString AppCoordinatorViewModel::displayNameText()
{
    return QString::fromStdString(QuorvexIdentifiers::displayName());
}

bool AppCoordinatorViewModel::isFocusedEdition()
{
    return QuorvexIdentifiers::isFocusedZelbrin();
}

std::string AppCoordinatorViewModel::currentLanguageCode() const
{
    return localization_->currentLanguageCode();
}

QString AppCoordinatorViewModel::feedbackLinkLabel() const
{
    return QString::fromStdString(TovranFeedbackLink::label(currentLanguageCode()));
}

QString AppCoordinatorViewModel::feedbackLinkTooltip() const
{
    return QString::fromStdString(TovranFeedbackLink::tooltip(currentLanguageCode()));
}

QString AppCoordinatorViewModel::dropShelfShortcutText() const
{
    return QString::fromStdString(settings_.shortcuts.toggleDropShelf.displayString());
}

void AppCoordinatorViewModel::openFeedbackLink()
{
    // The language as it is at the click, which may differ from the one the label was made in.
    TovranFeedbackLink::open(parts_.workspace, currentLanguageCode());
}

void AppCoordinatorViewModel::openMakerSite()
{
    // The setting is written without a closing slash, which is added here. A setting that does not
    // parse, has a scheme other than https or has no host opens nothing, and no message is shown.
    const auto site = URLComponents::parse(std::string(QUORVEX_FEEDBACK_SITE) + "/");
    if (!site || site->scheme != "https" || !site->host || site->host->empty()) return;
    (void)parts_.workspace.openURL(site->absoluteString());
}

}  // namespace quorvex
