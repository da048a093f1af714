#pragma once

#include "platform/Executor.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace quorvex::testing {

// The background of a tool model, run by hand on the test's thread: a test finishes the work it
// queued in any order, or never.
class ToolWorkQueue {
public:
    [[nodiscard]] Executor executor() const
    {
        return [work = work_](std::function<void()> job) { work->push_back(std::move(job)); };
    }
    [[nodiscard]] std::size_t pending() const { return work_->size(); }
    // Runs the job queued at that position (0 is the oldest still waiting) on this thread.
    void run(std::size_t index)
    {
        if (index >= work_->size()) throw std::out_of_range("no such queued work");
        auto job = std::move((*work_)[index]);
        work_->erase(work_->begin() + static_cast<std::ptrdiff_t>(index));
        job();
    }
    void runAll()
    {
        while (!work_->empty()) run(0);
    }
    // Runs the job on a thread of its own that has become the user "nobody", so the files it
    // touches see an unprivileged user while the rest of the test stays root. False, with nothing
    // run, when the thread cannot drop its privileges.
    [[nodiscard]] bool runUnprivileged(std::size_t index)
    {
        bool ran = false;
        std::thread worker([this, index, &ran] {
            // The raw calls change this thread's credentials only (glibc's wrappers change every thread's).
            const long nobody = 65534;
            if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, nobody, nobody, nobody) != 0 ||
                ::syscall(SYS_setresuid, nobody, nobody, nobody) != 0)
                return;
            run(index);
            ran = true;
        });
        worker.join();
        return ran;
    }

private:
    std::shared_ptr<std::deque<std::function<void()>>> work_ = std::make_shared<std::deque<std::function<void()>>>();
};

}  // namespace quorvex::testing
