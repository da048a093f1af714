#include "app/platform/WindowActivation.hpp"

#include "tests/support/app/ViewHarness.hpp"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace quorvex {
namespace {

// Shows a window and waits until it is on the screen with the focus.
bool showActive(QWindow& window, Qt::WindowType type = Qt::Window)
{
    window.setFlags(type);
    window.resize(240, 120);
    window.show();
    return testing::processEventsUntil([&] { return window.isExposed() && window.isActive(); });
}

// A command from the file manager asks for a prompt while the main window is open behind the
// file manager: the prompt comes forward, the main window stays behind.
TEST(WindowActivationTests, APromptComesForwardWithoutTheWindowsAlreadyOpen)
{
    QWindow mainWindow;
    ASSERT_TRUE(showActive(mainWindow));
    // The user went on in the file manager: no window of ours has the focus.
    {
        QWindow elsewhere;
        ASSERT_TRUE(showActive(elsewhere));
    }
    ASSERT_TRUE(testing::processEventsUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
    ASSERT_TRUE(mainWindow.isVisible());
    int mainWindowActivations = 0;
    QObject::connect(&mainWindow, &QWindow::activeChanged, [&] {
        if (mainWindow.isActive()) ++mainWindowActivations;
    });

    WindowActivation::activateApplication();
    QWindow prompt;
    ASSERT_TRUE(showActive(prompt, Qt::Dialog));
    // A later turn of the loop brings nothing else forward.
    bool turned = false;
    QMetaObject::invokeMethod(
        qGuiApp, [&] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(testing::processEventsUntil([&] { return turned; }));
    EXPECT_EQ(mainWindowActivations, 0);
    EXPECT_TRUE(prompt.isActive());
}

}  // namespace
}  // namespace quorvex
