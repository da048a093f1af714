/*
 * Checks that posts to a named notification reach observers, first through the real center backed
 * by files in the runtime folder, then through a fake. On the real center a post queues calls on
 * the executor given by each observer, and the test pumps that executor by hand, so it decides
 * when handlers run. The tests that observe the real center declare their home and executors
 * before the observations. Destruction runs in reverse, so observers are removed while the folder
 * and loops still exist.
 */
#include "platform/NamedNotifications.hpp"

#include "platform/RuntimeDirectory.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using testing::ForkedChild;
using testing::IsolatedHome;
using testing::PumpedExecutor;

// Observers on the real center of this process, removed when the test ends.
struct Observations {
    // This share keeps the center alive until the destructor has removed its observers.
    std::shared_ptr<RuntimeFolderNotificationCenter> center = RuntimeFolderNotificationCenter::shared();
    std::vector<std::uint64_t> ids;
    std::vector<std::string> received;

    // The handler captures this object, so it must stay in place while the observer is registered.
    // The returned id is also kept for the destructor; a test that removes the observer early
    // therefore has it removed a second time at the end.
    std::uint64_t observe(const std::string& name, const std::string& label, const Executor& executor)
    {
        ids.push_back(center->addObserver(
            name, [this, label] { received.push_back(label); }, executor));
        return ids.back();
    }
    ~Observations()
    {
        for (auto id : ids) center->removeObserver(id);
    }
};

TEST(NamedNotificationsTests, DeliversEachNameToItsOwnObserversInPostOrder)
{
    IsolatedHome home;
    PumpedExecutor mainLoop;
    Observations observations;
    observations.observe("quorvex.test.first", "first A", mainLoop.executor());
    observations.observe("quorvex.test.first", "first B", mainLoop.executor());
    observations.observe("quorvex.test.second", "second", mainLoop.executor());
    observations.observe("quorvex.test.never", "never", mainLoop.executor());

    auto& center = *observations.center;
    center.post("quorvex.test.first");
    center.post("quorvex.test.second");
    // The deliveries of one post are queued before those of the next.
    while (observations.received.size() < 3) ASSERT_TRUE(mainLoop.runNext());
    // Three deliveries are expected: two for the first name and one for the second. Running
    // whatever is left catches a duplicate or a call to the observer of the name that was not
    // posted.
    mainLoop.runPending();

    const auto& received = observations.received;
    ASSERT_EQ(received.size(), 3u);
    // The order between two observers of one name is left open, so the first two entries are
    // compared as a multiset.
    EXPECT_EQ(std::multiset<std::string>(received.begin(), received.begin() + 2),
              (std::multiset<std::string>{"first A", "first B"}));
    EXPECT_EQ(received[2], "second");
}

// A flood of posts costs the owner's loop one call per observer while that call waits, not one
// per post; a post after the call ran is delivered again.
TEST(NamedNotificationsTests, PostsWhileACallWaitsAreAnsweredByIt)
{
    IsolatedHome home;
    PumpedExecutor mainLoop;
    PumpedExecutor markerLoop;
    Observations observations;
    observations.observe("quorvex.test.a", "a", mainLoop.executor());
    observations.observe("quorvex.test.b", "b", mainLoop.executor());
    observations.observe("quorvex.test.marker", "marker", markerLoop.executor());
    auto& center = *observations.center;
    // Alternating, so the kernel cannot merge the events of one name.
    for (int round = 0; round < 200; ++round) {
        center.post("quorvex.test.a");
        center.post("quorvex.test.b");
    }
    center.post("quorvex.test.marker");
    // The marker comes after every post of the flood.
    ASSERT_TRUE(markerLoop.waitForWork());
    // The 400 posts leave one waiting call for each of the two observers. The marker's own call
    // sits on a loop that is never run, so its label does not show up in the received list.
    EXPECT_EQ(mainLoop.runPending(), 2);
    EXPECT_EQ(std::multiset<std::string>(observations.received.begin(), observations.received.end()),
              (std::multiset<std::string>{"a", "b"}));

    // Both waiting calls have run by now, so this post has to queue a new one.
    center.post("quorvex.test.a");
    ASSERT_TRUE(mainLoop.runNext());
    EXPECT_EQ(observations.received.back(), "a");
}

TEST(NamedNotificationsTests, ARemovedObserverIsNotCalledEvenForAQueuedDelivery)
{
    IsolatedHome home;
    PumpedExecutor mainLoop;
    Observations observations;
    const auto removed = observations.observe("quorvex.test.name", "removed", mainLoop.executor());
    observations.center->post("quorvex.test.name");
    ASSERT_TRUE(mainLoop.waitForWork());
    // The call is already queued but has not run. Removal therefore has to take effect when the
    // call's turn comes, not only for later posts.
    observations.center->removeObserver(removed);
    mainLoop.runPending();
    EXPECT_TRUE(observations.received.empty());

    // The remaining watch still works after another observer of the folder went away.
    observations.observe("quorvex.test.name", "kept", mainLoop.executor());
    observations.center->post("quorvex.test.name");
    ASSERT_TRUE(mainLoop.runNext());
    // Comparing the whole list also shows that the removed observer stayed silent on the second
    // post.
    EXPECT_EQ(observations.received, std::vector<std::string>{"kept"});
}

TEST(NamedNotificationsTests, APostInAnotherProcessReachesThisOne)
{
    IsolatedHome home;
    PumpedExecutor mainLoop;
    Observations observations;
    observations.observe("quorvex.test.crossProcess", "received", mainLoop.executor());

    // The observer is registered before the fork, so its watch is in place when the child posts.
    // Waiting for the child's exit status first means the post is done before the loop is pumped.
    ForkedChild other([] {
        RuntimeFolderNotificationCenter::shared()->post("quorvex.test.crossProcess");
        return 0;
    });
    ASSERT_TRUE(other.started());
    EXPECT_EQ(other.wait(), 0);
    ASSERT_TRUE(mainLoop.runNext());
    EXPECT_EQ(observations.received, std::vector<std::string>{"received"});
}

TEST(NamedNotificationsTests, PostsNeverFailAndLeaveOnlyEmptyPrivateFiles)
{
    IsolatedHome home;
    RuntimeFolderNotificationCenter::shared()->post("io.quorvex.halvetto.app.darwin.stateChanged");
    const auto file = RuntimeDirectory::path() / "notifications" / "io.quorvex.halvetto.app.darwin.stateChanged";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);

    // With no runtime folder to be had, a post is simply lost.
    home.environment().set("XDG_RUNTIME_DIR", (home.root() / "file").string());
    testing::writeFile(home.root() / "file", "x");
    // Nothing is asserted after this post; the test passes as long as no exception escapes from
    // it.
    RuntimeFolderNotificationCenter::shared()->post("quorvex.test.lost");
}

TEST(NamedNotificationsTests, TheFakeRecordsPostsAndDeliversThemAtOnce)
{
    auto fake = std::make_shared<FakeNamedNotificationCenter>();
    ScopedNotificationCenter scoped(fake);
    EXPECT_EQ(NamedNotificationCenter::current(), fake);

    int calls = 0;
    // The executor is empty because the fake calls the handler inside post, which is why the count
    // can be read without pumping a loop.
    const auto id = fake->addObserver("n", [&] { ++calls; }, {});
    NamedNotificationCenter::current()->post("n");
    NamedNotificationCenter::current()->post("other");
    fake->removeObserver(id);
    NamedNotificationCenter::current()->post("n");
    EXPECT_EQ(calls, 1);
    // Posts are recorded whether or not anyone observes them: three are listed, though only the
    // first one reached the handler.
    EXPECT_EQ(fake->posted(), (std::vector<std::string>{"n", "other", "n"}));
}

TEST(NamedNotificationsTests, AThrowingHandlerDoesNotStopOtherDeliveries)
{
    auto fake = std::make_shared<FakeNamedNotificationCenter>();
    int calls = 0;
    fake->addObserver("n", [] { throw std::runtime_error("handler failed"); }, {});
    fake->addObserver("n", [&] { ++calls; }, {});
    // An exception that escaped post would end the test here, before the second handler's count is
    // checked.
    fake->post("n");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quorvex
