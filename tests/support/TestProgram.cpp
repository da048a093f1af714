/*
 * Runs programs as child processes for tests and, on top of that, a private D-Bus session bus. A
 * child is forked with its output appended to a log and, if asked, a pipe on descriptor 3 through
 * which it reports one line. Its end is found by polling waitpid, and the status is kept because a
 * child can be reaped only once. Stopping and destruction both go through that same poll.
 */
#include "tests/support/TestProgram.hpp"
#include "tests/support/QuietFork.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace quorvex::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    // The bound is inclusive so that an empty last entry, meaning the current folder, is tried
    // too. "/usr/bin:/bin" gives 0 to 8, then 9 to 13, and ends at 14.
    for (std::size_t start = 0; start <= folders.size();) {
        const auto end = std::min(folders.find(':', start), folders.size());
        if (::access((fs::path(folders.substr(start, end - start)) / program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

Program::Program(const std::vector<std::string>& arguments, const fs::path& output, bool reportFd)
{
    int pipe[2] = {-1, -1};
    if (reportFd && ::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    pid_ = quorvex::testing::forkWhenQuiet();
    if (pid_ == 0) {
        const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        if (reportFd) ::dup2(pipe[1], 3);
        ::setpgid(0, 0);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent must drop its write end, or report() would never see end of file when the program
    // dies silently.
    if (reportFd) {
        ::close(pipe[1]);
        report_ = pipe[0];
    }
}

Program::~Program()
{
    if (report_ >= 0) ::close(report_);
    stop();
}

// Blocks without a time limit until a newline or end of file. Reading single bytes leaves whatever
// follows the line in the pipe.
std::string Program::report()
{
    std::string line;
    char c = 0;
    while (::read(report_, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// The value is the raw wait status, so exit code 1 shows as 256; decode it with WIFEXITED and
// WEXITSTATUS.
std::optional<int> Program::exited()
{
    if (!status_ && pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    return status_;
}

std::optional<int> Program::waitForExit(std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return exited();
}

void Program::stop()
{
    // Looking first avoids signalling a process id that was already reaped and may belong to
    // another process by now.
    if (pid_ <= 0 || exited()) return;
    ::kill(pid_, SIGTERM);
    if (!waitForExit(20s)) {
        ::kill(pid_, SIGKILL);
        (void)waitForExit(20s);
    }
}

bool SessionBus::activatesMetadataDaemon()
{
    return fs::exists("/usr/share/dbus-1/services/org.gtk.vfs.Metadata.service");
}

std::unique_ptr<SessionBus> SessionBus::start()
{
    if (!onPath("dbus-daemon")) return nullptr;
    std::unique_ptr<SessionBus> bus(new SessionBus);
    // --nofork keeps the daemon as the very child that Program stops, and the address goes to
    // descriptor 3, where report() reads it.
    bus->daemon_ = std::make_unique<Program>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
        bus->folder_ / "bus.log", true);
    bus->address_ = bus->daemon_->report();
    if (bus->address_.empty()) return nullptr;
    bus->environment_.set("DBUS_SESSION_BUS_ADDRESS", bus->address_);
    return bus;
}

}  // namespace quorvex::testing
