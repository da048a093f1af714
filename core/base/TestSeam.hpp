#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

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

// A test's part at a seam: `body` is installed there while the object lives, process-wide.
template <typename... Args>
class ScopedTestSeam {
public:
    ScopedTestSeam(TestSeam<Args...>& seam, std::type_identity_t<std::function<void(Args...)>> body) : seam_(seam)
    {
        seam_.install(std::move(body));
    }
    ~ScopedTestSeam() { seam_.clear(); }
    ScopedTestSeam(const ScopedTestSeam&) = delete;
    ScopedTestSeam& operator=(const ScopedTestSeam&) = delete;

private:
    TestSeam<Args...>& seam_;
};

}  // namespace quorvex
