/*
 * Checks that a change of the mount table is handed to the owner's executor and runs there, and
 * that a watcher which is gone calls nobody. The test pumps the executor by hand, so it decides
 * when a callback runs.
 */
#include "platform/MountWatcher.hpp"

#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <system_error>

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;

TEST(MountWatcherTest, AMountAndAnUnmountReachTheOwnerThroughItsExecutor)
{
    TemporaryFolder folder;
    PumpedExecutor loop;
    int changes = 0;
    // Held in an optional so that the test can destroy it while a change is still queued.
    std::optional<MountWatcher> watcher(std::in_place, loop.executor(), [&] { ++changes; });
    fs::create_directories(folder / "volume");
    if (::mount("tmpfs", (folder / "volume").c_str(), "tmpfs", 0, "size=1m") != 0)
        QUORVEX_CANNOT_RUN_HERE("this machine does not allow a tmpfs mount");
    ASSERT_TRUE(loop.runNext());
    // One mount may be reported more than once, so the exact number is left open.
    EXPECT_GE(changes, 1);

    // A change handed over before the watcher goes does nothing once it has gone.
    ::umount((folder / "volume").c_str());
    // Waits until the unmount is queued but does not run it, so the watcher is destroyed with work
    // pending.
    ASSERT_TRUE(loop.waitForWork());
    const int before = changes;
    watcher.reset();
    loop.runPending();
    EXPECT_EQ(changes, before);
}

TEST(MountWatcherTest, ATableThatCannotBeOpenedIsAnError)
{
    PumpedExecutor loop;
    EXPECT_THROW(MountWatcher(
                     loop.executor(), [] {}, "/nonexistent/mountinfo"),
                 std::system_error);
}

}  // namespace
}  // namespace quorvex::testing
