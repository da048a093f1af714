#include "core/sharedstate/StateFolderThread.hpp"

#include "platform/FileCoordination.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// The changes of one command share one deadline. With the folder locked by another process, a
// first change that polls for the lock takes a part of it; a second one blocked on the lock is
// then given up once what is left has passed, not after a whole deadline of its own, and lands
// once the lock is let go. Outside a shared deadline each change has the whole of it.
TEST(StateFolderThreadTests, TheChangesOfOneCommandShareOneDeadline)
{
    const testing::TemporaryFolder folder;
    const auto file = folder.path() / "state.json";
    const auto landed = folder.path() / "landed";
    auto otherProcess = std::make_unique<testing::LockHeldElsewhere>(file);
    ASSERT_TRUE(otherProcess->isHeld());
    const auto blockedOnTheLock = [file, landed] {
        const CoordinationLock lock(file, CoordinationLock::Mode::writing);
        testing::writeFile(landed, "x");
    };
    std::optional<StateFolderTimeout> givenUp;
    {
        const StateFolderThread::SharedDeadline oneDeadline;
        const bool polledOut = StateFolderThread::run([file] {
            return CoordinationLock(file, CoordinationLock::Mode::writing, 600ms, CoordinationLock::Waiting::whole)
                .timedOut();
        });
        EXPECT_TRUE(polledOut);
        try {
            StateFolderThread::run(blockedOnTheLock);
        } catch (const StateFolderTimeout& timeout) {
            givenUp = timeout;
        }
    }
    ASSERT_TRUE(givenUp) << "the change blocked on the lock was waited for to its end";
    EXPECT_LE(givenUp->waited(), StateFolderThread::deadline - 600ms);
    EXPECT_FALSE(std::filesystem::exists(landed));
    EXPECT_TRUE(otherProcess->letGo());
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(landed); }));
    EXPECT_TRUE(testing::eventually([] { return !StateFolderThread::worker().isBusy(); }));

    // Alone, a change has the whole deadline.
    otherProcess = std::make_unique<testing::LockHeldElsewhere>(file);
    ASSERT_TRUE(otherProcess->isHeld());
    givenUp.reset();
    try {
        StateFolderThread::run(blockedOnTheLock);
    } catch (const StateFolderTimeout& timeout) {
        givenUp = timeout;
    }
    ASSERT_TRUE(givenUp);
    EXPECT_EQ(givenUp->waited(), StateFolderThread::deadline);
    EXPECT_TRUE(otherProcess->letGo());
    EXPECT_TRUE(testing::eventually([] { return !StateFolderThread::worker().isBusy(); }));
}

}  // namespace
}  // namespace quorvex
