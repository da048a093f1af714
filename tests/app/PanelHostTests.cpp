/*
 * Shows small QML views in panels made by a ViewHarness and checks the window that results: its
 * size, position, flags, title, focus and closing. The panel tests pass a plain QObject as the
 * model and a set of options, then read the QQuickWindow behind the panel. The ViewHarnessTests
 * turn to the helpers themselves: a QML warning or a failed lookup has to surface as a test
 * failure, and the echo language pack has to answer with the key.
 */
#include "app/platform/PanelHost.hpp"

#include "core/localization/LocalizationEngine.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::ViewHarness;

// The macro joins the path by literal concatenation, so it has to expand to a string literal.
QUrl view(const char* name) { return QUrl::fromLocalFile(QString(QUORVEX_SOURCE_DIR "/tests/app/qml/") + name); }

TEST(PanelHostTests, APanelTakesItsViewsSizeClosesOnEscapeAndIsKept)
{
    ViewHarness harness;
    QObject model;
    model.setObjectName("Model title");
    // Declared before the panel, so the counter that the callback holds by reference outlives the
    // local panel.
    int closings = 0;
    auto panel = harness.show(view("EchoPanel.qml"), &model, {.title = "Echo"});
    panel->onClosed = [&] { ++closings; };
    ASSERT_TRUE(panel->isVisible());
    // The options give no width or height, so 240 by 120 comes from the view.
    EXPECT_EQ(panel->window()->size(), QSize(240, 120));
    EXPECT_TRUE(panel->window()->flags().testFlag(Qt::WindowStaysOnTopHint));
    auto* label = testing::find<QQuickItem>(panel->rootItem(), "titleLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), "Model title");
    ViewHarness::saveScreenshot(*panel->window(), "echo-panel-shown-en");

    QTest::keyClick(panel->window(), Qt::Key_Escape);
    // Hiding may need a turn of the event loop, so it is polled; one key press must then have
    // reported one closing.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !panel->isVisible(); }));
    EXPECT_EQ(closings, 1);

    panel->show();
    EXPECT_TRUE(testing::processEventsUntil([&] { return panel->isVisible(); }));
    // The panel's root is still the item inside the window after it comes back.
    EXPECT_EQ(panel->rootItem(), testing::find<QQuickItem>(panel->window()->contentItem(), "echoPanel"));
}

TEST(PanelHostTests, PlacementCentredOrTopRight)
{
    ViewHarness harness;
    QObject model;
    auto centred = harness.show(view("EchoPanel.qml"), &model, {});
    auto corner = harness.show(view("EchoPanel.qml"), &model, {.placement = PanelOptions::Placement::topRight});
    const auto area = centred->window()->screen()->availableGeometry();
    // On an available area of 1920 by 1040 at (0, 0) this is x = (1920 - 240) / 2 = 840 and y =
    // (1040 - 120) / 2 = 460.
    EXPECT_EQ(centred->window()->position(), QPoint(area.x() + (area.width() - 240) / 2, area.y() + (area.height() - 120) / 2));
    // With no inset given, 12 pixels are kept to both edges: on the same area x = 1920 - 240 - 12
    // = 1668 and y = 12.
    EXPECT_EQ(corner->window()->position(), QPoint(area.x() + area.width() - 240 - 12, area.y() + 12));
}

TEST(PanelHostTests, GivenSizeAndInsetOverrideTheViewsAndAFixedPanelCannotBeResized)
{
    ViewHarness harness;
    QObject model;
    auto panel = harness.show(view("EchoPanel.qml"), &model,
                              {.placement = PanelOptions::Placement::topRight, .screenInset = 20, .width = 460});
    auto fixed = harness.show(view("EchoPanel.qml"), &model, {.width = 560, .height = 340, .resizable = false});
    const auto area = panel->window()->screen()->availableGeometry();
    // Only the width was given, so the height stays the view's 120.
    EXPECT_EQ(panel->window()->size(), QSize(460, 120));
    EXPECT_EQ(panel->window()->position(), QPoint(area.x() + area.width() - 460 - 20, area.y() + 20));
    EXPECT_EQ(fixed->window()->size(), QSize(560, 340));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(fixed->window()->minimumSize(), QSize(560, 340));
    EXPECT_EQ(fixed->window()->maximumSize(), QSize(560, 340));
    fixed->setTitle("Renamed");
    EXPECT_EQ(fixed->window()->title(), "Renamed");
}

TEST(PanelHostTests, ANonActivatingPanelWaitsForAClickToTakeTheFocus)
{
    ViewHarness harness;
    QObject model;
    auto panel = harness.show(view("EchoPanel.qml"), &model, {.nonActivating = true});
    EXPECT_TRUE(panel->window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QTest::mouseClick(panel->window(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(panel->window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

TEST(ViewHarnessTests, ABindingErrorFailsTheTest)
{
    QObject model;
    // The macro passes only if the block makes exactly one non-fatal failure containing the text.
    // The harness lives inside the block, so what it reports on destruction counts too.
    EXPECT_NONFATAL_FAILURE(
        {
            ViewHarness harness;
            auto panel = harness.show(view("BrokenBinding.qml"), &model, {});
            testing::processEventsUntil([&] { return !harness.warnings().isEmpty(); });
        },
        "QML warning");
}

TEST(ViewHarnessTests, AMissingObjectListsTheNamesThere)
{
    ViewHarness harness;
    QObject model;
    auto panel = harness.show(view("EchoPanel.qml"), &model, {});
    EXPECT_NONFATAL_FAILURE((void)testing::find<QQuickItem>(panel->rootItem(), "cancelButton"),
                            "present: symbolImage, titleLabel, okButton");
}

TEST(ViewHarnessTests, TheEchoPackShowsEachKey)
{
    testing::TemporaryFolder folder;
    SharedContainerStore container(folder / "shared", true, true);
    // Written before the engine is built, as nothing here reloads the catalogues afterwards.
    ViewHarness::writeEchoPack(container.customLanguagePacksDirectoryURL());
    LocalizationEngine engine(container, "echo", {});
    EXPECT_EQ(engine.currentLanguageCode(), "echo");
    EXPECT_EQ(engine.string(LocalizationKey::conflictApplyToAll), "conflict.apply_to_all");
}

}  // namespace
}  // namespace quorvex
