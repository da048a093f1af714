#pragma once

#include "platform/Executor.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/QuietFork.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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
        pid_ = quorvex::testing::forkWhenQuiet();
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

// Another process holding the coordination lock of the folder of `file` until the test tells it
// to let go, or, so that no test can hang on it, until a minute has passed.
class LockHeldElsewhere {
public:
    explicit LockHeldElsewhere(const std::filesystem::path& file,
                               CoordinationLock::Mode mode = CoordinationLock::Mode::writing)
        : LockHeldElsewhere(Taking{&file, mode})
    {
    }
    // The same with an exclusive flock on `lockFile` itself, a lock of another kind.
    [[nodiscard]] static std::unique_ptr<LockHeldElsewhere> onLockFile(const std::filesystem::path& lockFile)
    {
        return std::unique_ptr<LockHeldElsewhere>(new LockHeldElsewhere(Taking{&lockFile, std::nullopt}));
    }
    ~LockHeldElsewhere() { (void)letGo(); }
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    // The child holds the lock now.
    [[nodiscard]] bool isHeld() const { return isHeld_; }

    // Tells the child to let go and waits until it has; true when it still held the lock when
    // told, so whatever the test did before came back while the lock was held.
    bool letGo()
    {
        if (!child_) return false;
        (void)!::write(release_[1], "r", 1);
        const bool toldInTime = child_->wait() == 0;
        child_.reset();
        for (const int descriptor : {held_[0], held_[1], release_[0], release_[1]}) ::close(descriptor);
        return isHeld_ && toldInTime;
    }

private:
    struct Taking {
        const std::filesystem::path* file;
        std::optional<CoordinationLock::Mode> coordinationMode;  // absent: flock on the file itself
    };

    explicit LockHeldElsewhere(const Taking& taking)
    {
        if (::pipe(held_) != 0 || ::pipe(release_) != 0) return;
        child_ = std::make_unique<ForkedChild>([&] {
            std::optional<CoordinationLock> coordination;
            if (taking.coordinationMode) {
                coordination.emplace(*taking.file, *taking.coordinationMode);
            } else {
                const int descriptor = ::open(taking.file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                if (descriptor < 0 || ::flock(descriptor, LOCK_EX) != 0) return 2;
            }
            (void)!::write(held_[1], "h", 1);
            pollfd told{release_[0], POLLIN, 0};
            // 0: told while holding it; 1: the minute ran out first.
            return ::poll(&told, 1, 60000) == 1 ? 0 : 1;
        });
        char byte = 0;
        isHeld_ = ::read(held_[0], &byte, 1) == 1;
    }

    int held_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    std::unique_ptr<ForkedChild> child_;
    bool isHeld_ = false;
};

}  // namespace quorvex::testing
