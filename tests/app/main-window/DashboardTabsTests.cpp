// The dashboard's overview, folders, history and templates tabs, offscreen against the real
// coordinator on a temporary home, with real files and the fake folder chooser.

#include "app/controls/ColorPalette.hpp"
#include "app/controls/Contrast.hpp"
#include "app/main-window/DashboardTabRows.hpp"
#include "app/main-window/DashboardViewModel.hpp"
#include "app/platform/PanelHost.hpp"
#include "app/platform/ViewFiles.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/SymbolIcons.hpp"
#include "platform/UserDirectories.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ReadableWindows.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ViewHarness;

// Loads one dashboard tab at a time into an offscreen scene, drives it, and compares what the
// scene shows with the coordinator, the fakes and the files in the container. showTab starts the
// coordinator when a test has not done so, and binds the view to a model made from it on first
// use. Tests then press, click or read controls by object name through on(). State comes in
// through the coordinator, through the fakes, or through repositories on the same container; after
// a write behind the coordinator's back, refreshAllAndWait is what makes it read the change.
class DashboardTabsTest : public testing::CoordinatorFixture {
protected:
    // Runs before a test can call start(), so the coordinator comes up with this variable already
    // in place. QuickAddOffersTheUsualFoldersInOrder depends on the same location: it writes its
    // user-dirs.dirs into this .config folder.
    DashboardTabsTest()
    {
        // The desktop's folder names come from the temporary home only.
        home.environment().set("XDG_CONFIG_HOME", (home.home() / ".config").string());
    }

    // The dashboard's model of the running coordinator.
    DashboardViewModel& model()
    {
        // Made on first use, because the coordinator it is built from does not exist until start()
        // has run. Calling model() earlier would dereference an empty pointer. Later calls return
        // the same object, so a form or list changed through model() is the one the open panel
        // shows.
        if (!dashboard)
            dashboard = std::make_unique<DashboardViewModel>(*coordinator, MainWindowOperations::of(*coordinator));
        return *dashboard;
    }
    // A new coordinator, and with it a new model.
    void restart()
    {
        // The model goes before the coordinator it was built from, and model() makes the next one
        // when asked. A panel shown earlier was handed the old model, so it must be gone by now;
        // the loops that restart keep their panel inside the loop body for that reason.
        dashboard.reset();
        coordinator.reset();
        start();
    }

    // Follows the application's palette, as HistoryKindTintsComeFromThePaletteLightAndDark shows
    // by switching it. An expected colour is therefore right only for the theme in force when it
    // was read, so read it again after a switch.
    const ColorPalette palette;

    // The tab inside a stand-in for the dashboard's detail column, as large as the window's
    // default leaves it.
    std::unique_ptr<PanelHost> showTab(const char* view)
    {
        // A test whose files, fakes or settings must be in place first calls start() itself; the
        // rest leave it to this line. A second showTab in the same test finds the coordinator
        // running and keeps it together with its state.
        if (!coordinator) start();
        auto panel = harness.show(QUrl::fromLocalFile(QString::fromStdString(testing::sourceFolder() +
                                                                             "/tests/app/qml/DashboardTabHost.qml")),
                                  &model(), {.title = "Tab", .width = 605, .height = 560});
        // The host scene is loaded first and the view is then named to the Loader inside it. The
        // status check below makes a QML error in the view show up here, instead of as a row of
        // missing controls later. It is an EXPECT because an ASSERT cannot be used in a function
        // that returns a value.
        panel->rootItem()->setProperty("tabView", ViewFiles::url(view));
        auto* loader = on(*panel).item("tabLoader");
        EXPECT_TRUE(loader && loader->property("status").toInt() == 1 /* Loader.Ready */) << view;
        on(*panel).settle();
        return panel;
    }
    // The tab's controls; each step lets the scene run for 30 ms.
    static testing::ViewControls on(PanelHost& panel)
    {
        // Takes nothing but the panel and the step, so callers ask for it again wherever they need
        // it and keep no copy.
        return testing::ViewControls(panel, std::chrono::milliseconds(30));
    }
    QString symbol(PanelHost& panel, const QString& name) { return on(panel).property(name, "symbolName").toString(); }
    QColor color(PanelHost& panel, const QString& name) { return on(panel).property(name, "color").value<QColor>(); }
    void shot(PanelHost& panel, const std::string& name) { on(panel).screenshot(name); }
    void useLanguage(const std::string& code)
    {
        // Needs a running coordinator. A panel that is already open follows the change without
        // being shown again, but its layout moves with the new texts, so call settle() before
        // measuring positions.
        coordinator->updateSettings([&](AppSettings& settings) { settings.preferredLanguageCode = code; });
    }
    std::string english(LocalizationKey key, const std::vector<FormatArgument>& arguments = {})
    {
        // The text comes in whatever language the coordinator uses at the time of the call. It is
        // English only as long as the test has not called useLanguage with another code, so a test
        // that switches must fetch its English expectation beforehand.
        return coordinator->t(key, arguments);
    }
    QString en(LocalizationKey key, const std::vector<FormatArgument>& arguments = {})
    {
        return QString::fromStdString(english(key, arguments));
    }

    // Real files of the given names in a folder of their own.
    std::vector<fs::path> files(const std::string& folderName, int count)
    {
        // The paths come back in the order of their numbers, which tests use as the expected row
        // order: files("few", 3) gives "file 0.txt", "file 1.txt" and "file 2.txt". Each file
        // exists on disk with one character in it.
        const auto where = makeFolder(folderName);
        std::vector<fs::path> made;
        for (int index = 0; index < count; ++index) {
            made.push_back(where / ("file " + std::to_string(index) + ".txt"));
            testing::writeFile(made.back(), "x");
        }
        return made;
    }
    void writeHistory(const std::vector<FileOperationRecord>& newestLast)
    {
        // Writes through a repository of its own on the coordinator's container, so the
        // coordinator knows nothing of the records until the refresh below. Records are appended
        // in the order given and the history shows the newest first: the last one passed becomes
        // row 0. The coordinator must be running.
        OperationHistoryRepository repository(container);
        for (const auto& record : newestLast) repository.append(record, 100);
        testing::refreshAllAndWait(*coordinator);
    }
    // Brings a row of the staged list into sight, where the list makes it.
    static void scrollQueueTo(PanelHost& panel, int index)
    {
        // Needed before reading a row far down, since a row out of sight has no item to find. The
        // list is addressed by the name of its QML method, with 0 as the mode that puts the row at
        // the top. The rows are made while the scene runs, hence the settle at the end.
        auto* list = on(panel).item("queueRepeater");
        ASSERT_NE(list, nullptr);
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0));
        on(panel).settle();
    }
    // Scrolls the overview's page as far as it goes towards the control's top, as a user would to
    // reach the cards below the first screenful.
    static void scrollPageTo(PanelHost& panel, const QString& name)
    {
        // An ASSERT in here ends this helper alone and not the test that called it; the failure is
        // recorded and the test goes on with the page where it was.
        auto* scroller = on(panel).item("overviewScroll");
        auto* target = on(panel).item(name);
        ASSERT_TRUE(scroller && target);
        auto* flickable = scroller->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(flickable, nullptr);
        auto* content = flickable->property("contentItem").value<QQuickItem*>();
        // Measured against the scrolled content and not the window, so the result does not depend
        // on how far the page is scrolled already.
        const auto top = target->mapToItem(content, QPointF(0, 0)).y();
        // The largest scroll offset that still fills the view. With content 900 high in a view of
        // 560 it is 340: a control at 200 is scrolled to 200, one at 500 to 340. Content shorter
        // than the view gives a negative number, which the max below turns into 0.
        const auto bottom = flickable->property("contentHeight").toReal() - flickable->height();
        flickable->setProperty("contentY", std::max(0.0, std::min(top, bottom)));
        on(panel).settle();
    }
    static std::vector<MovedItemPair> pairs(int count)
    {
        // Names only, with no files behind them, so these records suit tests that look at rows and
        // not those that undo. pairs(2) gives /src/item0 to /dst/item0 and /src/item1 to
        // /dst/item1; pairs(0) is empty.
        std::vector<MovedItemPair> made;
        for (int index = 0; index < count; ++index)
            made.emplace_back("/src/item" + std::to_string(index), "/dst/item" + std::to_string(index));
        return made;
    }

    ViewHarness harness;
    // As a member of the derived class it is destroyed before the base class's coordinator, which
    // it was built from. Moving it into the base would make that depend on the order of the
    // members there.
    std::unique_ptr<DashboardViewModel> dashboard;
};

// ---- overview ----

TEST_F(DashboardTabsTest, ChecklistRowsFollowTheCoordinatorsState)
{
    // The folder exists before the coordinator starts, and the chooser's answer further down names
    // it.
    const auto folder = makeFolder("Work");
    start();
    auto panel = showTab("OverviewTabView.qml");
    const QString ready = en(LocalizationKey::setupStatusReady);
    const QString pending = en(LocalizationKey::setupStatusPending);

    struct Case {
        const char* name;
        bool folderAuthorized, extensionEnabled, shortcutsActive;
    };
    // Each case adds one thing to the one before, and the order matters: once the chooser has
    // authorized the folder, nothing in this test takes it away again, so a case without a folder
    // could not follow one with it.
    const Case cases[] = {
        {"nothing set up", false, false, false},
        {"a folder", true, false, false},
        {"folder and extension", true, true, false},
        {"everything", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case is the first with a folder, and it alone opens the chooser; the third
        // and fourth find the folder authorized and skip this. The answer is queued before the
        // press because the chooser takes it while the press is handled.
        if (c.folderAuthorized && coordinator->authorizedFolders().empty()) {
            fakes.prompts.openAnswers.push_back({folder});
            on(*panel).press("foldersStepButton");
        }
        fakes.extensionStatus.enabled = c.extensionEnabled;
        fakes.shortcutMonitor.tapActive = c.shortcutsActive;
        // Setting a field of a fake tells nobody. The refresh makes the coordinator ask the fakes
        // again, and settle then lets the rows take over the result.
        testing::refreshAllAndWait(*coordinator);
        on(*panel).settle();
        // What each row should say in this case. For "folder and extension" the first two rows are
        // ready in the success colour, and the shortcuts row is pending in the warning colour.
        const std::pair<const char*, bool> rows[] = {{"foldersStep", c.folderAuthorized},
                                                     {"extensionStep", c.extensionEnabled},
                                                     {"shortcutsStep", c.shortcutsActive}};
        for (const auto& [row, isReady] : rows) {
            SCOPED_TRACE(row);
            EXPECT_EQ(on(*panel).text(QString(row) + "StatusText"), isReady ? ready : pending);
            EXPECT_EQ(color(*panel, QString(row) + "Symbol").rgba(),
                      (isReady ? palette.success() : palette.warning()).rgba());
            // The folder and extension rows keep their button whatever the state: it still acts.
            if (std::string(row) != "shortcutsStep") {
                EXPECT_TRUE(on(*panel).shown(QString(row) + "Button"));
            }
        }
        // Granting key access and resetting a stale grant are offered only while the shortcuts do
        // not run: beside "Ready" they would do nothing.
        EXPECT_EQ(on(*panel).shown("shortcutsStepButton"), !c.shortcutsActive);
        EXPECT_EQ(on(*panel).shown("shortcutsStepSecondaryButton"), !c.shortcutsActive);
        if (std::string(c.name) == "nothing set up") shot(*panel, "tab-overview-pending-en");
    }
    // Three of the four cases have a folder, yet one panel was opened in all: the guard in the
    // loop kept the later cases from asking again.
    EXPECT_EQ(fakes.prompts.openPanels.size(), 1U);
    EXPECT_EQ(fakes.prompts.openPanels.front().initialDirectory, UserDirectories::home());
}

TEST_F(DashboardTabsTest, InASessionWithoutKeyAccessTheShortcutsStepOffersNothingToGrant)
{
    // Set before start(), so the coordinator is in a session without key access from its first
    // reading on, and the tab never has a supported state to show.
    fakes.shortcutMonitor.sessionSupported = false;
    start();
    auto panel = showTab("OverviewTabView.qml");
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        // The expected text is fetched after the switch, so it is in the language the tab now
        // uses. The comparison with the pending text below it makes sure the two states also read
        // differently in that language.
        EXPECT_EQ(on(*panel).text("shortcutsStepStatusText"), coordinator->t("setup.status.unavailable"));
        EXPECT_NE(on(*panel).text("shortcutsStepStatusText"), coordinator->t("setup.status.pending"));
        EXPECT_NE(color(*panel, "shortcutsStepSymbol").rgba(), palette.warning().rgba());
        EXPECT_FALSE(on(*panel).shown("shortcutsStepButton"));
        EXPECT_FALSE(on(*panel).shown("shortcutsStepSecondaryButton"));
        // The other rows keep their buttons.
        EXPECT_TRUE(on(*panel).shown("extensionStepButton"));
        EXPECT_EQ(on(*panel).text("shortcutsStepDetail"), coordinator->t("shortcut.session.unavailable_body"));
        shot(*panel, std::string("tab-overview-wayland-") + language);
    }
    // Looked up after both languages, over everything logged since the start: neither starting,
    // nor showing the tab, nor switching the language may have asked for access.
    EXPECT_TRUE(std::find(fakes.log.begin(), fakes.log.end(), "monitor.requestAccessibility") == fakes.log.end());
}

TEST_F(DashboardTabsTest, ChecklistButtonsCallTheirOperations)
{
    start();
    auto panel = showTab("OverviewTabView.qml");
    // Pairs each button with the entry that its fake writes to the log. A step that gets a new
    // operation needs its entry here.
    const struct {
        const char* button;
        const char* call;
    } cases[] = {{"extensionStepButton", "extension.openSettings"},
                 {"shortcutsStepButton", "monitor.requestAccessibility"},
                 {"shortcutsStepSecondaryButton", "monitor.resetStaleAccessibility"},
                 {"refreshButton", "monitor.updateShortcuts"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Starting the coordinator or the previous click may have logged the same call. Emptying
        // the log first means that a call found below came after this click.
        fakes.log.clear();
        on(*panel).click(c.button);
        // Refreshing reads the shared state on a worker and tells the monitor when it is back.
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return std::find(fakes.log.begin(), fakes.log.end(), c.call) != fakes.log.end(); },
            std::chrono::seconds(60)));
    }
    // The add-folder row opens the chooser with no folder and no message; a cancel changes nothing.
    on(*panel).click("foldersStepButton");
    // No answer was queued, which the fake chooser treats as a cancel. The count is asserted
    // because front() on an empty list would be undefined.
    ASSERT_EQ(fakes.prompts.openPanels.size(), 1U);
    EXPECT_TRUE(fakes.prompts.openPanels.front().message.empty());
    EXPECT_EQ(on(*panel).text("foldersStepStatusText"), en(LocalizationKey::setupStatusPending));
}

TEST_F(DashboardTabsTest, ChecklistRowsFitTheCardInEveryLanguage)
{
    start();
    auto panel = showTab("OverviewTabView.qml");
    // Nothing is set up in this test, so all three rows are pending and show all their parts, the
    // shortcuts button included. That is the fullest form of each row and the hardest to fit.
    for (const char* language : {"en", "ar", "fr", "de"}) {
        SCOPED_TRACE(language);
        const bool mirrored = language == std::string("ar");
        useLanguage(language);
        on(*panel).settle();
        // Measured again for each language: longer texts wrap and change the card's height, so a
        // rectangle kept from the previous language would be wrong.
        const auto card = on(*panel).sceneRect("checklistCard");
        for (const char* row : {"foldersStep", "extensionStep", "shortcutsStep"}) {
            SCOPED_TRACE(row);
            for (const auto* part : {"Button", "Status", "Detail", "Title"}) {
                const auto name = QString(row) + part;
                EXPECT_TRUE(on(*panel).shown(name)) << part;
                EXPECT_TRUE(card.contains(on(*panel).sceneRect(name))) << part;
            }
            // A title takes the row's whole width before it wraps: one that fits is on one line.
            auto* titleItem = on(*panel).item(QString(row) + "Title");
            // The line is the full width that the title and the pill share; the title item itself
            // may be narrower. Its implicit width is the width the text would have unwrapped, so
            // the comparison below tells whether one line is enough.
            const auto line = on(*panel).sceneRect(QString(row) + "TitleLine");
            const bool fitsTheRow = titleItem->implicitWidth() <= line.width();
            if (fitsTheRow) EXPECT_EQ(titleItem->property("lineCount").toInt(), 1);
            else EXPECT_NEAR(titleItem->width(), line.width(), 1);
            // The status pill follows its title on the title's trailing side, or goes under it
            // at the line's start when both don't fit one line.
            const auto title = on(*panel).sceneRect(QString(row) + "Title");
            const auto status = on(*panel).sceneRect(QString(row) + "Status");
            // Both fit when the title, a gap of 8 and the pill are no wider than the line. On a
            // line of 300 with a pill of 80, a title of 200 needs 288 and keeps the pill beside
            // it; a title of 230 needs 318 and sends it underneath. The half pixel absorbs
            // rounding in the layout.
            if (fitsTheRow && titleItem->implicitWidth() + 8 + status.width() <= line.width() + 0.5) {
                // In Arabic the pill stands to the left of the title, so the gap runs from the
                // pill's right edge to the title's left edge.
                const auto gap = mirrored ? title.left() - status.right() : status.left() - title.right();
                EXPECT_NEAR(gap, 8, 1);
                EXPECT_NEAR(status.top(), title.top(), 1);
            } else {
                EXPECT_GE(status.top(), title.bottom() - 0.5);
                // The start of the line is its right edge in Arabic and its left edge otherwise. A
                // pill that went under the title has to line up with it there, within a pixel.
                EXPECT_NEAR(mirrored ? line.right() - status.right() : status.left() - line.left(), 0, 1);
            }
        }
        shot(*panel, std::string("tab-overview-checklist-") + language);
    }
}

TEST_F(DashboardTabsTest, StagedQueueListsEveryItemInTheSessionsMode)
{
    // The files are real because the rows choose their symbol by what is on disk; the checks below
    // expect "doc.fill" for each of them.
    const auto many = files("many", 300);
    const auto few = files("few", 3);
    start();
    auto panel = showTab("OverviewTabView.qml");

    // A new, empty session is a cut: scissors, the empty text, no count and no clear button.
    EXPECT_TRUE(on(*panel).shown("queueEmpty"));
    EXPECT_FALSE(on(*panel).shown("queueCount"));
    EXPECT_FALSE(on(*panel).shown("clearQueueButton"));
    EXPECT_EQ(symbol(*panel, "queueSymbol"), "scissors");

    struct Case {
        const char* name;
        const std::vector<fs::path>* urls;
        TransferOperationMode mode;
        const char* header;
        LocalizationKey countKey;
        QColor tint;
    };
    // The second case stages over the session that the first one left. It therefore also checks
    // that a copy replaces the 300 cut items, with its own symbol, tint and count text, and does
    // not add to them.
    const Case cases[] = {
        {"300 cut", &many, TransferOperationMode::cut, "scissors", LocalizationKey::queueItemsReady, palette.warning()},
        {"3 copied", &few, TransferOperationMode::copy, "doc.on.doc", LocalizationKey::queueCopyItemsReady,
         palette.accentText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode == TransferOperationMode::cut) coordinator->transferCommands().stageCutFromService(*c.urls);
        else coordinator->transferCommands().stageCopyFromService(*c.urls, false);
        on(*panel).settle();
        const auto count = static_cast<int>(c.urls->size());
        EXPECT_EQ(symbol(*panel, "queueSymbol"), c.header);
        EXPECT_EQ(on(*panel).text("queueCount"), en(c.countKey, {std::int64_t(count)}));
        EXPECT_EQ(color(*panel, "queueCount").rgba(), c.tint.rgba());
        EXPECT_TRUE(on(*panel).shown("clearQueueButton"));
        EXPECT_FALSE(on(*panel).shown("queueEmpty"));
        // Every staged item has a row, in the session's order.
        EXPECT_EQ(on(*panel).item("queueRepeater")->property("count").toInt(), count);
        // The first, the middle and the last row stand for all of them: 0, 150 and 299 for the 300
        // items, and 0, 1 and 2 for the three. Each is scrolled to first, since the list makes
        // rows only where they are in sight.
        for (const int index : {0, count / 2, count - 1}) {
            scrollQueueTo(*panel, index);
            const auto& url = (*c.urls)[static_cast<std::size_t>(index)];
            EXPECT_EQ(on(*panel).text(QString("stagedItemName%1").arg(index)),
                      QString::fromStdString(url.filename().string()));
            EXPECT_EQ(on(*panel).text(QString("stagedItemPath%1").arg(index)), QString::fromStdString(url.string()));
            EXPECT_EQ(symbol(*panel, QString("stagedItemSymbol%1").arg(index)), "doc.fill");
            EXPECT_EQ(color(*panel, QString("stagedItemSymbol%1").arg(index)).rgba(), c.tint.rgba());
        }
    }
    shot(*panel, "tab-overview-copy-en");
}

TEST_F(DashboardTabsTest, QueuedStagingsAndThousandsOfItemsReachTheListAtOnce)
{
    auto panel = showTab("OverviewTabView.qml");
    auto* repeater = on(*panel).item("queueRepeater");
    // Counts signals and not rows: a reset, an insertion or a removal adds one each, however many
    // rows it covers.
    int listUpdates = 0;
    auto* list = model().stagedItems();
    // These two signals have the same signature, so one loop can connect both. The reset signal
    // has another one and is connected on its own.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(list, signal, [&] { ++listUpdates; });
    QObject::connect(list, &QAbstractItemModel::modelReset, [&] { ++listUpdates; });

    // A thousand commands the extension queued: one staging, one change of the list.
    const auto queuedAt = Dates::now();
    // The first command starts a new cut and the other 999 add to it, giving one session of a
    // thousand items. Their times lie one millisecond apart, so the queue has an order to apply
    // them in and "item 999" ends up last.
    for (int index = 0; index < 1000; ++index) {
        const auto path = "/queued/item " + std::to_string(index);
        const PendingFinderCommand command(
            index == 0 ? FinderCommandAction::cutItems({path}) : FinderCommandAction::appendCutItems({path}),
            queuedAt + std::chrono::milliseconds(index));
        testing::writeFile(container.commandsDirectoryURL() / CommandQueueRepository::fileName(command),
                           JsonCoding::pretty(Json(command)));
    }
    // All the command files are in place before this one call, so the coordinator can take them as
    // a batch. Staging them one after the other would show up below as more than one update of the
    // list.
    coordinator->processPendingCommands();
    on(*panel).settle();
    EXPECT_EQ(listUpdates, 1);
    EXPECT_EQ(repeater->property("count").toInt(), 1000);
    EXPECT_EQ(on(*panel).text("queueCount"), en(LocalizationKey::queueItemsReady, {1000}));
    // Only the rows in sight are made.
    EXPECT_FALSE(on(*panel).present("stagedItemName999"));
    // The row was absent a moment ago and appears once it is scrolled to. The count of 1000 above
    // is that of the model, not of the row items that exist.
    scrollQueueTo(*panel, 999);
    EXPECT_EQ(on(*panel).text("stagedItemName999"), "item 999");

    // Five thousand staged elsewhere: all listed, in order.
    std::vector<fs::path> many;
    for (int index = 0; index < 5000; ++index) many.emplace_back("/many/file " + std::to_string(index));
    // Staged through a separate service on the same container, as another program would do it. The
    // running coordinator learns of it by the refresh on the next line. The paths need not exist
    // for the session to list them.
    CutClipboardService(container).stageCopy(many);
    testing::refreshAllAndWait(*coordinator);
    on(*panel).settle();
    EXPECT_EQ(repeater->property("count").toInt(), 5000);
    scrollQueueTo(*panel, 4999);
    EXPECT_EQ(on(*panel).text("stagedItemPath4999"), "/many/file 4999");
    EXPECT_EQ(on(*panel).text("queueCount"), en(LocalizationKey::queueCopyItemsReady, {5000}));
}

TEST_F(DashboardTabsTest, RemovingStagedItemsReachesTheSharedSession)
{
    auto staged = files("staged", 2);
    const auto folder = makeFolder("a folder");
    // The folder is added last, so it is row 2 behind the two files, and that row is the one
    // expected to carry the folder symbol.
    staged.push_back(folder);
    start();
    coordinator->transferCommands().stageCutFromService(staged);
    auto panel = showTab("OverviewTabView.qml");
    EXPECT_EQ(symbol(*panel, "stagedItemSymbol2"), "folder.fill");

    // The middle item goes, from the file every program reads too.
    on(*panel).press("removeStagedItem1");
    // Read by a new service from the container and not from the coordinator, which shows that the
    // removal was stored and did not just leave the list on screen. Items 0 and 2 remain, in their
    // old order.
    const auto stored = CutClipboardService(container).currentSession();
    ASSERT_EQ(stored.items.size(), 2U);
    EXPECT_EQ(stored.items[0].path, staged[0].string());
    EXPECT_EQ(stored.items[1].path, staged[2].string());
    EXPECT_EQ(on(*panel).item("queueRepeater")->property("count").toInt(), 2);

    // Removing the rest one by one leaves the empty card.
    on(*panel).press("removeStagedItem0");
    on(*panel).press("removeStagedItem0");
    EXPECT_TRUE(CutClipboardService(container).currentSession().isEmpty());
    EXPECT_TRUE(on(*panel).shown("queueEmpty"));
    EXPECT_FALSE(on(*panel).shown("clearQueueButton"));

    // Clear empties the whole list at once.
    coordinator->transferCommands().stageCopyFromService(staged, false);
    on(*panel).settle();
    // The queue card may lie below the first screenful, so its button is brought into sight before
    // it is clicked.
    scrollPageTo(*panel, "queueCard");
    on(*panel).click("clearQueueButton");
    EXPECT_TRUE(CutClipboardService(container).currentSession().isEmpty());
    EXPECT_TRUE(on(*panel).shown("queueEmpty"));
    // The session just cleared was a copy, so scissors here mean that clearing also puts the mode
    // back to a cut.
    EXPECT_EQ(symbol(*panel, "queueSymbol"), "scissors");
}

TEST_F(DashboardTabsTest, EmblemFromTheBundleOrTheEditionsSymbol)
{
    const auto emblem = bundle.bundlePath() / "Contents/Resources/AppEmblem.png";
    struct Case {
        const char* name;
        const char* edition;
        const char* emblemFile;  // "png", "garbage" or none
        const char* fallback;
    };
    // A case without a fallback expects the image; the others name the symbol that must stand in
    // its place. The second and the last case share an edition, so the emblem file alone makes the
    // difference between them.
    const Case cases[] = {
        {"full suite without emblem", "halvetto", nullptr, "square.grid.2x2.fill"},
        {"focused edition without emblem", "zelbrin", nullptr, "scissors"},
        {"unreadable emblem", "halvetto", "garbage", "square.grid.2x2.fill"},
        {"emblem", "zelbrin", "png", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bundle.setInfoPlist(std::string("<key>HalvettoEdition</key><string>") + c.edition + "</string>");
        // Clears what the previous case left, or the "garbage" file would still be there for a
        // later case. Removing a file that does not exist is no error.
        fs::remove(emblem);
        // The content starts with a real PNG signature and then breaks off. A check of the first
        // bytes would take it for an image, so the fallback has to come from the failed decoding.
        if (c.emblemFile && std::string(c.emblemFile) == "garbage")
            testing::writeFile(emblem, "\x89PNG\r\n\x1a\nnot really");
        if (c.emblemFile && std::string(c.emblemFile) == "png") {
            QImage image(64, 64, QImage::Format_ARGB32);
            image.fill(Qt::white);
            ASSERT_TRUE(image.save(QString::fromStdString(emblem.string())));
        }
        // A new coordinator and model for each case, so that the edition and the emblem are read
        // again and nothing carries over from the case before.
        restart();
        auto panel = showTab("OverviewTabView.qml");
        EXPECT_EQ(on(*panel).shown("emblemImage"), c.fallback == nullptr);
        EXPECT_EQ(on(*panel).shown("emblemSymbol"), c.fallback != nullptr);
        if (c.fallback) {
            EXPECT_EQ(symbol(*panel, "emblemSymbol"), c.fallback);
        } else {
            EXPECT_EQ(on(*panel).item("emblemImage")->property("status").toInt(), 1 /* Image.Ready */);
        }
    }
}

// ---- folders ----

TEST_F(DashboardTabsTest, QuickAddOffersTheUsualFoldersInOrder)
{
    const auto homeName = QString::fromStdString(home.home().filename().string());
    // The German name in the desktop's own settings. The test needs no such folder on disk: the
    // buttons and the chooser get the path all the same.
    const auto elsewhere = home.home() / "Schreibtisch";
    struct Case {
        const char* name;
        // Without a value no user-dirs.dirs is written at all. A file may also name just some of
        // the folders: the second case leaves out the downloads folder and the third the documents
        // folder, and those are expected under their usual English names.
        std::optional<std::string> userDirs;
        fs::path desktop, documents, downloads;
    };
    // Each button is labelled with its folder's name, in whatever language the desktop named it.
    const Case cases[] = {
        {"usual places", std::nullopt, home.home() / "Desktop", home.home() / "Documents", home.home() / "Downloads"},
        {"the desktop's own names", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         elsewhere, home.home() / "Dokumente", home.home() / "Downloads"},
        {"Arabic names", "XDG_DESKTOP_DIR=\"$HOME/سطح المكتب\"\nXDG_DOWNLOAD_DIR=\"$HOME/التنزيلات\"\n",
         home.home() / "سطح المكتب", home.home() / "Documents", home.home() / "التنزيلات"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the previous case together with its folder, before the new one is
        // written and the coordinator restarted. In the other order the new coordinator could pick
        // up the old names.
        fs::remove_all(home.home() / ".config");
        if (c.userDirs) testing::writeFile(home.home() / ".config/user-dirs.dirs", *c.userDirs);
        // The presses below count the opened panels from zero in each case.
        fakes.prompts.openPanels.clear();
        restart();
        auto panel = showTab("FoldersTabView.qml");
        EXPECT_EQ(on(*panel).item("quickAddRepeater")->property("count").toInt(), 4);
        const auto nameOf = [](const fs::path& folder) { return QString::fromStdString(folder.filename().string()); };
        const QString labels[] = {homeName, nameOf(c.desktop), nameOf(c.documents), nameOf(c.downloads)};
        const char* symbols[] = {"house.fill", "menubar.dock.rectangle", "doc.text.fill", "arrow.down.circle.fill"};
        const fs::path folders[] = {home.home(), c.desktop, c.documents, c.downloads};
        for (int index = 0; index < 4; ++index) {
            const auto name = QString("quickAdd%1").arg(index);
            EXPECT_EQ(on(*panel).text(name), labels[index]);
            EXPECT_EQ(on(*panel).item(name)->property("symbol").toString(), symbols[index]);
            on(*panel).press(name);
            // With no answers queued each press ends as a cancel, so no folder is added and the
            // row of buttons stays the same for the next press. The button at index 2 must have
            // opened the third panel; the assertion also guards the call to back().
            ASSERT_EQ(fakes.prompts.openPanels.size(), static_cast<std::size_t>(index + 1));
            EXPECT_EQ(fakes.prompts.openPanels.back().initialDirectory, folders[index]);
        }
        // Compares the desktop button with the application's own lookup too, and so checks that
        // both read the same folder out of the settings file.
        EXPECT_EQ(fakes.prompts.openPanels[1].initialDirectory, UserDirectories::desktop());
    }
}

TEST_F(DashboardTabsTest, FavouritesAndFoldersFromEmptyToRowsAndBack)
{
    const auto projects = makeFolder("Projects");
    const auto photos = makeFolder("Photos");
    const auto synced = makeFolder("Cloud Drive");
    // Copied into a string because setxattr needs a name that ends with a zero character.
    const std::string attribute(CloudFiles::fileProviderDomainAttribute);
    const std::string domain = "com.example.sync";
    // The attribute marks the folder as one that a cloud client syncs. Some volumes refuse user
    // attributes; the call then returns a value other than 0 and the test is given up with the
    // system's reason, since the badge could not appear there.
    if (::setxattr(synced.c_str(), attribute.c_str(), domain.data(), domain.size(), 0) != 0)
        QUORVEX_CANNOT_RUN_HERE(std::string("this volume keeps no user attributes: ") + std::strerror(errno));
    start();
    auto panel = showTab("FoldersTabView.qml");

    // Both empty states; the quick-add row is there anyway.
    EXPECT_TRUE(on(*panel).shown("favoritesEmpty"));
    EXPECT_FALSE(on(*panel).shown("favoriteRows"));
    EXPECT_TRUE(on(*panel).shown("foldersEmpty"));
    EXPECT_FALSE(on(*panel).shown("folderRows"));
    EXPECT_TRUE(on(*panel).shown("quickAdd0"));
    shot(*panel, "tab-folders-empty-en");

    // Favourites come from the chooser in stored order.
    fakes.prompts.openAnswers.push_back({projects, photos});
    on(*panel).click("addFavoriteButton");
    EXPECT_FALSE(on(*panel).shown("favoritesEmpty"));
    EXPECT_EQ(on(*panel).item("favoriteRepeater")->property("count").toInt(), 2);
    EXPECT_EQ(on(*panel).text("favoriteName0"), "Projects");
    EXPECT_EQ(on(*panel).text("favoritePath1"), QString::fromStdString(photos.string()));
    EXPECT_EQ(symbol(*panel, "favoriteSymbol0"), "folder.fill");

    // Folders: one synced by a cloud client carries the badge, the others none.
    fakes.prompts.openAnswers.push_back({synced});
    on(*panel).click("addFolderButton");
    // One folder was added here and yet three are listed: choosing the two favourites authorized
    // their folders as well.
    ASSERT_EQ(on(*panel).item("folderRepeater")->property("count").toInt(), 3);
    // Collected by name, so this comparison does not depend on the order of the rows. The badge's
    // text below is looked up by number and does need the synced folder to be row 0.
    std::map<QString, bool> badges;
    for (int index = 0; index < 3; ++index)
        badges[on(*panel).text(QString("folderName%1").arg(index))] =
            on(*panel).shown(QString("cloudBadge%1").arg(index));
    EXPECT_EQ(badges, (std::map<QString, bool>{{"Cloud Drive", true}, {"Photos", false}, {"Projects", false}}));
    EXPECT_EQ(on(*panel).text("cloudBadge0Text"), "iCloud");
    shot(*panel, "tab-folders-rows-en");

    // Reveal selects the favourite's folder, existing or not.
    fs::remove(photos);
    on(*panel).press("revealFavorite1");
    ASSERT_EQ(fakes.workspace.revealed.size(), 1U);
    EXPECT_EQ(fakes.workspace.revealed[0], std::vector<fs::path>{FavoriteDestination(photos.string()).url()});

    // Remove takes a favourite at once and says so; a folder row goes without a banner.
    on(*panel).press("removeFavorite0");
    EXPECT_EQ(banner(), english(LocalizationKey::feedbackFavoriteRemoved, {std::string("Projects")}));
    EXPECT_EQ(on(*panel).item("favoriteRepeater")->property("count").toInt(), 1);
    EXPECT_EQ(SettingsRepository(container).load(false).favoriteDestinations.size(), 1U);
    // The banner of the removed favourite is taken down first. Otherwise the last check could not
    // tell whether removing the folder had put up one of its own.
    coordinator->setFeedbackBanner(std::nullopt);
    // Counted here instead of assuming three, so the check holds whatever removing the favourite
    // did to the authorized folders.
    const auto before = coordinator->authorizedFolders().size();
    on(*panel).press("removeFolder0");
    EXPECT_EQ(coordinator->authorizedFolders().size(), before - 1);
    EXPECT_EQ(on(*panel).item("folderRepeater")->property("count").toInt(), static_cast<int>(before - 1));
    EXPECT_EQ(banner(), "<none>");
}

// ---- history ----

TEST_F(DashboardTabsTest, HistoryRowsListFourItemsAndCountTheRest)
{
    start();
    auto panel = showTab("HistoryTabView.qml");
    EXPECT_TRUE(on(*panel).shown("historyEmpty"));
    EXPECT_FALSE(on(*panel).shown("clearHistoryButton"));
    EXPECT_FALSE(on(*panel).shown("historyList"));
    shot(*panel, "tab-history-empty-en");

    // Newest first: the 12-pair record was appended last.
    writeHistory({FileOperationRecord(FileOperationKind::move, {}, "/dst"),
                  FileOperationRecord(FileOperationKind::copy, pairs(4), "/dst"),
                  FileOperationRecord(FileOperationKind::batchRename, pairs(5), "/dst"),
                  FileOperationRecord(FileOperationKind::move, pairs(12), "/dst")});
    // The list makes its rows as the scene runs.
    ASSERT_TRUE(on(*panel).until(
        [&] { return on(*panel).present("historyItems3") && on(*panel).shown("clearHistoryButton"); }));
    // The rows being present does not mean that they have finished their layout; this lets the
    // scene come to rest before the details are read.
    on(*panel).settle();
    struct Row {
        int pairs, listed;
        QString remainder;
        bool undo;
    };
    // Newest first, the reverse of the order written. Twelve pairs list four and leave "+8 more",
    // five leave "+1 more", and exactly four leave no caption. The copy has no undo button, and
    // neither has the last move, which has no pairs to put back.
    const Row rows[] = {{12, 4, "+8 more", true}, {5, 4, "+1 more", true}, {4, 4, "", false}, {0, 0, "", false}};
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(rows[index].pairs);
        const auto& row = rows[index];
        EXPECT_EQ(on(*panel).property(QString("historyItems%1").arg(index), "count").toInt(), row.listed);
        EXPECT_EQ(on(*panel).shown(QString("historyRemainder%1").arg(index)), !row.remainder.isEmpty());
        if (!row.remainder.isEmpty()) {
            EXPECT_EQ(on(*panel).text(QString("historyRemainder%1").arg(index)), row.remainder);
        }
        EXPECT_EQ(on(*panel).shown(QString("undoButton%1").arg(index)), row.undo);
    }
    shot(*panel, "tab-history-rows-en");

    // Clear empties it at once.
    on(*panel).click("clearHistoryButton");
    EXPECT_TRUE(on(*panel).shown("historyEmpty"));
    // A new repository reads the stored history, so this checks that clearing reached the disk as
    // well as the tab.
    EXPECT_TRUE(OperationHistoryRepository(container).loadAll().empty());
}

TEST_F(DashboardTabsTest, AFolderTheOperationMadeIsNoItemOfItsRow)
{
    start();
    // A grouping and an organize record each folder they made as a pair of its own.
    auto grouped = pairs(5);
    grouped.insert(grouped.begin(), MovedItemPair("/dst/Group", "/dst/Group"));
    writeHistory({FileOperationRecord(
                      FileOperationKind::organizeFolder,
                      {MovedItemPair("/d/Images", "/d/Images"), MovedItemPair("/d/x.jpg", "/d/Images/x.jpg")}, "/d"),
                  FileOperationRecord(FileOperationKind::move, grouped, "/dst/Group")});
    auto panel = showTab("HistoryTabView.qml");
    const QString arrow = QStringLiteral(" \u2192 ");
    // Row 0 is the grouping, which was written last. The organize record is row 1: of its two
    // pairs, the Images folder is left out and x.jpg alone is listed.
    EXPECT_EQ(on(*panel).item("historyItems0")->property("count").toInt(), 4);
    EXPECT_EQ(on(*panel).text("historyRemainder0"), "+1 more");
    EXPECT_EQ(on(*panel).text("historyItemPath0_0"), "/src/item0" + arrow + "/dst/item0");
    EXPECT_EQ(on(*panel).item("historyItems1")->property("count").toInt(), 1);
    EXPECT_FALSE(on(*panel).shown("historyRemainder1"));
    EXPECT_EQ(on(*panel).text("historyItemPath1_0"), "/d/x.jpg" + arrow + "/d/Images/x.jpg");
}

TEST_F(DashboardTabsTest, HistoryRowsShowKindUndoneStateAndPathLines)
{
    start();
    FileOperationRecord undone(FileOperationKind::move, {MovedItemPair("/a/one.txt", "/b/one.txt")}, "/b");
    // The flag is set on the record before it is written, as if an undo had already happened. The
    // row must then show the badge and drop its undo button, even though a move could otherwise be
    // undone.
    undone.isUndone = true;
    writeHistory({
        FileOperationRecord(FileOperationKind::organizeFolder, {MovedItemPair("/d/x.jpg", "/d/Images/x.jpg")}, "/d"),
        FileOperationRecord(FileOperationKind::permanentDelete, {MovedItemPair("/gone/old.log", "/gone/old.log")},
                            "/gone"),
        undone,
        FileOperationRecord(FileOperationKind::copy, {MovedItemPair("/a/two.txt", "/b/two 2.txt", true)}, "/b"),
    });
    auto panel = showTab("HistoryTabView.qml");

    struct Row {
        LocalizationKey title;
        const char* symbol;
        QColor tint;
        bool undoneBadge, undo;
        QString pathLine;
        bool renamed;
    };
    const QString arrow = QStringLiteral(" \u2192 ");
    // In the order on screen, the reverse of the order written above. The undone move takes the
    // secondary text colour instead of its own tint. The permanent delete has the same path on
    // both sides and shows it once, without an arrow. The copy's pair was made with the renamed
    // flag and is the one that carries the note.
    const Row rows[] = {
        {LocalizationKey::historyActionCopy, "doc.on.doc.fill", palette.accentText(), false, false,
         "/a/two.txt" + arrow + "/b/two 2.txt", true},
        {LocalizationKey::historyActionMove, "arrow.right.doc.on.clipboard", palette.secondaryText(), true, false,
         "/a/one.txt" + arrow + "/b/one.txt", false},
        {LocalizationKey::historyActionPermanentDelete, "trash.slash.fill", palette.danger(), false, false,
         "/gone/old.log", false},
        {LocalizationKey::historyActionOrganizeFolder, "sparkles.rectangle.stack.fill", palette.success(), false, true,
         "/d/x.jpg" + arrow + "/d/Images/x.jpg", false},
    };
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const auto& row = rows[index];
        const auto n = QString::number(index);
        EXPECT_EQ(on(*panel).text("historyRowTitle" + n), en(row.title));
        EXPECT_EQ(symbol(*panel, "historyIcon" + n), row.symbol);
        EXPECT_EQ(color(*panel, "historyIcon" + n), row.tint);
        EXPECT_EQ(on(*panel).shown("undoneBadge" + n), row.undoneBadge);
        EXPECT_EQ(on(*panel).shown("undoButton" + n), row.undo);
        EXPECT_EQ(on(*panel).text("historyItemPath" + n + "_0"), row.pathLine);
        EXPECT_EQ(on(*panel).shown("renamedNote" + n + "_0"), row.renamed);
        // Whether there is a date is all that is checked here, because its form depends on the
        // system's locale.
        EXPECT_FALSE(on(*panel).text("historyDate" + n).isEmpty());
    }
    EXPECT_EQ(on(*panel).text("undoneBadge1Text"), en(LocalizationKey::historyStatusUndone));
    shot(*panel, "tab-history-kinds-en");
}

TEST_F(DashboardTabsTest, ALongPathLineKeepsItsArrowAndEachEndOfBothPaths)
{
    start();
    // Long enough that the line cannot hold both paths at the window's width of 605, which is what
    // forces both to be shortened.
    const std::string deep = "/home/someone/Documents/Projects/2026/Quarterly reports/Drafts/Reviewed";
    writeHistory({FileOperationRecord(
        FileOperationKind::move,
        {MovedItemPair(deep + "/Budget overview.xlsx", "/media/backup/Archive/Finance/2026/Budget overview.xlsx")},
        "/media/backup/Archive/Finance/2026")});
    auto panel = showTab("HistoryTabView.qml");
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        on(*panel).settle();
        auto* source = on(*panel).item("historyItemSource0_0");
        auto* arrow = on(*panel).item("historyItemArrow0_0");
        auto* destination = on(*panel).item("historyItemDestination0_0");
        // Each path gives way in its own middle; the arrow between them is always drawn whole.
        EXPECT_TRUE(source->property("truncated").toBool());
        EXPECT_TRUE(destination->property("truncated").toBool());
        EXPECT_FALSE(arrow->property("truncated").toBool());
        EXPECT_TRUE(arrow->isVisible());
        // The three rectangles are compared in the scene's coordinates, so the result does not
        // depend on which parents the items have.
        const auto sourceRect = source->mapRectToScene(QRectF(0, 0, source->width(), source->height()));
        const auto arrowRect = arrow->mapRectToScene(QRectF(0, 0, arrow->width(), arrow->height()));
        const auto destinationRect =
            destination->mapRectToScene(QRectF(0, 0, destination->width(), destination->height()));
        // In reading order: source, arrow, destination; the arrow points the way the line reads.
        if (language == "ar") {
            // Read from the right: the arrow ends where the source begins, and the destination
            // ends where the arrow begins. Half a pixel of overlap is allowed for rounding.
            EXPECT_LE(arrowRect.right(), sourceRect.left() + 0.5);
            EXPECT_LE(destinationRect.right(), arrowRect.left() + 0.5);
            EXPECT_EQ(arrow->property("text").toString(), QStringLiteral("\u2190"));
        } else {
            EXPECT_LE(sourceRect.right(), arrowRect.left() + 0.5);
            EXPECT_LE(arrowRect.right(), destinationRect.left() + 0.5);
            EXPECT_EQ(arrow->property("text").toString(), QStringLiteral("\u2192"));
        }
        // A path squeezed to almost nothing would still count as truncated and in order, so each
        // one must also keep a width in which something can be read.
        EXPECT_GT(sourceRect.width(), 40);
        EXPECT_GT(destinationRect.width(), 40);
        shot(*panel, "tab-history-long-paths-" + language);
    }
}

TEST_F(DashboardTabsTest, HistoryKindTintsComeFromThePaletteLightAndDark)
{
    start();
    // One record for each kind, so that each tint appears in a row of its own. The loop below
    // relies on the kinds being written in the order in which kindPresentations lists them.
    std::vector<FileOperationRecord> records;
    for (const auto kind : allCases<FileOperationKind>())
        records.emplace_back(kind, std::vector{MovedItemPair("/a/one.txt", "/b/one.txt")}, "/b");
    writeHistory(records);
    auto panel = showTab("HistoryTabView.qml");
    const auto& kinds = DashboardTabRows::kindPresentations();

    const QPalette dark = testing::darkDesktopPalette();
    // The palette the test began with serves as the light theme and is put back at the end. It
    // belongs to the whole process, so the tests that run afterwards would otherwise start in the
    // dark.
    const QPalette light = QGuiApplication::palette();
    struct Theme {
        const char* name;
        QPalette system;
    };
    for (const auto& theme : {Theme{"light", light}, Theme{"dark", dark}}) {
        SCOPED_TRACE(theme.name);
        QGuiApplication::setPalette(theme.system);
        // The colours follow the application's palette through events, so the new theme is waited
        // for before anything is read from it. Reading at once could compare the rows with the
        // colours of the old theme.
        ASSERT_TRUE(testing::processEventsUntil([&] { return palette.dark() == (theme.system == dark); }));
        for (std::size_t index = 0; index < kinds.size(); ++index) {
            // Newest first: the last kind written is the first row.
            const auto& kind = kinds[kinds.size() - 1 - index];
            SCOPED_TRACE(kind.symbolName.data());
            // A kind stores the name of a palette property, not a colour, and the name is looked
            // up afresh in each theme. A misspelt name gives an invalid colour, which the next
            // line reports.
            const auto expected = palette.property(kind.tintRole.data()).value<QColor>();
            ASSERT_TRUE(expected.isValid()) << kind.tintRole;
            const auto row = "historyIcon" + QString::number(index);
            EXPECT_TRUE(testing::processEventsUntil([&] { return color(*panel, row) == expected; }))
                << color(*panel, row).name().toStdString() << " " << expected.name().toStdString();
            // Readable on the row's fill, whichever of the two alternating fills it is.
            for (const auto& fill : {palette.card(), palette.sunken()})
                EXPECT_GE(Contrast::ratio(expected, Contrast::over(fill, palette.window())), 3.0);
        }
        shot(*panel, std::string("tab-history-kinds-") + theme.name + "-en");
    }
    QGuiApplication::setPalette(light);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !palette.dark(); }));
}

TEST_F(DashboardTabsTest, UndoOnARowPutsTheFilesBackAndMarksTheRecord)
{
    const auto source = makeFolder("source");
    const auto destination = makeFolder("destination");
    // Just the destination has the file, as it would be after a real move; the source folder is
    // empty and free to take it back.
    testing::writeFile(destination / "report.txt", "moved");
    start();
    writeHistory(
        {FileOperationRecord(FileOperationKind::move,
                             {MovedItemPair((source / "report.txt").string(), (destination / "report.txt").string())},
                             destination.string())});
    auto panel = showTab("HistoryTabView.qml");
    ASSERT_TRUE(on(*panel).shown("undoButton0"));

    on(*panel).click("undoButton0");
    // The undo does not finish within the click, so the badge is awaited as the sign that it is
    // done. Looking at the files before that could find them not yet moved.
    ASSERT_TRUE(testing::processEventsUntil([&] { return on(*panel).shown("undoneBadge0"); }));
    EXPECT_TRUE(fs::exists(source / "report.txt"));
    EXPECT_FALSE(fs::exists(destination / "report.txt"));
    EXPECT_FALSE(on(*panel).shown("undoButton0"));
    EXPECT_EQ(color(*panel, "historyIcon0"), palette.secondaryText());
    // The stored record is the one marked, so the undone state outlasts the coordinator and the
    // same move is not offered for undo again.
    EXPECT_TRUE(OperationHistoryRepository(container).loadAll().front().isUndone);
}

// ---- templates ----

TEST_F(DashboardTabsTest, AddButtonNeedsANameAndAnExtension)
{
    start();
    auto panel = showTab("TemplatesTabView.qml");
    // The empty extension field shows its whole placeholder.
    auto* extensionField = on(*panel).item("templateExtensionField");
    ASSERT_NE(extensionField, nullptr);
    EXPECT_FALSE(extensionField->property("placeholderText").toString().isEmpty());
    // The implicit width is what the field asks for to show its text in full; anything narrower
    // would cut the placeholder.
    EXPECT_GE(extensionField->width(), extensionField->implicitWidth());
    struct Case {
        QString name, extension;
        bool enabled;
    };
    // The button looks for something other than white space in both fields. Blanks, tabs and line
    // breaks alone do not count, while "..." does, although adding it yields no template. A name
    // that starts with a wide ideographic space still has letters and is enough.
    const Case cases[] = {
        {"", "md", false},        {"   ", "md", false},     {"\n\t", "md", false},  {"Notes", "", false},
        {"Notes", "  \n", false}, {"Notes", " .md ", true}, {"Notes", "...", true}, {"\u3000Notes", "md", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + "|" + c.extension.toStdString());
        model().templateForm()->setNewTemplateName(c.name);
        model().templateForm()->setNewTemplateExtension(c.extension);
        on(*panel).settle();
        EXPECT_EQ(on(*panel).enabled("addTemplateButton"), c.enabled);
        // The fields show the coordinator's texts.
        EXPECT_EQ(on(*panel).text("templateNameField"), c.name);
        EXPECT_EQ(on(*panel).text("templateExtensionField"), c.extension);
    }
}

TEST_F(DashboardTabsTest, TypedTemplateIsAddedAndTheFormEmptied)
{
    start();
    auto panel = showTab("TemplatesTabView.qml");
    // Taken from the defaults and not written as a number, so a new built-in template does not
    // break the test. It is also the index of the first template added after them.
    const auto builtIns = static_cast<int>(NewFileTemplate::builtInDefaults().size());
    ASSERT_EQ(on(*panel).item("templateList")->property("count").toInt(), builtIns);

    // Typed keys reach the coordinator through the fields.
    const auto type = [&](const QString& field, const QString& typed) {
        on(*panel).item(field)->forceActiveFocus();
        // Sent as single key presses to the focused field, through the same path as a real
        // keyboard. The conversion limits the typed text to Latin-1 characters.
        for (const QChar character : typed) QTest::keyClick(panel->window(), character.toLatin1());
        on(*panel).settle();
    };
    type("templateNameField", "Notes");
    type("templateExtensionField", " .md ");
    type("templateContentField", "  # Title  ");
    EXPECT_EQ(model().templateForm()->newTemplateName(), "Notes");
    // The form keeps the spaces around the extension. They are dropped when the template is made,
    // which turns " .md " into "Notes (.md)" below, while the content keeps its spaces.
    EXPECT_EQ(model().templateForm()->newTemplateExtension(), " .md ");
    shot(*panel, "tab-templates-form-en");
    on(*panel).click("addTemplateButton");

    const auto& added = coordinator->settings().templates.back();
    EXPECT_EQ(added.displayName, "Notes (.md)");
    EXPECT_EQ(added.initialContent, "  # Title  ");
    const auto last = QString::number(builtIns);
    EXPECT_EQ(on(*panel).item("templateList")->property("count").toInt(), builtIns + 1);
    EXPECT_EQ(on(*panel).text("templateName" + last), "Notes (.md)");
    EXPECT_EQ(on(*panel).text("templateExtension" + last), ".md");
    EXPECT_EQ(symbol(*panel, "templateSymbol" + last), "doc.text");
    EXPECT_TRUE(on(*panel).item("templateSwitch" + last)->property("checked").toBool());
    for (const char* field : {"templateNameField", "templateExtensionField", "templateContentField"})
        EXPECT_EQ(on(*panel).text(field), "") << field;
    EXPECT_EQ(model().templateForm()->newTemplateContent(), "");

    // Only dots: the button was enabled, nothing is added, the form is emptied all the same.
    model().templateForm()->setNewTemplateName("Dots");
    model().templateForm()->setNewTemplateExtension("...");
    model().templateForm()->setNewTemplateContent("kept?");
    on(*panel).settle();
    // The extension has nothing left once its dots are gone, so the count stays as it was. The
    // content is emptied with the rest and is not held back for another try.
    on(*panel).press("addTemplateButton");
    EXPECT_EQ(on(*panel).item("templateList")->property("count").toInt(), builtIns + 1);
    EXPECT_EQ(model().templateForm()->newTemplateName(), "");
    EXPECT_EQ(model().templateForm()->newTemplateContent(), "");
}

TEST_F(DashboardTabsTest, SwitchesForEveryTemplateRemoveOnlyForCustomOnes)
{
    start();
    // Added behind the built-in templates, so its index equals their number. It is the one row
    // expected to have a remove button.
    coordinator->settingsCommands()->addCustomTemplate("Notes", "md", "");
    auto panel = showTab("TemplatesTabView.qml");
    const auto builtIns = static_cast<int>(NewFileTemplate::builtInDefaults().size());
    // The list makes its rows as the scene runs.
    ASSERT_TRUE(on(*panel).until([&] { return on(*panel).present("templateSwitch" + QString::number(builtIns)); }));
    // The end is included: the built-in templates run up to builtIns - 1 and the custom one
    // follows.
    for (int index = 0; index <= builtIns; ++index) {
        SCOPED_TRACE(index);
        const auto n = QString::number(index);
        EXPECT_TRUE(on(*panel).shown("templateSwitch" + n));
        EXPECT_EQ(on(*panel).shown("removeTemplate" + n), index == builtIns);
    }

    // Switching off keeps the row, with its switch off, and saves.
    on(*panel).click("templateSwitch0");
    EXPECT_FALSE(on(*panel).item("templateSwitch0")->property("checked").toBool());
    EXPECT_EQ(on(*panel).item("templateList")->property("count").toInt(), builtIns + 1);
    // Loaded by another repository from the container, so the switch must have been saved and not
    // just shown. The second click turns the template on again and is checked in the same way.
    EXPECT_FALSE(SettingsRepository(container).load(false).templates.front().isEnabled);
    on(*panel).click("templateSwitch0");
    EXPECT_TRUE(SettingsRepository(container).load(false).templates.front().isEnabled);

    // Remove takes the custom template at once.
    auto* list = on(*panel).item("templateList");
    // The custom template is the last row. Scrolling to the end makes sure that its button exists
    // and is in sight for the click.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    on(*panel).settle();
    on(*panel).click("removeTemplate" + QString::number(builtIns));
    EXPECT_EQ(list->property("count").toInt(), builtIns);
    EXPECT_EQ(SettingsRepository(container).load(false).templates.size(), static_cast<std::size_t>(builtIns));
}

// ---- keyboard and languages ----

TEST_F(DashboardTabsTest, ReturnAndSpacePressTheFocusedButton)
{
    start();
    auto panel = showTab("OverviewTabView.qml");
    for (const auto key : {Qt::Key_Return, Qt::Key_Space}) {
        fakes.log.clear();
        on(*panel).item("extensionStepButton")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(panel->window(), key);
        on(*panel).settle();
        // Exactly one call: pressing and releasing the key together must act as a single press of
        // the button, and both keys do the same.
        EXPECT_EQ(std::count(fakes.log.begin(), fakes.log.end(), "extension.openSettings"), 1) << key;
    }
    // Tab runs on in reading order: from the extension's button to the shortcuts' button.
    on(*panel).item("extensionStepButton")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(panel->window(), Qt::Key_Tab);
    EXPECT_TRUE(on(*panel).item("shortcutsStepButton")->hasActiveFocus());
}

TEST_F(DashboardTabsTest, ArabicMirrorsEveryTabLive)
{
    const auto folder = makeFolder("Projects");
    start();
    // From here on each tab gets some content, so that rows are mirrored as well as headings. The
    // history tab depends on it most, as its side control is the icon of the first row.
    coordinator->transferCommands().stageCopyFromService(files("staged", 3), false);
    fakes.prompts.openAnswers.push_back({folder});
    coordinator->settingsCommands()->promptAddFavoriteDestination();
    // Each prompt uses up one answer, so the folder is queued a second time for the second prompt.
    fakes.prompts.openAnswers.push_back({folder});
    (void)coordinator->settingsCommands()->promptAndAuthorizeFolder();
    FileOperationRecord undone(FileOperationKind::move, pairs(2), "/dst");
    undone.isUndone = true;
    writeHistory({FileOperationRecord(FileOperationKind::copy, pairs(6), "/dst"), undone,
                  FileOperationRecord(FileOperationKind::move, pairs(1), "/dst")});
    coordinator->settingsCommands()->addCustomTemplate("Notes", "md", "");

    const struct {
        const char* view;
        const char* name;
        const char* title;
        // A control at one side of the tab, which must move to the other (the overview's refresh
        // button may go beside or under the texts, by the language's title width).
        const char* sideControl;
    } tabs[] = {{"OverviewTabView.qml", "overview", "overviewTitle", "emblemTile"},
                {"FoldersTabView.qml", "folders", "addFolderButton", "addFolderButton"},
                {"HistoryTabView.qml", "history", "historyTitle", "historyIcon0"},
                {"TemplatesTabView.qml", "templates", "templatesTitle", "addTemplateButton"}};
    for (const auto& tab : tabs) {
        SCOPED_TRACE(tab.name);
        useLanguage("en");
        auto panel = showTab(tab.view);
        const auto middle = panel->window()->width() / 2.0;
        // A missing control counts as standing in the middle. Its offset is then 0, the product
        // below is 0 and not less, and the test fails instead of crashing.
        const auto centreX = [&] {
            auto* control = on(*panel).item(tab.sideControl);
            return control ? control->mapToScene(QPointF(control->width() / 2, 0)).x() : middle;
        };
        const auto englishTitle = on(*panel).text(tab.title);
        const auto englishSide = centreX() - middle;
        shot(*panel, std::string("tab-") + tab.name + "-en");

        // The same window switches without reopening: other texts, laid out from the right.
        useLanguage("ar");
        on(*panel).settle();
        EXPECT_NE(on(*panel).text(tab.title), englishTitle);
        // The two offsets must have opposite signs. In a window 605 wide, a control centred at 560
        // is 257.5 right of the middle; mirrored to 45 it is 257.5 left of it, and the product is
        // negative. This asks for a change of side and not for an exact mirror image.
        EXPECT_LT(englishSide * (centreX() - middle), 0) << englishSide;
        shot(*panel, std::string("tab-") + tab.name + "-ar");
    }
}

TEST_F(DashboardTabsTest, ListedRowsStayInsideTheirRoundedFrame)
{
    start();
    // Three records with four listed items each are enough to make the history longer than its
    // frame; the templates tab has its built-in rows for that.
    writeHistory({FileOperationRecord(FileOperationKind::copy, pairs(4), "/dst"),
                  FileOperationRecord(FileOperationKind::move, pairs(4), "/dst"),
                  FileOperationRecord(FileOperationKind::copy, pairs(4), "/dst")});
    const struct {
        const char* view;
        const char* list;
        const char* firstRow;
    } lists[] = {{"HistoryTabView.qml", "historyList", "historyRow0"},
                 {"TemplatesTabView.qml", "templateList", "templateRow0"}};
    for (const auto& entry : lists) {
        SCOPED_TRACE(entry.list);
        auto panel = showTab(entry.view);
        auto* list = on(*panel).item(entry.list);
        ASSERT_NE(list, nullptr);
        // More rows than fit: the ones cut by the frame's bottom edge are cut there, not drawn
        // over the border; the first keeps clear of the rounded top corners.
        EXPECT_GT(list->property("contentHeight").toDouble(), list->height());
        EXPECT_TRUE(list->clip());
        EXPECT_GE(on(*panel).sceneRect(entry.firstRow).top() - on(*panel).sceneRect(entry.list).top(), 3);
    }
}

// ---- presentation ----

TEST(DashboardTabRowsTests, EverySymbolTheTabsChooseIsInTheIconTable)
{
    // Gathers the symbols that are chosen in code: by kind of operation, by quick-add folder, by
    // built-in template, and the single ones listed below. A name without an icon would otherwise
    // show up as a gap on the tab and not as an error.
    std::vector<std::string_view> symbols;
    for (const auto& kind : DashboardTabRows::kindPresentations()) symbols.push_back(kind.symbolName);
    testing::TemporaryFolder home;
    for (const auto& target : DashboardTabRows::quickTargets(home.path())) symbols.push_back(target.symbolName);
    for (const auto& entry : NewFileTemplate::builtInDefaults()) symbols.push_back(entry.symbolName);
    for (const auto* symbol : {"folder.fill", "externaldrive.fill", "doc.text", "scissors", "square.grid.2x2.fill"})
        symbols.push_back(symbol);
    for (const auto symbol : symbols) EXPECT_TRUE(SymbolIcons::themeIconName(symbol).has_value()) << symbol;
    // A kind of operation added without a presentation makes the two numbers differ and is caught
    // here.
    EXPECT_EQ(DashboardTabRows::kindPresentations().size(), allCases<FileOperationKind>().size());
}

TEST(DashboardTabRowsTests, EverySymbolNamedInTheTabViewsIsInTheIconTable)
{
    // Literal names given to "symbol" and "symbolName", ternaries included.
    const QRegularExpression symbolLine(QStringLiteral("^\\s*(symbol|symbolName)\\s*:(.*)$"));
    // Applied to what follows the colon, so both branches of a ternary are found: symbolName: open
    // ? "scissors" : "doc.text" gives two names. Text in quotes with other characters, such as a
    // space, is passed over.
    const QRegularExpression quoted(QStringLiteral("\"([A-Za-z0-9.]+)\""));
    int found = 0;
    for (const char* view :
         {"OverviewTabView.qml", "FoldersTabView.qml", "HistoryTabView.qml", "TemplatesTabView.qml"}) {
        // Read from the source folder and not from the built application, so the views are checked
        // as they are written, without loading them.
        QFile file(QString::fromStdString(testing::sourceFolder() + "/app/main-window/") + view);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << view;
        for (const auto& line : QString::fromUtf8(file.readAll()).split('\n')) {
            const auto match = symbolLine.match(line);
            if (!match.hasMatch()) continue;
            for (auto names = quoted.globalMatch(match.captured(2)); names.hasNext();) {
                const auto name = names.next().captured(1).toStdString();
                ++found;
                EXPECT_TRUE(SymbolIcons::themeIconName(name).has_value()) << view << ": " << name;
            }
        }
    }
    // If the views were rewritten so that neither pattern matched, the loop would check nothing
    // and still pass. This makes that a failure.
    EXPECT_GT(found, 0);
}

TEST(DashboardTabRowsTests, RemainderCaptionCountsItemsBeyondFour)
{
    // Four is the last count without a caption and five the first with one. Large remainders are
    // written without a separator: 1004 items leave "+1000 more".
    const std::pair<std::size_t, const char*> cases[] = {
        {0, ""}, {4, ""}, {5, "+1 more"}, {12, "+8 more"}, {1004, "+1000 more"}};
    for (const auto& [count, caption] : cases) EXPECT_EQ(DashboardTabRows::remainderText(count), caption) << count;
}

TEST_F(DashboardTabsTest, HistoryDatesFollowTheSystemLocaleNotTheChosenLanguage)
{
    start();
    // The same moment as the 1797236132 seconds since 1970 used for the expected text below;
    // change both together.
    const auto when = Iso8601::parse("2026-12-14T08:15:32Z");
    ASSERT_TRUE(when.has_value());
    writeHistory({FileOperationRecord(FileOperationKind::copy, pairs(1), "/dst", *when)});
    // Kept from before the switch, so the date made under English and the one made under Arabic
    // can both be held against the system's form.
    const auto englishRows = model().historyRows();

    useLanguage("ar");
    const auto arabicRows = model().historyRows();
    const auto dateOf = [](const QVariantList& rows) { return rows.front().toMap().value("dateText").toString(); };
    // The system's own short form (UTC in the tests), whatever the language inside the application.
    const auto systemForm = QLocale::system().toString(QDateTime::fromSecsSinceEpoch(1797236132), QLocale::ShortFormat);
    EXPECT_EQ(dateOf(englishRows), systemForm);
    // Makes sure that the expected text holds the minutes of the fixed time. Two equal but empty
    // or wrong texts would otherwise satisfy the comparisons.
    EXPECT_TRUE(systemForm.contains(":15")) << systemForm.toStdString();
    EXPECT_EQ(dateOf(arabicRows), systemForm);
}

}  // namespace
}  // namespace quorvex
