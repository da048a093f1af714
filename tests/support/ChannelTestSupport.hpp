#pragma once

#include "platform/Executor.hpp"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvex::testing {

// An executor whose work waits in a queue until the test runs it, standing in for a main loop.
class PumpedExecutor {
public:
    [[nodiscard]] Executor executor() const
    {
        return [queue = queue_](std::function<void()> work) {
            {
                std::lock_guard lock(queue->mutex);
                queue->work.push_back(std::move(work));
            }
            queue->arrived.notify_all();
        };
    }

    // Waits for one piece of work (generously) and runs it; false when none came.
    bool runNext(std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::function<void()> work;
        {
            std::unique_lock lock(queue_->mutex);
            if (!queue_->arrived.wait_for(lock, timeout, [&] { return !queue_->work.empty(); })) return false;
            work = std::move(queue_->work.front());
            queue_->work.pop_front();
        }
        work();
        return true;
    }

    // Waits until some work is queued, without running it.
    bool waitForWork(std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(queue_->mutex);
        return queue_->arrived.wait_for(lock, timeout, [&] { return !queue_->work.empty(); });
    }

    // Runs whatever is queued now; the number of pieces run.
    int runPending()
    {
        int count = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(queue_->mutex);
                if (queue_->work.empty()) return count;
                work = std::move(queue_->work.front());
                queue_->work.pop_front();
            }
            work();
            ++count;
        }
    }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<std::function<void()>> work;
    };
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

// A second process made by fork() that runs `body` and exits with its result (or 99 when it
// threw), standing in for the other program. It touches only what the body touches.
class ForkedChild {
public:
    explicit ForkedChild(const std::function<int()>& body)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 99;
            try {
                code = body();
            } catch (...) {
            }
            ::_exit(code);
        }
    }
    ~ForkedChild()
    {
        if (pid_ > 0 && !waited_) wait();
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }

    // Blocks until the child ends; its exit code, or -1 when it did not exit normally.
    int wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

}  // namespace quorvex::testing
