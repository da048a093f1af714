/*
 * Runs a program as a child with its own arguments, environment and output, and collects its exit
 * status once. The constructor forks and execs; poll is the only place that marks the child
 * reaped, wait repeats poll until a deadline, and signalAndWait sends a signal first. The
 * destructor goes through the same path and kills only what outlasts it.
 */
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/QuietFork.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace quorvex::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const std::string& standardOutput,
                           Errors errors)
{
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    // These pointers lead into storage, which must not change until the exec.
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);

    pid_ = quorvex::testing::forkWhenQuiet();
    // After this throw no destructor runs, so a pid_ of -1 never reaches kill, where it would mean
    // every process that may be signalled.
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        for (auto& variable : variables) ::putenv(variable.data());
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        const int out =
            standardOutput.empty() ? null : ::open(standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(errors == Errors::withOutput ? out : null, 2);
        ::close_range(3, ~0U, 0);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (reaped_) return;
    if (signalAndWait(SIGTERM) == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> ChildProcess::poll()
{
    // The status is handed out once: after that poll gives nothing, and wait and signalAndWait
    // give -1 at once.
    if (reaped_) return std::nullopt;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
        reaped_ = true;
        return status;
    }
    return std::nullopt;
}

int ChildProcess::wait()
{
    // A program starting on a loaded machine can take tens of seconds to get to its end.
    std::optional<int> status;
    if (reaped_ || !eventually([&] { return (status = poll()).has_value(); }, std::chrono::minutes(2))) return -1;
    return *status;
}

int ChildProcess::signalAndWait(int signal)
{
    if (reaped_) return -1;
    ::kill(pid_, signal);
    return wait();
}

}  // namespace quorvex::testing
