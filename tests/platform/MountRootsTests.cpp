/*
 * Checks which paths count as lying on an external volume, judged by text and the USER variable,
 * so none of the folders has to exist. A volume is the folder directly below one of the roots, and
 * that folder is looked up in a set of mounted paths to tell whether the volume is there. Each
 * test sets USER itself, so the result does not depend on who runs it.
 */
#include "platform/MountRoots.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(MountRoots, ExternalVolumesAreBelowTheUsersMediaFoldersAndMnt)
{
    testing::ScopedEnvironment environment;
    environment.set("USER", "tester");
    EXPECT_EQ(MountRoots::externalVolumeRoots(),
              (std::vector<std::filesystem::path>{"/media/tester", "/run/media/tester", "/mnt"}));

    struct Case {
        const char* path;
        bool external;
    };
    // The roots themselves are not volumes, only what lies below them. "/mntX/a" shares the text
    // "/mnt" but not the whole component, and another user's media folder does not count.
    const Case cases[] = {
        {"/media/tester/Backup", true},
        {"/run/media/tester/Disk/sub", true},
        {"/mnt/usb", true},
        {"/media/tester", false},
        {"/mnt", false},
        {"/media/other/Disk", false},
        {"/mntX/a", false},
        {"/home/tester", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MountRoots::isOnExternalVolume(c.path), c.external);
    }
}

TEST(MountRoots, AVolumesMountPointIsTheFolderRightBelowItsRoot)
{
    testing::ScopedEnvironment environment;
    environment.set("USER", "tester");
    struct Case {
        const char* path;
        std::optional<std::string> mountPoint;
    };
    // Anything below the volume is cut off, and doubled or trailing slashes are tidied:
    // "/media/tester//Backup/" gives "/media/tester/Backup". A root with a trailing slash still
    // names no volume.
    const Case cases[] = {
        {"/media/tester/Backup/Projects/x", "/media/tester/Backup"},
        {"/media/tester/Backup", "/media/tester/Backup"},
        {"/media/tester//Backup/", "/media/tester/Backup"},
        {"/run/media/tester/Stick/a", "/run/media/tester/Stick"},
        {"/mnt/Disk", "/mnt/Disk"},
        {"/media/tester/", std::nullopt},
        {"/media/tester", std::nullopt},
        {"/mnt", std::nullopt},
        {"/media/other/Disk", std::nullopt},
        {"/home/tester/Folder", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MountRoots::externalMountPointOf(c.path), c.mountPoint);
    }
}

TEST(MountRoots, OnlyAPathOnAnExternalVolumeThatIsNotMountedIsRuledOut)
{
    testing::ScopedEnvironment environment;
    environment.set("USER", "tester");
    const std::set<std::string> mounted{"/", "/media/tester/Backup"};
    struct Case {
        const char* path;
        bool mounted;
    };
    // "/media/tester/Other/Projects" has the mount point "/media/tester/Other", which is not in
    // the set, so it is false. "/home/tester/Missing" has no external mount point and stays true,
    // whether it exists or not. "/mnt/Backup/x" shows that the full mount point is compared, not
    // just the volume's name.
    const Case cases[] = {
        {"/media/tester/Backup/Projects", true},
        {"/media/tester/Other/Projects", false},
        {"/mnt/Backup/x", false},
        {"/home/tester/Missing", true},
        {"/media/tester/", true},
        {"/media/tester", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MountRoots::isVolumeMounted(c.path, mounted), c.mounted);
        // An unreadable mount table rules nothing out.
        EXPECT_TRUE(MountRoots::isVolumeMounted(c.path, {}));
    }
}

TEST(MountRoots, AUserNameThatIsNoFolderNameAddsNoMediaRoot)
{
    testing::ScopedEnvironment environment;
    // Put into a path unchecked, ".." would turn "/media/.." into the root folder and make nearly
    // every path external. Both media roots are dropped, and "/mnt" remains because it does not
    // depend on the name.
    for (const char* name : {"a/b", "..", "."}) {
        SCOPED_TRACE(name);
        environment.set("USER", name);
        EXPECT_EQ(MountRoots::externalVolumeRoots(), (std::vector<std::filesystem::path>{"/mnt"}));
    }
}

}  // namespace
}  // namespace quorvex
