/*
 * Runs UDisksVolumeEjector against a mocked UDisks2 on a private bus and checks which D-Bus calls
 * it makes, in what order, and what text a failure carries. The fixture sets up the object listing
 * and the callable methods, and a test may replace a method with addMethod before it starts an
 * eject. startEject returns an Outcome that the ejector's callback fills in later, eject turns the
 * event loop until that has happened, and actions() reduces the mock's log to the method names.
 * The last test leaves the mock out, so that the bus itself gives the error.
 */
#include "app/platform/VolumeEjector.hpp"

#include "tests/support/TestSupport.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace quorvex {
namespace {

using testing::DBusMock;
using testing::PrivateBus;

const QString blockPath = "/org/freedesktop/UDisks2/block_devices/sdb1";
const QString loopPath = "/org/freedesktop/UDisks2/block_devices/loop3";
const QString drivePath = "/org/freedesktop/UDisks2/drives/USB_Stick";

// UDisks2 with a USB stick mounted at /media/user/STICK and a disk image at /media/user/IMAGE.
class VolumeEjectorTests : public ::testing::Test {
protected:
    VolumeEjectorTests()
    {
        udisks_ = DBusMock::object(system_, "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
                                   "org.freedesktop.DBus.ObjectManager");
        // The listing is Python source for the mock to run. The doubled backslash in C++ leaves
        // "\0" for Python, because UDisks2 reports paths as byte arrays that end in a NUL. A Drive
        // of "/" means the block device belongs to no drive, which is why the image is deleted and
        // not ejected.
        udisks_->addMethod(
            "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "", "a{oa{sa{sv}}}",
            "ret = {"
            " dbus.ObjectPath('" +
                blockPath +
                "'): {"
                "  'org.freedesktop.UDisks2.Block': {'Drive': dbus.ObjectPath('" +
                drivePath +
                "')},"
                "  'org.freedesktop.UDisks2.Filesystem': {'MountPoints': dbus.Array("
                "      [dbus.ByteArray(b'/media/user/STICK\\0')], signature='ay')}},"
                " dbus.ObjectPath('" +
                loopPath +
                "'): {"
                "  'org.freedesktop.UDisks2.Block': {'Drive': dbus.ObjectPath('/')},"
                "  'org.freedesktop.UDisks2.Loop': {'BackingFile': dbus.ByteArray(b'/home/user/a.img\\0')},"
                "  'org.freedesktop.UDisks2.Filesystem': {'MountPoints': dbus.Array("
                "      [dbus.ByteArray(b'/media/user/IMAGE\\0')], signature='ay')}},"
                "}");
        // The listing is data alone: a call to Unmount or Eject also needs an object at that path.
        // Empty code as the last entry of a method makes the mock answer with success.
        udisks_->run("self.AddObject('" + blockPath +
                     "', 'org.freedesktop.UDisks2.Filesystem', {}, "
                     "[('Unmount', 'a{sv}', '', '')])");
        udisks_->run("self.AddObject('" + drivePath +
                     "', 'org.freedesktop.UDisks2.Drive', {}, [('Eject', 'a{sv}', '', '')])");
        udisks_->run("self.AddObject('" + loopPath +
                     "', 'org.freedesktop.UDisks2.Filesystem', {}, "
                     "[('Unmount', 'a{sv}', '', '')])");
        udisks_->addMethod(loopPath, "org.freedesktop.UDisks2.Loop", "Delete", "a{sv}", "", "");
    }

    // The method names the mock took, after the listing.
    std::vector<std::string> actions() const
    {
        std::vector<std::string> names;
        for (const auto& line : udisks_->calls()) {
            // The name stands between the first and second space: in "1.5 Eject {}" start is 4,
            // the next space is at 9, and 5 characters give "Eject". Without a second space the
            // length is huge and substr stops at the end of the line.
            const auto start = line.find(' ') + 1;
            const auto name = line.substr(start, line.find(' ', start) - start);
            const bool answer = line.find(" raised: ") != std::string::npos;  // the mock notes its own errors
            if (name != "GetManagedObjects" && name.rfind("Setup", 0) != 0 && !answer) names.push_back(name);
        }
        return names;
    }

    // Declared before udisks_ and so destroyed after it: the mock goes while its bus still exists.
    PrivateBus system_;
    std::unique_ptr<DBusMock> udisks_;
};

// How an eject ended, once the system answered: none, or the failure's text.
struct Outcome {
    bool answered = false;
    // Empty while no answer has come as well as after a success, so answered has to be checked
    // first.
    std::optional<std::string> failure;
};

std::shared_ptr<Outcome> startEject(UDisksVolumeEjector& ejector, const std::filesystem::path& root)
{
    // The callback holds its own share of the outcome, so an answer that comes after the caller
    // has returned still has somewhere to write.
    auto outcome = std::make_shared<Outcome>();
    ejector.unmountAndEject(root, [outcome](const std::optional<EjectError>& failure) {
        outcome->answered = true;
        if (failure) outcome->failure = failure->what();
    });
    return outcome;
}

Outcome eject(UDisksVolumeEjector& ejector, const std::filesystem::path& root)
{
    const auto outcome = startEject(ejector, root);
    // A timeout would return an outcome without a failure, which looks like success; this
    // expectation is what reports it.
    EXPECT_TRUE(testing::processEventsUntil([&] { return outcome->answered; }));
    return *outcome;
}

TEST_F(VolumeEjectorTests, UnmountsThenEjectsTheDriveOrDeletesADiskImage)
{
    UDisksVolumeEjector ejector(system_.connection());
    EXPECT_EQ(eject(ejector, "/media/user/STICK").failure, std::nullopt);
    EXPECT_EQ(actions(), (std::vector<std::string>{"Unmount", "Eject"}));
    EXPECT_EQ(eject(ejector, "/media/user/IMAGE").failure, std::nullopt);
    EXPECT_EQ(actions(), (std::vector<std::string>{"Unmount", "Eject", "Unmount", "Delete"}));
}

// An unmount waits for the disk's buffers: the main loop goes on meanwhile, and the answer comes
// when the system gives it.
TEST_F(VolumeEjectorTests, TheMainLoopDoesNotWaitForTheUnmount)
{
    testing::TemporaryFolder folder;
    const auto gate = (folder / "answer").string();
    udisks_->addMethod(
        blockPath, "org.freedesktop.UDisks2.Filesystem", "Unmount", "a{sv}", "",
        QString::fromStdString("import os, time\nwhile not os.path.exists('" + gate + "'): time.sleep(0.01)"));
    UDisksVolumeEjector ejector(system_.connection());
    const auto outcome = startEject(ejector, "/media/user/STICK");
    // Without this wait the next check would pass merely because the request had not yet reached
    // the mock.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !actions().empty(); }))
        << ::testing::PrintToString(udisks_->calls());
    EXPECT_FALSE(outcome->answered);
    testing::writeFile(gate, "");
    ASSERT_TRUE(testing::processEventsUntil([&] { return outcome->answered; }));
    EXPECT_EQ(outcome->failure, std::nullopt);
    EXPECT_EQ(actions(), (std::vector<std::string>{"Unmount", "Eject"}));
}

TEST_F(VolumeEjectorTests, ABusyVolumeFailsWithTheSystemsTextAndIsNotEjected)
{
    udisks_->addMethod(blockPath, "org.freedesktop.UDisks2.Filesystem", "Unmount", "a{sv}", "",
                       "raise dbus.exceptions.DBusException('Error unmounting /dev/sdb1: target is busy', "
                       "name='org.freedesktop.UDisks2.Error.DeviceBusy')");
    UDisksVolumeEjector ejector(system_.connection());
    EXPECT_EQ(eject(ejector, "/media/user/STICK").failure, "Error unmounting /dev/sdb1: target is busy");
    EXPECT_EQ(actions(), std::vector<std::string>{"Unmount"}) << ::testing::PrintToString(udisks_->calls());
}

TEST_F(VolumeEjectorTests, NothingMountedThereIsAnError)
{
    UDisksVolumeEjector ejector(system_.connection());
    // A folder inside the mounted volume is not its mount point, so the path has to match exactly
    // and no Unmount goes out.
    EXPECT_EQ(eject(ejector, "/media/user/STICK/folder").failure, "No disk is mounted at /media/user/STICK/folder");
    EXPECT_TRUE(actions().empty());
}

TEST(VolumeEjectorWithoutUDisksTests, TheBusErrorIsTheText)
{
    PrivateBus system;
    UDisksVolumeEjector ejector(system.connection());
    const auto failure = eject(ejector, "/media/user/STICK").failure;
    ASSERT_TRUE(failure.has_value());
    // The wording is the bus's own, so the test looks just for the name of the service that could
    // not be reached.
    EXPECT_NE(failure->find("org.freedesktop.UDisks2"), std::string::npos) << *failure;
}

}  // namespace
}  // namespace quorvex
