#include "platform/Volumes.hpp"

#include "tests/platform/TestVolumes.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

TEST(VolumesTest, ReadsTheMountTable)
{
    TemporaryFolder folder;
    testing::writeFile(folder / "mountinfo",
                       "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                       "36 22 8:17 / /media/ann/My\\040Disk\\134x rw,nosuid shared:7 master:3 - vfat /dev/sdb1 rw,fmask=0022\n"
                       "37 22 0:51 /sub /srv/data ro,relatime - btrfs /dev/sdc1 ro,subvol=/sub\n"
                       "not a mount line\n"
                       "38 22 0:52 / /run/user/1000 rw - tmpfs tmpfs rw,size=100k\n");
    Volumes::ScopedSources sources(folder / "mountinfo", folder / "sys");
    const std::vector<MountedVolume> expected{
        {"/", "ext4", "/dev/vda", 254, 0, false},
        {"/media/ann/My Disk\\x", "vfat", "/dev/sdb1", 8, 17, false},
        {"/srv/data", "btrfs", "/dev/sdc1", 0, 51, true},
        {"/run/user/1000", "tmpfs", "tmpfs", 0, 52, false},
    };
    EXPECT_EQ(Volumes::mountedVolumes(), expected);
}

// The deepest mount point holding the path wins, and of two at one place the later one.
TEST(VolumesTest, FindsTheVolumeOfAPath)
{
    TemporaryFolder folder;
    testing::FakeVolumeSystem system(folder.path());
    const auto outer = system.mount("outer", "ext4", "/dev/sda1", 8, 1);
    const auto inner = system.mount("outer/inner", "xfs", "/dev/sda2", 8, 2);
    system.mount("outer/inner", "vfat", "/dev/sdb1", 8, 17);
    testing::writeFile(outer / "file", "x");
    testing::writeFile(inner / "deep/file", "x");
    fs::create_symlink(inner / "deep", outer / "link-to-inner");
    const auto active = system.active();

    EXPECT_EQ(Volumes::fileSystemType(outer / "file"), "ext4");
    EXPECT_EQ(Volumes::fileSystemType(inner / "deep/file"), "vfat");
    EXPECT_EQ(Volumes::fileSystemType(outer / "link-to-inner"), "vfat");
    // A mount point whose name only begins like the folder's does not hold it.
    fs::create_directories(folder / "mnt/outer-sibling");
    EXPECT_NE(Volumes::volumeOf(folder / "mnt/outer-sibling")->mountPoint, outer.string());
    EXPECT_EQ(Volumes::volumeOf(outer / "missing"), std::nullopt);
}

TEST(VolumesTest, ResolvesPartitionsAndMappedDevicesToTheirDisks)
{
    TemporaryFolder folder;
    testing::FakeVolumeSystem system(folder.path());
    system.addDisk("sda", "pci0000:00/ata1/host0/target0:0:0/0:0:0:0", true);
    system.addPartition("sda", "sda2", 8, 2);
    system.addDisk("nvme0n1", "pci0000:00/0000:3d:00.0/nvme/nvme0", false);
    system.addPartition("nvme0n1", "nvme0n1p3", 259, 3);
    system.addMapped("dm-1", {"nvme0n1p3", "sda2"}, 253, 1);
    system.addMapped("dm-2", {"dm-1"}, 253, 2);
    system.addDisk("mmcblk0", "platform/sdhci/mmc_host/mmc0/mmc0:0001", false, true);
    system.number("mmcblk0", 179, 0);
    system.addDisk("sdb", "pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/host5/target5:0:0/5:0:0:0", std::nullopt);
    system.addPartition("sdb", "sdb1", 8, 17);
    system.addDisk("loop0", "virtual", false);
    const auto active = system.active();

    const struct {
        const char* name;
        MountedVolume volume;
        std::optional<VolumeMedium> medium;
        bool internal;
    } cases[] = {
        {"partition of a spinning disk", {"/srv/a", "ext4", "/dev/sda2", 8, 2}, VolumeMedium{{"sda"}, true}, true},
        {"encrypted LVM across two disks", {"/", "ext4", "/dev/mapper/vg-root", 253, 2},
         VolumeMedium{{"nvme0n1", "sda"}, true}, true},
        {"memory card", {"/srv/card", "exfat", "/dev/mmcblk0", 179, 0}, VolumeMedium{{"mmcblk0"}, false, true}, false},
        {"USB disk that reports no medium", {"/srv/usb", "ext4", "/dev/sdb1", 8, 17},
         VolumeMedium{{"sdb"}, std::nullopt, false, true}, false},
        {"btrfs with anonymous device numbers", {"/srv/loop", "btrfs", "/dev/loop0", 0, 44}, VolumeMedium{{"loop0"}, false},
         true},
        {"internal disk mounted where external volumes go", {"/mnt/backup", "ext4", "/dev/sda2", 8, 2},
         VolumeMedium{{"sda"}, true}, false},
        {"no block device", {"/tmp", "tmpfs", "tmpfs", 0, 30}, std::nullopt, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(Volumes::mediumOf(item.volume), item.medium);
        EXPECT_EQ(Volumes::isInternal(item.volume), item.internal);
    }
}

TEST(VolumesTest, ThisMachinesMountTable)
{
    const auto volumes = Volumes::mountedVolumes();
    ASSERT_FALSE(volumes.empty());
    const auto root = Volumes::volumeOf("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->mountPoint, "/");
    if (fs::exists("/proc/self")) {
        EXPECT_EQ(Volumes::fileSystemType("/proc/self/status"), "proc");
    }
}

}  // namespace
}  // namespace quorvex
