/*
 * Checks how sleep is prevented over D-Bus, with mocked services on private session and system
 * buses made anew for each test. The logind test goes through TransferPowerAndVolumeService, which
 * counts its callers, and asks the mock how many inhibitors it holds. The portal test reads the
 * calls the mock recorded. With no service on either bus, the request has to come back as null.
 */
#include "app/platform/ProcessActivities.hpp"

#include "app/platform/VolumeEjector.hpp"
#include "app/shell/TransferPowerAndVolumeService.hpp"
#include "tests/support/app/FakeVolumeEjector.hpp"
#include "tests/support/app/PrivateBus.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QThread>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::DBusMock;
using testing::PrivateBus;

// The inhibitors logind holds now.
int logindInhibitors(const PrivateBus& system)
{
    // A failed call gives -1, which matches no expected count, so a missing service cannot pass
    // for one that holds zero inhibitors.
    const auto reply = system.connection().call(QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors"));
    if (reply.type() != QDBusMessage::ReplyMessage) return -1;
    const auto argument = qvariant_cast<QDBusArgument>(reply.arguments().value(0));
    int count = 0;
    argument.beginArray();
    while (!argument.atEnd()) {
        argument.beginStructure();
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        // The fields have to be read in the order of the reply's structure: four strings, then two
        // unsigned numbers.
        argument >> what >> who >> why >> mode >> uid >> pid;
        argument.endStructure();
        // Inhibitors of another kind, mode or reason are left out of the count.
        if (what == "idle" && mode == "block" && why == "Halvetto active file transfer") ++count;
    }
    argument.endArray();
    return count;
}

// Inhibitors are released by a closed descriptor, which logind notices on its own time.
bool settlesAt(const PrivateBus& system, int expected)
{
    // Up to 200 tries with 20 ms between them, so about 4 seconds plus the time of the calls.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (logindInhibitors(system) == expected) return true;
        QThread::msleep(20);
    }
    return false;
}

TEST(ProcessActivitiesTests, LogindHoldsOneInhibitorForAllTransfers)
{
    PrivateBus session;
    PrivateBus system;
    auto logind = DBusMock::fromTemplate(session, system, "logind", "org.freedesktop.login1", true);
    LinuxProcessActivities activities(session.connection(), system.connection());
    testing::FakeVolumeEjector ejector;
    TransferPowerAndVolumeService service(activities, ejector);

    // Two claims share one inhibitor. Ending the first leaves a count of 1 and the inhibitor in
    // place; ending the second releases it.
    service.beginPreventSleep();
    service.beginPreventSleep();
    EXPECT_TRUE(settlesAt(system, 1));
    EXPECT_TRUE(service.isPreventingSleep());
    service.endPreventSleep();
    EXPECT_TRUE(settlesAt(system, 1));
    service.endPreventSleep();
    EXPECT_TRUE(settlesAt(system, 0));
    EXPECT_FALSE(service.isPreventingSleep());

    service.beginPreventSleep();
    service.beginPreventSleep();
    EXPECT_TRUE(settlesAt(system, 1));
    // Drops both claims at once. The late end that follows must leave the count at 0, not take it
    // below.
    service.forceEndAllSleepAssertions();
    EXPECT_TRUE(settlesAt(system, 0));
    service.endPreventSleep();
    EXPECT_EQ(service.activeSleepCount(), 0);
}

TEST(ProcessActivitiesTests, ThePortalIsAskedFirstWithTheSuspendFlagOnly)
{
    PrivateBus session;
    PrivateBus system;
    auto portal = DBusMock::object(session, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                   "org.freedesktop.portal.Inhibit");
    portal->addMethod("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit", "Inhibit", "sua{sv}", "o",
                      "ret = dbus.ObjectPath('/org/freedesktop/portal/desktop/request/1_1/t1')");
    // The handle that Inhibit returns needs an object behind it, or the later Close would have
    // nothing to reach.
    portal->run("self.AddObject('/org/freedesktop/portal/desktop/request/1_1/t1', 'org.freedesktop.portal.Request', {}, "
                "[('Close', '', '', '')])");
    LinuxProcessActivities activities(session.connection(), system.connection());
    auto inhibition = activities.beginPreventingSleep("Halvetto active file transfer");
    ASSERT_NE(inhibition, nullptr);
    // The recorded call has an empty parent window and the flags 4, which is suspend alone; a
    // further flag would change the number.
    EXPECT_TRUE(portal->waitForCall(R"(Inhibit "" 4 {"reason": "Halvetto active file transfer"})"))
        << ::testing::PrintToString(portal->calls());
    // Destroying the inhibition is what ends it: the portal must then see Close on the request.
    inhibition.reset();
    EXPECT_TRUE(portal->waitForCall("Close")) << ::testing::PrintToString(portal->calls());
}

TEST(ProcessActivitiesTests, WithNeitherServiceNothingIsHeld)
{
    PrivateBus session;
    PrivateBus system;
    LinuxProcessActivities activities(session.connection(), system.connection());
    EXPECT_EQ(activities.beginPreventingSleep("reason"), nullptr);
}

}  // namespace
}  // namespace quorvex
