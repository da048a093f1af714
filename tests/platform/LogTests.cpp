/*
 * Checks where a log line goes and what it looks like on arrival. A scoped sink receives lines
 * while it lives, the innermost one first in line and alone; with no sink they go to the system
 * log's socket, or to standard error when nothing listens there. Most tests record lines through a
 * sink, while the last one forks a child with its own /dev to see the way without a sink.
 */
#include "platform/Log.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// One recorded line. It owns its strings, and the defaulted comparison lets a test compare whole
// lists, order included.
struct Entry {
    LogLevel level;
    std::string category;
    std::string message;
    bool operator==(const Entry&) const = default;
};

// Returns a sink that appends to the given vector. It holds a reference, so the vector must
// outlive the sink. The text is copied because a string_view need not be valid after the call.
Log::Sink recordInto(std::vector<Entry>& entries)
{
    return [&entries](LogLevel level, std::string_view category, std::string_view message) {
        entries.push_back({level, std::string(category), std::string(message)});
    };
}

TEST(Log, MessagesReachTheSinkInPlaceWithTheirLevelAndCategory)
{
    std::vector<Entry> outer;
    std::vector<Entry> inner;
    {
        // The inner block decides which sink is current: "scanning" and "history damaged" land in
        // outer, and the two lines between them in inner.
        const Log::ScopedSink outerSink(recordInto(outer));
        Log::debug("transfer", "scanning");
        {
            const Log::ScopedSink innerSink(recordInto(inner));
            Log::info("sharedstate", "settings saved");
            Log::error("transfer", "cannot write");
        }
        Log::error("sharedstate", "history damaged");
    }
    // With no sink left the line goes to syslog, and no sink sees it.
    Log::info("platform", "a line for the system log");

    EXPECT_EQ(outer, (std::vector<Entry>{{LogLevel::debug, "transfer", "scanning"},
                                         {LogLevel::error, "sharedstate", "history damaged"}}));
    EXPECT_EQ(inner, (std::vector<Entry>{{LogLevel::info, "sharedstate", "settings saved"},
                                         {LogLevel::error, "transfer", "cannot write"}}));
}

// A folder pinned by descriptor is named in the log by its own path, which a person can look at.
TEST(Log, PathsThroughADescriptorNameTheFolderItself)
{
    testing::TemporaryFolder folder;
    // The descriptor must still be open when the lines are logged, since the path behind it can be
    // looked up only while it is.
    const int descriptor = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const auto pinned = "/proc/self/fd/" + std::to_string(descriptor);
    std::vector<Entry> entries;
    {
        const Log::ScopedSink sink(recordInto(entries));
        // The pinned path occurs twice in one message, so replacing the first match alone would
        // not be enough.
        Log::error("sharedstate", "cannot read " + pinned + "/a.json or " + pinned + "/b.json");
        // The first path has no number and the second a descriptor that is not open, so there is
        // no folder to name and the text must come through unchanged.
        Log::info("sharedstate", "left alone: /proc/self/fd/ and /proc/self/fd/99999/x");
    }
    ::close(descriptor);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message,
              "cannot read " + (folder.path() / "a.json").string() + " or " + (folder.path() / "b.json").string());
    EXPECT_EQ(entries[1].message, "left alone: /proc/self/fd/ and /proc/self/fd/99999/x");
}

TEST(Log, TheIdentifierIsTheBundlesOrTheFallback)
{
    struct Case {
        std::string infoPlist;
        std::string identifier;
    };
    const Case cases[] = {
        {"<key>CFBundleIdentifier</key><string>io.quorvex.halvetto.app</string>", "io.quorvex.halvetto.app"},
        {"", "io.quorvex"},
        {"<key>CFBundleIdentifier</key><string></string>", "io.quorvex"},
        {"<key>CFBundleIdentifier</key><true/>", "io.quorvex"},
    };
    for (const auto& [infoPlist, identifier] : cases) {
        SCOPED_TRACE(infoPlist);
        // Built anew on each pass, so that the identifier is read from this case's property list.
        const testing::TestBundle bundle(infoPlist);
        EXPECT_EQ(Log::identifier(), identifier);
    }
}

// Where a line goes with no sink: to the system log's socket when one listens, else to standard
// error, never lost. A child in namespaces of its own gets a /dev with or without the socket.
TEST(Log, ALineGoesToTheSystemLogOrWhereNoneListensToStandardError)
{
    // The child reports through its exit status. The codes from 10 up separate a machine that
    // lacks what the test needs from a line that did not arrive.
    enum Outcome { logged = 0, noNamespace = 10, noDev = 11, noSocket = 12, notReceived = 13 };
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "a system log listens" : "no system log");
        testing::TemporaryFolder folder;
        const auto standardError = folder.path() / "stderr";
        // The child has a single thread, which unshare with CLONE_NEWUSER requires, and its new
        // mounts do not touch the test process.
        const pid_t child = testing::forkWhenQuiet();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on every path, so that it neither runs the remaining
        // tests nor the parent's exit handlers.
        if (child == 0) {
            // Standard error is redirected before the namespaces change, so anything the child
            // prints there can be read by the parent afterwards.
            const int out = ::open(standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(noDev);
            // The ids are read before unshare. Inside the new user namespace they show as the
            // overflow id until the maps are written, and the maps need the outer ones.
            const auto uid = ::getuid();
            const auto gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(noNamespace);
            const auto writeTo = [](const char* file, const std::string& text) { std::ofstream(file) << text; };
            // An unprivileged process may write gid_map only after setgroups is denied, so this
            // comes first.
            writeTo("/proc/self/setgroups", "deny");
            writeTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            writeTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            // The empty tmpfs covers the real /dev in this mount namespace only, which hides the
            // machine's own log socket.
            if (::mount("none", "/dev", "tmpfs", 0, nullptr) != 0) ::_exit(noDev);
            int daemon = -1;
            if (listening) {
                // The socket must be bound before the line is logged, or the logger would find no
                // listener.
                daemon = ::socket(AF_UNIX, SOCK_DGRAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
                if (daemon < 0 || ::bind(daemon, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    ::_exit(noSocket);
            }
            Log::error("platform", "a line that must be seen");
            if (listening) {
                char received[1024] = {};
                // A local datagram is queued by the time the sender returns, so there is no need
                // to wait, and a line that never came gives an error and not a hang. One byte is
                // held back to keep the buffer terminated.
                const auto size = ::recv(daemon, received, sizeof received - 1, MSG_DONTWAIT);
                if (size <= 0 || std::string(received).find("platform: a line that must be seen") == std::string::npos)
                    ::_exit(notReceived);
            }
            ::_exit(logged);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status to read, so this has to hold before
        // WEXITSTATUS is used.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == noNamespace || WEXITSTATUS(status) == noDev)
            QUORVEX_CANNOT_RUN_HERE("no user and mount namespaces to give a process a /dev of its own");
        EXPECT_EQ(WEXITSTATUS(status), logged);
        std::stringstream text;
        text << std::ifstream(standardError).rdbuf();
        // With a listener nothing may be written twice, so standard error stays empty. Without one
        // the line carries the child's process id, which is the same on both sides because no PID
        // namespace was made.
        if (listening) {
            EXPECT_EQ(text.str(), "");
        } else {
            EXPECT_EQ(text.str(),
                      Log::identifier() + "[" + std::to_string(child) + "]: platform: a line that must be seen\n");
        }
    }
}

}  // namespace
}  // namespace quorvex
