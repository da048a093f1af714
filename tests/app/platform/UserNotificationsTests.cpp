/*
 * Runs the notification center against a mock daemon on a private bus and compares the call that
 * reaches it with the expected text. The center answers through callbacks, so the tests run the
 * event loop until an answer is there. The tests differ in the service they offer: the template's
 * own capabilities, a given list, or no service.
 */
#include "app/platform/UserNotifications.hpp"

#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::DBusMock;
using testing::PrivateBus;

// Stays empty if no answer came before the wait ended, and an empty optional equals no status.
std::optional<NotificationAuthorization> statusOf(UserNotificationCenter& center)
{
    std::optional<NotificationAuthorization> status;
    center.authorizationStatus([&](NotificationAuthorization answer) { status = answer; });
    testing::processEventsUntil([&] { return status.has_value(); });
    return status;
}

TEST(UserNotificationsTests, ABodyIsEscapedForAServerThatReadsMarkup)
{
    PrivateBus session;
    PrivateBus system;
    auto daemon =
        DBusMock::fromTemplate(session, system, "notification_daemon", "org.freedesktop.Notifications", false);
    FreedesktopNotificationCenter center(session.connection(), "Halvetto");
    EXPECT_EQ(statusOf(center), NotificationAuthorization::authorized);
    center.add("id-1", "Halvetto", "Moved <b>3</b> items & \"more\"");
    // The angle brackets and the ampersand are replaced but the quotes around more are not, hence
    // the two quotes in a row.
    EXPECT_TRUE(daemon->waitForCall(
        R"(Notify "Halvetto" 0 "" "Halvetto" "Moved &lt;b&gt;3&lt;/b&gt; items &amp; "more"" [] {} -1)"))
        << ::testing::PrintToString(daemon->calls());
}

TEST(UserNotificationsTests, APlainTextServerGetsTheBodyAsItIs)
{
    PrivateBus session;
    PrivateBus system;
    // This list has no body-markup, so the body must go out unescaped.
    auto daemon = DBusMock::fromTemplate(session, system, "notification_daemon", "org.freedesktop.Notifications", false,
                                         R"({"capabilities": "body actions"})");
    FreedesktopNotificationCenter center(session.connection(), "Halvetto");
    center.add("id-2", "Title", "a <b> & c");
    EXPECT_TRUE(daemon->waitForCall("\"Title\" \"a <b> & c\"")) << ::testing::PrintToString(daemon->calls());
}

TEST(UserNotificationsTests, WithoutAServiceNothingIsAllowedAndNothingIsSent)
{
    PrivateBus session;
    FreedesktopNotificationCenter center(session.connection(), "Halvetto");
    EXPECT_EQ(statusOf(center), NotificationAuthorization::denied);
    std::optional<bool> granted;
    center.requestAuthorization([&](bool answer) { granted = answer; });
    testing::processEventsUntil([&] { return granted.has_value(); });
    // Had no answer come, this would be empty, which does not equal false.
    EXPECT_EQ(granted, false);
    center.add("id-3", "Title", "Body");  // logged, nothing else
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace quorvex
