#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

// A program run for the length of a test: stopped (SIGTERM, then SIGKILL) and reaped when the
// object goes, so no test leaves a daemon behind.
class ChildProcess {
public:
    // Where the child's stderr goes: nowhere (daemons chatter there), or with its stdout, so a
    // failing child's report (a sanitizer's too) reaches the test's message.
    enum class Errors { discarded, withOutput };

    // Starts `arguments[0]` (searched on PATH) with extra environment variables; stdout goes to
    // `standardOutput` when it is not empty, else to /dev/null. Throws std::runtime_error.
    ChildProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {},
                 const std::string& standardOutput = {}, Errors errors = Errors::discarded);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Sends a signal; then waits (up to 2 minutes) and returns the exit status, -1 on timeout.
    int signalAndWait(int signal);
    // Waits (up to 2 minutes) for the exit; the status as waitpid reports it, -1 on timeout.
    int wait();
    // The exit status when the program has ended, without waiting.
    std::optional<int> poll();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Whether the application ended as SIGTERM asks: cleanly, or by its watchdog when its main loop
// was still busy past the grace period (starting up on a loaded machine).
inline bool endedOnSIGTERM(int status)
{
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 128 + SIGTERM);
}

}  // namespace quorvex::testing
