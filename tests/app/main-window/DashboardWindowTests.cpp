// The main window: the dashboard view in its window, offscreen against the real coordinator on a
// temporary home, and the main window controller that shows it.

#include "app/controls/ColorPalette.hpp"
#include "app/main-window/DashboardWindow.hpp"
#include "app/main/AppDelegate.hpp"
#include "app/shell/TovranFeedbackLink.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QColor>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Shows the dashboard in an offscreen window, drives it with clicks, keys and coordinator changes,
// and compares the items found by name with the model's state. Most tests build the window through
// show(); the reopening test goes through MainWindowController instead, and both ways end in
// attach(). attach() waits for the window to be exposed and creates the controls that
// detailView(), highlightedRow() and useLanguage() read without a null check, so it must run
// before them. Changes are settled or waited for before positions and texts are read.
class DashboardWindowTests : public testing::CoordinatorFixture {
protected:
    const ColorPalette palette;

    // Left to themselves, the members would go in reverse order of declaration, the controls
    // first. Here the controller and then the window go while the controls, the deferred steps and
    // the harness, whose engine the panels are made with, still exist.
    ~DashboardWindowTests() override
    {
        controller.reset();
        window.reset();
    }

    // The window shown, its controls at hand.
    testing::ViewControls& show()
    {
        // The coordinator and the window are made once. A further call shows the same window and
        // attaches new controls to it.
        if (!coordinator) start();
        if (!window)
            window = std::make_unique<DashboardWindow>(*coordinator, MainWindowOperations::of(*coordinator),
                                                       PanelHost::factory(harness.engine()));
        window->show();
        return attach(host(*window));
    }
    testing::ViewControls& attach(PanelHost& panel)
    {
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(testing::processEventsUntil([&] { return panel.window()->isExposed(); }));
        // This replaces the earlier controls, so a reference returned by an earlier call is no
        // longer valid.
        controls = std::make_unique<testing::ViewControls>(*panel.window(), panel.rootItem());
        controls->settle();
        return *controls;
    }
    // The cast is to a reference, so a panel of another type throws std::bad_cast instead of
    // giving null.
    static PanelHost& host(DashboardWindow& shown) { return dynamic_cast<PanelHost&>(shown.panel()); }

    // The QML type of the view the detail column shows ("HistoryTabView").
    [[nodiscard]] std::string detailView() const
    {
        auto* shown = controls->property("tabContent", "item").value<QObject*>();
        if (shown == nullptr) return "<none>";
        // The engine adds a suffix to the class name of a QML type, so a name like
        // "HistoryTabView_QMLTYPE_7" is cut to "HistoryTabView". Without "_QML" in it, find gives
        // npos and the whole name stays.
        const std::string name = shown->metaObject()->className();
        return name.substr(0, name.find("_QML"));
    }
    [[nodiscard]] int highlightedRow() const { return controls->property("tabList", "currentIndex").toInt(); }
    void useLanguage(const std::string& code)
    {
        // Settled before returning, so that callers measure the new layout and read the new texts.
        coordinator->updateSettings([&](AppSettings& settings) { settings.preferredLanguageCode = code; });
        controls->settle();
    }

    testing::ViewHarness harness;
    std::unique_ptr<DashboardWindow> window;
    // Steps the controller asks to run later. They are kept here until the test runs them, which
    // lets it look at the state in between.
    std::vector<std::function<void()>> deferred;
    std::unique_ptr<MainWindowController> controller;
    std::unique_ptr<testing::ViewControls> controls;
};

TEST_F(DashboardWindowTests, TheSidebarAndTheCoordinatorsTabFollowEachOther)
{
    auto& view = show();
    EXPECT_EQ(window->model().selectedTab(), DashboardTab::overview);
    EXPECT_EQ(highlightedRow(), 0);
    EXPECT_EQ(detailView(), "OverviewTabView");

    // A click on a row sets the model's tab; the model's tab moves the highlight.
    struct Step {
        std::function<void()> act;
        DashboardTab tab;
        int row;
        const char* view;
    };
    // The steps run in order on one window, each from the tab the last one left. Rows count from
    // 0, from overview down to settings at 4.
    const std::vector<Step> steps{
        {[&] { view.click("tab_history"); }, DashboardTab::history, 2, "HistoryTabView"},
        {[&] { view.click("tab_settings"); }, DashboardTab::settings, 4, "SettingsTabView"},
        {[&] { window->model().setSelectedTab(DashboardTab::templates); }, DashboardTab::templates, 3,
         "TemplatesTabView"},
        {[&] { window->model().setSelectedTab(DashboardTab::folders); }, DashboardTab::folders, 1, "FoldersTabView"},
        {[&] { view.click("tab_overview"); }, DashboardTab::overview, 0, "OverviewTabView"},
    };
    for (const auto& step : steps) {
        step.act();
        view.settle();
        EXPECT_EQ(window->model().selectedTab(), step.tab) << step.view;
        EXPECT_EQ(highlightedRow(), step.row) << step.view;
        EXPECT_EQ(detailView(), step.view);
    }

    // Up and Down in the sidebar walk the tabs and stop at both ends.
    ASSERT_TRUE(view.item("tabList")->hasActiveFocus());
    // The walk starts on overview, the tab clicked last. Up at the top stays there, four Downs
    // reach settings, a fifth stays on it, and Up returns to templates.
    const std::vector<std::pair<Qt::Key, DashboardTab>> keys{
        {Qt::Key_Up, DashboardTab::overview},   {Qt::Key_Down, DashboardTab::folders},
        {Qt::Key_Down, DashboardTab::history},  {Qt::Key_Down, DashboardTab::templates},
        {Qt::Key_Down, DashboardTab::settings}, {Qt::Key_Down, DashboardTab::settings},
        {Qt::Key_Up, DashboardTab::templates},
    };
    for (const auto& [key, tab] : keys) {
        view.key(key);
        EXPECT_EQ(window->model().selectedTab(), tab) << rawValue(tab);
        // The cast holds because the tabs are declared in the order of their rows.
        EXPECT_EQ(highlightedRow(), static_cast<int>(tab));
    }

    // Tab goes from the list through the sidebar's links into the detail; Return presses a link.
    view.key(Qt::Key_Tab);
    EXPECT_TRUE(view.item("feedbackLink")->hasActiveFocus());
    view.key(Qt::Key_Return);
    // The fake workspace records the address that the link opens, so one press leaves one entry.
    EXPECT_EQ(fakes.workspace.openedURLs.size(), 1U);
    view.key(Qt::Key_Tab);
    EXPECT_TRUE(view.item("makerLink")->hasActiveFocus());
    view.key(Qt::Key_Tab);
    // Which control takes the focus depends on the tab, templates here, so the test asks only that
    // it lies inside the detail. The detail item itself would not count, as an item is not its own
    // ancestor.
    auto* focused = view.window().activeFocusItem();
    EXPECT_TRUE(focused != nullptr && view.item("tabContent")->isAncestorOf(focused))
        << (focused != nullptr ? focused->metaObject()->className() : "nothing");
}

TEST_F(DashboardWindowTests, EveryShowingRefreshesAndTheTabSurvivesReopening)
{
    start();
    // The first argument tells the controller how to put a step off; this one stores the step and
    // runs nothing.
    controller = std::make_unique<MainWindowController>(
        [this](std::function<void()> step) { deferred.push_back(std::move(step)); },
        PanelHost::factory(harness.engine()));
    // Each reload tells the views the texts anew.
    QSignalSpy reloads(coordinator.get(), &AppCoordinatorViewModel::textsChanged);

    // The spy was made after start(), so it counts only the reloads from here on.
    controller->showWindow(*coordinator);
    ASSERT_NE(controller->window(), nullptr);
    auto& panel = host(*controller->window());
    auto& view = attach(panel);
    int closes = 0;
    controller->onClosed = [&] { ++closes; };
    EXPECT_EQ(panel.window()->size(), QSize(820, 580));
    EXPECT_EQ(panel.window()->minimumSize(),
              QSize(MainWindowController::minimumWidth, MainWindowController::minimumHeight));
    EXPECT_EQ(panel.window()->minimumSize(), QSize(780, 520));
    EXPECT_EQ(panel.window()->title().toStdString(), QuorvexIdentifiers::displayName());
    // The reload may finish after showWindow() has returned, so events are processed until it is
    // reported.
    EXPECT_TRUE(testing::processEventsUntil([&] { return reloads.count() == 1; }));

    view.click("tab_history");
    // Closing queues one step, and onClosed is called when that step is run by hand below.
    panel.close();
    ASSERT_EQ(deferred.size(), 1U);
    // Only once the close has completed.
    EXPECT_EQ(closes, 0);
    deferred.front()();
    EXPECT_EQ(closes, 1);

    // Shown again: the same window on the same tab, reloaded once more.
    controller->showWindow(*coordinator);
    // Equal addresses show that the panel was kept and not built again, which is also why the
    // earlier controls still fit and no second attach() is needed.
    EXPECT_EQ(&host(*controller->window()), &panel);
    view.settle();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(testing::processEventsUntil([&] { return reloads.count() == 2; }));
    EXPECT_EQ(controller->window()->model().selectedTab(), DashboardTab::history);
    EXPECT_EQ(highlightedRow(), 2);
    EXPECT_EQ(detailView(), "HistoryTabView");
}

TEST_F(DashboardWindowTests, BannersShowByKindAndAreReplacedAndClosedInPlace)
{
    struct Case {
        bool isError;
        const char* symbol;
        QColor tint;
    };
    auto& view = show();
    // Measured anew at each call. With no banner the tab's content starts at the very top of the
    // window, at 0.
    const auto tabTop = [&] { return view.sceneRect("tabContent").y(); };
    EXPECT_FALSE(view.shown("feedbackBanner"));
    EXPECT_EQ(tabTop(), 0);

    // The second banner is posted while the first is still on show, so the change of symbol and
    // tint is checked in place.
    for (const auto& c : std::vector<Case>{{true, "exclamationmark.triangle.fill", palette.danger()},
                                           {false, "checkmark.circle.fill", palette.success()}}) {
        coordinator->setFeedbackBanner(FeedbackBanner("Three items staged", c.isError));
        // The banner pushes the tab down once the column is laid out again.
        EXPECT_TRUE(view.until([&] { return view.shown("feedbackBanner") && tabTop() > 0; })) << tabTop();
        EXPECT_EQ(view.text("feedbackBannerMessage"), "Three items staged");
        EXPECT_TRUE(view.property("feedbackBannerSymbol", "source").toUrl().toString().endsWith(c.symbol)) << c.symbol;
        // Packed values are compared because two QColor objects of the same colour differ if they
        // are kept in different colour models.
        EXPECT_EQ(view.property("feedbackBannerSymbol", "color").value<QColor>().rgba(), c.tint.rgba()) << c.symbol;
        const auto background = view.property("feedbackBanner", "color").value<QColor>();
        // The background is the tint made translucent. rgb() leaves the alpha out, so that is
        // compared on the next line, with room for rounding.
        EXPECT_EQ(background.rgb(), c.tint.rgb()) << c.symbol;
        EXPECT_NEAR(background.alphaF(), ColorPalette::pillOpacity, 0.01);
    }

    // A new banner takes the place of the shown one.
    coordinator->setFeedbackBanner(FeedbackBanner("Moved 4 items", false));
    view.settle();
    EXPECT_EQ(view.text("feedbackBannerMessage"), "Moved 4 items");
    // The count shows that the message was replaced and no second banner stacked.
    EXPECT_EQ(testing::itemsNamed(view.root(), "feedbackBanner").size(), 1U);

    // The click empties the coordinator's banner, and the tab moves back up to 0 once the column
    // is laid out again.
    view.click("feedbackBannerClose");
    EXPECT_FALSE(coordinator->feedbackBanner().has_value());
    EXPECT_TRUE(view.until([&] { return !view.shown("feedbackBanner") && tabTop() == 0; })) << tabTop();
}

TEST_F(DashboardWindowTests, ArabicMirrorsTheWindowLiveAndTheLinksFollowTheLanguage)
{
    auto& view = show();
    // Only the order of the two columns is compared, not fixed positions, so other widths do not
    // disturb the test.
    const auto sidebarX = [&] { return view.sceneRect("sidebar").x(); };
    const auto detailX = [&] { return view.sceneRect("tabContent").x(); };
    const auto tabTitles = [&] { return view.shownTexts("tabTitle"); };
    EXPECT_LT(sidebarX(), detailX());
    EXPECT_EQ(tabTitles(), (std::vector<std::string>{"Overview", "Folders", "History", "Templates", "Settings"}));
    EXPECT_EQ(view.text("feedbackLink").toStdString(), TovranFeedbackLink::label("en"));
    EXPECT_EQ(window->model().feedbackLinkTooltip().toStdString(), TovranFeedbackLink::tooltip("en"));
    // The link's label is read whole, on a second line where it must.
    EXPECT_FALSE(view.property("feedbackLinkText", "truncated").toBool());

    // The window stays open through the switch, so the same items have to mirror and take their
    // new texts.
    useLanguage("ar");
    EXPECT_GT(sidebarX(), detailX());
    EXPECT_EQ(view.text("feedbackLink").toStdString(), TovranFeedbackLink::label("ar"));
    EXPECT_FALSE(view.property("feedbackLinkText", "truncated").toBool());
    EXPECT_EQ(window->model().feedbackLinkTooltip().toStdString(), TovranFeedbackLink::tooltip("ar"));
    // The maker's line in the language's words, the name kept as it is.
    EXPECT_EQ(view.text("makerLink"), coordinator->t(QStringLiteral("nav.maker_link")));
    EXPECT_TRUE(view.text("makerLink").contains(QStringLiteral("من Tovranix")));
    EXPECT_EQ(tabTitles().front(), coordinator->t(QStringLiteral("nav.overview")).toStdString());

    view.click("feedbackLink");
    view.click("makerLink");
    // Fatal, because the two entries are indexed next, in the order of the clicks. The feedback
    // address carries the language code in its path.
    ASSERT_EQ(fakes.workspace.openedURLs.size(), 2U);
    EXPECT_NE(fakes.workspace.openedURLs[0].find("/ar/feedback"), std::string::npos) << fakes.workspace.openedURLs[0];
    EXPECT_EQ(fakes.workspace.openedURLs[1], "https://tovranix.example/");

    // Back again, to show that nothing of the mirrored layout or the Arabic texts remains.
    useLanguage("en");
    EXPECT_LT(sidebarX(), detailX());
    EXPECT_EQ(view.text("makerLink"), "by Tovranix");
    EXPECT_EQ(tabTitles().front(), "Overview");
}

TEST_F(DashboardWindowTests, EveryTabInBothDirections)
{
    auto& view = show();
    // The language comes first in each round because the banner holds finished text: one posted
    // before the switch would stay in the former language.
    for (const char* language : {"en", "ar"}) {
        useLanguage(language);
        // A banner as the coordinator posts one, in the language it is shown in.
        coordinator->setFeedbackBanner(
            FeedbackBanner(coordinator->t(LocalizationKey::feedbackMovedSuccess, {4}), false));
        // Going through all cases of the enum brings a newly added tab into this check by itself.
        // The label names tab and language, as in "dashboard-history-ar".
        for (const auto tab : allCases<DashboardTab>()) {
            window->model().setSelectedTab(tab);
            view.settle();
            // At the size the window opens with: every control in it, every word whole, and the
            // tab's lists and menus open without a warning.
            testing::expectWholeWindow(*host(*window).window(),
                                       "dashboard-" + std::string(rawValue(tab)) + "-" + language);
            testing::openEveryPopup(*host(*window).window());
        }
    }
}

TEST_F(DashboardWindowTests, WithoutKeyAccessTheOverviewsTextsTakeTheRowTheHiddenButtonsLeave)
{
    // Set before show(), which starts the coordinator, so that it starts with shortcuts already
    // unsupported.
    fakes.shortcutMonitor.sessionSupported = false;
    auto& view = show();
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        EXPECT_FALSE(view.shown("shortcutsStepButton"));
        // The texts reach the card's far side, where the buttons would have been.
        const auto card = view.sceneRect("checklistCard");
        // With the buttons gone the text must take more than 70 percent of the card: in a card 500
        // wide, more than 350. A gap kept for hidden buttons would leave it narrower.
        const auto detail = view.sceneRect("shortcutsStepDetail");
        EXPECT_GT(detail.width(), card.width() * 0.7);
        testing::expectWholeWindow(*host(*window).window(), std::string("dashboard-overview-wayland-") + language);
    }
}

TEST_F(DashboardWindowTests, TheLanguageListShowsEveryNameInAFontOfItsScriptWithDividersOnlyWhereAsked)
{
    auto& view = show();
    // The language box is part of the settings tab, so that tab has to be on show before the box
    // is looked up.
    window->model().setSelectedTab(DashboardTab::settings);
    view.settle();
    auto* box = view.item("languagePickerBox");
    auto* popup = box->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    // Opening can take several rounds of events, and "opened" turns true when the popup is fully
    // open. The rows are read after that.
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(testing::processEventsUntil([&] { return popup->property("opened").toBool(); }));
    const auto entries = box->property("count").toInt();
    // System, a divider, then every language: Chinese and Japanese among them.
    ASSERT_GE(entries, 8);
    QStringList names;
    for (int index = 0; index < entries; ++index) {
        SCOPED_TRACE(index);
        // Searched from the popup's own content, since an open popup is not drawn beneath the box
        // it belongs to.
        auto* row = testing::itemBelow(popup->property("contentItem").value<QQuickItem*>(),
                                       QString("languagePickerEntry%1").arg(index));
        // The row at index 1 must show its divider and the others must hide theirs. That row is
        // then skipped, as it has no language name to check.
        const bool isDivider = index == 1;
        EXPECT_EQ(testing::itemBelow(row, QString("languagePickerDivider%1").arg(index))->isVisible(), isDivider);
        if (isDivider) continue;
        const auto name = row->property("text").toString();
        names.append(name);
        // The missing fonts are joined into one text, so a failure prints which they are and an
        // empty text means that none is missing.
        EXPECT_EQ(testing::fontsMissingGlyphs(name, row->property("font").value<QFont>()).join(", ").toStdString(), "")
            << name.toStdString();
    }
    // The joined text is searched too, so an entry that has the name as part of a longer one also
    // counts.
    EXPECT_TRUE(names.contains(QString::fromUtf8("简体中文")) || names.join(" ").contains(QString::fromUtf8("中文")))
        << names.join(", ").toStdString();
    EXPECT_TRUE(names.join(" ").contains(QString::fromUtf8("日本語"))) << names.join(", ").toStdString();
    view.screenshot("dashboard-settings-language-list-en");
    QMetaObject::invokeMethod(popup, "close");
}

}  // namespace
}  // namespace quorvex
