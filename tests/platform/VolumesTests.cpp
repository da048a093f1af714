#include "platform/Volumes.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

TEST(VolumesTest, ReadsTheMountTable)
{
    TemporaryFolder folder;
    testing::writeFile(
        folder / "mountinfo",
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "36 22 8:17 / /media/ann/My\\040Disk\\134x rw,nosuid shared:7 master:3 - vfat /dev/sdb1 rw,fmask=0022\n"
        "37 22 0:51 /sub /srv/data ro,relatime - btrfs /dev/sdc1 ro,subvol=/sub\n"
        "not a mount line\n"
        "38 22 0:52 / /run/user/1000 rw - tmpfs tmpfs rw,size=100k\n");
    Volumes::ScopedSources sources(folder / "mountinfo", folder / "sys");
    const std::vector<MountedVolume> expected{
        {"/", "ext4", "/dev/vda", 254, 0, false, 22},
        {"/media/ann/My Disk\\x", "vfat", "/dev/sdb1", 8, 17, false, 36},
        {"/srv/data", "btrfs", "/dev/sdc1", 0, 51, true, 37},
        {"/run/user/1000", "tmpfs", "tmpfs", 0, 52, false, 38},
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

// Which of these type names, as mounted and in any case, has each trait.
TEST(VolumesTest, FileSystemTypesHaveTheirTraits)
{
    const std::vector<std::string> types{"btrfs", "XFS",     "ext4",    "f2fs",       "bcachefs", "vfat",
                                         "exfat", "ntfs3",   "fuseblk", "smb3",       "nfs4",     "fuse.davfs",
                                         "tmpfs", "overlay", "hfsplus", "fuse.sshfs", ""};
    using Trait = bool FileSystemTraits::*;
    const struct {
        const char* name;
        Trait trait;
        std::vector<std::string> holders;
    } cases[] = {
        {"clones files", &FileSystemTraits::clonesFiles, {"btrfs", "XFS", "bcachefs"}},
        {"preallocates contiguously", &FileSystemTraits::preallocatesContiguously, {"btrfs", "XFS", "ext4", "f2fs"}},
        {"slow or remote",
         &FileSystemTraits::isSlowOrRemote,
         {"vfat", "exfat", "ntfs3", "fuseblk", "smb3", "nfs4", "fuse.davfs"}},
        {"native", &FileSystemTraits::isNative, {"btrfs", "XFS", "ext4", "f2fs"}},
        {"memory or container", &FileSystemTraits::isMemoryOrContainer, {"tmpfs", "overlay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> holders;
        for (const auto& type : types)
            if (Volumes::traitsOfType(type).*c.trait) holders.push_back(type);
        EXPECT_EQ(holders, c.holders);
    }
    EXPECT_EQ(Volumes::traitsOfType("XFS").fileSystemType, "XFS");
}

TEST(VolumesTest, APathHasTheTraitsOfItsVolume)
{
    TemporaryFolder folder;
    testing::FakeVolumeSystem system(folder.path());
    const auto clonable = system.mount("clonable", "btrfs", "/dev/sda1", 8, 1);
    const auto share = system.mount("share", "cifs", "//server/share", 0, 40);
    testing::writeFile(clonable / "file", "x");
    const auto active = system.active();

    EXPECT_EQ(Volumes::traits(clonable / "file"), Volumes::traitsOfType("btrfs"));
    EXPECT_TRUE(Volumes::traits(share).isSlowOrRemote);
    EXPECT_EQ(Volumes::traits(clonable / "missing"), FileSystemTraits{});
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
        {"encrypted LVM across two disks",
         {"/", "ext4", "/dev/mapper/vg-root", 253, 2},
         VolumeMedium{{"nvme0n1", "sda"}, true},
         true},
        {"memory card", {"/srv/card", "exfat", "/dev/mmcblk0", 179, 0}, VolumeMedium{{"mmcblk0"}, false, true}, false},
        {"USB disk that reports no medium",
         {"/srv/usb", "ext4", "/dev/sdb1", 8, 17},
         VolumeMedium{{"sdb"}, std::nullopt, false, true},
         false},
        {"btrfs with anonymous device numbers",
         {"/srv/loop", "btrfs", "/dev/loop0", 0, 44},
         VolumeMedium{{"loop0"}, false},
         true},
        {"internal disk mounted where external volumes go",
         {"/mnt/backup", "ext4", "/dev/sda2", 8, 2},
         VolumeMedium{{"sda"}, true},
         false},
        {"no block device", {"/tmp", "tmpfs", "tmpfs", 0, 30}, std::nullopt, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(Volumes::mediumOf(item.volume), item.medium);
        EXPECT_EQ(Volumes::isInternal(item.volume), item.internal);
    }
}

// A rename works only within one mount of one device: a bind mount shows the same device under
// a mount of its own, a tmpfs is another device.
TEST(VolumesTest, SameMountMeansOneMountOfOneDevice)
{
    TemporaryFolder folder;
    fs::create_directories(folder / "a/inner");
    fs::create_directories(folder / "b");
    testing::writeFile(folder / "a/file", "x");
    fs::create_symlink(folder / "a/file", folder / "b/link");
    std::string whyNot;
    const auto bound = testing::BindMount::make(folder / "a", folder / "bound", whyNot);
    if (!bound) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);

    const struct {
        const char* name;
        fs::path a;
        fs::path b;
        bool same;
    } cases[] = {
        {"one folder", folder / "a/file", folder / "a", true},
        {"two folders of one mount", folder / "a/inner", folder / "b", true},
        {"a link counts by its target", folder / "b/link", folder / "a", true},
        {"bind mount of the same folder", folder / "a/file", bound->path(), false},
        {"inside the bind mount", bound->path() / "file", bound->path() / "inner", true},
        {"another volume", folder / "a", volume->path(), false},
        {"missing path", folder / "missing", folder / "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Volumes::isSameMount(c.a, c.b), c.same);
        EXPECT_EQ(Volumes::isSameMount(c.b, c.a), c.same);
    }
    const auto bindIdentity = Volumes::mountIdentity(bound->path());
    ASSERT_TRUE(bindIdentity);
    EXPECT_EQ(bindIdentity->device, Volumes::mountIdentity(folder / "a")->device);
    // A link itself lies where its folder is, wherever it points.
    fs::create_symlink(volume->path(), folder / "b/to volume");
    EXPECT_EQ(Volumes::mountIdentity(folder / "b/to volume", Volumes::Links::itself),
              Volumes::mountIdentity(folder / "b"));
    EXPECT_EQ(Volumes::mountIdentity(folder / "b/to volume"), Volumes::mountIdentity(volume->path()));
    // The mount table, which stands in where the kernel names no mount, names the same ones.
    for (const auto& path : {folder / "a", bound->path(), volume->path()})
        EXPECT_EQ(Volumes::volumeOf(path)->mountId, Volumes::mountIdentity(path)->mountId) << path;
}

// A btrfs subvolume is a device of its own within its mount: renames fail across it too.
TEST(VolumesTest, ASubvolumeIsAPlaceOfItsOwn)
{
    TemporaryFolder folder;
    std::string whyNot;
    const auto volume = testing::ScratchVolume::loopImage(folder.path(), "btrfs", 160 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto subvolume = volume->path() / "subvolume";
    if (std::system(("btrfs -q subvolume create '" + subvolume.string() + "' >/dev/null 2>&1").c_str()) != 0)
        QUORVEX_CANNOT_RUN_HERE("cannot create a subvolume");
    fs::create_directories(volume->path() / "plain");

    EXPECT_TRUE(Volumes::isSameMount(volume->path() / "plain", volume->path()));
    EXPECT_FALSE(Volumes::isSameMount(volume->path() / "plain", subvolume));
    EXPECT_EQ(Volumes::mountIdentity(subvolume)->mountId, Volumes::mountIdentity(volume->path())->mountId);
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
