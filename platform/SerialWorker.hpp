#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvex {

// Runs file work in order on one thread of its own, so that a caller that must not wait on a disk
// (a main loop) waits for the disk at most a deadline: past it, the caller gives up as soon as the
// work is found blocked in the kernel on its volume (a frozen or stalled disk, or a FUSE volume
// whose server stopped answering), while work that is only long (a large file decoded) is waited
// for. Work given up on still runs, later and in order;
// the caller goes on without its result. While such late work is still running, further calls
// queue their work behind it and give up at once instead of waiting again. The thread is never
// joined: work stuck on a frozen volume must not hold up the end of the process. A process forked
// from this one has no copy of the thread (nor of the lock it may have held): there work runs at
// once, in the caller.
class SerialWorker {
public:
    explicit SerialWorker(std::string name);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues `work` without waiting for it. Work must not throw (what it throws is logged).
    void post(std::function<void()> work);

    // Runs `work` after what was queued before, waiting for the disk at most `deadline`: its
    // result, or absent when it was found stuck past the deadline or earlier work is still late.
    // The result of work given up on goes to `landed`, on this worker's thread, once it is there:
    // the caller's copy of what the work changed can then catch up with the disk.
    template <typename T>
    std::optional<T> runWithin(std::chrono::milliseconds deadline, std::function<T()> work,
                               std::function<void(T)> landed = {})
    {
        struct Outcome {
            std::mutex lock;
            std::condition_variable done;
            std::optional<T> value;
            bool finished = false;
            bool givenUp = false;
        };
        if (inForkedChild()) return work();
        auto outcome = std::make_shared<Outcome>();
        const bool late = isLate();
        post([outcome, work = std::move(work), landed = std::move(landed)] {
            auto value = work();
            std::unique_lock guard(outcome->lock);
            if (outcome->givenUp) {
                guard.unlock();
                if (landed) landed(std::move(value));
                return;
            }
            outcome->value = std::move(value);
            outcome->finished = true;
            outcome->done.notify_all();
        });
        std::unique_lock guard(outcome->lock);
        if (late && !outcome->finished) {
            outcome->givenUp = true;
            return std::nullopt;
        }
        auto look = lookAtThread();
        auto patience = deadline;
        while (!outcome->done.wait_for(guard, patience, [&] { return outcome->finished; })) {
            if (isBlockedOnDisk(look)) {
                markLate();
                outcome->givenUp = true;
                return std::nullopt;
            }
            // Longer than the pauses of a step that polls (a lock another program holds).
            patience = std::chrono::milliseconds(100);
        }
        return std::move(outcome->value);
    }

    // Whether work is queued or running: work posted now runs after it.
    [[nodiscard]] bool isBusy() const;

private:
    struct State;
    [[nodiscard]] bool inForkedChild() const;
    [[nodiscard]] bool isLate() const;
    // What a caller saw of the worker's thread: the step it ran and the processor time it had used.
    struct Look {
        std::uint64_t step = 0;
        std::chrono::nanoseconds processorTime{-1};
    };
    [[nodiscard]] Look lookAtThread() const;
    // Whether the worker's thread is blocked in the kernel: asleep uninterruptibly (a frozen
    // volume), or asleep through all of one step since `last` without running (a FUSE request its
    // server does not answer waits interruptibly). Updates `last`.
    [[nodiscard]] bool isBlockedOnDisk(Look& last) const;
    void markLate();
    std::shared_ptr<State> state_;
};

}  // namespace quorvex
