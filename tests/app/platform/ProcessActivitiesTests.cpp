/*
 * Exercises LinuxProcessActivities, and the transfer service that counts sleep requests on top of
 * it, against mocked D-Bus services on private buses. A test puts the portal, logind or nothing on
 * its buses, and that decides who can answer. Requests return before the answer does, so results
 * are read by running the main loop until the mock's state, its call log or a captured log message
 * shows the expected effect.
 */
#include "app/platform/ProcessActivities.hpp"

#include "app/platform/VolumeEjector.hpp"
#include "app/transfer/TransferPowerAndVolumeService.hpp"
#include "platform/Log.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeVolumeEjector.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QDBusArgument>
#include <QDBusMessage>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::DBusMock;
using testing::PrivateBus;

// The inhibitors logind holds now.
int logindInhibitors(const PrivateBus& system)
{
    const auto reply = system.connection().call(QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors"));
    // An error reply gives -1, which matches neither 0 nor 1, so it is not taken for an empty list
    // and settlesAt keeps waiting.
    if (reply.type() != QDBusMessage::ReplyMessage) return -1;
    const auto argument = qvariant_cast<QDBusArgument>(reply.arguments().value(0));
    int count = 0;
    argument.beginArray();
    while (!argument.atEnd()) {
        argument.beginStructure();
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        // All six fields have to be read in this order before the structure is closed, even those
        // not compared below.
        argument >> what >> who >> why >> mode >> uid >> pid;
        argument.endStructure();
        if (what == "idle" && mode == "block" && why == "Halvetto active file transfer") ++count;
    }
    argument.endArray();
    return count;
}

// The answers come through the main loop, and logind notices a closed descriptor on its own time.
bool settlesAt(const PrivateBus& system, int expected)
{
    return testing::processEventsUntil([&] { return logindInhibitors(system) == expected; });
}

// Whether the mock logged a call containing the text, the main loop running meanwhile.
bool calledWith(const DBusMock& mock, const std::string& text)
{
    return testing::processEventsUntil([&] {
        for (const auto& line : mock.calls())
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

TEST(ProcessActivitiesTests, LogindHoldsOneInhibitorForAllTransfers)
{
    PrivateBus session;
    PrivateBus system;
    // Only logind is mocked and the session bus has no portal, so the request has to end at
    // logind.
    auto logind = DBusMock::fromTemplate(session, system, "logind", "org.freedesktop.login1", true);
    LinuxProcessActivities activities(session.connection(), system.connection());
    testing::FakeVolumeEjector ejector;
    TransferPowerAndVolumeService service(activities, ejector);

    service.beginPreventSleep();
    service.beginPreventSleep();
    EXPECT_TRUE(settlesAt(system, 1));
    EXPECT_TRUE(service.isPreventingSleep());
    // One of the two requests is still open, so the inhibitor has to stay; the second end releases
    // it.
    service.endPreventSleep();
    EXPECT_TRUE(settlesAt(system, 1));
    service.endPreventSleep();
    EXPECT_TRUE(settlesAt(system, 0));
    EXPECT_FALSE(service.isPreventingSleep());

    service.beginPreventSleep();
    service.beginPreventSleep();
    EXPECT_TRUE(settlesAt(system, 1));
    // Both open requests go at once. The late end that follows finds a count of 0 and has to leave
    // it there, not at -1.
    service.forceEndAllSleepAssertions();
    EXPECT_TRUE(settlesAt(system, 0));
    service.endPreventSleep();
    EXPECT_EQ(service.activeSleepCount(), 0);
}

// A portal at /org/freedesktop/portal/desktop whose Inhibit runs `code` before it answers.
std::unique_ptr<DBusMock> portalAnswering(const PrivateBus& session, const std::string& code = {})
{
    auto portal = DBusMock::object(session, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                   "org.freedesktop.portal.Inhibit");
    // The code is put directly in front of the line that sets ret, so a non-empty one has to end
    // with a newline.
    portal->addMethod(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit", "Inhibit", "sua{sv}", "o",
        QString::fromStdString(code) + "ret = dbus.ObjectPath('/org/freedesktop/portal/desktop/request/1_1/t1')");
    // The object has to sit at the path Inhibit returns, with a Close method, for the withdrawal
    // to show up in the mock's log.
    portal->run(
        "self.AddObject('/org/freedesktop/portal/desktop/request/1_1/t1', 'org.freedesktop.portal.Request', {}, "
        "[('Close', '', '', '')])");
    return portal;
}

TEST(ProcessActivitiesTests, ThePortalIsAskedFirstWithTheSuspendFlagOnly)
{
    PrivateBus session;
    PrivateBus system;
    auto portal = portalAnswering(session);
    LinuxProcessActivities activities(session.connection(), system.connection());
    auto inhibition = activities.beginPreventingSleep("Halvetto active file transfer");
    ASSERT_NE(inhibition, nullptr);
    // 4 is the portal's suspend flag alone; with the idle flag, 8, added the logged number would
    // be 12 and the text would not match.
    EXPECT_TRUE(calledWith(*portal, R"(Inhibit "" 4 {"reason": "Halvetto active file transfer"})"))
        << ::testing::PrintToString(portal->calls());
    // Whether or not its answer is in yet, the withdrawal closes the portal's request.
    inhibition.reset();
    EXPECT_TRUE(calledWith(*portal, "Close")) << ::testing::PrintToString(portal->calls());
}

// A portal that is slow to answer holds up nothing: the request returns at once, and what the
// portal grants is given back when the inhibition is withdrawn, before or after the answer.
TEST(ProcessActivitiesTests, ATransferStartsWhileThePortalIsSlowToAnswer)
{
    for (const bool withdrawnBeforeTheAnswer : {false, true}) {
        // New buses on each pass keep the Close logged for one order from satisfying the check of
        // the other.
        PrivateBus session;
        PrivateBus system;
        testing::TemporaryFolder folder;
        // The mock's Inhibit looks for this file every 10 milliseconds and answers once it exists,
        // so the test decides when.
        const auto gate = (folder / "answer").string();
        auto portal =
            portalAnswering(session, "import os, time\nwhile not os.path.exists('" + gate + "'): time.sleep(0.01)\n");
        testing::FakeVolumeEjector ejector;
        LinuxProcessActivities activities(session.connection(), system.connection());
        TransferPowerAndVolumeService service(activities, ejector);
        service.beginPreventSleep();
        // The portal has not answered yet: it waits for the gate this test opens only now.
        EXPECT_TRUE(service.isPreventingSleep()) << withdrawnBeforeTheAnswer;
        // Without this wait the transfer could end before its request has reached the portal, and
        // the slow answer would not be tested.
        ASSERT_TRUE(calledWith(*portal, "Inhibit")) << withdrawnBeforeTheAnswer;
        if (withdrawnBeforeTheAnswer) service.endPreventSleep();
        testing::writeFile(gate, "");
        if (!withdrawnBeforeTheAnswer) service.endPreventSleep();
        EXPECT_TRUE(calledWith(*portal, "Close"))
            << withdrawnBeforeTheAnswer << ::testing::PrintToString(portal->calls());
        EXPECT_FALSE(service.isPreventingSleep());
    }
}

TEST(ProcessActivitiesTests, WithNeitherServiceTheFailureIsLoggedLater)
{
    std::vector<std::string> errors;
    const Log::ScopedSink sink([&](LogLevel level, std::string_view category, std::string_view message) {
        if (level == LogLevel::error) errors.push_back(std::string(category) + ": " + std::string(message));
    });
    PrivateBus session;
    PrivateBus system;
    LinuxProcessActivities activities(session.connection(), system.connection());
    // The request hands back an inhibition although neither bus has a service to grant it; the
    // failure shows only in the log, once the main loop has run.
    const auto inhibition = activities.beginPreventingSleep("reason");
    EXPECT_NE(inhibition, nullptr);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !errors.empty(); }));
    // rfind from position 0 can match only at the start, so this checks the prefix and lets any
    // detail follow.
    EXPECT_EQ(errors.front().rfind("sleep: no service keeps the computer awake", 0), 0u) << errors.front();
}

}  // namespace
}  // namespace quorvex
