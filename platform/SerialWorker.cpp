#include "platform/SerialWorker.hpp"

#include "platform/Log.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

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
    const pid_t process = ::getpid();
};

namespace {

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
            }
            runLogged(state->name, work);
        }
    }).detach();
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

bool SerialWorker::isBusy() const
{
    if (inForkedChild()) return false;
    const std::lock_guard guard(state_->lock);
    return state_->running || !state_->queue.empty();
}

bool SerialWorker::isBlockedOnDisk() const
{
    const pid_t thread = state_->thread;
    if (thread == 0) return false;
    // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses, the state follows
    // the last ')'.
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'D';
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

}  // namespace quorvex
