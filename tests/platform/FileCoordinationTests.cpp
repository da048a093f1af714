#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/StagedFile.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FsZoo.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, WritesReplacesAndLeavesNoTemporaryFile)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "state.json";
    AtomicFile::write(file, "first");
    AtomicFile::write(file, "second, longer");
    EXPECT_EQ(AtomicFile::read(file), "second, longer");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A volume that keeps no modes (FAT through FUSE refuses to set one) still gets whole files put in
// place, and nothing beside them.
class AtomicFileOnVolumesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(AtomicFileOnVolumesTest, WritesAndReplacesWhereModesAreNotKept)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("making a volume needs root");
    testing::TemporaryFolder folder;
    std::string whyNot;
    const auto volume = testing::FsZooVolume::up(folder.path() / "zoo", GetParam(), whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto file = volume->path() / "state.json";
    AtomicFile::write(file, "first");
    AtomicFile::write(file, std::string(100000, 'x'), 0644, false);
    AtomicFile::write(file, "second, longer");
    EXPECT_EQ(AtomicFile::read(file), "second, longer");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(volume->path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"state.json"});
}

INSTANTIATE_TEST_SUITE_P(Zoo, AtomicFileOnVolumesTest, ::testing::Values("fat-fuse"), [](const auto& info) {
    std::string name = info.param;
    std::erase(name, '-');
    return name;
});

TEST(AtomicFile, FailureLeavesTheOldFileWhole)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "state.json";
    AtomicFile::write(file, "old");
    EXPECT_THROW(AtomicFile::write(folder / "missing-folder/x", "new"), std::system_error);
    // A folder where the file should be cannot be replaced by a file.
    fs::create_directory(folder / "taken");
    EXPECT_THROW(AtomicFile::write(folder / "taken", "new"), std::system_error);
    EXPECT_EQ(AtomicFile::read(file), "old");
    EXPECT_THROW((void)AtomicFile::read(folder / "nothing"), std::system_error);
}

// Written in pieces, the file holds them in order; a producer that fails half-way leaves the old
// file and no temporary one beside it.
TEST(AtomicFile, PiecesMakeTheFileAndAFailedProducerLeavesTheOldOne)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "journal";
    AtomicFile::write(file, [](const AtomicFile::PieceSink& put) {
        put("one,");
        put("");
        put(std::string(100000, 'x'));
    });
    EXPECT_EQ(AtomicFile::read(file), "one," + std::string(100000, 'x'));

    EXPECT_THROW(AtomicFile::write(file,
                                   [](const AtomicFile::PieceSink& put) {
                                       put("partial");
                                       throw std::runtime_error("the producer gave up");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(AtomicFile::read(file), "one," + std::string(100000, 'x'));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}
// Whatever stands in a state file's place is refused at once: a FIFO would hold the open until a
// writer came, a device or a huge file would be read without end.
TEST(AtomicFile, ReadsOnlyARegularFileWithinItsLimit)
{
    testing::TemporaryFolder folder;
    AtomicFile::write(folder / "state.json", "12345");
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    fs::create_directory(folder / "folder.json");
    fs::create_symlink(folder / "state.json", folder / "link.json");
    fs::create_symlink("/dev/zero", folder / "zero.json");

    EXPECT_EQ(AtomicFile::read(folder / "state.json", 5), "12345");
    const struct {
        fs::path file;
        std::size_t limit;
        int error;
    } refused[] = {
        {folder / "state.json", 4, EFBIG},  {folder / "fifo.json", 100, EINVAL}, {folder / "folder.json", 100, EINVAL},
        {folder / "link.json", 100, ELOOP}, {folder / "zero.json", 100, ELOOP},  {"/dev/zero", 100, EINVAL},
    };
    for (const auto& c : refused) {
        try {
            (void)AtomicFile::read(c.file, c.limit);
            ADD_FAILURE() << c.file << " was read";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error) << c.file;
            EXPECT_TRUE(AtomicFile::isDamagedFileError(error)) << c.file;
        }
    }
    try {
        (void)AtomicFile::read(folder / "missing.json");
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_FALSE(AtomicFile::isDamagedFileError(error));
    }
}

// Two processes write and read one file thousands of times; a reader never sees a mix of two
// documents or a partial one.
TEST(FileCoordination, ReadersInAnotherProcessNeverSeeATornFile)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "shared.json";
    const std::string a(64 * 1024, 'a');
    const std::string b(96 * 1024, 'b');
    AtomicFile::write(file, a);

    const pid_t child = quorvex::testing::forkWhenQuiet();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            for (int i = 0; i < 2000; ++i)
                FileCoordination::coordinateWriting(file, [&] { AtomicFile::write(file, i % 2 ? a : b); });
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }

    int torn = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string seen = FileCoordination::coordinateReading(file, [&] { return AtomicFile::read(file); });
        if (seen != a && seen != b) ++torn;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(torn, 0);
}

TEST(FileCoordination, OneHiddenLockFilePerFolder)
{
    testing::TemporaryFolder folder;
    for (const char* name : {"a.json", "b.json", "c.json"})
        FileCoordination::coordinateWriting(folder / name, [&] { AtomicFile::write(folder / name, "{}"); });
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{".quorvex.coordination", "a.json", "b.json", "c.json"}));
}

// Whatever stands at the lock file's name and is no lock file of ours is set aside, and the work
// goes on coordinated: once a FIFO there held every start of the application at its open.
TEST(FileCoordination, ALockFileThatIsNotOursIsSetAsideAndMadeAnew)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool needsRoot = false;
    };
    const std::vector<Case> cases{
        {"a FIFO", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }},
        {"a folder",
         [](const fs::path& lock) {
             fs::create_directory(lock);
             testing::writeFile(lock / "inside", "kept");
         }},
        {"a link to /dev/zero", [](const fs::path& lock) { fs::create_symlink("/dev/zero", lock); }},
        {"another user's file",
         [](const fs::path& lock) {
             testing::writeFile(lock, "");
             ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
             ASSERT_EQ(::chown(lock.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        testing::TemporaryFolder folder;
        const auto lock = folder / std::string(CoordinationLock::lockFileName);
        c.make(lock);
        std::vector<std::string> logged;
        const Log::ScopedSink sink(
            [&](LogLevel, std::string_view, std::string_view line) { logged.emplace_back(line); });
        FileCoordination::coordinate(folder / "state.json", CoordinationLock::Mode::writing,
                                     CoordinationLock::defaultPatience,
                                     [&] { AtomicFile::write(folder / "state.json", "{}"); });
        FileCoordination::coordinateReading(folder / "state.json", [] {});
        EXPECT_EQ(AtomicFile::read(folder / "state.json"), "{}");

        struct stat status {};
        ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_uid, ::geteuid());
        std::vector<fs::path> keptAside;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with(".quorvex.coordination.damaged-"))
                keptAside.push_back(entry.path());
        ASSERT_EQ(keptAside.size(), 1u);
        EXPECT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);

        // The new lock file excludes as the old one would have.
        const CoordinationLock held(folder / "state.json", CoordinationLock::Mode::writing);
        const CoordinationLock other(folder / "state.json", CoordinationLock::Mode::reading,
                                     std::chrono::milliseconds(0));
        EXPECT_TRUE(other.timedOut());
    }
}

// Another user's FIFO at the lock file's name in a folder of ours: opening it for reading alone
// once waited for a writer that never came.
TEST(FileCoordination, AnotherUsersFIFOAtTheLockFilesNameNeverHoldsTheWork)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("another user's FIFO needs root to make");
    testing::TemporaryFolder folder;
    const auto ours = folder / "ours";
    fs::create_directory(ours);
    ASSERT_EQ(::chown(folder.path().c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    ASSERT_EQ(::chown(ours.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    const auto lock = ours / std::string(CoordinationLock::lockFileName);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);
    std::string whyNot;
    const auto answer = testing::runUnprivileged(
        [&] {
            FileCoordination::coordinateWriting(ours / "state.json",
                                                [&] { AtomicFile::write(ours / "state.json", "{}"); });
            struct stat status {};
            if (::lstat(lock.c_str(), &status) != 0) return std::string("no lock file");
            return std::string(S_ISREG(status.st_mode) ? "a lock file" : "something else") + ", " +
                   AtomicFile::read(ours / "state.json");
        },
        whyNot);
    if (!answer) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*answer, "a lock file, {}");
}

// Whether process `pid` waits for a lock that another holds (a "->" line of /proc/locks).
bool waitsForALock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    const auto owner = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos) return true;
    return false;
}

TEST(FileCoordination, AWriterWaitsForAReader)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "f";
    AtomicFile::write(file, "before");
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);

    // Fork before taking the lock: a child would otherwise inherit the parent's lock descriptor.
    const pid_t child = quorvex::testing::forkWhenQuiet();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(1);
        FileCoordination::coordinateWriting(file, [&] { AtomicFile::write(file, "after"); });
        (void)::write(done[1], "x", 1);
        ::_exit(0);
    }

    std::string seen;
    {
        CoordinationLock reading(file, CoordinationLock::Mode::reading);
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        // While we hold the shared lock, the child's write cannot happen: it waits for the lock.
        EXPECT_TRUE(testing::eventually([&] { return waitsForALock(child); }));
        seen = AtomicFile::read(file);
    }
    char c;
    ASSERT_EQ(::read(done[0], &c, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
    EXPECT_EQ(seen, "before");
    EXPECT_EQ(AtomicFile::read(file), "after");
}

// With patience, a lock held elsewhere is given up on instead of waited for without end;
// one that can be shared, or is free, is taken at once.
TEST(FileCoordination, ALockWithPatienceGivesUpOnlyOnAConflictingHolder)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "state.json";
    using Mode = CoordinationLock::Mode;
    const struct {
        std::optional<Mode> held;
        Mode asked;
        bool timesOut;
    } cases[] = {
        {std::nullopt, Mode::writing, false}, {Mode::reading, Mode::reading, false},
        {Mode::reading, Mode::writing, true}, {Mode::writing, Mode::reading, true},
        {Mode::writing, Mode::writing, true},
    };
    for (const auto& c : cases) {
        std::optional<CoordinationLock> holder;
        if (c.held) holder.emplace(file, *c.held);
        const CoordinationLock asked(file, c.asked, std::chrono::milliseconds(30));
        EXPECT_EQ(asked.timedOut(), c.timesOut) << static_cast<int>(c.asked);
    }
    // Nothing is left held by a lock that gave up.
    const CoordinationLock after(file, Mode::writing, std::chrono::milliseconds(0));
    EXPECT_FALSE(after.timedOut());
}

// The wait the other locks are made of: given up on while another process holds the lock, taken
// once it lets go.
TEST(FileCoordination, ABoundedLockWaitComesBackWhileAnotherProcessHoldsTheLock)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "state.json";
    const auto lockFile = folder / std::string(CoordinationLock::lockFileName);
    testing::LockHeldElsewhere other(file);
    ASSERT_TRUE(other.isHeld());
    const int descriptor = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    for (const auto patience : {std::chrono::milliseconds(0), std::chrono::milliseconds(100)}) {
        EXPECT_EQ(FileLocks::lockWithin(descriptor, LOCK_SH, patience), EWOULDBLOCK);
        EXPECT_EQ(FileLocks::lockWithin(descriptor, LOCK_EX, patience), EWOULDBLOCK);
    }
    EXPECT_TRUE(other.letGo()) << "a bounded wait waited for the other process to let go";
    EXPECT_EQ(FileLocks::lockWithin(descriptor, LOCK_EX, std::chrono::milliseconds(0)), 0);
    ::close(descriptor);
}

// A holder that keeps the lock past one bounded wait is not waited for again by each caller after
// it: they only ask until the lock is had again. Only asking and finding it held marks nothing.
TEST(FileCoordination, ABoundedWaitThatRanOutIsNotMadeAgainWhileTheHolderKeepsTheLock)
{
    using namespace std::chrono;
    testing::TemporaryFolder folder;
    const auto file = folder / "state.json";
    using Mode = CoordinationLock::Mode;
    const auto waited = [&](Mode mode, milliseconds patience) {
        const auto began = steady_clock::now();
        const CoordinationLock lock(file, mode, patience);
        EXPECT_TRUE(lock.timedOut());
        return steady_clock::now() - began;
    };
    for (int round = 0; round < 2; ++round) {
        testing::LockHeldElsewhere other(file);
        ASSERT_TRUE(other.isHeld());
        EXPECT_LT(waited(Mode::writing, milliseconds(0)), milliseconds(500));
        EXPECT_GE(waited(Mode::writing, milliseconds(300)), milliseconds(300));
        // Generous for a busy machine: each would otherwise wait a minute.
        EXPECT_LT(waited(Mode::reading, minutes(1)), seconds(5));
        EXPECT_LT(waited(Mode::writing, minutes(1)), seconds(5));
        EXPECT_TRUE(other.letGo());
        // Had again: the mark is gone, and the next round waits once more.
        const CoordinationLock free(file, Mode::writing, milliseconds(0));
        EXPECT_FALSE(free.timedOut());
    }
}

TEST(FileCoordination, ALockWithPatienceIsTakenOnceTheHolderLetsGo)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "state.json";
    auto holder = std::make_unique<CoordinationLock>(file, CoordinationLock::Mode::writing);
    std::atomic<bool> started = false;
    std::atomic<bool> timedOut = true;
    std::thread waiting([&] {
        started = true;
        const CoordinationLock lock(file, CoordinationLock::Mode::reading, std::chrono::minutes(5));
        timedOut = lock.timedOut();
    });
    while (!started) std::this_thread::yield();
    holder.reset();
    waiting.join();
    EXPECT_FALSE(timedOut);
}

namespace sweep {

// How a stalled writer writes: as AtomicFile::write does now, or as it did in earlier versions,
// into a named temporary ("." + name + "." + six letters) that it holds locked.
enum class Writer { current, earlierVersion };

// A child process that writes `file` atomically and stops in the middle, once a first piece is
// in its temporary file: it stands for a writer the user kills, or one still at work.
class StalledWriter {
public:
    explicit StalledWriter(const fs::path& file, Writer writer = Writer::earlierVersion)
    {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("no pipe");
        pid_ = quorvex::testing::forkWhenQuiet();
        if (pid_ == 0) {
            ::close(ready[0]);
            const std::string piece(1024 * 1024, 'h');
            const auto stall = [&] {
                (void)!::write(ready[1], "w", 1);
                for (;;) ::pause();
            };
            try {
                if (writer == Writer::current) {
                    AtomicFile::write(file, [&](const AtomicFile::PieceSink& put) {
                        put(piece);
                        stall();
                    });
                } else {
                    std::string temporary =
                        (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
                    const int descriptor = ::mkstemp(temporary.data());
                    if (descriptor >= 0 && ::flock(descriptor, LOCK_EX) == 0 &&
                        ::write(descriptor, piece.data(), piece.size()) > 0)
                        stall();
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        char signal = 0;
        (void)!::read(ready[0], &signal, 1);
        ::close(ready[0]);
    }
    ~StalledWriter() { kill(); }

    void kill()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The names in `folder` that begin with `prefix`.
std::vector<std::string> namesStartingWith(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace sweep

// Each kill during a write leaves a partial temporary; a sweep at the next start takes those of
// killed writers and leaves everything else: a writer still at work, another user's file, a
// newer file, names that are no temporaries of ours.
TEST(AtomicFile, ASweepRemovesOnlyTheTemporariesOfKilledWriters)
{
    testing::TemporaryFolder folder;
    const auto commands = folder / "commands";
    fs::create_directory(commands);
    {
        sweep::StalledWriter first(folder / "history.json");
        sweep::StalledWriter second(folder / "history.json");
        sweep::StalledWriter inside(commands / "0001_A.json");
        first.kill();
        second.kill();
        inside.kill();
    }
    ASSERT_EQ(sweep::namesStartingWith(folder.path(), ".history.json.").size(), 2u);
    ASSERT_EQ(sweep::namesStartingWith(commands, ".0001_A.json.").size(), 1u);
    sweep::StalledWriter stillWriting(folder / "settings.json");

    testing::writeFile(folder / ".cut_session.json.AbC123", "of another user");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((folder / ".cut_session.json.AbC123").c_str(), 65534, 65534), 0);
    } else {
        fs::last_write_time(folder / ".cut_session.json.AbC123",
                            fs::file_time_type::clock::now() + std::chrono::hours(1));
    }
    testing::writeFile(folder / ".quorvex_write_probe_1", "ok");
    const std::vector<std::string> others{".quorvex.coordination", "history.json.damaged-x", ".hidden",
                                          ".a.b.toolong7"};
    for (const auto& name : others) testing::writeFile(folder / name, "ours");
    const auto startedAt = std::chrono::system_clock::now();
    testing::writeFile(folder / ".authorized_folders.json.Zz9Zz9", "written after the start");
    // File times come from a coarser clock than the start's: this one is set clearly after it.
    fs::last_write_time(folder / ".authorized_folders.json.Zz9Zz9",
                        fs::file_time_type::clock::now() + std::chrono::minutes(1));

    EXPECT_EQ(AtomicFile::sweepTemporaries(folder.path(), startedAt, {".quorvex_write_probe_"}), 4u);
    EXPECT_TRUE(sweep::namesStartingWith(folder.path(), ".history.json.").empty());
    EXPECT_TRUE(sweep::namesStartingWith(commands, ".0001_A.json.").empty());
    EXPECT_FALSE(fs::exists(folder / ".quorvex_write_probe_1"));
    EXPECT_EQ(sweep::namesStartingWith(folder.path(), ".settings.json.").size(), 1u);
    EXPECT_TRUE(fs::exists(folder / ".cut_session.json.AbC123"));
    EXPECT_TRUE(fs::exists(folder / ".authorized_folders.json.Zz9Zz9"));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(folder / name)) << name;

    // Once its writer is gone, the last one goes too.
    stillWriting.kill();
    EXPECT_EQ(AtomicFile::sweepTemporaries(folder.path(), std::chrono::system_clock::now()), 1u);
    EXPECT_TRUE(sweep::namesStartingWith(folder.path(), ".settings.json.").empty());
}

// The file is staged unnamed or, on a volume without unnamed files, under a hidden name: a write
// that fails leaves the old file whole and nothing beside it, and so does a writer killed
// midway where the file has no name until it is complete.
TEST(AtomicFile, AFailedOrKilledWriteLeavesTheOldFileAndNothingBeside)
{
    for (const bool hiddenNames : {false, true}) {
        SCOPED_TRACE(hiddenNames ? "hidden names" : "unnamed");
        std::optional<StagedFile::ScopedWithoutUnnamedFiles> withoutUnnamedFiles;
        if (hiddenNames) withoutUnnamedFiles.emplace();
        testing::TemporaryFolder folder;
        const auto file = folder / "history.json";
        AtomicFile::write(file, "old");

        EXPECT_THROW(AtomicFile::write(file,
                                       [](const AtomicFile::PieceSink& put) {
                                           put("partial");
                                           throw std::runtime_error("the producer gave up");
                                       }),
                     std::runtime_error);
        // Made whole, then refused its place by the folder standing there.
        fs::create_directory(folder / "taken");
        EXPECT_THROW(AtomicFile::write(folder / "taken", "new"), std::system_error);
        EXPECT_THROW(AtomicFile::writeUserFile(folder / "taken", "new"), std::system_error);
        if (!hiddenNames) sweep::StalledWriter(file, sweep::Writer::current).kill();

        EXPECT_EQ(AtomicFile::read(file), "old");
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename());
        EXPECT_EQ(names, (std::set<std::string>{"history.json", "taken"}));
    }
}

// A file the user chose keeps its owner, group and permission bits when it is replaced, and a new
// one gets the mode asked for; a state file of ours always gets its own mode. A link at the name
// is replaced, never followed.
TEST(AtomicFile, AFileTheUserChoseKeepsItsOwnerAndModeWhenReplaced)
{
    testing::TemporaryFolder folder;
    const bool privileged = ::geteuid() == 0;
    const struct {
        const char* name;
        std::optional<mode_t> existing;
        bool userFile;
        mode_t expected;
    } cases[] = {
        {"report.csv", std::nullopt, true, 0644}, {"shared-report.csv", 0664, true, 0664},
        {"private.csv", 0600, true, 0600},        {"script.sh", 0750, true, 0750},
        {"settings.json", 0644, false, 0600},     {"new-state.json", std::nullopt, false, 0600},
    };
    const auto statusOf = [](const fs::path& file) {
        struct stat status {};
        EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
        return status;
    };
    for (const auto& c : cases) {
        const auto file = folder / c.name;
        if (c.existing) {
            testing::writeFile(file, "before");
            ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
            if (privileged && c.userFile) {
                ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
            }
        }
        if (c.userFile) AtomicFile::writeUserFile(file, "after");
        else AtomicFile::write(file, "after");
        EXPECT_EQ(AtomicFile::read(file), "after") << c.name;
        const auto status = statusOf(file);
        EXPECT_EQ(status.st_mode & 07777, c.expected) << c.name;
        const bool keepsOwner = privileged && c.userFile && c.existing;
        EXPECT_EQ(status.st_uid, keepsOwner ? 65534u : ::geteuid()) << c.name;
    }

    testing::writeFile(folder / "target.csv", "the link's target");
    fs::create_symlink(folder / "target.csv", folder / "link.csv");
    AtomicFile::writeUserFile(folder / "link.csv", "after");
    EXPECT_TRUE(S_ISREG(statusOf(folder / "link.csv").st_mode));
    EXPECT_EQ(statusOf(folder / "link.csv").st_mode & 07777, 0644u);
    EXPECT_EQ(AtomicFile::read(folder / "target.csv"), "the link's target");
}

// Someone else's file in a folder the writer may change: its owner can't be kept, so it is not
// replaced, and nothing is left beside it.
TEST(AtomicFile, AUserFileWhoseOwnerCannotBeKeptStaysAsItWas)
{
    testing::TemporaryFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    const auto file = folder / "report.csv";
    testing::writeFile(file, "someone else's");
    std::string whyNot;
    const auto outcome = testing::runUnprivileged(
        [&]() -> std::string {
            if (::geteuid() == 0) return "privileged";
            try {
                AtomicFile::writeUserFile(file, "mine");
                return "replaced";
            } catch (const std::system_error& error) {
                return std::to_string(error.code().value());
            }
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    if (*outcome == "privileged" || ::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("needs a file of another user");
    EXPECT_EQ(*outcome, std::to_string(EPERM));
    EXPECT_EQ(AtomicFile::read(file), "someone else's");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorvex
