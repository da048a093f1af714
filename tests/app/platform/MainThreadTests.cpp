#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"

#include "tests/support/app/ViewHarness.hpp"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// Work handed back in turn behind a prompt for a receiver that is gone by the time it reaches the
// main loop takes no turn: once the prompt ends, nothing waits and work that follows runs at once.
TEST(MainThread, WorkInTurnForAReceiverGoneHoldsUpNothingBehindAPrompt)
{
    auto receiver = std::make_unique<QObject>();
    bool reached = false;
    bool posted = false;
    {
        const PromptQueue::ShownPrompt prompt;
        std::thread worker([&, inTurn = PromptQueue::inTurnOf(*receiver)] { inTurn([&] { reached = true; }); });
        worker.join();
        receiver.reset();
        MainThread::post([&] { posted = true; });
        ASSERT_TRUE(testing::processEventsUntil([&] { return posted; }));
    }
    EXPECT_FALSE(PromptQueue::isBusy());
    bool followed = false;
    PromptQueue::runWhenNoPromptIsShown([&] { followed = true; });
    EXPECT_TRUE(followed);
    EXPECT_FALSE(reached);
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

// A callback handed to a part that calls back later (a monitor, a window, a signal) reaches its
// receiver while it exists, at once or through an executor, and nothing once it is gone: not when
// it is gone before the call, nor when it goes between the call and its turn.
TEST(MainThread, ACallbackReachesItsReceiverOnlyWhileItExists)
{
    enum class Gone { never, beforeTheCall, beforeItsTurn };
    struct Case {
        const char* name;
        bool throughTheLoop;  // else at once, on the calling main thread
        Gone gone;
    };
    const std::vector<Case> cases{
        {"at once, receiver kept", false, Gone::never},
        {"at once, receiver gone", false, Gone::beforeTheCall},
        {"through the loop, receiver kept", true, Gone::never},
        {"through the loop, gone before the call", true, Gone::beforeTheCall},
        {"through the loop, gone before its turn", true, Gone::beforeItsTurn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver = std::make_unique<QObject>();
        std::vector<std::string> reached;
        const std::function<void(const std::string&)> callback = MainThread::callbackTo(
            *receiver, [&reached](QObject&, const std::string& text) { reached.push_back(text); },
            c.throughTheLoop ? MainThread::executor() : Executor());
        if (c.gone == Gone::beforeTheCall) receiver.reset();
        std::string text = "told";
        callback(text);
        text = "changed after the call";
        if (c.gone == Gone::beforeItsTurn) receiver.reset();
        bool done = false;
        MainThread::post([&] { done = true; });
        ASSERT_TRUE(testing::processEventsUntil([&] { return done; }));
        // The argument is copied at the call: a later change of the caller's text is not seen.
        EXPECT_EQ(reached, c.gone == Gone::never ? std::vector<std::string>{"told"} : std::vector<std::string>{});
    }
}

// A decider answers its own answer while the receiver exists and the type's default after.
TEST(MainThread, ACallbackThatAnswersAnswersTheDefaultOnceItsReceiverIsGone)
{
    auto receiver = std::make_unique<QObject>();
    const std::function<bool(int)> decide =
        MainThread::callbackTo(*receiver, [](QObject&, int key) { return key == 42; });
    EXPECT_TRUE(decide(42));
    EXPECT_FALSE(decide(7));
    receiver.reset();
    EXPECT_FALSE(decide(42));
}

// Work from a worker that must wait for a prompt the user is answering is dropped if its receiver
// goes while it waits: it comes back on the loop, waits its turn, and then finds no receiver.
TEST(MainThread, AResultWaitingBehindAPromptIsDroppedWhenItsReceiverGoesMeanwhile)
{
    auto receiver = std::make_unique<QObject>();
    auto kept = std::make_unique<QObject>();
    std::vector<std::string> reached;
    auto prompt = std::make_unique<PromptQueue::ShownPrompt>();
    std::thread worker([&, back = MainThread::wayBackTo(*receiver, PromptQueue::runOnMainLoopInTurn),
                        keptBack = MainThread::wayBackTo(*kept, PromptQueue::runOnMainLoopInTurn)] {
        back([&](QObject&) { reached.push_back("gone"); });
        keptBack([&](QObject&) { reached.push_back("kept"); });
    });
    worker.join();
    // Both came back to the loop (before this, posted after them) and wait for the prompt.
    bool turned = false;
    MainThread::post([&] { turned = true; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return turned; }));
    EXPECT_TRUE(reached.empty());
    receiver.reset();
    prompt.reset();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !reached.empty(); }));
    EXPECT_TRUE(testing::processEventsUntil([] { return !PromptQueue::isBusy(); }));
    EXPECT_EQ(reached, std::vector<std::string>{"kept"});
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
