// The built application started over a runtime folder that a crash, a careless script or another
// local user left in a bad state, and over temporaries of writes killed midway.

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UnfitRuntimeFolders.hpp"
#include "tests/support/Unprivileged.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

const std::string application = testing::applicationExecutable();

// What is put in place of an entry.
struct BadEntry {
    const char* name;
    std::function<void(const fs::path& at)> make;
};

const std::vector<BadEntry>& badEntries()
{
    static const std::vector<BadEntry> table{
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder",
         [](const fs::path& at) {
             fs::create_directory(at);
             testing::writeFile(at / "inside", "x");
             // One of another user, so it is out of place even where a folder belongs.
             ASSERT_EQ(::chown(at.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
         }},
        {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
        {"a file", [](const fs::path& at) { testing::writeFile(at, "left by a script"); }},
    };
    return table;
}

class DamagedRuntimeFolderTests : public ::testing::Test {
protected:
    DamagedRuntimeFolderTests() { testing::prepareProgramEnvironment(home_, session_); }

    void SetUp() override
    {
        if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("the other user's entries need root");
    }

    // The copies kept aside beside `at`.
    [[nodiscard]] static std::vector<fs::path> keptAside(const fs::path& at)
    {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(at.parent_path()))
            if (entry.path().filename().string().starts_with(at.filename().string() + ".damaged-"))
                kept.push_back(entry.path());
        return kept;
    }

    // The session's runtime folder belongs to another user and is open to all.
    void giveTheRuntimeFolderToAnotherUser()
    {
        const auto runtime = home_.runtimeDirectory();
        ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
        ASSERT_EQ(::chown(runtime.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    }

    // No runtime folder, another user holds our usual name in the temporary folder, and the cache
    // folder that would record a private one cannot be written.
    void loseTheRuntimeFolderAndItsFallbacks()
    {
        home_.environment().unset("XDG_RUNTIME_DIR");
        const auto shared = home_.root() / "tmp" / ("quorvex-runtime-" + std::to_string(::geteuid()));
        fs::create_directories(shared);
        ASSERT_EQ(::chown(shared.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
        testing::writeFile(home_.root() / "cache-is-a-file", "x");
        home_.environment().set("XDG_CACHE_HOME", (home_.root() / "cache-is-a-file").string());
    }

    // Whether the running application takes a message on its socket.
    [[nodiscard]] bool answers() const
    {
        return ApplicationInstance::send(ipc_, {FinderCommandURLCodec::processQueueURL()});
    }

    // Starts the application, waits until it answers (generously: a loaded machine starts it
    // slowly), runs `whileUp` and ends it. With `socket`, this process looks at nothing in the
    // runtime folder until the application listens there, so that the application alone mends it.
    void startAndEnd(const std::function<void()>& whileUp = {}, const fs::path& socket = {})
    {
        testing::ChildProcess program({application});
        if (!socket.empty()) {
            EXPECT_TRUE(testing::processEventsUntil(
                [&] {
                    struct stat status {};
                    return ::lstat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
                },
                std::chrono::seconds(60)));
        }
        EXPECT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
        if (whileUp) whileUp();
        const int status = program.signalAndWait(SIGTERM);
        EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
    }

    testing::PrivateBus session_;
    testing::IsolatedHome home_;
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
};

// Each entry of the runtime folder, and the folder itself, replaced by a FIFO, a folder, a link to
// /dev/zero and a file: the application comes up and answers its socket every time, with what
// was in the way kept aside.
TEST_F(DamagedRuntimeFolderTests, TheApplicationComesUpOverEveryBadEntryOfTheRuntimeFolder)
{
    startAndEnd();
    const auto runtime = RuntimeDirectory::path();
    const auto lock = ApplicationInstance::lockPath(ipc_);
    const auto socket = ApplicationInstance::socketPath(ipc_);
    const std::vector<fs::path> entries{lock, socket, runtime / "url-token", runtime / "pasteboards",
                                        runtime / "notifications"};
    // What is in the way is kept aside, except a file where the lock file belongs (it is used),
    // and the token, which is looked at when a command arrives rather than at start.
    const auto keptAsideAtStart = [&](const fs::path& entry, std::string_view bad) {
        if (entry.filename() == "url-token") return keptAside(entry).size();
        return std::size_t(entry == lock && bad == "a file" ? 0 : 1);
    };
    for (const auto& bad : badEntries()) {
        {
            SCOPED_TRACE(std::string("every entry of the runtime folder replaced by ") + bad.name);
            for (const auto& entry : entries) {
                fs::remove_all(entry);
                bad.make(entry);
            }
            // Asking whether an instance runs never waits on what stands in the lock's place.
            EXPECT_FALSE(ApplicationInstance::isRunning(ipc_));
            startAndEnd(
                [&] {
                    for (const auto& entry : entries)
                        EXPECT_TRUE(testing::processEventsUntil(
                            [&] { return keptAside(entry).size() == keptAsideAtStart(entry, bad.name); },
                            std::chrono::seconds(30)))
                            << entry.filename() << ": " << keptAside(entry).size();
                },
                socket);
            for (const auto& entry : entries)
                for (const auto& kept : keptAside(entry)) fs::remove_all(kept);
        }
        {
            SCOPED_TRACE(std::string("the runtime folder replaced by ") + bad.name);
            fs::remove_all(runtime);
            bad.make(runtime);
            startAndEnd(
                [&] {
                    EXPECT_EQ(keptAside(runtime).size(), 1u);
                    struct stat status {};
                    ASSERT_EQ(::lstat(runtime.c_str(), &status), 0);
                    EXPECT_TRUE(S_ISDIR(status.st_mode));
                    EXPECT_EQ(status.st_uid, ::geteuid());
                },
                socket);
            for (const auto& kept : keptAside(runtime)) fs::remove_all(kept);
        }
    }
}

// Without a session's runtime folder, another user who made our usual name in the shared
// temporary folder first does not keep the application from starting, and later starts find it.
TEST_F(DamagedRuntimeFolderTests, AFolderAnotherUserMadeFirstDoesNotStopTheStart)
{
    home_.environment().unset("XDG_RUNTIME_DIR");
    const auto temporary = home_.root() / "tmp";
    ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
    const auto shared = temporary / ("quorvex-runtime-" + std::to_string(::geteuid()));
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    for (int start = 0; start < 2; ++start) startAndEnd();
    EXPECT_NE(ApplicationInstance::socketPath(ipc_).parent_path(), shared);
}

// A later start hands its message to the running copy and ends: it never becomes a second copy.
void expectASecondStartForwardsAndEnds(testing::ChildProcess& first)
{
    testing::ChildProcess second({application});
    std::optional<int> status;
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return (status = second.poll()).has_value(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(first.poll().has_value()) << "the running copy ended";
}

// Without a session's runtime folder, with our usual name in the temporary folder taken by another
// user and a cache folder that cannot be written, every start finds the same private folder: a
// second start is no second copy.
TEST_F(DamagedRuntimeFolderTests, TwoStartsMakeOneCopyWhenTheFallbackCannotBeRecorded)
{
    loseTheRuntimeFolderAndItsFallbacks();
    testing::ChildProcess first({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
    expectASecondStartForwardsAndEnds(first);
    EXPECT_TRUE(ApplicationInstance::socketPath(ipc_).string().starts_with(home_.home().string()));
}

// XDG_RUNTIME_DIR is another user's folder open to all: nothing of ours goes there, where that
// user could rename it aside, and a second start is no second copy.
TEST_F(DamagedRuntimeFolderTests, TwoStartsMakeOneCopyOverAnotherUsersOpenRuntimeFolder)
{
    const auto runtime = home_.runtimeDirectory();
    giveTheRuntimeFolderToAnotherUser();
    testing::ChildProcess first({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(fs::is_empty(runtime));
    expectASecondStartForwardsAndEnds(first);
    EXPECT_TRUE(answers());
}

// Two starts at once over each runtime folder that once made a second copy: twenty new-file
// commands waiting in the queue make exactly twenty files. (The second folder keeps the first's
// changes: without XDG_RUNTIME_DIR the first no longer matters.)
TEST_F(DamagedRuntimeFolderTests, TwentyQueuedNewFileCommandsMakeTwentyFilesWhenTwoStartsRace)
{
    const std::vector<std::pair<const char*, std::function<void()>>> runtimeFolders{
        {"another user's open runtime folder", [&] { giveTheRuntimeFolderToAnotherUser(); }},
        {"no runtime folder, the usual fallback taken, the cache unwritable",
         [&] { loseTheRuntimeFolderAndItsFallbacks(); }},
    };
    int round = 0;
    for (const auto& [name, make] : runtimeFolders) {
        SCOPED_TRACE(name);
        make();
        const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
        const auto into = home_.home() / ("new files " + std::to_string(round++));
        fs::create_directories(into);
        fs::create_directories(container.commandsDirectoryURL());
        const CommandQueueRepository queue(container);
        for (int index = 0; index < 20; ++index)
            queue.enqueue(FinderCommandAction::createNewFile(into.string(), "builtin.txt"));

        std::optional<testing::ChildProcess> starts[2];
        starts[0].emplace(std::vector<std::string>{application});
        starts[1].emplace(std::vector<std::string>{application});
        // One of the two hands over to the other and ends. Its status is told once: the look at
        // the other start must not write over it.
        std::optional<int> ended;
        std::size_t survivor = 0;
        ASSERT_TRUE(testing::processEventsUntil(
            [&] {
                for (std::size_t index = 0; index < 2 && !ended; ++index)
                    if ((ended = starts[index]->poll())) survivor = 1 - index;
                return ended.has_value();
            },
            std::chrono::seconds(60)));
        EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return answers() && testing::queuedCommandFiles(container) == 0; }, std::chrono::seconds(60)))
            << testing::queuedCommandFiles(container) << " queued, "
            << std::distance(fs::directory_iterator(into), fs::directory_iterator()) << " made";
        // The queue drained and the copy that drained it answered after: nothing more is coming.
        EXPECT_TRUE(answers());
        EXPECT_EQ(std::distance(fs::directory_iterator(into), fs::directory_iterator()), 20);
        EXPECT_FALSE(starts[survivor]->poll().has_value()) << "the running copy ended";
        EXPECT_TRUE(testing::endedOnSIGTERM(starts[survivor]->signalAndWait(SIGTERM)));
    }
}

// What writes killed midway left in the state and runtime folders is gone after a start.
TEST_F(DamagedRuntimeFolderTests, TemporariesOfWritesKilledMidwayAreSweptAtStart)
{
    startAndEnd();
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    const auto runtime = RuntimeDirectory::path();
    const std::vector<fs::path> leftovers{
        container.rootDirectory / ".history.json.Ab12Cd",
        container.rootDirectory / ".history.json.Ef34Gh",
        container.commandsDirectoryURL() / ".00000017_X.json.Zz99Yy",
        runtime / "pasteboards" / ".io.quorvex.session.Qq11Ww",
    };
    for (const auto& file : leftovers) {
        testing::writeFile(file, std::string(4096, 'h'));
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    startAndEnd([&] {
        EXPECT_TRUE(testing::processEventsUntil(
            [&] {
                for (const auto& file : leftovers)
                    if (fs::exists(file)) return false;
                return true;
            },
            std::chrono::seconds(60)));
    });
}

// Every way the runtime folder can be unfit: the application starts in a private folder and
// answers, never exits for want of one.
class UnfitRuntimeFolderStartTests : public DamagedRuntimeFolderTests,
                                     public ::testing::WithParamInterface<std::size_t> {};

TEST_P(UnfitRuntimeFolderStartTests, TheApplicationStartsAndAnswers)
{
    const auto& unfit = testing::unfitRuntimeFolders().at(GetParam());
    SCOPED_TRACE(unfit.name);
    std::string whyNot;
    const auto volume = unfit.make(home_, whyNot);
    if (!whyNot.empty()) QUORVEX_CANNOT_RUN_HERE(whyNot);
    startAndEnd();
}

INSTANTIATE_TEST_SUITE_P(EveryUnfitFolder, UnfitRuntimeFolderStartTests,
                         ::testing::Range(std::size_t{0}, testing::unfitRuntimeFolders().size()));

}  // namespace
}  // namespace quorvex
