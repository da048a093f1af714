#include "core/sharedstate/NamedNotifier.hpp"

#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/NamedNotifications.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvex {
namespace {

using testing::ForkedChild;
using testing::IsolatedHome;
using testing::PumpedExecutor;

// Counts what tokens ask of their center.
class CountingCenter final : public NamedNotificationCenter {
public:
    void post(const std::string&) override {}
    // Hands out ids from 1 upwards and drops the handler, so nothing is ever delivered.
    std::uint64_t addObserver(const std::string&, Handler, Executor) override { return ++added; }
    // Counts by id, so a second removal of the same observer shows as 2.
    void removeObserver(std::uint64_t id) override { ++removals[id]; }

    std::uint64_t added = 0;
    std::map<std::uint64_t, int> removals;
};

TEST(NamedNotifierTests, ATokenEndsItsObservationExactlyOnce)
{
    auto center = std::make_shared<CountingCenter>();
    // Has to be in place before the first observe, or the tokens would not register with the
    // counting center.
    ScopedNotificationCenter scoped(center);

    auto cancelledTwice = NamedNotifier::observe("name", [] {});
    cancelledTwice->cancel();
    cancelledTwice->cancel();
    EXPECT_TRUE(cancelledTwice->isCancelled());
    cancelledTwice.reset();

    {
        auto destroyed = NamedNotifier::observe("name", [] {});
    }

    // Id 1 was cancelled twice and then destroyed, id 2 just destroyed; both end with one removal.
    EXPECT_EQ(center->removals, (std::map<std::uint64_t, int>{{1, 1}, {2, 1}}));
}

TEST(NamedNotifierTests, EachLiveTokenHearsEveryDeliveryOfItsName)
{
    IsolatedHome home;
    PumpedExecutor mainLoop;
    const auto name = QuorvexIdentifiers::NamedNotification::stateChanged();
    int first = 0;
    int second = 0;
    int cancelled = 0;
    auto firstToken = NamedNotifier::observe(
        name, [&] { ++first; }, mainLoop.executor());
    auto secondToken = NamedNotifier::observe(
        name, [&] { ++second; }, mainLoop.executor());
    auto gone = NamedNotifier::observe(
        name, [&] { ++cancelled; }, mainLoop.executor());
    auto otherName = NamedNotifier::observe(
        QuorvexIdentifiers::NamedNotification::settingsChanged(), [&] { ++cancelled; }, mainLoop.executor());
    gone.reset();

    // Handlers run when the loop is pumped, so the counts stay at 0 until then.
    NamedNotifier::post(name);
    while (first + second < 2) ASSERT_TRUE(mainLoop.runNext());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    firstToken->cancel();
    NamedNotifier::post(name);
    ASSERT_TRUE(mainLoop.runNext());
    // Drains whatever is left, so that a stray delivery to the cancelled token would be counted.
    mainLoop.runPending();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(cancelled, 0);
}

TEST(NamedNotifierTests, APostReachesTheOtherProgram)
{
    IsolatedHome home;
    PumpedExecutor mainLoop;
    const auto name = QuorvexIdentifiers::NamedNotification::commandQueued();
    int received = 0;
    auto token = NamedNotifier::observe(
        name, [&] { ++received; }, mainLoop.executor());

    ForkedChild extension([&] {
        NamedNotifier::post(name);
        return 0;
    });
    ASSERT_TRUE(extension.started());
    EXPECT_EQ(extension.wait(), 0);
    // The child has its own copy of the counter; this one rises when the parent's loop runs the
    // delivery.
    ASSERT_TRUE(mainLoop.runNext());
    EXPECT_EQ(received, 1);
}

}  // namespace
}  // namespace quorvex
