#pragma once

#include <condition_variable>
#include <mutex>

namespace quorvex {

// Where one transfer stands. Cancelling is final: it ends as finished, cancelled.
enum class TransferRunState { scanning, running, paused, cancelling, finished };

// The run state of one transfer and its verify switch, shared by the queue, the progress window
// and every worker. The engine moves it from scanning to running to finished; the window pauses,
// resumes and cancels; workers poll waitIfPausedAndCheckActive() at their check points and block
// there while paused. Whoever needs both, takes pauseCondition before lock.
class TransferControlHandle {
public:
    explicit TransferControlHandle(bool verifyAfterTransfer);
    TransferControlHandle(const TransferControlHandle&) = delete;
    TransferControlHandle& operator=(const TransferControlHandle&) = delete;

    [[nodiscard]] TransferRunState state() const;
    [[nodiscard]] bool isPaused() const;
    // Cancelling, or finished after a cancellation.
    [[nodiscard]] bool isCancelled() const;
    [[nodiscard]] bool isFinished() const;
    // Read per file by the copier, so a switch holds for every file begun after it.
    [[nodiscard]] bool verifyAfterTransfer() const;
    void setVerifyAfterTransfer(bool verify);

    void pause();
    void resume();
    void togglePause();
    // Clears the pause as well, so blocked workers wake and see the cancellation.
    void cancel();

    // The engine's steps. A pause taken while scanning resumes into running once the scan is
    // done; neither step undoes a cancellation.
    void beginScanning();
    void beginRunning();
    // The end: cancelled or not, as the transfer ended.
    void finish(bool wasCancelled);

    // Blocks while paused and not cancelled; true when the transfer may go on.
    [[nodiscard]] bool waitIfPausedAndCheckActive();

private:
    mutable std::mutex lock_;  // guards the fields below
    // The mutex of pauseCondition_: state changes hold it, so a wake-up cannot fall between a
    // worker's test of the pause flag and its wait.
    std::mutex pauseMutex_;
    std::condition_variable pauseCondition_;
    TransferRunState state_ = TransferRunState::scanning;
    // While paused: the state a resume returns to.
    TransferRunState resumeState_ = TransferRunState::scanning;
    bool endedCancelled_ = false;
    bool verifyAfterTransfer_;
};

}  // namespace quorvex
