/*
 * Keeps one run state that controlling calls change and working threads query or sleep on. lock_
 * guards the fields, while pauseMutex_ belongs to the condition variable and is taken first
 * wherever both are held, which rules out a deadlock between them. Calls that can end a pause
 * change the state under both locks, then wake every waiter.
 */
#include "core/transfer/TransferControlHandle.hpp"

namespace quorvex {

TransferControlHandle::TransferControlHandle(bool verifyAfterTransfer) : verifyAfterTransfer_(verifyAfterTransfer) {}

TransferRunState TransferControlHandle::state() const
{
    std::lock_guard guard(lock_);
    return state_;
}

bool TransferControlHandle::isPaused() const
{
    std::lock_guard guard(lock_);
    return state_ == TransferRunState::paused;
}

bool TransferControlHandle::isCancelled() const
{
    std::lock_guard guard(lock_);
    // Once finished, the flag passed to finish decides: a cancel followed by finish(false) reads
    // as not cancelled.
    return state_ == TransferRunState::cancelling || (state_ == TransferRunState::finished && endedCancelled_);
}

bool TransferControlHandle::isFinished() const
{
    std::lock_guard guard(lock_);
    return state_ == TransferRunState::finished;
}

bool TransferControlHandle::verifyAfterTransfer() const
{
    std::lock_guard guard(lock_);
    return verifyAfterTransfer_;
}

void TransferControlHandle::setVerifyAfterTransfer(bool verify)
{
    std::lock_guard guard(lock_);
    verifyAfterTransfer_ = verify;
}

void TransferControlHandle::pause()
{
    std::lock_guard condition(pauseMutex_);
    std::lock_guard guard(lock_);
    if (state_ != TransferRunState::scanning && state_ != TransferRunState::running) return;
    // Remembers the phase to return to. A second pause stops at the check above, so paused never
    // becomes its own resume state.
    resumeState_ = state_;
    state_ = TransferRunState::paused;
}

void TransferControlHandle::resume()
{
    std::lock_guard condition(pauseMutex_);
    {
        std::lock_guard guard(lock_);
        if (state_ != TransferRunState::paused) return;
        state_ = resumeState_;
    }
    pauseCondition_.notify_all();
}

void TransferControlHandle::togglePause()
{
    std::lock_guard condition(pauseMutex_);
    bool resumed = false;
    {
        // Test and switch share one hold of lock_, so two simultaneous toggles act one after the
        // other. Cancelling and finished match neither branch and stay.
        std::lock_guard guard(lock_);
        if (state_ == TransferRunState::paused) {
            state_ = resumeState_;
            resumed = true;
        } else if (state_ == TransferRunState::scanning || state_ == TransferRunState::running) {
            resumeState_ = state_;
            state_ = TransferRunState::paused;
        }
    }
    if (resumed) pauseCondition_.notify_all();
}

void TransferControlHandle::cancel()
{
    std::lock_guard condition(pauseMutex_);
    {
        std::lock_guard guard(lock_);
        if (state_ == TransferRunState::finished) return;
        // Replaces a pause as well: waiters wake, find cancelling and return false.
        state_ = TransferRunState::cancelling;
    }
    pauseCondition_.notify_all();
}

void TransferControlHandle::beginScanning()
{
    std::lock_guard guard(lock_);
    if (state_ == TransferRunState::running || state_ == TransferRunState::finished)
        state_ = TransferRunState::scanning;
    if (state_ == TransferRunState::paused) resumeState_ = TransferRunState::scanning;
}

void TransferControlHandle::beginRunning()
{
    std::lock_guard guard(lock_);
    if (state_ == TransferRunState::scanning) state_ = TransferRunState::running;
    // A pause outlasts the phase change: paused while scanning, then beginRunning, stays paused,
    // and resume goes to running. No waiter needs waking here.
    if (state_ == TransferRunState::paused) resumeState_ = TransferRunState::running;
}

void TransferControlHandle::finish(bool wasCancelled)
{
    std::lock_guard condition(pauseMutex_);
    {
        std::lock_guard guard(lock_);
        state_ = TransferRunState::finished;
        endedCancelled_ = wasCancelled;
    }
    pauseCondition_.notify_all();
}

bool TransferControlHandle::waitIfPausedAndCheckActive()
{
    std::unique_lock condition(pauseMutex_);
    std::unique_lock guard(lock_);
    while (state_ == TransferRunState::paused) {
        guard.unlock();
        // pauseMutex_ is held from the state check until the wait releases it, so no wake-up can
        // slip in between. lock_ is dropped first, or resume could not change the state.
        pauseCondition_.wait(condition);  // spurious wake-ups re-read the state
        guard.lock();
    }
    return state_ != TransferRunState::cancelling && !(state_ == TransferRunState::finished && endedCancelled_);
}

}  // namespace quorvex
