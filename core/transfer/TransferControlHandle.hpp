#pragma once

#include <condition_variable>
#include <mutex>

namespace quorvex {

// Pause, resume, cancel and the verify switch of one running transfer, shared by the queue, the
// progress window and every worker. The window only sets flags; workers poll
// waitIfPausedAndCheckActive() at their check points and block there while paused.
// Cancelled is final. Whoever needs both, takes pauseCondition before lock.
class TransferControlHandle {
public:
    explicit TransferControlHandle(bool verifyAfterTransfer);
    TransferControlHandle(const TransferControlHandle&) = delete;
    TransferControlHandle& operator=(const TransferControlHandle&) = delete;

    [[nodiscard]] bool isPaused() const;
    [[nodiscard]] bool isCancelled() const;
    // Read per file by the copier, so a switch holds for every file begun after it.
    [[nodiscard]] bool verifyAfterTransfer() const;
    void setVerifyAfterTransfer(bool verify);

    void pause();
    void resume();
    void togglePause();
    // Clears the pause as well, so blocked workers wake and see the cancellation.
    void cancel();

    // Blocks while paused and not cancelled; true when the transfer may go on.
    [[nodiscard]] bool waitIfPausedAndCheckActive();

private:
    mutable std::mutex lock_;  // guards the three flags
    // The mutex of pauseCondition_: state changes hold it, so a wake-up cannot fall between a
    // worker's test of the pause flag and its wait.
    std::mutex pauseMutex_;
    std::condition_variable pauseCondition_;
    bool isPaused_ = false;
    bool isCancelled_ = false;
    bool verifyAfterTransfer_;
};

}  // namespace quorvex
