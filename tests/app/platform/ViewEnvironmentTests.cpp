// What the views are drawn in and how they are looked at: the view tests use the application's
// own controls style and the font a Debian desktop gives its users, wait for what the view makes
// as the scene runs, and picture it once drawn; and the running application, started on a virtual
// X display as a user starts it, is photographed through the X server beside the offscreen views.

#include "app/platform/ViewStyle.hpp"
#include "app/platform/X11Atom.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/ApplicationInstance.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"
#include "tests/support/app/XvfbDisplay.hpp"

#include <QColor>
#include <QFontInfo>
#include <QGuiApplication>
#include <QQuickStyle>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace quorvex {
namespace {

using testing::ChildProcess;

TEST(ViewEnvironmentTests, ViewsAreDrawnInTheApplicationsStyleAndTheDesktopsSansSerif)
{
    EXPECT_EQ(QQuickStyle::name(), ViewStyle::name());
    EXPECT_EQ(ViewStyle::name(), "Fusion");
    EXPECT_EQ(QFontInfo(QGuiApplication::font()).family(), "DejaVu Sans");

    // What fontconfig itself answers under the tests' configuration, for the generic names a
    // view or Qt asks for.
    testing::TemporaryFolder folder;
    for (const std::string family : {"sans-serif", "Sans Serif", "sans", ""}) {
        SCOPED_TRACE(family);
        const auto answer = folder / "answer";
        ChildProcess match({"fc-match", "--format=%{family[0]}", ":family=" + family}, {}, answer.string());
        ASSERT_EQ(match.wait(), 0);
        EXPECT_EQ(testing::readFile(answer), "DejaVu Sans");
    }
}

class ViewLookupTests : public ::testing::Test {
protected:
    ViewLookupTests()
        : panel(harness.show(
              QUrl::fromLocalFile(QString::fromStdString(testing::sourceFolder() + "/tests/app/qml/LateItems.qml")),
              &model, {.title = "Late"}))
    {
    }
    testing::ViewHarness harness;
    QObject model;
    std::unique_ptr<PanelHost> panel;
    testing::ViewControls view{*panel};
};

TEST_F(ViewLookupTests, ALookupWaitsForTheViewToMakeTheItemAndAMissingOneEndsTheTest)
{
    panel->rootItem()->setProperty("makeRow", true);
    EXPECT_EQ(view.item("lateRow")->width(), 20);
    EXPECT_THROW((void)testing::itemBelow(panel->rootItem(), "neverMade", std::chrono::milliseconds(50)),
                 testing::MissingObject);
}

TEST_F(ViewLookupTests, AScreenshotShowsTheLastChange)
{
    for (const bool lit : {true, false}) {
        panel->rootItem()->setProperty("lit", lit);
        testing::ViewHarness::saveScreenshot(*panel->window(), "harness-last-change");
        const QImage saved(QString::fromStdString(testing::screenshotsFolder() + "/harness-last-change.png"));
        EXPECT_EQ(saved.pixelColor(90, 30), QColor(lit ? "#ff0000" : "#0000ff"));
    }
}

// Just enough of a system tray (the XEmbed one): it docks the icons that ask at the top right of
// the screen and clicks them as a pointer would.
class SystemTray {
public:
    explicit SystemTray(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr))
    {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        tray_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, tray_, root_,
                          static_cast<std::int16_t>(screen->width_in_pixels - size), 0, size, size, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection_, tray_);
        const auto selection = internAtom(connection_, "_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(connection_, tray_, selection, XCB_CURRENT_TIME);
        opcode_ = internAtom(connection_, "_NET_SYSTEM_TRAY_OPCODE");
        // Clients already running hear of the new tray.
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = root_;
        manager.type = internAtom(connection_, "MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = tray_;
        xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        xcb_flush(connection_);
    }
    ~SystemTray() { xcb_disconnect(connection_); }
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    [[nodiscard]] std::uint32_t window() const { return tray_; }

    // Serves the dock requests until an icon is docked; whether one is.
    bool waitForIcon()
    {
        return testing::processEventsUntil([&] {
            while (auto* event = xcb_poll_for_event(connection_)) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == opcode_ &&
                    message->data.data32[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */)
                    dock(message->data.data32[2]);
                std::free(event);
            }
            return icon_.has_value();
        });
    }

    // A press and release of the first button in the middle of the icon.
    void click()
    {
        const auto x = static_cast<std::int16_t>(
            xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->width_in_pixels - size / 2);
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, size / 2, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    static constexpr std::uint16_t size = 32;

    void dock(xcb_window_t icon)
    {
        icon_ = icon;
        xcb_reparent_window(connection_, icon, tray_, 0, 0);
        const std::uint32_t geometry[] = {size, size};
        xcb_configure_window(connection_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
        xcb_map_window(connection_, icon);
        xcb_flush(connection_);
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t tray_ = XCB_WINDOW_NONE;
    xcb_atom_t opcode_ = XCB_ATOM_NONE;
    std::optional<xcb_window_t> icon_;
};

// Whether every pixel has one colour (a window not drawn yet).
bool plain(const QImage& image)
{
    QImage filled(image.size(), image.format());
    filled.fill(image.pixel(0, 0));
    return image == filled;
}

class ApplicationScreenshotTests : public ::testing::Test {
protected:
    ApplicationScreenshotTests() { testing::prepareProgramEnvironment(home_, session_); }

    // The topmost shown window that is none of those and no icon, once there is one.
    std::optional<std::uint32_t> newWindow(const std::vector<std::uint32_t>& known) const
    {
        std::optional<std::uint32_t> found;
        testing::processEventsUntil(
            [&] {
                for (const auto window : display_->shownWindows())
                    if (std::find(known.begin(), known.end(), window) == known.end() &&
                        display_->geometry(window).width() > 100)
                        found = window;
                return found.has_value();
            },
            std::chrono::seconds(60));
        return found;
    }

    // The window's picture once it has stopped changing: the same on a good number of looks in a
    // row, and not one plain colour (a window not drawn yet).
    QImage settledPicture(std::uint32_t window) const
    {
        QImage previous;
        int unchanged = 0;
        testing::processEventsUntil(
            [&] {
                const auto now = display_->grab(window);
                const bool drawn = !now.isNull() && !plain(now);
                unchanged = drawn && now == previous ? unchanged + 1 : 0;
                previous = now;
                return unchanged >= 20;
            },
            std::chrono::seconds(60));
        EXPECT_GE(unchanged, 20) << "the window never settled";
        return previous;
    }

    testing::PrivateBus session_;
    testing::IsolatedHome home_;
    std::unique_ptr<testing::XvfbDisplay> display_;
};

// A user's start with a tray: the dashboard opens, and a click on the icon opens the popover.
TEST_F(ApplicationScreenshotTests, TheDashboardAndThePopoverOfTheRunningApplication)
{
    std::string whyNot;
    display_ = testing::XvfbDisplay::start(whyNot);
    if (!display_) QUORVEX_CANNOT_RUN_HERE(whyNot);
    SystemTray tray(display_->name());
    ChildProcess program({testing::applicationExecutable()},
                         {{"DISPLAY", display_->name()}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_QUICK_BACKEND", "software"}});

    const auto dashboard = newWindow({tray.window()});
    ASSERT_TRUE(dashboard.has_value());
    EXPECT_GT(display_->geometry(*dashboard).width(), 400);
    testing::ViewHarness::saveScreenshot(settledPicture(*dashboard), "app-xvfb-dashboard-en");

    ASSERT_TRUE(tray.waitForIcon());
    tray.click();
    const auto popover = newWindow({tray.window(), *dashboard});
    ASSERT_TRUE(popover.has_value());
    testing::ViewHarness::saveScreenshot(settledPicture(*popover), "app-xvfb-popover-en");

    EXPECT_TRUE(testing::endedOnSIGTERM(program.signalAndWait(SIGTERM)));
}

}  // namespace
}  // namespace quorvex
