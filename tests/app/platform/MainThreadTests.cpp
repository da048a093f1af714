#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"

#include "tests/support/app/ViewHarness.hpp"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

TEST(MainThread, WorkPostedFromAWorkerRunsOnTheMainLoopInTheOrderPosted)
{
    std::vector<int> order;
    std::vector<bool> onMainThread;
    std::thread worker([&] {
        for (int step = 0; step < 3; ++step)
            MainThread::post([&, step] {
                order.push_back(step);
                onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            });
    });
    worker.join();
    // Nothing runs before the loop turns.
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(testing::processEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(onMainThread, (std::vector<bool>{true, true, true}));
}

TEST(MainThread, AStepForAnObjectThatIsGoneByThenIsDropped)
{
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    std::vector<const QObject*> reached;
    const auto record = [&](QObject& object) { reached.push_back(&object); };
    MainThread::postTo(QPointer<QObject>(kept.get()), record);
    MainThread::postTo(QPointer<QObject>(gone.get()), record);
    gone.reset();
    bool done = false;
    MainThread::executor()([&] { done = true; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return done; }));
    EXPECT_EQ(reached, (std::vector<const QObject*>{kept.get()}));
}

// A result a worker hands back after its receiver was deleted is dropped, on the main loop and on
// an executor a test pumps: nothing runs and nothing reaches the deleted object.
TEST(MainThread, AResultComingBackAfterItsReceiverIsGoneIsDropped)
{
    std::vector<std::function<void()>> pumped;
    const Executor byHand = [&](std::function<void()> work) { pumped.push_back(std::move(work)); };
    for (const bool mainLoop : {true, false}) {
        SCOPED_TRACE(mainLoop ? "main loop" : "pumped by hand");
        auto receiver = std::make_unique<QObject>();
        const auto wayBack = mainLoop ? MainThread::wayBackTo(*receiver) : MainThread::wayBackTo(*receiver, byHand);
        bool reached = false;
        receiver.reset();
        std::thread worker([&] { wayBack([&](QObject&) { reached = true; }); });
        worker.join();
        if (mainLoop) {
            bool done = false;
            MainThread::post([&] { done = true; });
            ASSERT_TRUE(testing::processEventsUntil([&] { return done; }));
        } else {
            ASSERT_EQ(pumped.size(), 1u);
            pumped.front()();
        }
        EXPECT_FALSE(reached);
    }
}

TEST(ThreadPool, WorkRunsOffTheMainThreadAndItsResultHopsBack)
{
    QObject owner;
    std::mutex lock;
    bool ranOffMain = false;
    int result = 0;
    ThreadPool::shared()([&, target = QPointer<QObject>(&owner)] {
        {
            std::lock_guard guard(lock);
            ranOffMain = QThread::currentThread() != QCoreApplication::instance()->thread();
        }
        MainThread::postTo(target, [&](QObject&) { result = 42; });
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return result == 42; }));
    std::lock_guard guard(lock);
    EXPECT_TRUE(ranOffMain);
}

}  // namespace
}  // namespace quorvex
