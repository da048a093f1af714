/*
 * Runs the ejector against a mocked UDisks2 on a private system bus and compares the calls the
 * mock recorded with the steps expected. The fixture publishes a USB stick and a loop-mounted disk
 * image, so a test picks its case by the mount point it passes. A stick is unmounted and its drive
 * ejected, while an image is unmounted and its loop device deleted. Failures must arrive as
 * EjectError, with no later step taken.
 */
#include "app/platform/VolumeEjector.hpp"

#include "tests/support/app/PrivateBus.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::DBusMock;
using testing::PrivateBus;

// These paths are also spliced into the Python text that the mock runs, so they must not contain a
// single quote.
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
        // The whole object tree in one reply. Mount points are byte arrays ending in a zero byte,
        // as UDisks2 sends them, and a drive of '/' means that the block device has no drive.
        udisks_->addMethod("/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "",
                           "a{oa{sa{sv}}}",
                           "ret = {"
                           " dbus.ObjectPath('" + blockPath + "'): {"
                           "  'org.freedesktop.UDisks2.Block': {'Drive': dbus.ObjectPath('" + drivePath + "')},"
                           "  'org.freedesktop.UDisks2.Filesystem': {'MountPoints': dbus.Array("
                           "      [dbus.ByteArray(b'/media/user/STICK\\0')], signature='ay')}},"
                           " dbus.ObjectPath('" + loopPath + "'): {"
                           "  'org.freedesktop.UDisks2.Block': {'Drive': dbus.ObjectPath('/')},"
                           "  'org.freedesktop.UDisks2.Loop': {'BackingFile': dbus.ByteArray(b'/home/user/a.img\\0')},"
                           "  'org.freedesktop.UDisks2.Filesystem': {'MountPoints': dbus.Array("
                           "      [dbus.ByteArray(b'/media/user/IMAGE\\0')], signature='ay')}},"
                           "}");
        // The method body is empty, so Unmount succeeds unless a test replaces it.
        udisks_->run("self.AddObject('" + blockPath + "', 'org.freedesktop.UDisks2.Filesystem', {}, "
                     "[('Unmount', 'a{sv}', '', '')])");
        udisks_->run("self.AddObject('" + drivePath + "', 'org.freedesktop.UDisks2.Drive', {}, [('Eject', 'a{sv}', '', '')])");
        udisks_->run("self.AddObject('" + loopPath + "', 'org.freedesktop.UDisks2.Filesystem', {}, "
                     "[('Unmount', 'a{sv}', '', '')])");
        // Added after the loop object exists, as it extends that object with a second interface.
        udisks_->addMethod(loopPath, "org.freedesktop.UDisks2.Loop", "Delete", "a{sv}", "", "");
    }

    // The method names the mock took, after the listing.
    std::vector<std::string> actions() const
    {
        std::vector<std::string> names;
        for (const auto& line : udisks_->calls()) {
            // The name is the second word of a log line. In "1.5 Unmount {}" the first space is at
            // 3, so the name starts at 4 and runs 7 characters to the space at 11. Without a
            // second space, substr stops at the end of the line.
            const auto start = line.find(' ') + 1;
            const auto name = line.substr(start, line.find(' ', start) - start);
            const bool answer = line.find(" raised: ") != std::string::npos;  // the mock notes its own errors
            if (name != "GetManagedObjects" && name.rfind("Setup", 0) != 0 && !answer) names.push_back(name);
        }
        return names;
    }

    // Declared before the mock, so the bus is still there when the mock is destroyed.
    PrivateBus system_;
    std::unique_ptr<DBusMock> udisks_;
};

TEST_F(VolumeEjectorTests, UnmountsThenEjectsTheDrive)
{
    UDisksVolumeEjector ejector(system_.connection());
    ejector.unmountAndEject("/media/user/STICK");
    // Comparing whole vectors checks the order as well: the drive goes only after its volume is
    // unmounted.
    EXPECT_EQ(actions(), (std::vector<std::string>{"Unmount", "Eject"}));
}

TEST_F(VolumeEjectorTests, ADiskImageIsDeletedInsteadOfEjected)
{
    UDisksVolumeEjector ejector(system_.connection());
    ejector.unmountAndEject("/media/user/IMAGE");
    EXPECT_EQ(actions(), (std::vector<std::string>{"Unmount", "Delete"}));
}

TEST_F(VolumeEjectorTests, ABusyVolumeFailsWithTheSystemsTextAndIsNotEjected)
{
    // Takes the place of the fixture's empty Unmount with one that raises, so the ejector gets an
    // error reply.
    udisks_->addMethod(blockPath, "org.freedesktop.UDisks2.Filesystem", "Unmount", "a{sv}", "",
                       "raise dbus.exceptions.DBusException('Error unmounting /dev/sdb1: target is busy', "
                       "name='org.freedesktop.UDisks2.Error.DeviceBusy')");
    UDisksVolumeEjector ejector(system_.connection());
    try {
        ejector.unmountAndEject("/media/user/STICK");
        FAIL() << "no error";
    } catch (const EjectError& error) {
        // The text is the message alone, without the D-Bus error name.
        EXPECT_STREQ(error.what(), "Error unmounting /dev/sdb1: target is busy");
    }
    EXPECT_EQ(actions(), std::vector<std::string>{"Unmount"}) << ::testing::PrintToString(udisks_->calls());
}

TEST_F(VolumeEjectorTests, NothingMountedThereIsAnError)
{
    UDisksVolumeEjector ejector(system_.connection());
    // The folder lies on the mounted stick but is not itself a mount point. Only an exact match
    // counts, and apart from the listing nothing may be sent.
    EXPECT_THROW(ejector.unmountAndEject("/media/user/STICK/folder"), EjectError);
    EXPECT_TRUE(actions().empty());
}

// Kept out of the fixture, whose mock would own the UDisks2 name on the bus.
TEST(VolumeEjectorWithoutUDisksTests, TheBusErrorIsTheText)
{
    PrivateBus system;
    UDisksVolumeEjector ejector(system.connection());
    try {
        ejector.unmountAndEject("/media/user/STICK");
        FAIL() << "no error";
    } catch (const EjectError& error) {
        // The wording belongs to the bus, so only the name of the absent service is looked for.
        EXPECT_NE(std::string(error.what()).find("org.freedesktop.UDisks2"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace quorvex
