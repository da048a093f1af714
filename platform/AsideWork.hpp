#pragma once

#include "platform/Executor.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvex {

// Work handed to an executor beside its owner's own, which the owner can still do itself, or call
// off, while no worker has taken it up: an executor whose workers are all busy (maybe with work
// that waits for this) never holds the owner up. It runs once, on whichever thread claims it
// first. The owner outlives a run (the destructor waits for one and calls off one not started),
// so the work may use what the owner holds.
template <typename T = void>
class AsideWork {
public:
    AsideWork(const Executor& executor, std::function<T()> work) : state_(std::make_shared<State>(std::move(work)))
    {
        try {
            executor([state = state_] { state->runIfUnclaimed(); });
        } catch (const std::exception&) {
            // Never taken up: the owner runs it when it wants the result.
        }
    }
    ~AsideWork() { callOff(); }
    AsideWork(const AsideWork&) = delete;
    AsideWork& operator=(const AsideWork&) = delete;

    // A worker took it up (or the owner ran it or called it off).
    [[nodiscard]] bool started() const { return state_->phase.load(std::memory_order_acquire) != queued; }

    // Runs it here when no worker took it up; returns at once otherwise, while it may still run.
    void runHereUnlessStarted() { state_->runIfUnclaimed(); }

    // Its result, run here when no worker took it up, waited for otherwise; what it threw is
    // thrown here. Callable from several threads at once.
    decltype(auto) get()
    {
        state_->runIfUnclaimed();
        state_->waitForEnd();
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return static_cast<T&>(*state_->result);
    }

    // Calls it off when no worker took it up (true: it never runs); otherwise waits for its end.
    bool callOff()
    {
        auto expected = queued;
        if (state_->phase.compare_exchange_strong(expected, calledOff, std::memory_order_acq_rel)) {
            state_->work = nullptr;
            return true;
        }
        state_->waitForEnd();
        return false;
    }

private:
    enum Phase : int { queued, running, ended, calledOff };
    struct State {
        explicit State(std::function<T()> work) : work(std::move(work)) {}

        void runIfUnclaimed()
        {
            auto expected = queued;
            if (!phase.compare_exchange_strong(expected, running, std::memory_order_acq_rel)) return;
            try {
                if constexpr (std::is_void_v<T>) work();
                else result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            work = nullptr;
            phase.store(ended, std::memory_order_release);
            phase.notify_all();
        }

        void waitForEnd() const
        {
            for (auto now = phase.load(std::memory_order_acquire); now == running;
                 now = phase.load(std::memory_order_acquire))
                phase.wait(now, std::memory_order_acquire);
        }

        std::function<T()> work;
        std::atomic<Phase> phase{queued};
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
        std::exception_ptr error;
    };

    std::shared_ptr<State> state_;
};

}  // namespace quorvex
