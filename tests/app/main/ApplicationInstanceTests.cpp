#include "platform/ApplicationInstance.hpp"

#include "app/main/ApplicationEntry.hpp"
#include "platform/Log.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::IsolatedHome;

constexpr const char* ipc = "io.quorvex.test.ipc";

// Long enough that no peer reaches it while a test runs, on however busy a machine.
constexpr ApplicationInstanceLimits patient{.deadline = 10min};

// The running instance heard on the Qt main loop, as the application hears it.
std::unique_ptr<InstanceListener> hear(const ApplicationInstanceLimits& limits, std::vector<std::string>& received)
{
    auto instance = ApplicationInstance::claim(ipc, limits);
    if (!instance) throw std::runtime_error("another instance holds the lock");
    return std::make_unique<InstanceListener>(std::move(instance),
                                              [&received](const std::vector<std::string>& messages) {
                                                  received.insert(received.end(), messages.begin(), messages.end());
                                              });
}

// A later start handing over its messages; it waits for the receipt, so it runs beside the loop.
std::future<bool> sendBeside(std::vector<std::string> messages)
{
    return std::async(std::launch::async,
                      [messages = std::move(messages)] { return ApplicationInstance::send(ipc, messages); });
}

bool isDone(const std::future<bool>& sending) { return sending.wait_for(0s) == std::future_status::ready; }

// A raw peer of the instance, for the ones that misbehave.
class Peer {
public:
    explicit Peer(int flags = 0) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0)) {}
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    // False while the instance's queue is full (for a non-blocking peer).
    bool connect(const fs::path& socket = ApplicationInstance::socketPath(ipc)) const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EISCONN;
    }
    bool write(std::string_view bytes) const
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Whether the instance still holds the connection: no end of file, no reset, nothing sent.
    [[nodiscard]] bool heldOpen() const
    {
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

private:
    int fd_;
};

// The lines the instance logs while the object lives.
class LogLines {
public:
    [[nodiscard]] bool contain(std::string_view part) const
    {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
    Log::ScopedSink sink_{
        [this](LogLevel, std::string_view, std::string_view message) { lines_.emplace_back(message); }};
};

TEST(ApplicationInstanceTests, OneInstanceHoldsTheLockUntilItGoes)
{
    IsolatedHome home;
    EXPECT_FALSE(ApplicationInstance::isRunning(ipc));
    {
        auto first = ApplicationInstance::claim(ipc);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(ApplicationInstance::isRunning(ipc));
        EXPECT_EQ(ApplicationInstance::claim(ipc), nullptr);
        EXPECT_EQ(testing::readFile(ApplicationInstance::lockPath(ipc)), std::to_string(::getpid()) + "\n");
    }
    EXPECT_FALSE(ApplicationInstance::isRunning(ipc));
    EXPECT_NE(ApplicationInstance::claim(ipc), nullptr);
}

TEST(ApplicationInstanceTests, MessagesArriveInOrderWithAnyBytes)
{
    IsolatedHome home;
    auto instance = ApplicationInstance::claim(ipc);
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(instance->receive().empty());  // nobody waits: no blocking

    const std::vector<std::string> sent{"halvetto://command?id=1&payload=%7B%7D", "caf\xE9 \n\t",
                                        std::string(60000, 'x')};
    // The sender waits for the receipt, so it runs beside the receiver.
    const pid_t child = quorvex::testing::forkWhenQuiet();
    if (child == 0) ::_exit(ApplicationInstance::send(ipc, sent) ? 0 : 1);
    std::vector<std::string> received;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        for (auto& message : instance->receive()) received.push_back(message);
        return received.size() >= sent.size();
    }));
    EXPECT_EQ(received, sent);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_FALSE(ApplicationInstance::send(ipc, {std::string("a\0b", 3)}));
}

TEST(ApplicationInstanceTests, AKilledInstanceBlocksNothing)
{
    IsolatedHome home;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = quorvex::testing::forkWhenQuiet();
    if (child == 0) {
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
    EXPECT_FALSE(ApplicationInstance::isRunning(ipc));
    EXPECT_FALSE(ApplicationInstance::send(ipc, {"reopen"}));
    auto next = ApplicationInstance::claim(ipc);
    ASSERT_NE(next, nullptr);
    const pid_t sender = quorvex::testing::forkWhenQuiet();
    if (sender == 0) ::_exit(ApplicationInstance::send(ipc, {"reopen"}) ? 0 : 1);
    std::vector<std::string> received;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        received = next->receive();
        return !received.empty();
    }));
    EXPECT_EQ(received, std::vector<std::string>{"reopen"});
    ::waitpid(sender, nullptr, 0);
}

TEST(ApplicationInstanceTests, ATricklingPeerHoldsUpNeitherTheLoopNorAHandOver)
{
    IsolatedHome home;
    std::vector<std::string> received;
    const auto listener = hear(patient, received);
    const Peer trickling;
    ASSERT_TRUE(trickling.connect());
    auto handOver = sendBeside({"halvetto://second-start"});
    // A byte at every turn of the loop, and its message never ends.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        EXPECT_TRUE(trickling.write("x"));
        return isDone(handOver);
    }));
    EXPECT_TRUE(handOver.get());
    EXPECT_EQ(received, std::vector<std::string>{"halvetto://second-start"});
    EXPECT_TRUE(trickling.heldOpen());
}

TEST(ApplicationInstanceTests, IdleConnectionsNeitherFillTheQueueNorShutOutALaterStart)
{
    IsolatedHome home;
    std::vector<std::string> received;
    const auto listener = hear(patient, received);
    std::vector<std::unique_ptr<Peer>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<Peer>(SOCK_NONBLOCK));
        ASSERT_TRUE(testing::processEventsUntil([&] { return idle.back()->connect(); })) << "idle connection " << i;
    }
    auto handOver = sendBeside({"halvetto://second-start", std::string(ApplicationInstance::reopenMessage)});
    ASSERT_TRUE(testing::processEventsUntil([&] { return isDone(handOver); }));
    EXPECT_TRUE(handOver.get());
    EXPECT_EQ(received, (std::vector<std::string>{"halvetto://second-start", "reopen"}));
    // Under the limit none of them was pushed out for the newcomer.
    EXPECT_TRUE(std::all_of(idle.begin(), idle.end(), [](const auto& peer) { return peer->heldOpen(); }));
}

TEST(ApplicationInstanceTests, APeerPastItsDeadlineIsClosedAndItsBytesDropped)
{
    struct Case {
        const char* name;
        std::string sent;
    };
    const std::vector<Case> cases{
        {"says nothing", ""},
        {"never finishes a message", "halvetto://half"},
        {"never shuts its side", std::string("halvetto://whole\0", 17)},
    };
    IsolatedHome home;
    std::vector<std::string> received;
    const auto listener = hear({.deadline = 50ms}, received);
    for (const auto& [name, sent] : cases) {
        SCOPED_TRACE(name);
        const LogLines log;
        const Peer peer;
        ASSERT_TRUE(peer.connect());
        ASSERT_TRUE(peer.write(sent));
        EXPECT_TRUE(testing::processEventsUntil([&] { return !peer.heldOpen(); }));
        char byte = 0;
        EXPECT_LE(::recv(peer.fd(), &byte, 1, MSG_DONTWAIT), 0) << "closed without a receipt";
        EXPECT_TRUE(log.contain("not finished within 50 ms")) << ::testing::PrintToString(log.lines());
    }
    EXPECT_TRUE(received.empty());
}

TEST(ApplicationInstanceTests, WhatPassesTheSizeLimitIsDroppedWithoutBeingHeld)
{
    EXPECT_EQ(ApplicationInstanceLimits{}.maximumBytes, 64u * 1024);
    IsolatedHome home;
    std::vector<std::string> received;
    const auto listener = hear(patient, received);

    // The limit counts every byte, the terminating NUL included.
    struct Case {
        std::size_t length;
        bool delivered;
    };
    for (const auto& [length, delivered] : {Case{65535, true}, Case{65536, false}}) {
        SCOPED_TRACE(length);
        const LogLines log;
        received.clear();
        auto handOver = sendBeside({std::string(length, 'x')});
        ASSERT_TRUE(testing::processEventsUntil([&] { return isDone(handOver); }));
        EXPECT_EQ(handOver.get(), delivered);
        EXPECT_EQ(received.size(), delivered ? 1u : 0u);
        EXPECT_EQ(log.contain("more than 65536 bytes"), !delivered);
    }

    // A peer that goes on writing is cut off long before it is through.
    const LogLines log;
    const Peer flooding;
    ASSERT_TRUE(flooding.connect());
    constexpr std::size_t total = 256u * 1024 * 1024;
    auto flood = std::async(std::launch::async, [&] {
        const std::string chunk(64 * 1024, 'x');
        std::size_t written = 0;
        while (written < total && flooding.write(chunk)) written += chunk.size();
        return written;
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return flood.wait_for(0s) == std::future_status::ready; }));
    EXPECT_LT(flood.get(), total);
    EXPECT_TRUE(log.contain("more than 65536 bytes")) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(received.empty());

    // And the instance goes on hearing the next start.
    auto handOver = sendBeside({"halvetto://after"});
    ASSERT_TRUE(testing::processEventsUntil([&] { return isDone(handOver); }));
    EXPECT_TRUE(handOver.get());
    EXPECT_EQ(received, std::vector<std::string>{"halvetto://after"});
}

// A peer that has sent all its messages and shut its side, without waiting for the receipt.
std::unique_ptr<Peer> sentAndShut(const std::vector<std::string>& messages)
{
    auto peer = std::make_unique<Peer>();
    std::string bytes;
    for (const auto& message : messages) bytes += message + '\0';
    if (!peer->connect() || !peer->write(bytes) || ::shutdown(peer->fd(), SHUT_WR) != 0)
        throw std::runtime_error("cannot send to the instance");
    return peer;
}

bool hasReceipt(const Peer& peer)
{
    char byte = 0;
    return ::recv(peer.fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 1 && byte == '\x06';
}

// A sender gets its receipt once the owner has handled its messages (a command among them is
// on disk), not when they are read; an owner stuck longer than the receipt's deadline (a frozen
// disk) holds no sender up.
TEST(ApplicationInstanceTests, TheReceiptWaitsForTheOwnerWithinItsDeadline)
{
    for (const std::chrono::milliseconds receiptDeadline : {std::chrono::milliseconds(10min), 1ms}) {
        SCOPED_TRACE(receiptDeadline.count());
        IsolatedHome home;
        ApplicationInstanceLimits limits = patient;
        limits.receiptDeadline = receiptDeadline;
        auto instance = ApplicationInstance::claim(ipc, limits);
        ASSERT_NE(instance, nullptr);
        const auto sender = sentAndShut({"halvetto://command"});
        std::vector<std::string> received;
        ASSERT_TRUE(testing::processEventsUntil([&] {
            received = instance->receive();
            return !received.empty();
        }));
        if (receiptDeadline == 10min) {
            EXPECT_FALSE(hasReceipt(*sender)) << "answered before its message was handled";
            instance->acknowledge();
        }
        EXPECT_TRUE(testing::processEventsUntil([&] { return hasReceipt(*sender); }));
    }
}

TEST(ApplicationInstanceTests, WhatPassesTheMessageLimitIsDroppedWithoutAReceipt)
{
    constexpr ApplicationInstanceLimits limits{.deadline = 10min, .maximumMessages = 4};
    EXPECT_EQ(ApplicationInstanceLimits{}.maximumMessages, 256u);
    IsolatedHome home;
    std::vector<std::string> received;
    const auto listener = hear(limits, received);
    struct Case {
        std::size_t count;
        bool delivered;
    };
    for (const auto& [count, delivered] : {Case{4, true}, Case{5, false}}) {
        SCOPED_TRACE(count);
        const LogLines log;
        received.clear();
        std::vector<std::string> messages;
        for (std::size_t index = 0; index < count; ++index) messages.push_back("halvetto://m" + std::to_string(index));
        auto handOver = sendBeside(messages);
        ASSERT_TRUE(testing::processEventsUntil([&] { return isDone(handOver); }));
        EXPECT_EQ(handOver.get(), delivered);
        EXPECT_EQ(received, delivered ? messages : std::vector<std::string>{});
        EXPECT_EQ(log.contain("more than 4 messages"), !delivered) << ::testing::PrintToString(log.lines());
    }
}

// Eight peers flood the instance with as many messages as they may each send; a ninth start gets
// its receipt while the flood is still being handed over, a slice per turn of the loop.
TEST(ApplicationInstanceTests, AFloodIsHandedOverInSlicesWhileALaterStartIsAnswered)
{
    const ApplicationInstanceLimits limits = patient;
    IsolatedHome home;
    auto instance = ApplicationInstance::claim(ipc, limits);
    ASSERT_NE(instance, nullptr);

    // Each peer's messages fill its 64 KB, all different from each other.
    std::vector<std::unique_ptr<Peer>> flood;
    std::size_t floodCount = 0;
    for (int peer = 0; peer < 8; ++peer) {
        std::vector<std::string> messages;
        for (std::size_t index = 0; index < limits.maximumMessages; ++index) {
            auto message = "halvetto://flood-" + std::to_string(peer) + "-" + std::to_string(index) + "-";
            message.resize(limits.maximumBytes / limits.maximumMessages - 1, 'x');
            messages.push_back(std::move(message));
        }
        floodCount += messages.size();
        flood.push_back(sentAndShut(messages));
    }
    // Each call of receive() is one turn of the owner's loop.
    std::vector<std::string> received;
    std::size_t turns = 0;
    const auto turn = [&] {
        auto messages = instance->receive();
        ++turns;
        EXPECT_LE(messages.size(), limits.messagesPerTurn);
        received.insert(received.end(), messages.begin(), messages.end());
    };
    while (received.empty() && turns < 100) turn();
    ASSERT_FALSE(received.empty());

    const auto ninth = sentAndShut({"halvetto://ninth"});
    // Enough turns to take the ninth in, none acknowledged: its receipt comes by its deadline.
    for (int more = 0; more < 3; ++more) turn();
    EXPECT_TRUE(testing::processEventsUntil([&] { return hasReceipt(*ninth); }))
        << "the ninth start waited for the flood to be handed over";
    EXPECT_LT(received.size(), floodCount);
    EXPECT_TRUE(std::all_of(flood.begin(), flood.end(), [](const auto& peer) { return hasReceipt(*peer); }));

    // The descriptor stays ready while messages wait, so the owner's loop comes back for them.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        pollfd ready{instance->listeningDescriptor(), POLLIN, 0};
        if (::poll(&ready, 1, 0) != 1) return false;
        turn();
        return received.size() == floodCount + 1;
    }));
    EXPECT_EQ(std::count(received.begin(), received.end(), "halvetto://ninth"), 1);
    EXPECT_GE(turns, floodCount / limits.messagesPerTurn);
}

// A message equal to one still waiting asks for nothing more: it is handed over once.
TEST(ApplicationInstanceTests, EqualMessagesWaitingTogetherAreHandedOverOnce)
{
    IsolatedHome home;
    auto instance = ApplicationInstance::claim(ipc, patient);
    ASSERT_NE(instance, nullptr);
    const auto first = sentAndShut({"reopen", "halvetto://process-queue", "reopen", "halvetto://a"});
    const auto second = sentAndShut({"halvetto://process-queue", "halvetto://b", "reopen"});
    std::vector<std::string> received;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        for (auto& message : instance->receive()) received.push_back(message);
        instance->acknowledge();
        return hasReceipt(*first) && hasReceipt(*second) && received.size() >= 4;
    }));
    for (int turn = 0; turn < 3; ++turn)
        for (auto& message : instance->receive()) received.push_back(message);
    EXPECT_EQ(received,
              (std::vector<std::string>{"reopen", "halvetto://process-queue", "halvetto://a", "halvetto://b"}));

    // Once handed over, the same message is heard again.
    const auto later = sentAndShut({"reopen"});
    std::vector<std::string> again;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        for (auto& message : instance->receive()) again.push_back(message);
        return !again.empty();
    }));
    EXPECT_EQ(again, std::vector<std::string>{"reopen"});
}

TEST(ApplicationInstanceTests, OnlyTheSameUserIsHeard)
{
    IsolatedHome home;
    std::vector<std::string> received;
    const auto listener = hear(patient, received);
    const auto socket = ApplicationInstance::socketPath(ipc);
    const auto permissions = [](const fs::path& path) {
        return fs::symlink_status(path).permissions() & fs::perms::all;
    };
    EXPECT_EQ(permissions(socket), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(permissions(socket.parent_path()), fs::perms::owner_all);
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("only root can act as another user here");

    // Even with every folder and the socket opened up, the peer's credentials keep it out.
    for (auto folder = socket.parent_path(); folder != home.root().parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(socket, fs::perms::all);
    const LogLines log;
    std::string whyNot;
    const auto outcome = testing::runUnprivileged(
        [&] {
            const Peer foreign;
            const bool sent = foreign.connect(socket) && foreign.write(std::string("halvetto://foreign\0", 19)) &&
                              ::shutdown(foreign.fd(), SHUT_WR) == 0;
            return std::string(sent ? "sent" : "refused");
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    ASSERT_EQ(*outcome, "sent");
    EXPECT_TRUE(testing::processEventsUntil([&] { return log.contain("another user"); }));
    EXPECT_TRUE(received.empty());
}

TEST(ApplicationInstanceTests, LaunchArgumentsDecideWhatALaterStartSends)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases{
        {{}, {"reopen"}},
        {{"--background"}, {}},
        {{"halvetto://process-queue"}, {"halvetto://process-queue"}},
        {{"--background", "halvetto://a", "halvetto://b"}, {"halvetto://a", "halvetto://b"}},
    };
    for (const auto& [arguments, messages] : cases)
        EXPECT_EQ(LaunchArguments::parse(arguments).messagesForRunningInstance(), messages)
            << ::testing::PrintToString(arguments);
}

TEST(ApplicationInstanceTests, SpawnDetachedReportsAProgramThatCannotStart)
{
    testing::TemporaryFolder folder;
    EXPECT_FALSE(ApplicationInstance::spawnDetached(folder / "missing", {}));
    testing::writeFile(folder / "not-executable", "#!/bin/sh\n");
    EXPECT_FALSE(ApplicationInstance::spawnDetached(folder / "not-executable", {}));
    EXPECT_FALSE(ApplicationInstance::spawnDetached("/bin/true", {}, folder / "no-such-folder"));
    EXPECT_TRUE(ApplicationInstance::spawnDetached("/bin/true", {}, folder.path()));
}

// The program runs in a session of its own, in the folder given, with the standard files on
// /dev/null.
TEST(ApplicationInstanceTests, SpawnDetachedStartsTheProgramInItsOwnSessionAndFolder)
{
    testing::TemporaryFolder folder;
    const auto report = folder / "report";
    ASSERT_TRUE(ApplicationInstance::spawnDetached(
        "/bin/sh",
        {"-c",
         "{ pwd; echo $$; cut -d' ' -f6 /proc/$$/stat; readlink /proc/$$/fd/2; } > report.part && "
         "mv report.part report"},
        folder.path()));
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(report); }));
    std::istringstream lines(testing::readFile(report));
    std::string where, pid, session, output;
    std::getline(lines, where);
    std::getline(lines, pid);
    std::getline(lines, session);
    std::getline(lines, output);
    EXPECT_EQ(std::filesystem::path(where), std::filesystem::canonical(folder.path()));
    EXPECT_EQ(session, pid);
    EXPECT_EQ(output, "/dev/null");
}

// Starting a program costs a caller with much memory nothing afterwards: a fork would leave
// every page it writes next to fault once (copy on write), seconds for a large file manager.
TEST(ApplicationInstanceTests, SpawnDetachedLeavesTheCallersMemoryAsItWas)
{
    const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = 16384;
    // Small pages, each written before: a huge page would fault once for many.
    void* mapped = ::mmap(nullptr, pages * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::unique_ptr<void, std::function<void(void*)>> unmapped(
        mapped, [&](void* address) { ::munmap(address, pages * pageSize); });
    ::madvise(mapped, pages * pageSize, MADV_NOHUGEPAGE);
    auto* memory = static_cast<char*>(mapped);
    for (std::size_t page = 0; page < pages; ++page) memory[page * pageSize] = 1;
    const auto faults = [] {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    ASSERT_TRUE(ApplicationInstance::spawnDetached("/bin/true", {}));
    const long before = faults();
    for (std::size_t page = 0; page < pages; ++page) memory[page * pageSize] = 2;
    EXPECT_LT(faults() - before, static_cast<long>(pages / 10));
}

}  // namespace
}  // namespace quorvex
