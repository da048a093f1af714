#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvex {

// A process-wide point where a test acts in the middle of a run: a forked child ends itself there
// to play a kill, or another program's change is played there. Unset, it costs one relaxed load.
template <typename... Args>
class TestSeam {
public:
    void operator()(Args... args) const
    {
        if (!installed_.load(std::memory_order_relaxed)) return;
        std::shared_ptr<const std::function<void(Args...)>> body;
        {
            const std::lock_guard lock(mutex_);
            body = body_;
        }
        if (body) (*body)(args...);
    }

    void install(std::function<void(Args...)> body)
    {
        const std::lock_guard lock(mutex_);
        body_ = std::make_shared<const std::function<void(Args...)>>(std::move(body));
        installed_ = true;
    }

    void clear()
    {
        const std::lock_guard lock(mutex_);
        body_.reset();
        installed_ = false;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::function<void(Args...)>> body_;
    std::atomic<bool> installed_{false};
};

}  // namespace quorvex
