#include "tests/support/QuietFork.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace quorvex::testing {

namespace {

// Whether a thread other than the caller is running or waiting for a processor.
bool anotherThreadRuns()
{
    const auto self = std::to_string(::gettid());
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        const auto id = task.path().filename().string();
        if (id == self) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses.
        const auto end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'R') return true;
    }
    return false;
}

}  // namespace

bool otherThreadsAsleep() { return !anotherThreadRuns() && !anotherThreadRuns(); }

pid_t forkWhenQuiet()
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(10);
    while (!otherThreadsAsleep() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    return ::fork();
}

}  // namespace quorvex::testing
