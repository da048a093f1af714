/*
 * Checks that sleep prevention is counted and that an external volume is recognised and ejected,
 * with a fake activity layer, a fake ejector and made-up mount tables in place of the machine's
 * own. The sleep test walks a table of steps and compares the service's count with what the fake
 * still holds. The volume tests first build a machine description, make it active, and then ask
 * the service which volume a destination belongs to; the second of them needs a real folder under
 * /mnt.
 */
#include "app/transfer/TransferPowerAndVolumeService.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/app/FakeProcessActivities.hpp"
#include "tests/support/app/FakeVolumeEjector.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::FakeProcessActivities;
using testing::FakeVolumeEjector;

class TransferPowerAndVolumeServiceTests : public ::testing::Test {
protected:
    // The fakes stand before the service because members are built in declaration order and the
    // service is constructed from them.
    FakeProcessActivities activities_;
    FakeVolumeEjector ejector_;
    TransferPowerAndVolumeService service_{activities_, ejector_};
};

TEST_F(TransferPowerAndVolumeServiceTests, SleepStaysPreventedUntilTheLastEnd)
{
    struct Step {
        const char* action;
        int count;
        bool preventing;
    };
    // The steps share one service, so a row starts from the state the row before left. An end at
    // zero stays at zero instead of reaching -1, and a force drops two open begins at once, after
    // which a late end changes nothing.
    const std::vector<Step> steps{
        {"end", 0, false},  // unbalanced: ignored
        {"begin", 1, true}, {"begin", 2, true}, {"end", 1, true},    {"end", 0, false}, {"end", 0, false},
        {"begin", 1, true}, {"begin", 2, true}, {"force", 0, false}, {"end", 0, false},
    };
    for (const auto& [action, count, preventing] : steps) {
        if (std::string(action) == "begin") service_.beginPreventSleep();
        else if (std::string(action) == "end") service_.endPreventSleep();
        else service_.forceEndAllSleepAssertions();
        EXPECT_EQ(service_.activeSleepCount(), count) << action;
        EXPECT_EQ(service_.isPreventingSleep(), preventing) << action;
        // However many begins are open, the layer below holds one activity: at count 2 held() is
        // still 1.
        EXPECT_EQ(activities_.held(), preventing ? 1 : 0) << action;
    }
    // One request per stretch of prevention, with the default reason.
    EXPECT_EQ(activities_.reasons, (std::vector<std::string>(2, "Halvetto active file transfer")));
}

TEST_F(TransferPowerAndVolumeServiceTests, AFailedEjectGivesTheTextAndChangesNothing)
{
    const ExternalVolumeDescriptor stick{"/media/user/STICK", "STICK"};
    std::vector<std::optional<std::string>> outcomes;
    const auto record = [&](const std::optional<EjectError>& failure) {
        outcomes.push_back(failure ? std::optional<std::string>(failure->what()) : std::nullopt);
    };
    service_.ejectExternalVolume(stick, record);
    EXPECT_EQ(ejector_.ejected, std::vector<fs::path>{"/media/user/STICK"});
    ejector_.failure = "Error unmounting /dev/sdb1: target is busy";
    service_.beginPreventSleep();
    service_.ejectExternalVolume(stick, record);
    EXPECT_EQ(outcomes, (std::vector<std::optional<std::string>>{std::nullopt, *ejector_.failure}));
    // The begin above is still open: a failed eject must not release sleep prevention.
    EXPECT_EQ(service_.activeSleepCount(), 1);
}

// Volumes of a made-up machine: the root on a USB disk, an internal disk, a USB stick, a
// removable card, a RAM disk.
TEST_F(TransferPowerAndVolumeServiceTests, ExternalVolumesAreThoseOnRemovableOrUsbMediaOrUnderTheMountFolders)
{
    testing::TemporaryFolder folder;
    testing::FakeVolumeSystem machine(folder / "machine");
    machine.addDisk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", false);
    machine.addPartition("sda", "sda2", 8, 2);
    machine.addDisk("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", false);
    machine.addPartition("sdb", "sdb1", 8, 17);
    machine.addDisk("mmcblk0", "platform/mmc_host/mmc0/mmc0:0001", false, true);
    machine.addPartition("mmcblk0", "mmcblk0p1", 179, 1);
    {
        // The root itself sits on the USB disk: still never offered for eject.
        std::ofstream table(machine.mountInfo(), std::ios::app);
        // The line gives the root the same device number, 8:17, as the stick mounted below, so the
        // disk alone cannot decide.
        table << "1 0 8:17 / / rw,relatime shared:1 - ext4 /dev/sdb1 rw\n";
    }
    const auto internal = machine.mount("Data", "ext4", "/dev/sda2", 8, 2);
    const auto stick = machine.mount("STICK", "vfat", "/dev/sdb1", 8, 17);
    const auto card = machine.mount("CARD", "exfat", "/dev/mmcblk0p1", 179, 1);
    const auto ramDisk = machine.mount("scratch", "tmpfs", "tmpfs", 0, 40);
    fs::create_directories(stick / "photos/2026");
    const auto sources = machine.active();

    struct Case {
        fs::path destination;
        std::optional<ExternalVolumeDescriptor> expected;
    };
    // A destination resolves to the volume that holds it, also from a nested folder or through
    // "..", and the answer names the mount point, not the folder asked about. A folder that does
    // not exist gives nothing even though its parent is on the stick.
    const std::vector<Case> cases{
        {folder.path(), std::nullopt},  // on the root volume
        {internal, std::nullopt},
        {ramDisk, std::nullopt},
        {stick, ExternalVolumeDescriptor{stick, "STICK"}},
        {stick / "photos/2026", ExternalVolumeDescriptor{stick, "STICK"}},
        {stick / "photos/../photos", ExternalVolumeDescriptor{stick, "STICK"}},
        {card, ExternalVolumeDescriptor{card, "CARD"}},
        {stick / "missing", std::nullopt},
    };
    for (const auto& [destination, expected] : cases)
        EXPECT_EQ(service_.externalVolume(destination), expected) << destination;
}

TEST_F(TransferPowerAndVolumeServiceTests, AVolumeUnderTheMountFoldersIsExternalWhateverItsDisk)
{
    char pattern[] = "/mnt/quorvex-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // names the folder afterwards.
    if (::mkdtemp(pattern) == nullptr) QUORVEX_CANNOT_RUN_HERE("cannot make a folder under /mnt here");
    const fs::path share = pattern;
    testing::TemporaryFolder folder;
    testing::FakeVolumeSystem machine(folder / "machine");
    {
        std::ofstream table(machine.mountInfo(), std::ios::app);
        // The share has a network source and the machine was given no disk, so its place under
        // /mnt is what makes it external.
        table << "1 0 0:50 / / rw - ext4 /dev/sda1 rw\n"
              << "2 1 0:51 / " << share.string() << " rw - nfs4 server:/share rw\n";
    }
    const auto sources = machine.active();
    EXPECT_EQ(service_.externalVolume(share), (ExternalVolumeDescriptor{share, share.filename().string()}));
    // /mnt itself lies on the root row of the table, not on the mount below it.
    EXPECT_EQ(service_.externalVolume("/mnt"), std::nullopt);
    fs::remove(share);
}

}  // namespace
}  // namespace quorvex
