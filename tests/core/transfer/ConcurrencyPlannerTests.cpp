/*
 * Checks how many workers and streams a transfer gets and how the storage class behind that choice
 * is found. The tests build on one another: the clamping of a plan, the counts by class, profile
 * and user setting, the class from given traits, and last the class of a path, on a made-up mount
 * table and /sys tree and then on this machine. The planner takes either a class or a path, and
 * the path test compares the two forms, so the counts themselves are settled by the tables before
 * it.
 */
#include "core/transfer/ConcurrencyPlanner.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Class = VolumeStorageClass;
using Profile = TransferSpeedProfile;

// The worker count is raised to 1 first, then the streams are held between 1 and that count: 0
// workers and 5 streams both become 1, and with 3 workers 7 streams become 3. Without a fifth
// argument the threshold is 33554432 bytes, which is 32 MiB.
TEST(ConcurrencyPlannerTest, PlanInitializerClampsItsCounts)
{
    const TransferConcurrencyPlan plan(Class::internalSSD, 0, 5, 0);
    EXPECT_EQ(plan.smallFileWorkers, 1);
    EXPECT_EQ(plan.largeFileMaxStreams, 1);
    EXPECT_EQ(plan.cleanupWorkers, 1);
    EXPECT_EQ(plan.largeFileThresholdBytes, 33554432);
    const TransferConcurrencyPlan streams(Class::externalSSD, 3, 7, 2, 1000);
    EXPECT_EQ(streams.largeFileMaxStreams, 3);
    EXPECT_EQ(streams.largeFileThresholdBytes, 1000);
    EXPECT_EQ(TransferConcurrencyPlan(Class::externalSSD, 4, -2, -1).largeFileMaxStreams, 1);
}

TEST(ConcurrencyPlannerTest, AutomaticPlansFollowClassAndProfile)
{
    const struct {
        Class storageClass;
        Profile profile;
        int workers, streams, cleanup;
    } cases[] = {
        {Class::internalSSD, Profile::turbo, 6, 2, 8},         {Class::internalSSD, Profile::balanced, 3, 1, 6},
        {Class::internalSSD, Profile::verified, 4, 2, 6},      {Class::externalSSD, Profile::turbo, 5, 2, 6},
        {Class::externalSSD, Profile::balanced, 3, 1, 4},      {Class::externalSSD, Profile::verified, 3, 2, 4},
        {Class::externalAPFS, Profile::turbo, 5, 2, 6},        {Class::externalAPFS, Profile::balanced, 3, 1, 4},
        {Class::externalAPFS, Profile::verified, 3, 2, 4},     {Class::rotationalHDD, Profile::turbo, 1, 1, 1},
        {Class::rotationalHDD, Profile::verified, 1, 1, 1},    {Class::serialFilesystem, Profile::turbo, 1, 1, 1},
        {Class::serialFilesystem, Profile::balanced, 1, 1, 1},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(rawValue(item.storageClass)) + " " + std::string(rawValue(item.profile)));
        const TransferConcurrencyPlan expected(item.storageClass, item.workers, item.streams, item.cleanup);
        EXPECT_EQ(TransferConcurrencyPlanner::plan(item.storageClass, item.profile), expected);
        // Zero and negative counts both mean automatic.
        EXPECT_EQ(TransferConcurrencyPlanner::plan(item.storageClass, item.profile, -3), expected);
    }
}

// Counts above 8 are cut to 8. On the solid-state and externalAPFS rows cleanup follows the
// workers but does not fall below 4, so 2 workers give 4 and 12 give 8. On rotational and serial
// volumes it stops at 2 and the streams stay at 1.
TEST(ConcurrencyPlannerTest, ManualCountsIgnoreTheProfile)
{
    const struct {
        Class storageClass;
        int userMaxWorkers;
        int workers, streams, cleanup;
    } cases[] = {
        {Class::internalSSD, 1, 1, 1, 4},      {Class::rotationalHDD, 1, 1, 1, 1},
        {Class::internalSSD, 2, 2, 2, 4},      {Class::internalSSD, 5, 5, 2, 5},
        {Class::externalSSD, 6, 6, 3, 6},      {Class::externalAPFS, 12, 8, 3, 8},
        {Class::rotationalHDD, 12, 8, 1, 2},   {Class::serialFilesystem, 3, 3, 1, 2},
        {Class::serialFilesystem, 1, 1, 1, 1},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(rawValue(item.storageClass)) + " " + std::to_string(item.userMaxWorkers));
        // Comparing each profile with the same plan is what shows that the profile has no
        // influence once a count is given.
        for (const auto profile : allCases<Profile>())
            EXPECT_EQ(TransferConcurrencyPlanner::plan(item.storageClass, profile, item.userMaxWorkers),
                      TransferConcurrencyPlan(item.storageClass, item.workers, item.streams, item.cleanup));
    }
}

// The traits are the file system type, whether the medium spins (empty when unknown) and whether
// the disk is internal. The type goes first: vfat, fuseblk and network shares are serial, and
// overlay is internalSSD even over a spinning disk. Then a known medium decides. An unknown one is
// taken as solid state on an internal disk, as externalAPFS for an external Btrfs volume and as
// rotationalHDD for an external hfsplus one. Upper and lower case in the type are treated alike.
TEST(ConcurrencyPlannerTest, ClassifiesVolumeTraits)
{
    const struct {
        const char* name;
        std::optional<VolumeTraits> traits;
        Class expected;
    } cases[] = {
        {"cannot be examined", std::nullopt, Class::externalAPFS},
        {"FAT on a solid-state disk", VolumeTraits{"vfat", false, true}, Class::serialFilesystem},
        {"upper-case type name", VolumeTraits{"EXFAT", std::nullopt, false}, Class::serialFilesystem},
        {"NTFS through FUSE", VolumeTraits{"fuseblk", true, false}, Class::serialFilesystem},
        {"SMB share", VolumeTraits{"cifs", std::nullopt, false}, Class::serialFilesystem},
        {"NFS", VolumeTraits{"nfs4", std::nullopt, false}, Class::serialFilesystem},
        {"WebDAV", VolumeTraits{"fuse.davfs", std::nullopt, false}, Class::serialFilesystem},
        {"internal spinning disk", VolumeTraits{"ext4", true, true}, Class::rotationalHDD},
        {"internal solid state", VolumeTraits{"ext4", false, true}, Class::internalSSD},
        {"internal, medium unknown", VolumeTraits{"xfs", std::nullopt, true}, Class::internalSSD},
        {"external solid state", VolumeTraits{"ext4", false, false}, Class::externalSSD},
        {"external native, medium unknown", VolumeTraits{"Btrfs", std::nullopt, false}, Class::externalAPFS},
        {"external other, medium unknown", VolumeTraits{"hfsplus", std::nullopt, false}, Class::rotationalHDD},
        {"RAM-backed", VolumeTraits{"tmpfs", std::nullopt, false}, Class::internalSSD},
        {"container layer over a spinning disk", VolumeTraits{"overlay", true, false}, Class::internalSSD},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(TransferConcurrencyPlanner::classifyVolume(item.traits), item.expected);
    }
}

// Paths resolve through the mount table and /sys to their disks.
TEST(ConcurrencyPlannerTest, ClassifiesPathsThroughTheirDisks)
{
    testing::TemporaryFolder folder;
    testing::FakeVolumeSystem system(folder.path());
    system.addDisk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", true);
    system.addPartition("sda", "sda1", 8, 1);
    system.addDisk("nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", false);
    system.addPartition("nvme0n1", "nvme0n1p2", 259, 2);
    // The class of a mapped device has to come from what lies beneath it: the case "root" expects
    // internalSSD by way of nvme0n1p2.
    system.addMapped("dm-0", {"nvme0n1p2"}, 253, 0);
    system.addDisk("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", false);
    system.addPartition("sdb", "sdb1", 8, 17);
    system.addDisk("sdc", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", std::nullopt);
    system.addPartition("sdc", "sdc1", 8, 33);
    // A paravirtual disk says it spins by default; that says nothing of the host's medium.
    system.addDisk("vda", "pci0000:00/0000:00:04.0/virtio1", true);
    system.addPartition("vda", "vda1", 254, 1);
    fs::create_directories(folder / "sys/bus/virtio");
    fs::create_directories(folder / "sys/devices/pci0000:00/0000:00:04.0/virtio1/block/vda/device");
    // The last element of the link's target names the bus, virtio, which tells this disk from a
    // real one that spins. The folder holding the link must exist before the link can be made.
    fs::create_directory_symlink(folder / "sys/bus/virtio",
                                 folder / "sys/devices/pci0000:00/0000:00:04.0/virtio1/block/vda/device/subsystem");
    const struct {
        const char* name;
        std::string type;
        std::string source;
        // The numbers of "usb-unknown-native" are 0:51 and not those of sdc1, 8:33, since Btrfs
        // reports device numbers of its own. The disk has to be found through the source name.
        unsigned major, minor;
        Class expected;
        // Equal to the cleanup count of the turbo plan for the same class.
        int cleanupWorkers;
    } cases[] = {
        {"home", "ext4", "/dev/sda1", 8, 1, Class::rotationalHDD, 1},
        {"root", "ext4", "/dev/mapper/vg-root", 253, 0, Class::internalSSD, 8},
        {"usb-ssd", "ext4", "/dev/sdb1", 8, 17, Class::externalSSD, 6},
        {"usb-stick", "VFAT", "/dev/sdb1", 8, 17, Class::serialFilesystem, 1},
        {"usb-unknown-native", "btrfs", "/dev/sdc1", 0, 51, Class::externalAPFS, 6},
        {"usb-unknown-other", "hfsplus", "/dev/sdc1", 8, 33, Class::rotationalHDD, 1},
        {"ram", "tmpfs", "tmpfs", 0, 40, Class::internalSSD, 8},
        {"virtual-disk", "ext4", "/dev/vda1", 254, 1, Class::internalSSD, 8},
        {"share", "nfs4", "server:/export", 0, 41, Class::serialFilesystem, 1},
    };
    std::vector<fs::path> mountPoints;
    for (const auto& item : cases)
        mountPoints.push_back(system.mount(item.name, item.type, item.source, item.major, item.minor));
    const auto active = system.active();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        testing::writeFile(mountPoints[i] / "folder/file.txt", "x");
        EXPECT_EQ(TransferConcurrencyPlanner::classifyVolume(mountPoints[i] / "folder/file.txt"), cases[i].expected);
        EXPECT_EQ(TransferConcurrencyPlanner::cleanupWorkerCount(mountPoints[i]), cases[i].cleanupWorkers);
        EXPECT_EQ(TransferConcurrencyPlanner::plan(mountPoints[i], Profile::turbo),
                  TransferConcurrencyPlanner::plan(cases[i].expected, Profile::turbo));
    }
    // The mount "root" is classed internalSSD, yet a path on it that does not exist gets
    // externalAPFS: the lookup does not fall back to the nearest folder that exists.
    EXPECT_EQ(TransferConcurrencyPlanner::classifyVolume(folder / "mnt/root/no such file"), Class::externalAPFS);
}

// This machine's own volumes, as its kernel describes them.
TEST(ConcurrencyPlannerTest, ClassifiesThisMachinesVolumes)
{
    EXPECT_EQ(TransferConcurrencyPlanner::classifyVolume("/no/such/path"), Class::externalAPFS);
    if (fs::exists("/dev/shm")) {
        EXPECT_EQ(TransferConcurrencyPlanner::classifyVolume("/dev/shm"), Class::internalSSD);
    }

    testing::TemporaryFolder folder;
    struct stat status {};
    ASSERT_EQ(::stat(folder.path().c_str(), &status), 0);
    const auto volume = Volumes::volumeOf(folder.path());
    ASSERT_TRUE(volume.has_value());
    const auto type = volume->fileSystemType;
    const auto classified = TransferConcurrencyPlanner::classifyVolume(folder.path());
    // These types have no disk of their own under /sys, so the checks below would find nothing to
    // compare with.
    if (type == "tmpfs" || type == "overlay") {
        EXPECT_EQ(classified, Class::internalSSD);
        return;
    }
    // For a partition the entry links to a folder inside its disk's folder, and queue belongs to
    // the disk, hence the step up. The path must not be shortened as text: the kernel follows the
    // link before it applies "..", while shortening would drop the link.
    std::ifstream rotational("/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                             std::to_string(minor(status.st_dev)) + "/../queue/rotational");
    // Stays -1 when neither file can be opened, which is neither of the known answers, 0 and 1.
    int spins = -1;
    if (!(rotational >> spins)) {
        // For a whole disk the entry is the disk's own folder, with queue directly in it.
        std::ifstream whole("/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                            std::to_string(minor(status.st_dev)) + "/queue/rotational");
        whole >> spins;
    }
    const std::string node =
        "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
    std::error_code error;
    auto subsystem = fs::read_symlink(node + "/device/subsystem", error).filename();
    // Sets error anew. If both reads fail, subsystem is empty and the medium decides.
    if (error) subsystem = fs::read_symlink(node + "/../device/subsystem", error).filename();
    if (subsystem == "virtio" || subsystem == "xen") {
        EXPECT_NE(classified, Class::rotationalHDD) << "a paravirtual disk does not know its medium";
    } else if (spins == 1) {
        EXPECT_EQ(classified, Class::rotationalHDD) << type;
    } else if (spins == 0) {
        // Nothing read here tells whether the disk is internal, so both classes are accepted.
        EXPECT_TRUE(classified == Class::internalSSD || classified == Class::externalSSD) << type;
    } else {
        QUORVEX_CANNOT_RUN_HERE(std::string("the temporary folder's disk reports no medium here (") + type + ")");
    }
}

}  // namespace
}  // namespace quorvex
