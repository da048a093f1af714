#include "platform/SerialWorker.hpp"

#include "platform/ProcessEnd.hpp"

#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FsZoo.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Work that is long but not stuck is waited for past the deadline, in order with what came before.
TEST(SerialWorkerTests, LongWorkIsWaitedForInOrder)
{
    SerialWorker worker("test");
    std::string order;
    worker.post([&] {
        // The long work under test, busy past the other's deadline: a step asleep all that while
        // would be taken for one stuck on its volume.
        const auto until = std::chrono::steady_clock::now() + 50ms;
        while (std::chrono::steady_clock::now() < until) {}
        order += "a";
    });
    const auto result = worker.runWithin<int>(1ms, [&] {
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until) {}  // busy, never in the kernel
        order += "b";
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(order, "ab");
}

// Where the exit handler of a program ended by ProcessEnd leaves its mark.
char exitMark[4096];
void markExit()
{
    const int file = ::open(exitMark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) ::close(file);
}

// A program ends as a return from main would while its workers are idle, and without its exit
// handlers (the static objects torn down under a running worker) while one still runs or holds
// work; with its status either way.
TEST(SerialWorkerTests, TheProcessEndsWithoutItsExitHandlersOnlyUnderWorkStillRunning)
{
    const testing::TemporaryFolder folder;
    struct Row {
        const char* name;
        int workers;
        bool runsWork;
        bool exitHandlersRun;
    };
    const std::vector<Row> rows{
        {"no worker", 0, false, true},
        {"idle workers", 2, false, true},
        {"a worker still running work", 1, true, false},
        {"one of two workers still running work", 2, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto mark = folder / row.name;
        ASSERT_LT(mark.string().size(), sizeof exitMark);
        std::strncpy(exitMark, mark.c_str(), sizeof exitMark - 1);
        testing::ForkedChild child([&] {
            if (std::atexit(markExit) != 0) return 98;
            std::vector<std::unique_ptr<SerialWorker>> workers;
            for (int index = 0; index < row.workers; ++index)
                workers.push_back(std::make_unique<SerialWorker>("test " + std::to_string(index)));
            if (row.runsWork)
                workers.back()->post([] {
                    for (;;) ::pause();
                });
            ProcessEnd::exitWith(7);
        });
        EXPECT_EQ(child.wait(), 7);
        EXPECT_EQ(fs::exists(mark), row.exitHandlersRun);
    }
}

// A forked child has no copy of the worker's thread: its work runs at once, even while the
// parent's thread was busy (and held the worker's lock) when the child was made.
TEST(SerialWorkerTests, AForkedChildRunsItsWorkAtOnce)
{
    SerialWorker worker("test");
    std::atomic<bool> release{false};
    worker.post([&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(testing::eventually([&] { return worker.isBusy(); }));
    testing::ForkedChild child([&] {
        int ran = 0;
        worker.post([&] { ++ran; });
        const auto result = worker.runWithin<int>(1ms, [&] { return ran + 1; });
        return result == 2 && !worker.isBusy() ? 0 : 1;
    });
    EXPECT_EQ(child.wait(), 0);
    release = true;
    EXPECT_TRUE(testing::eventually([&] { return !worker.isBusy(); }));
}

// What work given up on gave once it landed, in the order it landed; the worker's thread keeps it.
class Landings : public std::enable_shared_from_this<Landings> {
public:
    [[nodiscard]] std::function<void(bool)> of(const char* name)
    {
        return [self = shared_from_this(), name](bool made) {
            const std::lock_guard guard(self->lock_);
            self->results_.push_back(std::string(name) + (made ? " made" : " failed"));
        };
    }
    [[nodiscard]] bool are(const std::vector<std::string>& expected)
    {
        const std::lock_guard guard(lock_);
        return results_ == expected;
    }

private:
    std::mutex lock_;
    std::vector<std::string> results_;
};

// Work blocked on a frozen volume is given up after the deadline; later calls give up at once
// while it is stuck, and all of it runs once the volume thaws, each result handed on in order.
TEST(SerialWorkerTests, WorkStuckOnAFrozenVolumeIsGivenUpAndRunsAfterTheThaw)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    testing::TemporaryFolder folder;
    std::string whyNot;
    const auto volume = testing::FsZooVolume::up(folder.path() / "zoo", "ext4", whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // The worker's thread keeps what it shares with the worker, so it may outlive the test.
    SerialWorker worker("test");
    const auto makeFolder = [&](const char* name) {
        return [path = volume->path() / name] { return ::mkdir(path.c_str(), 0700) == 0; };
    };
    const auto landed = std::make_shared<Landings>();
    const auto landing = [landed](const char* name) { return landed->of(name); };
    EXPECT_EQ(worker.runWithin<bool>(1s, makeFolder("before"), landing("before")), true);
    {
        struct Thaw {
            testing::FsZooVolume& volume;
            ~Thaw() { volume.thaw(); }
        } thaw{*volume};
        ASSERT_TRUE(volume->freeze());
        EXPECT_EQ(worker.runWithin<bool>(200ms, makeFolder("frozen"), landing("frozen")), std::nullopt);
        EXPECT_EQ(worker.runWithin<bool>(10s, makeFolder("behind"), landing("behind")), std::nullopt);
    }
    EXPECT_TRUE(testing::eventually([&] { return fs::is_directory(volume->path() / "behind"); }));
    EXPECT_TRUE(fs::is_directory(volume->path() / "frozen"));
    EXPECT_TRUE(testing::eventually([&] { return landed->are({"frozen made", "behind made"}); }));
    EXPECT_TRUE(testing::eventually([&] { return !worker.isBusy(); }));
    EXPECT_EQ(worker.runWithin<bool>(1s, makeFolder("after")), true);
}

// A FUSE volume whose server stopped answering: the work waits there asleep but interruptibly,
// and is given up after the deadline all the same; later calls give up at once, and all of it
// runs once the server answers again, each result handed on in order. On FAT in the suite;
// QUORVEX_FULL_WALK=1 walks every FUSE kind.
TEST(SerialWorkerTests, WorkStuckOnAStalledFuseVolumeIsGivenUpAndRunsWhenItAnswers)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("mounting a FUSE volume needs root");
    const bool full = std::getenv("QUORVEX_FULL_WALK") != nullptr;
    const auto kinds = full ? std::vector<std::string>{"fat-fuse", "exfat-fuse"} : std::vector<std::string>{"fat-fuse"};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind);
        testing::TemporaryFolder folder;
        std::string whyNot;
        const auto volume = testing::FsZooVolume::up(folder.path() / "zoo", kind, whyNot);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        // The worker's thread keeps what it shares with the worker, so it may outlive the test.
        SerialWorker worker("test");
        const auto makeFolder = [&](const char* name) {
            return [path = volume->path() / name] { return ::mkdir(path.c_str(), 0700) == 0; };
        };
        const auto landed = std::make_shared<Landings>();
        EXPECT_EQ(worker.runWithin<bool>(1s, makeFolder("before")), true);
        {
            // Should the call wait for the server after all, the server answers again in a while
            // and the call comes back with the folder made: the test fails instead of hanging.
            const testing::StalledServer stalled(*volume, 20s);
            ASSERT_TRUE(stalled.isStalled());
            const auto started = std::chrono::steady_clock::now();
            const auto stuck = worker.runWithin<bool>(200ms, makeFolder("stalled"), landed->of("stalled"));
            const auto waited = std::chrono::steady_clock::now() - started;
            const auto behind = worker.runWithin<bool>(10s, makeFolder("behind"), landed->of("behind"));
            EXPECT_EQ(stuck, std::nullopt);
            EXPECT_LT(waited, 10s);
            EXPECT_EQ(behind, std::nullopt);
        }
        EXPECT_TRUE(testing::eventually([&] { return fs::is_directory(volume->path() / "behind"); }));
        EXPECT_TRUE(fs::is_directory(volume->path() / "stalled"));
        EXPECT_TRUE(testing::eventually([&] { return landed->are({"stalled made", "behind made"}); }));
        EXPECT_TRUE(testing::eventually([&] { return !worker.isBusy(); }));
        EXPECT_EQ(worker.runWithin<bool>(1s, makeFolder("after")), true);
    }
}

}  // namespace
}  // namespace quorvex
