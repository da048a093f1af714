#include "core/transfer/TransferControlHandle.hpp"

namespace quorvex {

TransferControlHandle::TransferControlHandle(bool verifyAfterTransfer) : verifyAfterTransfer_(verifyAfterTransfer) {}

bool TransferControlHandle::isPaused() const
{
    std::lock_guard guard(lock_);
    return isPaused_;
}

bool TransferControlHandle::isCancelled() const
{
    std::lock_guard guard(lock_);
    return isCancelled_;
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
    isPaused_ = true;
}

void TransferControlHandle::resume()
{
    std::lock_guard condition(pauseMutex_);
    {
        std::lock_guard guard(lock_);
        isPaused_ = false;
    }
    pauseCondition_.notify_all();
}

void TransferControlHandle::togglePause()
{
    std::lock_guard condition(pauseMutex_);
    bool resumed = false;
    {
        std::lock_guard guard(lock_);
        isPaused_ = !isPaused_;
        resumed = !isPaused_;
    }
    if (resumed) pauseCondition_.notify_all();
}

void TransferControlHandle::cancel()
{
    std::lock_guard condition(pauseMutex_);
    {
        std::lock_guard guard(lock_);
        isPaused_ = false;
        isCancelled_ = true;
    }
    pauseCondition_.notify_all();
}

bool TransferControlHandle::waitIfPausedAndCheckActive()
{
    std::unique_lock condition(pauseMutex_);
    std::unique_lock guard(lock_);
    while (isPaused_ && !isCancelled_) {
        guard.unlock();
        pauseCondition_.wait(condition);  // spurious wake-ups re-read the flag
        guard.lock();
    }
    const bool active = !isCancelled_;
    return active;
}

}  // namespace quorvex
