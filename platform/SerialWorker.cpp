#include "platform/SerialWorker.hpp"

#include "platform/Log.hpp"
#include "platform/ProcessEnd.hpp"

#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex {

struct SerialWorker::State {
    std::string name;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool running = false;
    // Work a caller gave up waiting for is still queued or running.
    bool late = false;
    std::atomic<pid_t> thread{0};
    pthread_t handle{};
    // Counts the work taken up, so that a caller can tell one step from the next.
    std::atomic<std::uint64_t> step{0};
    const pid_t process = ::getpid();

    // Whether work is queued or running; a forked child has no copy of the thread to run any.
    bool isBusy()
    {
        if (::getpid() != process) return false;
        const std::lock_guard guard(lock);
        return running || !queue.empty();
    }
};

namespace {

// Whether each worker made in this process runs or holds work. Never freed: the workers aren't.
struct Workers {
    std::mutex lock;
    std::vector<std::function<bool()>> busy;
};
Workers& workers()
{
    static auto* all = new Workers;
    return *all;
}

void runLogged(const std::string& name, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        Log::error("platform", name + ": " + error.what());
    }
}

}  // namespace

SerialWorker::SerialWorker(std::string name) : state_(std::make_shared<State>())
{
    state_->name = std::move(name);
    std::thread([state = state_] {
        state->handle = ::pthread_self();
        state->thread = ::gettid();
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock guard(state->lock);
                state->running = false;
                if (state->queue.empty()) state->late = false;
                state->wake.wait(guard, [&] { return !state->queue.empty(); });
                work = std::move(state->queue.front());
                state->queue.pop_front();
                state->running = true;
                ++state->step;
            }
            runLogged(state->name, work);
        }
    }).detach();
    const std::lock_guard guard(workers().lock);
    workers().busy.emplace_back([state = state_] { return state->isBusy(); });
}

void SerialWorker::post(std::function<void()> work)
{
    if (inForkedChild()) {
        runLogged(state_->name, work);
        return;
    }
    const std::lock_guard guard(state_->lock);
    state_->queue.push_back(std::move(work));
    state_->wake.notify_one();
}

bool SerialWorker::inForkedChild() const { return ::getpid() != state_->process; }

bool SerialWorker::isBusy() const { return state_->isBusy(); }

namespace {

// The kernel's state letter of a thread of this process ('R' running, 'S' asleep, 'D' asleep
// uninterruptibly), or 0.
char threadState(pid_t thread)
{
    // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses, the state follows
    // the last ')'.
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '\0';
}

}  // namespace

SerialWorker::Look SerialWorker::lookAtThread() const
{
    Look look;
    look.step = state_->step;
    clockid_t clock{};
    timespec used{};
    if (state_->thread != 0 && ::pthread_getcpuclockid(state_->handle, &clock) == 0 &&
        ::clock_gettime(clock, &used) == 0)
        look.processorTime = std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    return look;
}

bool SerialWorker::isBlockedOnDisk(Look& last) const
{
    const pid_t thread = state_->thread;
    if (thread == 0) return false;
    const auto now = lookAtThread();
    const char state = threadState(thread);
    const bool sleptThrough = state == 'S' && now.step == last.step &&
                              now.processorTime >= std::chrono::nanoseconds::zero() &&
                              now.processorTime == last.processorTime;
    last = now;
    return state == 'D' || sleptThrough;
}

bool SerialWorker::isLate() const
{
    const std::lock_guard guard(state_->lock);
    return state_->late;
}

void SerialWorker::markLate()
{
    const std::lock_guard guard(state_->lock);
    if (state_->running || !state_->queue.empty()) state_->late = true;
}

void ProcessEnd::exitWith(int status)
{
    const auto anyBusy = [] {
        const std::lock_guard guard(workers().lock);
        return std::any_of(workers().busy.begin(), workers().busy.end(), [](const auto& isBusy) { return isBusy(); });
    };
    // Work given up on a disk that answers again (a volume thawed just before the quit) lands in a
    // moment: what the user did meanwhile is not lost. Work on a disk that still does not answer
    // is left after a while.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (anyBusy() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!anyBusy()) std::exit(status);
    (void)std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace quorvex
