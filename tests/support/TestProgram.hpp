#pragma once

#include "tests/support/TestSupport.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

// Whether an executable of that name is on PATH.
[[nodiscard]] bool onPath(const std::string& program);

// A program a test starts, with the test's environment; output to a file. With `reportFd`, the
// program's descriptor 3 is a pipe whose first line `report()` returns (Xvfb's display, a bus's
// address). Stopped (SIGTERM, then SIGKILL) and reaped when the object goes.
class Program {
public:
    Program(const std::vector<std::string>& arguments, const std::filesystem::path& output, bool reportFd = false);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // The first line the program wrote to descriptor 3; empty when it closed it first.
    std::string report();
    // The exit status once the program has ended.
    std::optional<int> exited();
    std::optional<int> waitForExit(std::chrono::seconds bound = std::chrono::seconds(60));
    void stop();

private:
    pid_t pid_ = -1;
    int report_ = -1;
    std::optional<int> status_;
};

// A session bus of the test's own, made this process's session bus for the object's life.
// Services are activated from the system's service files with the environment the test set
// before (a test home: GVfs keeps its metadata there). Absent where dbus-daemon is missing.
// GIO and GVfs keep the first bus, metadata daemon and home folder they meet for the life of the
// process: a test that needs its own gives its suite (its ctest process) to no other such test.
class SessionBus {
public:
    static std::unique_ptr<SessionBus> start();
    [[nodiscard]] const std::string& address() const { return address_; }
    // Whether the bus can start GVfs's metadata daemon, which keeps file managers' custom icons.
    [[nodiscard]] static bool activatesMetadataDaemon();

private:
    SessionBus() = default;
    TemporaryFolder folder_;
    std::unique_ptr<Program> daemon_;
    std::string address_;
    ScopedEnvironment environment_;
};

}  // namespace quorvex::testing
