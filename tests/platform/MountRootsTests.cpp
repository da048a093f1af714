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

    struct Case { const char* path; bool external; };
    const Case cases[] = {
        {"/media/tester/Backup", true}, {"/run/media/tester/Disk/sub", true}, {"/mnt/usb", true},
        {"/media/tester", false},       {"/mnt", false},                      {"/media/other/Disk", false},
        {"/mntX/a", false},             {"/home/tester", false},              {"/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MountRoots::isOnExternalVolume(c.path), c.external);
    }
}

TEST(MountRoots, AUserNameThatIsNoFolderNameAddsNoMediaRoot)
{
    testing::ScopedEnvironment environment;
    for (const char* name : {"a/b", "..", "."}) {
        SCOPED_TRACE(name);
        environment.set("USER", name);
        EXPECT_EQ(MountRoots::externalVolumeRoots(), (std::vector<std::filesystem::path>{"/mnt"}));
    }
}

}  // namespace
}  // namespace quorvex
