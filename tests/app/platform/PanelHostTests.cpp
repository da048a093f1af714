/*
 * Shows a small QML view in panels with different options and checks how PanelHost turns the
 * view's implicit size, the given size and limits, and the screen's available area into a window's
 * size and position. Other tests cover the title, the model, the focus and what is kept when a
 * panel is closed and shown again; the last ones check the test harness itself. Most tests create
 * a ViewHarness and a plain QObject as model, then get panels from harness.show(). Setting growBy
 * or implicitWidth on the root item plays the part of content that changes, starting from the
 * view's own 240 by 120.
 */
#include "app/platform/PanelHost.hpp"

#include "core/localization/LocalizationEngine.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::ViewHarness;

// Builds the URL from the source folder, so the test views are loaded from the source tree.
QUrl view(const char* name)
{
    return QUrl::fromLocalFile(QString::fromStdString(testing::sourceFolder() + "/tests/app/qml/") + name);
}

TEST(PanelHostTests, APanelTakesItsViewsSizeClosesOnEscapeAndIsKept)
{
    ViewHarness harness;
    QObject model;
    // The view shows the model's objectName as its title, so a bare QObject is enough to prove
    // that the model reaches the view.
    model.setObjectName("Model title");
    int closings = 0;
    auto panel = harness.show(view("EchoPanel.qml"), &model, {.title = "Echo"});
    panel->onClosed = [&] { ++closings; };
    ASSERT_TRUE(panel->isVisible());
    // No size was given, so this is the view's own.
    EXPECT_EQ(panel->window()->size(), QSize(240, 120));
    EXPECT_TRUE(panel->window()->flags().testFlag(Qt::WindowStaysOnTopHint));
    auto* label = testing::find<QQuickItem>(panel->rootItem(), "titleLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), "Model title");
    ViewHarness::saveScreenshot(*panel->window(), "echo-panel-shown-en");

    QTest::keyClick(panel->window(), Qt::Key_Escape);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !panel->isVisible(); }));
    EXPECT_EQ(closings, 1);

    // Escape only hid the panel: it can be shown again without being built anew, and its root item
    // is still the one inside the window.
    panel->show();
    EXPECT_TRUE(testing::processEventsUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->rootItem(), testing::find<QQuickItem>(panel->window()->contentItem(), "echoPanel"));
}

TEST(PanelHostTests, PlacementCentredTopRightOrRightCentre)
{
    ViewHarness harness;
    QObject model;
    auto centred = harness.show(view("EchoPanel.qml"), &model, {});
    auto corner = harness.show(view("EchoPanel.qml"), &model, {.placement = PanelOptions::Placement::topRight});
    auto edge = harness.show(view("EchoPanel.qml"), &model,
                             {.placement = PanelOptions::Placement::rightCentre, .screenInset = 18, .height = 300});
    const auto area = centred->window()->screen()->availableGeometry();
    // On an area of 1920 by 1080 at the origin this is x = (1920 - 240) / 2 = 840 and y = (1080 -
    // 120) / 2 = 480.
    EXPECT_EQ(centred->window()->position(),
              QPoint(area.x() + (area.width() - 240) / 2, area.y() + (area.height() - 120) / 2));
    // With no inset given, 12 pixels are kept from the top and the right: on the same area x =
    // 1920 - 240 - 12 = 1668 and y = 12.
    EXPECT_EQ(corner->window()->position(), QPoint(area.x() + area.width() - 240 - 12, area.y() + 12));
    // The given inset of 18 replaces the 12 and applies to the right edge only: x = 1920 - 240 -
    // 18 = 1662, while y = (1080 - 300) / 2 = 390 centres the given height.
    EXPECT_EQ(edge->window()->position(),
              QPoint(area.x() + area.width() - 240 - 18, area.y() + (area.height() - 300) / 2));
}

TEST(PanelHostTests, GivenSizeAndInsetOverrideTheViewsAndAFixedPanelCannotBeResized)
{
    ViewHarness harness;
    QObject model;
    auto panel = harness.show(view("EchoPanel.qml"), &model,
                              {.placement = PanelOptions::Placement::topRight, .screenInset = 20, .width = 460});
    auto fixed = harness.show(view("EchoPanel.qml"), &model, {.width = 560, .height = 340, .resizable = false});
    const auto area = panel->window()->screen()->availableGeometry();
    // Only the width was given, so the height is still the view's 120.
    EXPECT_EQ(panel->window()->size(), QSize(460, 120));
    EXPECT_EQ(panel->window()->position(), QPoint(area.x() + area.width() - 460 - 20, area.y() + 20));
    EXPECT_EQ(fixed->window()->size(), QSize(560, 340));
    // A panel that cannot be resized has its least and its largest size both set to its actual
    // size.
    EXPECT_EQ(fixed->window()->minimumSize(), QSize(560, 340));
    EXPECT_EQ(fixed->window()->maximumSize(), QSize(560, 340));
    fixed->setTitle("Renamed");
    EXPECT_EQ(fixed->window()->title(), "Renamed");
    EXPECT_EQ(fixed->title(), "Renamed");
}

// However a window's view grows, the window stays inside the screen's available area: placed at
// the top right it grows to the left; opened below a tray icon it moves up; larger than the screen
// it is as large as the screen and its view scrolls.
TEST(PanelHostTests, AWindowThatGrowsStaysOnTheScreen)
{
    ViewHarness harness;
    QObject model;
    auto corner = harness.show(view("EchoPanel.qml"), &model,
                               {.placement = PanelOptions::Placement::topRight, .width = 460, .resizable = false});
    const auto area = corner->window()->screen()->availableGeometry();
    // The right edge is noted before the growth. Going from 460 to 619 pixels must move the left
    // edge by 159 and leave this one alone.
    const int right = corner->window()->geometry().right();
    corner->rootItem()->setProperty("implicitWidth", 619);
    EXPECT_EQ(corner->window()->width(), 619);
    EXPECT_EQ(corner->window()->geometry().right(), right);
    EXPECT_TRUE(area.contains(corner->window()->frameGeometry()));

    auto beside = harness.show(view("EchoPanel.qml"), &model, {.resizable = false});
    // The icon's rectangle sits in the top right corner, so a window 240 wide fits beside it only
    // if it is moved left.
    beside->showBeside(QRect(area.right() - 30, area.top(), 22, 22));
    EXPECT_TRUE(area.contains(beside->window()->frameGeometry()));
    // The view becomes 120 + area height - 250, which is the area height less 130: on a screen
    // 1080 high, growBy is 830 and the window 950. That still fits, but only if the window moves
    // to make room.
    beside->rootItem()->setProperty("growBy", area.height() - 250);
    beside->rootItem()->setProperty("implicitWidth", 360);
    EXPECT_EQ(beside->window()->height(), area.height() - 130);
    EXPECT_TRUE(area.contains(beside->window()->geometry()));

    auto huge = harness.show(
        view("EchoPanel.qml"), &model,
        {.width = area.width() + 300, .height = area.height() + 200, .minimumSize = QSize(area.width() + 100, 100)});
    // The frame geometry counts the window's decorations too, so it is the whole window that must
    // fit.
    EXPECT_EQ(huge->window()->frameGeometry().size(), area.size());
    EXPECT_TRUE(area.contains(huge->window()->frameGeometry()));
    // The least size asked for is wider than the screen. It has to give way, or the window could
    // not shrink to fit.
    EXPECT_LE(huge->window()->minimumSize().width(), area.width());
}

// A screen smaller than a window's least size holds the window whole, and the view keeps that
// size, scrolling in it: every control stays reachable.
TEST(PanelHostTests, AWindowLargerThanTheScreenKeepsItsViewsSizeAndScrollsIt)
{
    ViewHarness harness;
    QObject model;
    const auto area = QGuiApplication::primaryScreen()->availableGeometry();
    auto tall = harness.show(view("EchoPanel.qml"), &model, {.resizable = false});
    // The view is now 120 pixels taller than the available area, so no window on this screen can
    // show it all at once.
    tall->rootItem()->setProperty("growBy", area.height());
    auto wide = harness.show(view("EchoPanel.qml"), &model,
                             {.width = area.width() + 300, .minimumSize = QSize(area.width() + 100, 150)});
    for (auto* panel : {tall.get(), wide.get()}) {
        auto& window = *panel->window();
        ASSERT_TRUE(testing::waitForFrame(window));
        EXPECT_TRUE(area.contains(window.frameGeometry()));
        // The names are joined and compared with an empty string, so a failure prints which
        // controls are out of reach.
        EXPECT_EQ(testing::controlsOutsideTheWindow(window).join("\n").toStdString(), "");
    }
    EXPECT_EQ(tall->rootItem()->height(), 120 + area.height());
    EXPECT_GE(tall->rootItem()->width(), 240);
    // The view is held at the least width, not at the wider one asked for: on a screen 1920 wide
    // it is 2020, not 2220.
    EXPECT_EQ(wide->rootItem()->width(), area.width() + 100);
    // Scrolled to its end, the view's last control is in the window.
    auto* frame = tall->window()->contentItem()->findChild<QQuickItem*>("windowFrame");
    ASSERT_NE(frame, nullptr);
    // The furthest scroll position is the content height less the window height: content of 1200
    // in a window of 1080 ends at 120.
    frame->setProperty("contentY", frame->property("contentHeight").toDouble() - tall->window()->height());
    auto* ok = testing::find<QQuickItem>(tall->rootItem(), "okButton");
    // Mapping to the scene takes the scrolling into account, so the rectangle can be compared with
    // the window's own.
    const auto shown = ok->mapRectToScene(QRectF(0, 0, ok->width(), ok->height()));
    EXPECT_TRUE(QRectF(0, 0, tall->window()->width(), tall->window()->height()).contains(shown));
}

TEST(PanelHostTests, AGivenSizeSmallerThanTheViewGivesWayToTheViewsImplicitSize)
{
    ViewHarness harness;
    QObject model;
    auto fixed = harness.show(view("EchoPanel.qml"), &model, {.width = 100, .height = 50, .resizable = false});
    auto resizable = harness.show(view("EchoPanel.qml"), &model, {.width = 300, .height = 60});
    // Both given measures, 100 and 50, are below the view's 240 and 120, so both give way.
    EXPECT_EQ(fixed->window()->size(), QSize(240, 120));
    EXPECT_EQ(fixed->window()->minimumSize(), QSize(240, 120));
    // Each direction is decided by itself: the given 300 is wider than the view and stays, while
    // the given 60 is raised to 120.
    EXPECT_EQ(resizable->window()->size(), QSize(300, 120));
    // Content that grows later grows the window with it; the given width stays where it is larger.
    for (auto* panel : {fixed.get(), resizable.get()}) panel->rootItem()->setProperty("growBy", 30);
    EXPECT_EQ(fixed->window()->size(), QSize(240, 150));
    EXPECT_EQ(resizable->window()->size(), QSize(300, 150));
    fixed->rootItem()->setProperty("implicitWidth", 320);
    // Only now does the view's width change, from 240 to 320; the height keeps its earlier 150.
    EXPECT_EQ(fixed->window()->size(), QSize(320, 150));
}

TEST(PanelHostTests, WithoutAGivenHeightTheWindowFollowsTheViewWithinItsLimits)
{
    ViewHarness harness;
    QObject model;
    auto free = harness.show(view("EchoPanel.qml"), &model, {});
    // The given 100 is below the view's 240 as well as the least width of 200; the larger 240
    // wins.
    auto limited = harness.show(view("EchoPanel.qml"), &model,
                                {.width = 100, .minimumSize = QSize(200, 100), .maximumSize = QSize(400, 300)});
    auto fixed = harness.show(view("EchoPanel.qml"), &model, {.resizable = false});
    auto given = harness.show(view("EchoPanel.qml"), &model, {.height = 150});
    // The value replaces the one before and is not added to it, so each step below counts from the
    // view's 120.
    const auto growBy = [](PanelHost& panel, double pixels) { panel.rootItem()->setProperty("growBy", pixels); };

    // The given width gives way to the view's; the limits are the window's own.
    EXPECT_EQ(limited->window()->size(), QSize(240, 120));
    EXPECT_EQ(limited->window()->minimumSize(), QSize(200, 100));
    EXPECT_EQ(limited->window()->maximumSize(), QSize(400, 300));

    // Rows added: a fraction of a pixel more is a whole pixel, never clipped.
    for (auto* panel : {free.get(), limited.get(), fixed.get(), given.get()}) growBy(*panel, 79.5);
    // 120 + 79.5 = 199.5, which is taken up to 200.
    EXPECT_EQ(free->window()->size(), QSize(240, 200));
    EXPECT_EQ(limited->window()->size(), QSize(240, 200));
    EXPECT_EQ(fixed->window()->size(), QSize(240, 200));
    // The limits of a fixed panel move along with its size; left at 120, the largest size would
    // stop the window from growing.
    EXPECT_EQ(fixed->window()->minimumSize(), QSize(240, 200));
    EXPECT_EQ(fixed->window()->maximumSize(), QSize(240, 200));
    // A given height is a floor: content taller than it grows the window.
    EXPECT_EQ(given->window()->size(), QSize(240, 200));

    // Past the limits, and rows removed again.
    growBy(*limited, 500);
    // 120 + 500 = 620 is cut to the largest height of 300.
    EXPECT_EQ(limited->window()->size(), QSize(240, 300));
    growBy(*limited, -80);
    // 120 - 80 = 40 is raised to the least height of 100.
    EXPECT_EQ(limited->window()->size(), QSize(240, 100));
    growBy(*fixed, -40);
    // A fixed panel follows its view below the height it was first shown with: 120 - 40 = 80.
    EXPECT_EQ(fixed->window()->size(), QSize(240, 80));
    EXPECT_EQ(fixed->window()->minimumSize(), QSize(240, 80));
    EXPECT_EQ(fixed->window()->maximumSize(), QSize(240, 80));
    growBy(*free, 0);
    EXPECT_EQ(free->window()->size(), QSize(240, 120));
}

TEST(PanelHostTests, AHiddenTitleIsKeptButNotShown)
{
    ViewHarness harness;
    QObject model;
    auto panel = harness.show(view("EchoPanel.qml"), &model, {.title = "Shelf", .titleHidden = true});
    // The window's title stays empty while the panel still answers with the title it was given.
    EXPECT_EQ(panel->window()->title(), "");
    EXPECT_EQ(panel->title(), "Shelf");
    // A new title is kept in the same way and must not bring the hidden one back.
    panel->setTitle("Renamed");
    EXPECT_EQ(panel->window()->title(), "");
    EXPECT_EQ(panel->title(), "Renamed");
}

TEST(PanelHostTests, AnotherModelShowsInTheSameWindowWhereTheUserLeftIt)
{
    ViewHarness harness;
    QObject first;
    first.setObjectName("First job");
    QObject second;
    second.setObjectName("Second job");
    auto panel = harness.show(view("EchoPanel.qml"), &first, {.placement = PanelOptions::Placement::topRight});
    auto* window = panel->window();
    // Subtracting (150, -60) moves the window 150 left and 60 down, away from its corner, so a new
    // placement would be noticed.
    const QPoint moved = window->position() - QPoint(150, -60);
    window->setPosition(moved);

    panel->setModel(&second);
    panel->show();
    EXPECT_TRUE(testing::processEventsUntil([&] { return panel->isVisible(); }));
    // The new model goes into the existing window; a second window would lose the position the
    // user chose.
    EXPECT_EQ(panel->window(), window);
    EXPECT_EQ(window->position(), moved);
    EXPECT_EQ(testing::find<QQuickItem>(panel->rootItem(), "titleLabel")->property("text").toString(), "Second job");
}

TEST(PanelHostTests, APanelPlacedAtEveryShowComesBackCentred)
{
    ViewHarness harness;
    QObject model;
    auto panel = harness.show(view("EchoPanel.qml"), &model, {.placesOnEveryShow = true});
    auto* window = panel->window();
    const auto centre = window->position();
    // Moved while shown, it stays; shown again after hiding, it is centred again.
    window->setPosition(centre + QPoint(40, 40));
    // The panel is still visible, so this call is not a new showing and must not move it.
    panel->show();
    EXPECT_EQ(window->position(), centre + QPoint(40, 40));
    panel->close();
    EXPECT_TRUE(testing::processEventsUntil([&] { return !panel->isVisible(); }));
    panel->show();
    EXPECT_TRUE(testing::processEventsUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(window->position(), centre);
}

// A window left partly off the screen (moved there, or the screen shrank while it was hidden)
// comes back whole when shown again, wherever it is placed.
TEST(PanelHostTests, AWindowShownAgainSitsWholeOnTheScreen)
{
    ViewHarness harness;
    QObject model;
    const auto area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto placement : {PanelOptions::Placement::centred, PanelOptions::Placement::topRight}) {
        auto panel = harness.show(view("EchoPanel.qml"), &model, {.placement = placement});
        auto* window = panel->window();
        // Three places that leave the window partly outside: past the right edge, past the left
        // edge and past the bottom.
        for (const QPoint offTheScreen : {QPoint(area.right() - 40, area.top() + 20), QPoint(area.left() - 100, 20),
                                          QPoint(area.left() + 20, area.bottom() - 30)}) {
            // Moved while it is visible; the position is checked only once the panel has been
            // closed and shown again.
            window->setPosition(offTheScreen);
            panel->close();
            EXPECT_TRUE(testing::processEventsUntil([&] { return !panel->isVisible(); }));
            panel->show();
            EXPECT_TRUE(testing::processEventsUntil([&] { return panel->isVisible(); }));
            EXPECT_TRUE(area.contains(window->frameGeometry()))
                << "left at " << offTheScreen.x() << "," << offTheScreen.y() << ", shown at " << window->x() << ","
                << window->y();
        }
    }
}

TEST(PanelHostTests, ANonActivatingPanelWaitsForAClickToTakeTheFocus)
{
    ViewHarness harness;
    QObject model;
    auto panel = harness.show(view("EchoPanel.qml"), &model, {.nonActivating = true});
    EXPECT_TRUE(panel->window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // The click lands on no particular control: a press anywhere in the window is meant to let it
    // take the focus.
    QTest::mouseClick(panel->window(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(panel->window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

TEST(ViewHarnessTests, ABindingErrorFailsTheTest)
{
    QObject model;
    // The harness is created inside the block, so a failure it reports while being destroyed is
    // caught here too. The test passes only if there is exactly one such failure and its text
    // contains "QML warning".
    EXPECT_NONFATAL_FAILURE(
        {
            ViewHarness harness;
            auto panel = harness.show(view("BrokenBinding.qml"), &model, {});
            testing::processEventsUntil([&] { return !harness.warnings().isEmpty(); });
        },
        "QML warning");
}

TEST(ViewHarnessTests, AMissingObjectEndsTheTestListingTheNamesThere)
{
    ViewHarness harness;
    QObject model;
    auto panel = harness.show(view("EchoPanel.qml"), &model, {});
    // The object never appears, so the wait is kept to 50 milliseconds. A return without an
    // exception reaches ADD_FAILURE.
    try {
        (void)testing::itemBelow(panel->rootItem(), "cancelButton", std::chrono::milliseconds(50));
        ADD_FAILURE() << "a missing object was found";
    } catch (const testing::MissingObject& missing) {
        // The message lists the names that do exist below the item, which makes a misspelt name
        // easy to spot.
        EXPECT_NE(std::string(missing.what()).find("present: symbolImage, titleLabel, okButton"), std::string::npos)
            << missing.what();
    }
}

TEST(ViewHarnessTests, TheEchoPackShowsEachKey)
{
    testing::TemporaryFolder folder;
    SharedContainerStore container(folder / "shared", true, true);
    // The pack is written before the engine is created, so it is there when the engine is asked
    // for the language "echo".
    ViewHarness::writeEchoPack(container.customLanguagePacksDirectoryURL());
    LocalizationEngine engine(container, "echo", {});
    EXPECT_EQ(engine.currentLanguageCode(), "echo");
    // Each text is the raw name of its key, so a test can tell from what a view shows which key it
    // used.
    EXPECT_EQ(engine.string(LocalizationKey::conflictApplyToAll), "conflict.apply_to_all");
}

}  // namespace
}  // namespace quorvex
