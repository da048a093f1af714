/*
 * Drives TransferControlHandle through pause, resume, cancel and finish, both from the test's own
 * thread and with other threads blocked at its check point. For the blocking cases a test pauses
 * the handle, starts Workers, waits until they have settled, changes the state and joins before it
 * reads the tallies. Each worker asks waitIfPausedAndCheckActive() once, so the tallies show both
 * that it was woken and which answer it got. The other tests check which state wins when calls
 * follow one another.
 */
#include "core/transfer/TransferControlHandle.hpp"

#include "tests/support/Eventually.hpp"
#include "tests/support/QuietFork.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

// Workers blocked at a check point, with what each call answered.
class Workers {
public:
    // The threads keep a reference to the handle, so it must outlive them: the tests declare it
    // first, and this object is then destroyed, and joined, before it. Pause the handle before
    // this constructor runs, or the workers pass the check point at once.
    Workers(TransferControlHandle& control, int count)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, &control] {
                const bool active = control.waitIfPausedAndCheckActive();
                (active ? activeAnswers_ : inactiveAnswers_)++;
            });
    }
    ~Workers() { join(); }

    // How many have returned once every worker has returned or sleeps (blocked workers stay blocked).
    [[nodiscard]] int returnedOnceSettled() const
    {
        // Without this wait a count of 0 could merely mean that the threads had not reached the
        // check point yet.
        EXPECT_TRUE(testing::eventually(testing::otherThreadsAsleep));
        return activeAnswers_ + inactiveAnswers_;
    }
    void join()
    {
        // Tests join explicitly and the destructor joins again; the joinable() check makes the
        // second pass do nothing.
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }
    [[nodiscard]] int active() const { return activeAnswers_; }
    [[nodiscard]] int inactive() const { return inactiveAnswers_; }

private:
    std::vector<std::thread> threads_;
    // Atomic because released workers may count their answers at the same moment.
    std::atomic<int> activeAnswers_ = 0;
    std::atomic<int> inactiveAnswers_ = 0;
};

TEST(TransferControlHandleTest, NewHandleRunsWithTheGivenVerifySwitch)
{
    for (const bool verify : {false, true}) {
        TransferControlHandle control(verify);
        EXPECT_FALSE(control.isPaused());
        EXPECT_FALSE(control.isCancelled());
        EXPECT_EQ(control.verifyAfterTransfer(), verify);
        EXPECT_TRUE(control.waitIfPausedAndCheckActive());
        control.setVerifyAfterTransfer(!verify);
        EXPECT_EQ(control.verifyAfterTransfer(), !verify);
    }
}

TEST(TransferControlHandleTest, PausedWorkersWaitForTheNextStateChange)
{
    // `answer` is what every blocked check must return after the release: true to carry on, false
    // to stop.
    const struct {
        const char* name;
        std::function<void(TransferControlHandle&)> release;
        bool answer;
    } cases[] = {
        {"resume", [](TransferControlHandle& c) { c.resume(); }, true},
        {"toggle", [](TransferControlHandle& c) { c.togglePause(); }, true},
        {"cancel", [](TransferControlHandle& c) { c.cancel(); }, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        TransferControlHandle control(false);
        control.pause();
        EXPECT_TRUE(control.isPaused());
        Workers workers(control, 4);
        EXPECT_EQ(workers.returnedOnceSettled(), 0);
        // Plain readers never wait for a paused worker.
        EXPECT_TRUE(control.isPaused());
        item.release(control);
        // A release that left even one worker asleep would hang here instead of failing an
        // expectation.
        workers.join();
        EXPECT_EQ(workers.active(), item.answer ? 4 : 0);
        EXPECT_EQ(workers.inactive(), item.answer ? 0 : 4);
        // Holds for cancel too, as cancelling replaces the paused state.
        EXPECT_FALSE(control.isPaused());
    }
}

TEST(TransferControlHandleTest, TwoTogglesLeaveItRunningAndTheSecondWakesTheWorkers)
{
    TransferControlHandle control(false);
    control.togglePause();
    EXPECT_TRUE(control.isPaused());
    Workers workers(control, 3);
    EXPECT_EQ(workers.returnedOnceSettled(), 0);
    control.togglePause();
    workers.join();
    EXPECT_EQ(workers.active(), 3);
    EXPECT_FALSE(control.isPaused());
}

TEST(TransferControlHandleTest, CancelIsFinal)
{
    TransferControlHandle control(false);
    control.cancel();
    EXPECT_TRUE(control.isCancelled());
    EXPECT_FALSE(control.waitIfPausedAndCheckActive());
    // Cancellation wins over a later pause: checks answer at once.
    control.pause();
    EXPECT_FALSE(control.isPaused());
    EXPECT_EQ(control.state(), TransferRunState::cancelling);
    EXPECT_FALSE(control.waitIfPausedAndCheckActive());
    control.resume();
    EXPECT_TRUE(control.isCancelled());
    EXPECT_FALSE(control.waitIfPausedAndCheckActive());
}

// The engine's steps and the user's pause meet in one state: a pause taken while scanning
// resumes into running when the scan ended meanwhile, and the end says whether it was cancelled.
TEST(TransferControlHandleTest, OneRunStateFromScanToFinish)
{
    TransferControlHandle control(false);
    EXPECT_EQ(control.state(), TransferRunState::scanning);
    control.pause();
    control.beginRunning();
    EXPECT_EQ(control.state(), TransferRunState::paused);
    control.resume();
    EXPECT_EQ(control.state(), TransferRunState::running);
    control.finish(false);
    EXPECT_TRUE(control.isFinished());
    EXPECT_FALSE(control.isCancelled());
    control.pause();
    EXPECT_EQ(control.state(), TransferRunState::finished);

    TransferControlHandle cancelled(false);
    cancelled.beginRunning();
    cancelled.cancel();
    // Starting to run after a cancel must not revive the transfer.
    cancelled.beginRunning();
    EXPECT_EQ(cancelled.state(), TransferRunState::cancelling);
    cancelled.finish(true);
    EXPECT_TRUE(cancelled.isFinished());
    // The state has moved from cancelling to finished, yet the cancellation is still reported.
    EXPECT_TRUE(cancelled.isCancelled());
    EXPECT_FALSE(cancelled.waitIfPausedAndCheckActive());
}

}  // namespace
}  // namespace quorvex
