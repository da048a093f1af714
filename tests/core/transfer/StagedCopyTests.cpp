#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"

#include "platform/NamedNotifications.hpp"
#include "platform/StagedFile.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/CopierTestFiles.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

constexpr std::int64_t MiB = 1024 * 1024;

bool isHidden(const fs::path& path) { return path.filename().string().starts_with(StagedFile::hiddenPrefix); }

// Runs `body` in a child process and kills it (SIGKILL) as soon as the body writes a byte to the
// descriptor it is given; true when the child was killed rather than ending by itself.
bool killedOnSignal(const std::function<void(int signal)>& body)
{
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t child = quorvex::testing::forkWhenQuiet();
    if (child == 0) {
        ::close(ready[0]);
        try {
            body(ready[1]);
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char signal = 0;
    const bool signalled = ::read(ready[0], &signal, 1) == 1;
    ::close(ready[0]);
    if (signalled) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return signalled && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every file under a name of its own below `destination` is whole: the bytes and mode of its
// source below `source`. Returns the hidden names found (leftovers of staged files).
std::vector<fs::path> expectOnlyWholeFiles(const fs::path& source, const fs::path& destination)
{
    std::vector<fs::path> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
        if (!entry.is_regular_file()) continue;
        if (isHidden(entry.path())) {
            hidden.push_back(entry.path());
            continue;
        }
        const auto original = source / fs::relative(entry.path(), destination);
        SCOPED_TRACE(entry.path().string());
        const auto copied = testing::lstatOf(entry.path());
        const auto from = testing::lstatOf(original);
        EXPECT_EQ(copied.st_size, from.st_size);
        EXPECT_EQ(copied.st_mode, from.st_mode);
        EXPECT_EQ(testing::sha256HexOfFile(entry.path()), testing::sha256HexOfFile(original));
    }
    return hidden;
}

class StagedCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousUmask_ = ::umask(022);
        fs::create_directories(source);
        fs::create_directories(destination);
    }
    void TearDown() override { ::umask(previousUmask_); }

    // The next start of the application, in a process of its own.
    void startAgain() const
    {
        testing::ForkedChild next([&] {
            StagedFile::recoverAtStart(records);
            return 0;
        });
        EXPECT_EQ(next.wait(), 0);
    }

    TemporaryFolder folder;
    fs::path source = folder / "source";
    fs::path destination = folder / "destination";
    fs::path records = folder / "state" / "staged";

private:
    mode_t previousUmask_ = 022;
};

// Small files one after the other, as a worker copies them, killed in the middle of one (its
// first chunk written, more to come): the files before it stand whole under their names, the
// one cut short under none, on volumes with and without unnamed files; the hidden name of the
// latter goes at the next start.
TEST_F(StagedCopyTest, ACopierKilledMidFileLeavesNoTorsoUnderAFinalName)
{
    // The single buffer reads 4 MiB at a time below 16 MiB, so 9 and 6 MiB take several chunks.
    const std::vector<std::pair<std::string, std::int64_t>> files{
        {"a.txt", 3000}, {"b.bin", 9 * MiB}, {"c.txt", 10}, {"d.bin", 6 * MiB}};
    for (const bool unnamed : {true, false}) {
        for (const std::string killedIn : {"b.bin", "d.bin"}) {
            SCOPED_TRACE((unnamed ? "unnamed, killed in " : "hidden names, killed in ") + killedIn);
            fs::remove_all(destination);
            fs::create_directories(destination);
            for (std::size_t i = 0; i < files.size(); ++i)
                testing::writePatternFile(source / files[i].first, files[i].second, i + 1, 0644);
            std::optional<StagedFile::ScopedWithoutUnnamedFiles> hiddenNames;
            if (!unnamed) hiddenNames.emplace();

            EXPECT_TRUE(killedOnSignal([&](int signal) {
                StagedFile::recoverAtStart(records);
                for (const auto& [name, size] : files) {
                    TransferControlHandle control(false);
                    (void)BufferedFileCopier{}.copyRegularFile({.source = source / name,
                                                                .destination = destination / name,
                                                                .control = control,
                                                                .knownNotDataless = true,
                                                                .onBytesDelta = [&, name = name](std::int64_t) {
                                                                    if (name != killedIn) return;
                                                                    (void)::write(signal, "x", 1);
                                                                    ::pause();  // killed here, one chunk written
                                                                }});
                }
            }));

            const auto hidden = expectOnlyWholeFiles(source, destination);
            EXPECT_FALSE(fs::exists(fs::symlink_status(destination / killedIn)));
            for (const auto& [name, size] : files) {
                if (name == killedIn) break;
                EXPECT_TRUE(fs::exists(destination / name)) << name;
            }
            EXPECT_EQ(hidden.size(), unnamed ? 0u : 1u);
            startAgain();
            EXPECT_TRUE(expectOnlyWholeFiles(source, destination).empty());
        }
    }
}

// A verified move of a tree of small files (copied, then the sources removed), killed while the
// engine's workers are busy: every file is whole at one place at least, nothing else stands
// under a final name, and with hidden names the next start leaves nothing more.
TEST_F(StagedCopyTest, AMoveKilledMidTreeLosesNothingAndLeavesOnlyWholeFiles)
{
    std::map<std::string, std::string> digests;  // relative path → SHA-256
    for (int i = 0; i < 96; ++i) {
        const std::string relative = "d" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".bin";
        fs::create_directories((source / relative).parent_path());
        digests[relative] = testing::writePatternFile(source / relative, 1000 + (i % 4) * 256 * 1024,
                                                      static_cast<std::uint64_t>(i + 1), 0640);
    }
    const fs::path moved = destination / "source";
    const auto expectNothingLost = [&] {
        for (const auto& [relative, digest] : digests) {
            SCOPED_TRACE(relative);
            const bool there = fs::exists(source / relative);
            const bool here = fs::exists(moved / relative);
            EXPECT_TRUE(there || here);
            if (there) {
                EXPECT_EQ(testing::sha256HexOfFile(source / relative), digest);
            }
            if (here) {
                EXPECT_EQ(testing::sha256HexOfFile(moved / relative), digest);
            }
        }
        std::vector<fs::path> hidden;
        if (!fs::exists(moved)) return hidden;
        for (const auto& entry : fs::recursive_directory_iterator(moved)) {
            if (!entry.is_regular_file()) continue;
            if (isHidden(entry.path())) {
                hidden.push_back(entry.path());
            } else {
                EXPECT_TRUE(digests.contains(fs::relative(entry.path(), moved).string())) << entry.path();
            }
        }
        return hidden;
    };
    testing::IsolatedHome home;
    ScopedNotificationCenter notifications{std::make_shared<FakeNamedNotificationCenter>()};
    const SharedContainerStore container{folder / "shared", false, false};
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "hidden names");
        std::optional<StagedFile::ScopedWithoutUnnamedFiles> hiddenNames;
        if (!unnamed) hiddenNames.emplace();

        EXPECT_TRUE(killedOnSignal([&](int signal) {
            StagedFile::recoverAtStart(records);
            const HighSpeedTransferEngine engine{CutClipboardService(container), OperationHistoryRepository(container),
                                                 SecurityBookmarkManager(container)};
            TransferControlHandle control(true);
            std::atomic<bool> told{false};
            (void)engine.execute(
                TransferRequest{
                    .sourceURLs = {source}, .destinationDirectory = destination, .mode = TransferOperationMode::cut},
                control, {}, [&](const TransferProgressSnapshot& snapshot) {
                    // Killed while the workers go on: some files are done, others half-written.
                    if (snapshot.transferredBytes > 0 && !told.exchange(true)) (void)::write(signal, "x", 1);
                });
            (void)::write(signal, "x", 1);  // finished before any report: killed all the same
            ::pause();
        }));

        (void)expectNothingLost();
        startAgain();
        EXPECT_TRUE(expectNothingLost().empty());

        // Back to the start for the next round: what was moved goes back to the source.
        for (const auto& [relative, digest] : digests) {
            if (fs::exists(source / relative)) continue;
            fs::create_directories((source / relative).parent_path());
            fs::rename(moved / relative, source / relative);
        }
        fs::remove_all(moved);
    }
}

// While it is written, a copy shows no one more than the finished file will: it has the source's
// mode when it is made for the source's owner and group, and is private (0600) when it is made
// for another (a copy by root of someone else's file) until its owner and mode are set.
TEST_F(StagedCopyTest, AStagedCopyShowsNoMoreThanTheFinishedFile)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("making a file of another owner needs root");
    const StagedFile::ScopedWithoutUnnamedFiles hiddenNames;  // so the copy can be looked at
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
        mode_t whileWritten;
    } cases[] = {
        {"own, shared", 0, 0644, 0644},
        {"own, private", 0, 0600, 0600},
        {"own, read-only", 0, 0444, 0600},
        {"own, set-ID", 0, 04755, 0600},
        {"another's, shared", testing::unprivilegedId, 0644, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(destination);
        fs::create_directories(destination);
        const auto original = source / "file.bin";
        testing::writePatternFile(original, 9 * MiB, 1, c.mode);
        ASSERT_EQ(::chown(original.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(original.c_str(), c.mode), 0);  // a change of owner drops set-ID bits
        std::optional<mode_t> seen;
        TransferControlHandle control(false);
        (void)BufferedFileCopier{}.copyRegularFile({.source = original,
                                                    .destination = destination / "file.bin",
                                                    .control = control,
                                                    .knownNotDataless = true,
                                                    .onBytesDelta = [&](std::int64_t) {
                                                        for (const auto& entry : fs::directory_iterator(destination))
                                                            if (isHidden(entry.path()))
                                                                seen = testing::lstatOf(entry.path()).st_mode & 07777;
                                                    }});
        EXPECT_EQ(seen, std::optional(c.whileWritten));
        const auto copied = testing::lstatOf(destination / "file.bin");
        EXPECT_EQ(copied.st_mode & 07777, c.mode);
        EXPECT_EQ(copied.st_uid, c.owner);
    }
}

}  // namespace
}  // namespace quorvex
