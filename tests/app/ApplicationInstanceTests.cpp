/*
 * Tests the one-instance lock and its message channel directly, without the application
 * executable. A claim holds the lock and listens on a Unix socket until it is destroyed or its
 * process dies, while send succeeds once the other side has taken the messages. Because of that
 * receipt, a test that holds the instance sends from a forked child and collects in the parent.
 * The last two tests cover the launch arguments and the detached start.
 */
#include "platform/ApplicationInstance.hpp"

#include "app/shell/ApplicationEntry.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace quorvex {
namespace {

using testing::IsolatedHome;

// One fixed name is enough, since each test that claims it has an isolated home of its own.
constexpr const char* ipc = "io.quorvex.test.ipc";

TEST(ApplicationInstanceTests, OneInstanceHoldsTheLockUntilItGoes)
{
    IsolatedHome home;
    EXPECT_FALSE(ApplicationInstance::isRunning(ipc));
    {
        auto first = ApplicationInstance::claim(ipc);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(ApplicationInstance::isRunning(ipc));
        // A second claim fails even within the same process, so the lock must not be of a kind
        // that its owner can simply take again.
        EXPECT_EQ(ApplicationInstance::claim(ipc), nullptr);
        EXPECT_EQ(testing::readFile(ApplicationInstance::lockPath(ipc)), std::to_string(::getpid()) + "\n");
    }
    EXPECT_FALSE(ApplicationInstance::isRunning(ipc));
    // The lock can be taken again once the first holder is destroyed; this claim is a temporary
    // and goes at once.
    EXPECT_NE(ApplicationInstance::claim(ipc), nullptr);
}

TEST(ApplicationInstanceTests, MessagesArriveInOrderWithAnyBytes)
{
    IsolatedHome home;
    auto instance = ApplicationInstance::claim(ipc);
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(instance->receive().empty());  // nobody waits: no blocking

    // Percent escapes, a byte that is not valid UTF-8 together with control characters, and a
    // message far too long for one small read.
    const std::vector<std::string> sent{"halvetto://command?id=1&payload=%7B%7D", "caf\xE9 \n\t", std::string(100000, 'x')};
    // The sender waits for the receipt, so it runs beside the receiver.
    const pid_t child = ::fork();
    // _exit skips the destructors and exit handlers the child inherited, which would otherwise
    // clean up the parent's home. The exit status carries the result of send.
    if (child == 0) ::_exit(ApplicationInstance::send(ipc, sent) ? 0 : 1);
    std::vector<std::string> received;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        // One call may return only part of the messages, so they are gathered until the count is
        // right.
        for (auto& message : instance->receive()) received.push_back(message);
        return received.size() >= sent.size();
    }));
    EXPECT_EQ(received, sent);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A NUL inside a message makes send fail. The length 3 is needed, as the literal alone would
    // end after "a".
    EXPECT_FALSE(ApplicationInstance::send(ipc, {std::string("a\0b", 3)}));
}

TEST(ApplicationInstanceTests, AKilledInstanceBlocksNothing)
{
    IsolatedHome home;
    // The pipe tells the parent when the child has made its claim; without it the parent could
    // look too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The claim is made after the fork, so the lock belongs to the process that is killed.
        // SIGKILL runs no destructor, which is why the socket file stays behind.
        auto instance = ApplicationInstance::claim(ipc);
        (void)!::write(ready[1], instance ? "1" : "0", 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, '1');
    EXPECT_TRUE(ApplicationInstance::isRunning(ipc));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // Its socket file is still there, but nobody listens behind it.
    EXPECT_TRUE(std::filesystem::exists(ApplicationInstance::socketPath(ipc)));
    // The lock went with its process, so a leftover file does not count as a running instance.
    EXPECT_FALSE(ApplicationInstance::isRunning(ipc));
    EXPECT_FALSE(ApplicationInstance::send(ipc, {"reopen"}));
    // The new claim has to take over the path of the leftover socket; the message sent next shows
    // that it can be reached there.
    auto next = ApplicationInstance::claim(ipc);
    ASSERT_NE(next, nullptr);
    const pid_t sender = ::fork();
    if (sender == 0) ::_exit(ApplicationInstance::send(ipc, {"reopen"}) ? 0 : 1);
    std::vector<std::string> received;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        received = next->receive();
        return !received.empty();
    }));
    EXPECT_EQ(received, std::vector<std::string>{"reopen"});
    ::waitpid(sender, nullptr, 0);
}

TEST(ApplicationInstanceTests, ASenderThatSaysNothingIsDropped)
{
    IsolatedHome home;
    auto instance = ApplicationInstance::claim(ipc);
    ASSERT_NE(instance, nullptr);
    // A plain socket is used because send would deliver a message. The kernel completes the
    // connection before the listener accepts it, so one process can play both sides.
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, ApplicationInstance::socketPath(ipc).c_str());
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Within its second of patience nothing came: the listener goes on.
    EXPECT_TRUE(instance->receive().empty());
    ::close(stalled);
}

TEST(ApplicationInstanceTests, LaunchArgumentsDecideWhatALaterStartSends)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> messages;
    };
    // URLs are sent even beside "--background"; the flag alone only suppresses the "reopen".
    const std::vector<Case> cases{
        {{}, {"reopen"}},
        {{"--background"}, {}},
        {{"halvetto://process-queue"}, {"halvetto://process-queue"}},
        {{"--background", "halvetto://a", "halvetto://b"}, {"halvetto://a", "halvetto://b"}},
    };
    for (const auto& [arguments, messages] : cases)
        EXPECT_EQ(LaunchArguments::parse(arguments).messagesForRunningInstance(), messages) << ::testing::PrintToString(arguments);
}

TEST(ApplicationInstanceTests, SpawnDetachedReportsAProgramThatCannotStart)
{
    testing::TemporaryFolder folder;
    EXPECT_FALSE(ApplicationInstance::spawnDetached(folder / "missing", {}));
    // This file exists but may not be executed, so the failure has to come from the start itself
    // and not from a look for the file.
    testing::writeFile(folder / "not-executable", "#!/bin/sh\n");
    EXPECT_FALSE(ApplicationInstance::spawnDetached(folder / "not-executable", {}));
    // The program is fine here; the missing folder in the third argument is enough to make the
    // start fail.
    EXPECT_FALSE(ApplicationInstance::spawnDetached("/bin/true", {}, folder / "no-such-folder"));
    EXPECT_TRUE(ApplicationInstance::spawnDetached("/bin/true", {}, folder.path()));
}

}  // namespace
}  // namespace quorvex
