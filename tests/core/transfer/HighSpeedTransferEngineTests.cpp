/*
 * Runs the transfer engine on real files and checks what is left on disk, in the returned summary,
 * in the history and in the cut session. A test builds files below the fixture's source folder,
 * describes the paste with request() and hands it to run(), which calls the engine; progress
 * reports go to a callback that often fills a SnapshotLog. The same callbacks serve as hooks: from
 * inside them tests cancel the transfer or edit, swap and replace files at a chosen phase. Tests
 * of moves that have to copy mount a tmpfs, btrfs or bind mount, since a move between two plain
 * folders of one volume is done by renaming. Anything a test wants to find in the session
 * afterwards has to be staged before run().
 */
#include "core/transfer/HighSpeedTransferEngine.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/TestSeam.hpp"
#include "core/transfer/ItemPlacement.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/NamedNotifications.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::readFile;
using testing::TemporaryFolder;
using testing::treeOf;
using testing::writeFile;

// Signed and 64 bits wide, like the sizes writeSized takes, so byte counts can be compared and
// subtracted without mixing signs. fs::file_size returns an unsigned value, which is why those
// comparisons cast the product first.
constexpr std::int64_t MiB = 1024 * 1024;

// Fills a file with one repeated character, creating its parent folders and replacing earlier
// content. The data goes out in blocks of at most 1 MiB, so a 40 MiB file needs just 1 MiB of
// memory. A size of 0 leaves an empty file, because the loop condition 0 < 0 fails at once and the
// empty block is not used.
void writeSized(const fs::path& path, std::int64_t size, char fill = 'x')
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string block(static_cast<std::size_t>(std::min<std::int64_t>(size, MiB)), fill);
    // The counter advances by a whole block while the write is cut to what remains. For 2.5 MiB
    // the writes are 1, 1 and 0.5 MiB; the counter then stands at 3 MiB, past the size, and the
    // loop ends.
    for (std::int64_t written = 0; written < size; written += static_cast<std::int64_t>(block.size()))
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(block.size(), size - written)));
}

// Tells a rename from a copy: a rename within one file system keeps the inode, a copy gets a new
// one. lstat looks at a link itself instead of its target. A missing path gives 0, so a check that
// two inodes differ also passes when the file is absent and needs a second check that it exists.
ino_t inodeOf(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Sorted because directory_iterator promises no order, so results can be compared with a literal
// list. Entries of subfolders are not listed, but hidden names are, so a leftover temporary file
// would show up. A missing folder throws and fails the test.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Snapshots as the progress window receives them, from any thread.
class SnapshotLog {
public:
    void add(const TransferProgressSnapshot& snapshot)
    {
        // Reports may arrive from several worker threads at once, and push_back can move the whole
        // vector, so readers and writers share this lock.
        std::lock_guard guard(lock_);
        snapshots_.push_back(snapshot);
    }
    // Hands out a copy made under the lock, so a test can walk it freely. The copy is a temporary:
    // take log.all().back() by value, or keep the vector in a variable first, because a reference
    // into it dangles once the statement ends.
    std::vector<TransferProgressSnapshot> all() const
    {
        std::lock_guard guard(lock_);
        return snapshots_;
    }

private:
    mutable std::mutex lock_;
    std::vector<TransferProgressSnapshot> snapshots_;
};

// googletest builds a new fixture for each test, so history, cut session and folders start afresh.
// The members depend on their order: they are built from top to bottom and destroyed in reverse,
// so the store finds its folder in place and the engine goes before the store it was built from.
class TransferEngineTest : public ::testing::Test {
protected:
    // A cancelled transfer completes nothing, records no history and leaves the session alone.
    void expectCancelledWithoutTrace(const TransferExecutionSummary& summary, const CutSession& sessionBefore)
    {
        EXPECT_TRUE(summary.wasCancelled);
        EXPECT_TRUE(summary.completedPairs.empty());
        EXPECT_FALSE(summary.record);
        // Expects an empty history, not an unchanged one, so a test that has already recorded an
        // operation cannot use this helper.
        EXPECT_TRUE(engine.historyRepository.loadAll().empty());
        EXPECT_EQ(engine.clipboardService.currentSession(), sessionBefore);
    }

    IsolatedHome home;  // the Trash and the temporary folder live in here
    // Declared ahead of the store and the engine, so the fake center is in place before they are
    // built and is taken down after they are gone.
    ScopedNotificationCenter notifications{std::make_shared<FakeNamedNotificationCenter>()};
    TemporaryFolder folder;
    SharedContainerStore container{folder / "shared", false, false};
    // The clipboard service, the history and the bookmarks are built on the same store. Tests
    // stage and read back through the engine's own services, and the last test uses the store's
    // file paths to make writes of exactly those files fail.
    HighSpeedTransferEngine engine{CutClipboardService(container), OperationHistoryRepository(container),
                                   SecurityBookmarkManager(container)};
    // Both are siblings in one temporary folder, so a move from one to the other stays on one
    // volume and can be a rename. Tests that need a copy instead use a mount as the destination.
    fs::path source = folder / "source";
    fs::path destination = folder / "destination";

    void SetUp() override
    {
        fs::create_directories(source);
        fs::create_directories(destination);
    }

    // Builds a request with the settings most tests share: clashes are settled by a new name, and
    // the worker count is handed on as 0 unless a test sets it. Tests that depend on one item
    // waiting for another pass 1, those that want items to run side by side pass 8.
    static TransferRequest request(std::vector<fs::path> items, const fs::path& to, TransferOperationMode mode,
                                   ConflictResolutionStrategy strategy = ConflictResolutionStrategy::autoRename,
                                   int workers = 0)
    {
        return TransferRequest{.sourceURLs = std::move(items),
                               .destinationDirectory = to,
                               .mode = mode,
                               .maxConcurrentFileWorkers = workers,
                               .conflictStrategy = strategy};
    }

    // The last two arguments are swapped on the way to the engine, which takes the conflict prompt
    // before the progress handler. No test here passes a prompt, so clashes are left to the
    // strategy in the request.
    TransferExecutionSummary run(const TransferRequest& transfer, TransferControlHandle& control,
                                 const TransferProgressHandler& onProgress = {},
                                 const TransferConflictPromptHandler& ask = {})
    {
        return engine.execute(transfer, control, ask, onProgress);
    }

    // For tests that need neither progress nor cancelling: the control handle exists just for this
    // call, and verify is fixed when it is built. A test that wants to cancel from a callback has
    // to own the handle and use the other overload.
    TransferExecutionSummary run(const TransferRequest& transfer, bool verify = false)
    {
        TransferControlHandle control(verify);
        return run(transfer, control);
    }

    // Reads the session anew on each call and keeps its order, so comparisons with a literal list
    // also check that the remaining items were not reordered.
    std::vector<std::string> stagedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& item : engine.clipboardService.currentSession().items) paths.push_back(item.path);
        return paths;
    }
};

TEST_F(TransferEngineTest, ACopyWithinOneVolumeCopiesEveryKindOfItemAndRecordsIt)
{
    writeFile(source / "a.txt", "alpha");
    writeSized(source / "big.bin", 3 * MiB, 'b');
    fs::create_symlink("a.txt", source / "link");
    fs::create_symlink("nowhere", source / "dangling");
    fs::create_directory_symlink(source, folder / "folderLink");
    // Stages one of the items about to be copied, so the check further down would notice a copy
    // that unstages what it has finished, as a move does.
    engine.clipboardService.stageCut({source / "a.txt"});
    SnapshotLog log;
    TransferControlHandle control(false);

    const auto summary =
        run(request({source / "a.txt", source / "big.bin", source / "link", source / "dangling", folder / "folderLink"},
                    destination, TransferOperationMode::copy),
            control, [&](const auto& snapshot) { log.add(snapshot); });

    // The text after << is evaluated only when the expectation fails, that is when the list has an
    // entry. That is why calling front() on a list expected to be empty does no harm here or in
    // the other tests.
    EXPECT_TRUE(summary.failures.empty()) << TransferValidation::describeShort(summary.failures.front().error);
    EXPECT_FALSE(summary.wasCancelled);
    ASSERT_EQ(summary.completedCount(), 5);
    EXPECT_EQ(readFile(destination / "a.txt"), "alpha");
    EXPECT_EQ(fs::file_size(destination / "big.bin"), static_cast<std::uintmax_t>(3 * MiB));
    EXPECT_EQ(readFile(source / "a.txt"), "alpha");
    // Links are made anew with their own target text, never followed.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"link", "a.txt"}, {"dangling", "nowhere"}, {"folderLink", source.string()}}) {
        EXPECT_TRUE(fs::is_symlink(destination / name)) << name;
        EXPECT_EQ(fs::read_symlink(destination / name), text) << name;
    }
    // "alpha" has 5 bytes and big.bin 3 * 1048576 = 3145728, together 3145733. The three links add
    // nothing, neither their own length nor the size of what they point to.
    EXPECT_EQ(summary.totalBytesTransferred, 5 + 3 * MiB);

    ASSERT_TRUE(summary.record);
    EXPECT_EQ(summary.record->kind, FileOperationKind::copy);
    EXPECT_EQ(summary.record->pairs.size(), 5u);
    EXPECT_EQ(summary.record->destinationDirectory, destination.string());
    const auto history = engine.historyRepository.loadAll();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().id, summary.record->id);
    EXPECT_EQ(stagedPaths(), std::vector<std::string>{(source / "a.txt").string()});  // a copy leaves the session

    const auto snapshots = log.all();
    // Three is a lower bound, as the number of reports depends on timing. What is fixed is the
    // order at the ends: scanning comes first, and a finished, completed report comes last.
    ASSERT_GE(snapshots.size(), 3u);
    EXPECT_EQ(snapshots.front().phase, TransferPhase::scanning);
    EXPECT_TRUE(snapshots.back().isFinished);
    EXPECT_EQ(snapshots.back().phase, TransferPhase::completed);
    EXPECT_EQ(snapshots.back().completedFilesCount, 5);
    EXPECT_EQ(snapshots.back().totalBytes, 5 + 3 * MiB);
}

TEST_F(TransferEngineTest, AMoveWithinOneVolumeRenamesAndUnstagesOnlyWhatItFinished)
{
    writeFile(source / "a.txt", "alpha");
    fs::create_directories(source / "tree/inner");
    writeFile(source / "tree/inner/b.txt", "beta");
    fs::create_symlink("a.txt", source / "link");
    // The inodes have to be read before the move, since afterwards the source paths are gone.
    const auto fileInode = inodeOf(source / "a.txt");
    const auto treeInode = inodeOf(source / "tree");
    // Staged: the three items, one that will fail, one left in place and one the user staged
    // after the paste began.
    engine.clipboardService.stageCut(
        {source / "a.txt", source / "tree", source / "link", source / "missing", source / "later.txt"});
    SnapshotLog log;
    TransferControlHandle control(false);

    // later.txt is staged but not requested, and missing is requested though it was never created.
    // One failing item must not stop the three others.
    const auto summary = run(request({source / "a.txt", source / "tree", source / "link", source / "missing"},
                                     destination, TransferOperationMode::cut),
                             control, [&](const auto& snapshot) { log.add(snapshot); });

    EXPECT_EQ(summary.completedCount(), 3);
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures.front().error, QuorvexError::sourceNotFound((source / "missing").string()));
    // Renamed, not copied: the same inodes, nothing left behind.
    EXPECT_EQ(inodeOf(destination / "a.txt"), fileInode);
    // The inode of the folder itself is unchanged, so the tree was moved with a single rename
    // instead of being built anew and filled file by file.
    EXPECT_EQ(inodeOf(destination / "tree"), treeInode);
    EXPECT_EQ(readFile(destination / "tree/inner/b.txt"), "beta");
    EXPECT_EQ(fs::read_symlink(destination / "link"), "a.txt");
    // Nothing is left because neither missing nor later.txt ever existed on disk; they are just
    // paths in the session.
    EXPECT_EQ(namesIn(source), std::vector<std::string>{});

    // The folder was not scanned: it counts as one item.
    EXPECT_EQ(log.all().back().discoveredItemsCount, 4);
    EXPECT_TRUE(log.all().back().usedFastPath);

    ASSERT_TRUE(summary.record);
    EXPECT_EQ(summary.record->kind, FileOperationKind::move);
    EXPECT_EQ(summary.record->pairs.size(), 3u);
    // Of five staged paths the three finished ones are gone. The failed one stays so that the user
    // can paste it again, and the one that was not part of this request stays untouched.
    EXPECT_EQ(stagedPaths(),
              (std::vector<std::string>{(source / "missing").string(), (source / "later.txt").string()}));
}

TEST_F(TransferEngineTest, WithoutFailuresAMoveStillKeepsWhatWasStagedMeanwhile)
{
    writeFile(source / "a.txt", "alpha");
    engine.clipboardService.stageCut({source / "a.txt", source / "other.txt"});
    // Everything in this request succeeds, which is the case where emptying the whole session
    // would look harmless. other.txt shows that just the requested path may be taken out.
    const auto summary = run(request({source / "a.txt"}, destination, TransferOperationMode::cut));
    EXPECT_FALSE(summary.hasFailures());
    EXPECT_EQ(stagedPaths(), std::vector<std::string>{(source / "other.txt").string()});

    // A move that renamed its item into its own folder is skipped, and so unstaged too.
    writeFile(destination / "b.txt", "beta");
    // Adds to the session, which still holds other.txt from the first half. After the skipped move
    // the list must be back to that single entry.
    engine.clipboardService.appendCut({destination / "b.txt"});
    const auto skipped = run(request({destination / "b.txt"}, destination, TransferOperationMode::cut));
    EXPECT_EQ(skipped.skippedPaths, std::vector<std::string>{(destination / "b.txt").string()});
    // Nothing was moved, so there is nothing an undo could take back and no record is made.
    EXPECT_FALSE(skipped.record);
    EXPECT_EQ(stagedPaths(), std::vector<std::string>{(source / "other.txt").string()});
}

TEST_F(TransferEngineTest, AVerifiedMoveWithinOneVolumeCopiesVerifiesThenRemoves)
{
    writeFile(source / "a.txt", "alpha");
    fs::create_directories(source / "tree/inner");
    writeFile(source / "tree/inner/b.txt", "beta");
    const auto fileInode = inodeOf(source / "a.txt");

    // The true asks for verification. It turns a move that could be a rename into copy, compare
    // and remove, because a rename leaves no second copy to compare with.
    const auto summary =
        run(request({source / "a.txt", source / "tree"}, destination, TransferOperationMode::cut), true);

    EXPECT_TRUE(summary.failures.empty()) << TransferValidation::describeShort(summary.failures.front().error);
    EXPECT_EQ(summary.verifiedCount, 2);
    EXPECT_NE(inodeOf(destination / "a.txt"), fileInode);  // copied, not renamed
    EXPECT_EQ(readFile(destination / "a.txt"), "alpha");
    EXPECT_EQ(readFile(destination / "tree/inner/b.txt"), "beta");
    EXPECT_EQ(namesIn(source), std::vector<std::string>{});
}

TEST_F(TransferEngineTest, AMoveAcrossVolumesCopiesThenRemovesTheSource)
{
    std::string whyNot;
    // A tmpfs is a file system of its own, so rename fails between it and the source folder and
    // the engine has to copy. 64 MiB leaves room for both turns of the loop, which put a little
    // over 20 MiB each on the volume. If the mount cannot be made, volume is empty and whyNot
    // holds the reason.
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 64 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // Called a second time only after a move has taken the sources away: create_symlink throws
    // when the name already exists. The link toB lies inside the folder with a relative target, so
    // it checks that links below a moved folder keep their text as well.
    const auto makeSources = [&] {
        writeFile(source / "a.txt", "alpha");
        writeSized(source / "big.bin", 20 * MiB, 'q');
        fs::create_symlink("a.txt", source / "link");
        fs::create_directories(source / "tree/inner");
        writeFile(source / "tree/inner/b.txt", "beta");
        fs::create_symlink("inner/b.txt", source / "tree/toB");
    };
    makeSources();
    engine.clipboardService.stageCut({source / "a.txt", source / "big.bin", source / "link", source / "tree"});

    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verified" : "unverified");
        // The second turn gets its own folder, so the files of the first do not clash with it and
        // cause renamed items.
        const auto to = volume->path() / (verify ? "verified" : "plain");
        fs::create_directories(to);
        if (verify) makeSources();  // the unverified move took them away
        const auto summary = run(request({source / "a.txt", source / "big.bin", source / "link", source / "tree"}, to,
                                         TransferOperationMode::cut),
                                 verify);

        EXPECT_TRUE(summary.failures.empty()) << TransferValidation::describeShort(summary.failures.front().error);
        EXPECT_EQ(summary.completedCount(), 4);
        // Counted per requested item, not per file: a.txt, big.bin, link and tree make 4, although
        // the tree holds a file and a link of its own.
        EXPECT_EQ(summary.verifiedCount, verify ? 4 : 0);
        EXPECT_EQ(readFile(to / "a.txt"), "alpha");
        EXPECT_EQ(fs::file_size(to / "big.bin"), static_cast<std::uintmax_t>(20 * MiB));
        EXPECT_EQ(fs::read_symlink(to / "link"), "a.txt");
        EXPECT_EQ(readFile(to / "tree/inner/b.txt"), "beta");
        EXPECT_EQ(fs::read_symlink(to / "tree/toB"), "inner/b.txt");
        EXPECT_EQ(namesIn(source), std::vector<std::string>{});
        ASSERT_TRUE(summary.record);
        EXPECT_EQ(summary.record->kind, FileOperationKind::move);
        EXPECT_EQ(stagedPaths(), std::vector<std::string>{});
    }
}

TEST_F(TransferEngineTest, ADestinationThatIsNoFolderThrowsBeforeAnyReport)
{
    writeFile(source / "a.txt", "alpha");
    writeFile(folder / "file", "not a folder");
    // A regular file and a path that does not exist are both refused with the same error. A bad
    // destination concerns the whole request, so it is thrown instead of being listed as a failure
    // of an item.
    for (const auto& to : {folder / "file", folder / "missing"}) {
        int reports = 0;
        TransferControlHandle control(false);
        try {
            (void)run(request({source / "a.txt"}, to, TransferOperationMode::cut), control,
                      [&](const auto&) { ++reports; });
            ADD_FAILURE() << "no error for " << to;
        } catch (const QuorvexException& error) {
            EXPECT_EQ(error.error(), QuorvexError::destinationNotDirectory(to.string()));
        }
        // No report may have gone out, not even one for the scan, so the folder check has to come
        // before the first report.
        EXPECT_EQ(reports, 0);
    }
    EXPECT_EQ(readFile(source / "a.txt"), "alpha");
}

TEST_F(TransferEngineTest, TheFreeSpaceCheckThrowsBeforeAnythingIsTouched)
{
    std::string whyNot;
    // The numbers are chosen so that the copy cannot fit. The sources take 2 + 1 = 3 MiB of the 4
    // MiB volume, which leaves at most 1 MiB, while copying them again needs another 3 MiB.
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 4 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto small = volume->path();
    fs::create_directories(small / "from/tree");
    writeSized(small / "from/big.bin", 2 * MiB);
    writeSized(small / "from/tree/half.bin", MiB);
    fs::create_directories(small / "to");
    const auto free = *BufferedFileCopier::availableBytes(small);
    // Makes sure of the premise: with 3 MiB or more free the copy would fit and the rest of the
    // test would say nothing.
    ASSERT_LT(free, 3 * MiB);

    SnapshotLog log;
    TransferControlHandle control(false);
    try {
        (void)run(request({small / "from/big.bin", small / "from/tree"}, small / "to", TransferOperationMode::copy),
                  control, [&](const auto& snapshot) { log.add(snapshot); });
        ADD_FAILURE() << "no error";
    } catch (const QuorvexException& error) {
        const auto* space = error.error().as<QuorvexError::InsufficientDiskSpace>();
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(space->path, (small / "to").string());
        EXPECT_EQ(space->requiredBytes, 3 * MiB);  // a folder is copied file by file here, so it counts
        EXPECT_GT(space->availableBytes, 0);
        EXPECT_LT(space->availableBytes, 3 * MiB);
    }
    EXPECT_EQ(namesIn(small / "to"), std::vector<std::string>{});
    // Unlike a destination that is no folder, this error comes after reporting has begun, because
    // the sizes must be scanned first. The last report therefore has to be marked finished, or a
    // progress window would wait for more.
    ASSERT_FALSE(log.all().empty());
    EXPECT_TRUE(log.all().back().isFinished);
    EXPECT_TRUE(engine.historyRepository.loadAll().empty());

    // A move within the volume needs no room, and an item that clashes is not counted.
    const auto moved =
        run(request({small / "from/big.bin", small / "from/tree"}, small / "to", TransferOperationMode::cut));
    EXPECT_EQ(moved.completedCount(), 2);
    // This file lies outside the small volume and takes 2 MiB, more than is free there. big.bin
    // already stands in the destination from the move above, so the item is skipped; if its size
    // were still counted, the request would throw.
    writeSized(folder / "elsewhere/big.bin", 2 * MiB);
    const auto clashing = run(request({folder / "elsewhere/big.bin"}, small / "to", TransferOperationMode::copy,
                                      ConflictResolutionStrategy::skip));
    EXPECT_EQ(clashing.skippedPaths.size(), 1u);
}

TEST_F(TransferEngineTest, CancellingDuringTheScanWritesNothingAndKeepsTheSession)
{
    // Enough entries for the scan to report a count above 1 while it is still under way.
    for (int i = 0; i < 300; ++i) writeFile(source / "tree" / ("f" + std::to_string(i)), "x");
    writeFile(source / "a.txt", "alpha");
    engine.clipboardService.stageCut({source / "tree", source / "a.txt"});
    // Taken after staging and compared as a whole later, so a cancelled transfer may change
    // nothing in the session, not just keep the paths.
    const auto sessionBefore = engine.clipboardService.currentSession();
    SnapshotLog log;
    // A verified move is copied, so its folder is scanned; the cancel comes with the first count
    // of the folder's entries.
    TransferControlHandle control(true);

    const auto summary = run(request({source / "tree", source / "a.txt"}, destination, TransferOperationMode::cut),
                             control, [&](const TransferProgressSnapshot& snapshot) {
                                 log.add(snapshot);
                                 // The condition can hold for several reports, so cancel() may be
                                 // called again after the first time. The report is logged before
                                 // cancelling, which keeps the one that caused it in the log.
                                 if (snapshot.phase == TransferPhase::scanning && snapshot.discoveredItemsCount > 1)
                                     control.cancel();
                             });

    expectCancelledWithoutTrace(summary, sessionBefore);
    EXPECT_TRUE(summary.failures.empty());
    const auto last = log.all().back();
    EXPECT_TRUE(last.isCancelled);
    EXPECT_TRUE(last.isFinished);
    // The rows include a.txt, which had not begun. A cancelled transfer must not leave rows that
    // still look pending.
    for (const auto& row : last.files) EXPECT_EQ(row.state, TransferFileState::cancelled) << row.fileName;
    EXPECT_EQ(namesIn(destination), std::vector<std::string>{});
    EXPECT_EQ(namesIn(source / "tree").size(), 300u);
}

TEST_F(TransferEngineTest, CancellingDuringTheCopyKeepsTheSourceAndTheSession)
{
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 128 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // Every look at this clock is 0.1 s later, so no progress report is held back by the throttle.
    auto ticks = std::make_shared<std::atomic<long long>>(0);
    // The readings are 100 ms, 200 ms, 300 ms and so on. The counter is atomic because several
    // threads may read the clock, and the lambda shares ownership of it because the engine, a
    // fixture member, outlives this test's local variables. The second function ignores its
    // duration, so waiting through this clock takes no time.
    engine.clock =
        Clock{[ticks] { return Clock::TimePoint(std::chrono::milliseconds(100 * ++*ticks)); }, [](Clock::Duration) {}};
    // Both items have to be big enough to be caught in the middle: one file of 40 MiB, and 50
    // files of 0.5 MiB, 25 MiB in all. The volume has 128 MiB, so the free space check passes and
    // the copy really starts.
    writeSized(source / "big.bin", 40 * MiB);
    for (int i = 0; i < 50; ++i) writeSized(source / "tree" / ("f" + std::to_string(i)), 512 * 1024);
    writeFile(source / "after.txt", "after");

    // The two cases take different routes: cancelling within one large file, and cancelling
    // between or within the files of a folder.
    struct Case {
        std::string name;
        fs::path item;
    };
    for (const auto& each : {Case{"file", source / "big.bin"}, Case{"folder", source / "tree"}}) {
        SCOPED_TRACE(each.name);
        const auto to = volume->path() / each.name;
        fs::create_directories(to);
        engine.clipboardService.stageCut({each.item, source / "after.txt"});
        const auto sessionBefore = engine.clipboardService.currentSession();
        SnapshotLog log;
        TransferControlHandle control(false);

        // A single worker, with after.txt second in the list, keeps it waiting behind the large
        // item. Its absence at the destination then shows that nothing new is started after the
        // cancel.
        const auto summary = run(request({each.item, source / "after.txt"}, to, TransferOperationMode::cut,
                                         ConflictResolutionStrategy::autoRename, 1),
                                 control, [&](const TransferProgressSnapshot& snapshot) {
                                     log.add(snapshot);
                                     // The first bytes reported mean that the copy is running and
                                     // data has reached the destination, so there is something to
                                     // clean up.
                                     if (snapshot.transferredBytes > 0) control.cancel();
                                 });

        expectCancelledWithoutTrace(summary, sessionBefore);
        const auto last = log.all().back();
        EXPECT_TRUE(last.isCancelled);
        for (const auto& row : last.files) EXPECT_EQ(row.state, TransferFileState::cancelled) << row.fileName;
        // In a cut the source may go only after its copy is complete. The sizes and the count
        // after the loop check the contents too, as a half-emptied folder would still exist.
        EXPECT_TRUE(fs::exists(each.item));
        EXPECT_EQ(readFile(source / "after.txt"), "after");
        EXPECT_FALSE(fs::exists(to / "after.txt"));
    }
    EXPECT_EQ(fs::file_size(source / "big.bin"), static_cast<std::uintmax_t>(40 * MiB));
    EXPECT_FALSE(fs::exists(volume->path() / "file/big.bin"));  // the partial copy is gone
    EXPECT_EQ(namesIn(source / "tree").size(), 50u);
}

TEST_F(TransferEngineTest, SameNamedSourcesNeverOverwriteEachOther)
{
    // Three "x.txt" from three folders, and an item whose own name a renamed one would take;
    // enough other files that the items run in parallel.
    for (const auto* from : {"one", "two", "three"}) writeFile(source / from / "x.txt", from);
    // The second x.txt would be renamed to "x (2).txt", the very name this item brings along.
    // Picking a free name by looking at the disk alone could give both the same target while
    // neither is written yet.
    writeFile(source / "four/x (2).txt", "four");
    std::vector<fs::path> items{source / "one/x.txt", source / "two/x.txt", source / "four/x (2).txt",
                                source / "three/x.txt"};
    for (int i = 0; i < 8; ++i) {
        writeFile(source / ("other" + std::to_string(i)), "other");
        items.push_back(source / ("other" + std::to_string(i)));
    }

    // The order matters: the copy leaves the sources in place for the cut, which then takes them
    // away. Each mode writes into a folder of its own, so the clashes are the same in both turns.
    for (const auto mode : {TransferOperationMode::copy, TransferOperationMode::cut}) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        const auto to = destination / std::string(rawValue(mode));
        fs::create_directories(to);
        const auto summary = run(request(items, to, mode, ConflictResolutionStrategy::autoRename, 8));
        EXPECT_TRUE(summary.failures.empty()) << TransferValidation::describeShort(summary.failures.front().error);
        EXPECT_EQ(summary.completedCount(), 12);
        // Which renamed item takes which free name depends on timing; none may be lost.
        std::multiset<std::string> contents;
        for (const auto& name : namesIn(to))
            if (name.starts_with("x")) contents.insert(readFile(to / name));
        // Compares contents instead of names, because the names depend on timing. A lost file
        // would be missing from the multiset, and one that landed twice would appear twice, which
        // a plain set would hide.
        EXPECT_EQ(contents, (std::multiset<std::string>{"one", "two", "three", "four"}));
        // Four files named x and eight others make 12. A higher number would mean that a temporary
        // file was left behind.
        EXPECT_EQ(namesIn(to).size(), 12u);
        EXPECT_EQ(readFile(to / "x.txt"), "one");  // the first in the request keeps the name
    }

    // Skipping: the later same-named item is skipped and, in a move, stays where it was.
    for (const auto* from : {"one", "two"}) writeFile(source / from / "y.txt", from);
    const auto skipped = run(request({source / "one/y.txt", source / "two/y.txt", source / "other0"}, destination,
                                     TransferOperationMode::cut, ConflictResolutionStrategy::skip, 8));
    EXPECT_EQ(readFile(destination / "y.txt"), "one");
    // The clash is between two items of the same request, as the destination held no y.txt
    // beforehand. The earlier item gets the name, even with eight workers.
    EXPECT_EQ(skipped.skippedPaths, std::vector<std::string>{(source / "two/y.txt").string()});
    EXPECT_EQ(readFile(source / "two/y.txt"), "two");
}

TEST_F(TransferEngineTest, AnItemThatAppearsAtTheTargetIsNeverReplaced)
{
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 16 * MiB, whyNot);
    std::vector<fs::path> destinations{destination};
    // The plain folder tries the move by rename, the tmpfs the move by copying. Without a mount
    // the test still runs for the first, so whyNot is not used further.
    if (volume) destinations.push_back(volume->path());

    for (const auto& to : destinations) {
        SCOPED_TRACE(to.string());
        writeFile(source / "a.txt", "moving");
        TransferControlHandle control(false);
        // Another program writes the same name between the clash check and the move.
        const auto summary =
            run(request({source / "a.txt"}, to, TransferOperationMode::cut), control,
                [&](const TransferProgressSnapshot& snapshot) {
                    // Writes the rival file once the row says that its transfer has begun, when
                    // the check for clashes lies behind. The test for existence keeps the callback
                    // from writing again on later reports, and from overwriting the moved file had
                    // it already arrived.
                    if (snapshot.files.front().state == TransferFileState::transferring && !fs::exists(to / "a.txt"))
                        writeFile(to / "a.txt", "precious");
                });
        // The clash is settled again, as the strategy says: here a new name.
        EXPECT_EQ(readFile(to / "a.txt"), "precious");
        // The moved file lands under the first free name, and the source is removed all the same,
        // since the item did arrive. An ordinary rename would have replaced the rival silently.
        EXPECT_EQ(readFile(to / "a (2).txt"), "moving");
        EXPECT_FALSE(fs::exists(source / "a.txt"));
        EXPECT_TRUE(summary.failures.empty());
        fs::remove(to / "a.txt");
        fs::remove(to / "a (2).txt");
    }
}

// A link standing in the destination, in place of the item's folder or of a folder below it,
// is never written through, whatever the strategy and the mode.
TEST_F(TransferEngineTest, LinksInTheDestinationNeverLeadOutsideIt)
{
    const auto outside = folder / "outside";
    const std::vector<ConflictResolutionStrategy> strategies{
        ConflictResolutionStrategy::replaceIfNewer, ConflictResolutionStrategy::autoRename,
        ConflictResolutionStrategy::skip, ConflictResolutionStrategy::replaceWithTrash};
    for (const auto mode : {TransferOperationMode::copy, TransferOperationMode::cut}) {
        for (const auto strategy : strategies) {
            SCOPED_TRACE(std::string(rawValue(mode)) + ", " + std::string(rawValue(strategy)));
            // Everything is built anew for each of the 2 * 4 = 8 combinations, because a cut takes
            // the sources away. remove_all deletes a link without following it, so clearing the
            // destination does not reach into the outside folder.
            fs::remove_all(source);
            fs::remove_all(destination);
            fs::remove_all(outside);
            writeFile(source / "X" / "a.txt", "new a");
            writeFile(source / "X" / "sub" / "b.txt", "new b");
            writeFile(source / "Y" / "sub" / "c.txt", "new c");
            // These names are the ones a write through a link would hit: X/a.txt would end in
            // outside/a.txt, X/sub/b.txt in outside/sub/b.txt and Y/sub/c.txt in outside/c.txt.
            // The old texts differ from the new ones, so an overwrite would show as well as a new
            // file.
            writeFile(outside / "a.txt", "outside a");
            writeFile(outside / "sub" / "b.txt", "outside b");
            writeFile(outside / "c.txt", "outside c");
            fs::create_directories(destination / "Y");
            // X is a link in the place of the requested item itself. Y is a real folder that holds
            // a link one level down, which a check of just the top name would miss.
            fs::create_directory_symlink(outside, destination / "X");
            fs::create_directory_symlink(outside, destination / "Y" / "sub");
            const auto before = treeOf(outside);

            (void)run(request({source / "X", source / "Y"}, destination, mode, strategy));

            // The summary is ignored because the outcome of the items differs by strategy. What
            // must hold in all eight combinations is that the outside tree is the same before and
            // after.
            EXPECT_EQ(treeOf(outside), before);
        }
    }
}

// A folder the copy made, swapped for a link while its files are being written, takes no file.
TEST_F(TransferEngineTest, AFolderSwappedForALinkDuringTheCopyTakesNothingMore)
{
    const auto outside = folder / "outside";
    fs::create_directories(outside);
    // 400 small files and one worker give the copy plenty left to do when the folder is swapped.
    for (int n = 0; n < 400; ++n) writeFile(source / "X" / "sub" / ("f" + std::to_string(n)), "data");
    std::atomic<bool> swapped = false;
    TransferControlHandle control(false);
    const auto sub = destination / "X" / "sub";
    const auto summary = run(
        request({source / "X"}, destination, TransferOperationMode::copy, ConflictResolutionStrategy::autoRename, 1),
        control, [&](const TransferProgressSnapshot& snapshot) {
            // Reported once the folders are made, before any file is written.
            std::error_code error;
            // The order of the three tests matters. exchange comes last, so the flag is set only
            // once the phase is right and the folder exists. symlink_status does not follow links,
            // and with an error code it does not throw while sub is still missing.
            if (snapshot.phase != TransferPhase::transferring || !fs::is_directory(fs::symlink_status(sub, error)) ||
                swapped.exchange(true))
                return;
            // The real folder is moved aside, not deleted, so it goes on existing under another
            // name while the link to the outside folder takes its old path.
            fs::rename(sub, folder / "moved aside");
            fs::create_directory_symlink(outside, destination / "X" / "sub");
        });
    // If the callback never found its moment, the checks below would pass or fail for the wrong
    // reason.
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(fs::is_empty(outside));
    // One folder was requested, yet each of its 400 files is reported on its own. Not one may
    // count as copied, neither into the outside folder nor into the one moved aside.
    EXPECT_EQ(summary.failures.size(), 400u);
}

// Two pastes of a folder of the same name into one folder at once: each lands whole in a
// folder of its own, and neither overwrites the other's files.
TEST_F(TransferEngineTest, TwoPastesOfOneNameAtOnceLoseNothing)
{
    // The file names are the same on both sides and the content is the letter of the side, so a
    // single file overwritten by the other paste can be recognised.
    for (const auto* side : {"A", "B"})
        for (int n = 0; n < 200; ++n) writeFile(folder / side / "X" / ("f" + std::to_string(n)), side);
    // How the two pastes interleave differs from run to run, so five rounds give a collision more
    // chances to show.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(destination);
        fs::create_directories(destination);
        TransferExecutionSummary summaries[2];
        // Both threads call the same engine, each with its own control handle. They write to
        // different elements of summaries, and the array is read only after join(), so it needs no
        // lock.
        std::thread other([&] {
            TransferControlHandle control(false);
            summaries[1] = run(request({folder / "B" / "X"}, destination, TransferOperationMode::copy), control);
        });
        {
            TransferControlHandle control(false);
            summaries[0] = run(request({folder / "A" / "X"}, destination, TransferOperationMode::copy), control);
        }
        other.join();
        std::set<std::string> landed;
        for (int index = 0; index < 2; ++index) {
            const std::string side = index == 0 ? "A" : "B";
            ASSERT_EQ(summaries[index].completedCount(), 1) << side;
            // Which paste gets the plain name X depends on timing, so the test reads the folder
            // from the summary instead of assuming it.
            const fs::path copy = summaries[index].completedPairs[0].destinationPath;
            landed.insert(copy.string());
            for (int n = 0; n < 200; ++n) EXPECT_EQ(readFile(copy / ("f" + std::to_string(n))), side) << copy;
        }
        // Two different paths: each copy being complete would not be enough if both summaries
        // named the same folder.
        EXPECT_EQ(landed.size(), 2u);
    }
}

// A moved file written to while it was being copied stays where it is, with the edit; the
// move of it fails and says why.
TEST_F(TransferEngineTest, AFileEditedDuringItsMoveIsKept)
{
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 96 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    for (const bool inFolder : {false, true}) {
        SCOPED_TRACE(inFolder ? "a file in a moved folder" : "a moved file");
        fs::remove_all(source);
        const auto item = inFolder ? source / "folder" : source / "big.bin";
        // item is what the user moves, file is what gets edited. In the second turn the file lies
        // inside the item, which goes through the folder copy and is removed in another way.
        const auto file = inFolder ? item / "big.bin" : item;
        writeSized(file, 20 * MiB, 'o');
        std::atomic<bool> edited = false;
        // Verification reports at once, after the copy read the file and before it is removed.
        TransferControlHandle control(true);
        const auto summary =
            run(request({item}, volume->path(), TransferOperationMode::cut), control,
                [&](const TransferProgressSnapshot& snapshot) {
                    // The flag lets just one report make the edit. It is atomic because reports
                    // may come from several threads.
                    if (snapshot.files.front().state != TransferFileState::verifying || edited.exchange(true)) return;
                    // The stream is a temporary, closed at the end of the statement, so the four
                    // bytes are in the file before the callback returns and the engine goes on.
                    std::ofstream(file, std::ios::app) << "edit";
                });
        ASSERT_TRUE(edited);
        // 20 * 1048576 + 4 = 20971524 bytes: the original is there with the edit. Removing the
        // source just because the copy matched what was read earlier would have lost those four
        // bytes.
        EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(20 * MiB + 4));
        ASSERT_EQ(summary.failures.size(), 1u);
        EXPECT_EQ(TransferValidation::describeShort(summary.failures[0].error),
                  "big.bin changed during the move and was kept where it was");
        EXPECT_TRUE(summary.completedPairs.empty());
        // Clears the volume for the next turn; remove_all does not mind if there is nothing under
        // that name.
        fs::remove_all(volume->path() / item.filename());
    }
}

// A link in a folder moved to another volume that the user replaced by a file during the move
// stays, with the file; the move of it fails and says why.
TEST_F(TransferEngineTest, ALinkReplacedByAFileDuringItsFoldersMoveIsKept)
{
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 16 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // The link points to a file in the same folder, so the folder move has both to copy a.txt and
    // to make the link again.
    const auto link = source / "folder" / "link";
    writeFile(source / "folder" / "a.txt", "alpha");
    fs::create_symlink("a.txt", link);
    std::atomic<bool> replaced = false;
    TransferControlHandle control(false);
    // The clean-up reports at once, after the link was made again at the destination.
    const auto summary = run(request({source / "folder"}, volume->path(), TransferOperationMode::cut), control,
                             [&](const TransferProgressSnapshot& snapshot) {
                                 if (snapshot.phase != TransferPhase::cleaningUp || replaced.exchange(true)) return;
                                 // The link is removed first: opening its path for writing would
                                 // follow it and change a.txt instead of putting a file in its
                                 // place.
                                 fs::remove(link);
                                 writeFile(link, "the user's file");
                             });
    ASSERT_TRUE(replaced);
    // symlink_status looks at the path itself. A plain is_regular_file(link) would also be true
    // for the old link, because it leads to a regular file.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(readFile(link), "the user's file");
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(TransferValidation::describeShort(summary.failures[0].error),
              "link changed during the move and was kept where it was");
    // The destination holds the link as it was when the move began. The file put in its place
    // later is neither copied nor deleted.
    EXPECT_EQ(fs::read_symlink(volume->path() / "folder" / "link"), "a.txt");
}

// The same in a folder merged into one already there: the link the user replaced by a file
// once it was made again at the destination stays, with the file, and the move says why.
TEST_F(TransferEngineTest, ALinkReplacedByAFileDuringAMergedMoveIsKept)
{
    const auto link = source / "tree" / "link";
    writeFile(source / "tree" / "a.txt", "alpha");
    fs::create_symlink("a.txt", link);
    // The folder already exists at the destination, so the tree cannot simply be renamed into
    // place and its entries are merged one by one.
    fs::create_directories(destination / "tree");
    std::atomic<bool> replaced = false;
    TransferControlHandle control(false);
    // The copy of the files reports at once, after the links are in place.
    const auto summary = run(
        request({source / "tree"}, destination, TransferOperationMode::cut, ConflictResolutionStrategy::replaceIfNewer),
        control, [&](const TransferProgressSnapshot& snapshot) {
            // Waits for the link to stand at the destination. Replacing the source any earlier
            // would test another case, in which the move sees the user's file from the start.
            if (snapshot.phase != TransferPhase::transferring || !fs::is_symlink(destination / "tree" / "link") ||
                replaced.exchange(true))
                return;
            fs::remove(link);
            writeFile(link, "the user's file");
        });
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(readFile(link), "the user's file");
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(TransferValidation::describeShort(summary.failures[0].error),
              "link changed during the move and was kept where it was");
    EXPECT_EQ(fs::read_symlink(destination / "tree" / "link"), "a.txt");
    EXPECT_EQ(readFile(destination / "tree" / "a.txt"), "alpha");
    // The failure concerns the link alone: a.txt in the same folder has still been moved and is
    // gone from the source.
    EXPECT_FALSE(fs::exists(source / "tree" / "a.txt"));
}

// A link moved on its own to another volume goes only while it is the link that was made again
// there: a file or another link the user put in its place meanwhile stays, and the move says why.
TEST_F(TransferEngineTest, ALinkReplacedDuringItsOwnMoveIsKept)
{
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 16 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    for (const bool byLink : {false, true}) {
        SCOPED_TRACE(byLink ? "replaced by another link" : "replaced by a file");
        const auto link = source / "link";
        fs::create_symlink("a.txt", link);
        std::atomic<bool> replaced = false;
        // This test acts from a seam instead of a progress report, right at the point where the
        // source is about to be removed. The path is compared because the seam may be passed other
        // paths too. The seam is declared after replaced and so ends before it, which matters as
        // the lambda holds a reference to the flag.
        const ScopedTestSeam interloper(ItemPlacement::beforeRemoving, [&](const fs::path& path) {
            if (path != link || replaced.exchange(true)) return;
            fs::remove(link);
            // The harder case: the new entry is again a link, so checking the type is not enough
            // and the engine has to notice that it is not the link it made again at the
            // destination.
            if (byLink) fs::create_symlink("elsewhere.txt", link);
            else writeFile(link, "the user's file");
        });
        const auto summary = run(request({link}, volume->path(), TransferOperationMode::cut));
        ASSERT_TRUE(replaced);
        if (byLink) {
            EXPECT_EQ(fs::read_symlink(link), "elsewhere.txt");
        } else {
            EXPECT_EQ(readFile(link), "the user's file");
        }
        ASSERT_EQ(summary.failures.size(), 1u);
        EXPECT_EQ(TransferValidation::describeShort(summary.failures[0].error),
                  "link changed during the move and was kept where it was");
        EXPECT_EQ(fs::read_symlink(volume->path() / "link"), "a.txt");
        // Both names must be free before the next turn: create_symlink would throw at the source,
        // and the leftover at the destination would cause a clash.
        fs::remove(link);
        fs::remove(volume->path() / "link");
    }
}

// A merge that moves, in which the user skipped every file, moved nothing: it says so.
TEST_F(TransferEngineTest, AMergedMoveWithEveryFileSkippedIsASkip)
{
    writeFile(source / "X" / "a.txt", "new a");
    writeFile(source / "X" / "b.txt", "new b");
    writeFile(destination / "X" / "a.txt", "old a");
    writeFile(destination / "X" / "b.txt", "old b");
    const auto summary =
        run(request({source / "X"}, destination, TransferOperationMode::cut, ConflictResolutionStrategy::skip));
    EXPECT_TRUE(summary.completedPairs.empty());
    // Reported once, as the folder that was requested, not as its two files. An empty list of
    // completed pairs alone would leave open what became of the folder.
    EXPECT_EQ(summary.skippedPaths, std::vector<std::string>{(source / "X").string()});
    EXPECT_TRUE(summary.failures.empty());
    EXPECT_EQ(readFile(source / "X" / "a.txt"), "new a");
    EXPECT_EQ(readFile(destination / "X" / "a.txt"), "old a");
}

TEST_F(TransferEngineTest, AnUndoMarksItsRecordInsteadOfWritingOne)
{
    // The paths in this record have nothing to do with the file moved below. Only its id links the
    // two, through undoRecordIDToMarkDone.
    const FileOperationRecord earlier(FileOperationKind::move, {MovedItemPair("/x", "/y")}, "/");
    engine.historyRepository.append(earlier, 50);
    writeFile(source / "a.txt", "alpha");
    const TransferRequest undo{.sourceURLs = {source / "a.txt"},
                               .destinationDirectory = destination,
                               .mode = TransferOperationMode::cut,
                               .undoRecordIDToMarkDone = earlier.id};
    const auto summary = run(undo);
    EXPECT_EQ(summary.completedCount(), 1);
    EXPECT_FALSE(summary.record);
    const auto history = engine.historyRepository.loadAll();
    // Still one entry: the undo has changed the earlier record in place. A record of its own would
    // let the user undo the undo as if it were a new move.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history.front().isUndone);
}

// The undo of a move run through the engine (its items lie on another volume) takes back only
// what the move left: a file put under a moved item's name since stays where it is, reported.
TEST_F(TransferEngineTest, AnUndoLeavesAnItemReplacedSinceTheMoveWhereItIs)
{
    writeFile(source / "a.txt", "alpha");
    writeFile(source / "b.txt", "beta");
    const auto moved = run(request({source / "a.txt", source / "b.txt"}, destination, TransferOperationMode::cut));
    ASSERT_TRUE(moved.record);
    // Removed and written again, so a different file now stands under the name the move had used.
    // The path alone would not tell the two apart.
    fs::remove(destination / "a.txt");
    writeFile(destination / "a.txt", "the user's new file");

    // The undo is an ordinary cut in the other direction, which names the record it belongs to.
    // That record is what lets the engine see that a.txt is no longer the item it moved.
    const TransferRequest undo{.sourceURLs = {destination / "b.txt", destination / "a.txt"},
                               .destinationDirectory = source,
                               .mode = TransferOperationMode::cut,
                               .conflictStrategy = ConflictResolutionStrategy::skip,
                               .undoRecordIDToMarkDone = moved.record->id};
    const auto summary = run(undo);
    EXPECT_EQ(summary.completedCount(), 1);
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0].sourcePath, (destination / "a.txt").native());
    EXPECT_EQ(summary.failures[0].error, QuorvexError::itemChangedSince((destination / "a.txt").native()));
    EXPECT_EQ(readFile(destination / "a.txt"), "the user's new file");
    EXPECT_FALSE(fs::exists(source / "a.txt"));
    EXPECT_EQ(readFile(source / "b.txt"), "beta");
    // The record counts as undone although one of its two items stayed behind: b.txt went back,
    // and the summary names a.txt.
    EXPECT_TRUE(engine.historyRepository.loadAll().front().isUndone);
}

TEST_F(TransferEngineTest, ExplicitFoldersTakeTheirItems)
{
    writeFile(source / "a.txt", "alpha");
    writeFile(source / "b.txt", "beta");
    // The map is keyed by the text of the source path, so the key must be spelled just like the
    // entry in sourceURLs. b.txt has an entry and goes there; a.txt has none and falls back to
    // destinationDirectory. sub/folder does not exist beforehand and is made on the way.
    const TransferRequest sorted{
        .sourceURLs = {source / "a.txt", source / "b.txt"},
        .destinationDirectory = destination,
        .mode = TransferOperationMode::copy,
        .explicitDestinationDirectoriesBySourcePath = {{(source / "b.txt").string(), destination / "sub/folder"}},
    };
    const auto summary = run(sorted);
    EXPECT_EQ(summary.completedCount(), 2);
    EXPECT_EQ(readFile(destination / "a.txt"), "alpha");
    EXPECT_EQ(readFile(destination / "sub/folder/b.txt"), "beta");
}

TEST_F(TransferEngineTest, FoldersAreCopiedWithTheirContentsAndMerged)
{
    fs::create_directories(source / "tree/inner/deeper");
    writeFile(source / "tree/a.txt", "alpha");
    writeFile(source / "tree/inner/deeper/b.txt", "beta");
    fs::create_symlink("a.txt", source / "tree/link");
    fs::create_directories(destination / "tree");
    // A file the moved folder does not contain. It must survive, which tells a merge from a
    // replacement of the whole folder.
    writeFile(destination / "tree/kept.txt", "kept");

    // Merged into the folder already there (replaceIfNewer merges folders).
    const auto summary = run(request({source / "tree"}, destination, TransferOperationMode::cut,
                                     ConflictResolutionStrategy::replaceIfNewer));
    EXPECT_TRUE(summary.failures.empty()) << TransferValidation::describeShort(summary.failures.front().error);
    EXPECT_EQ(summary.completedCount(), 1);
    EXPECT_EQ(readFile(destination / "tree/a.txt"), "alpha");
    EXPECT_EQ(readFile(destination / "tree/inner/deeper/b.txt"), "beta");
    EXPECT_EQ(fs::read_symlink(destination / "tree/link"), "a.txt");
    EXPECT_EQ(readFile(destination / "tree/kept.txt"), "kept");
    // The emptied source folders must go too, including inner and deeper, not just the files in
    // them.
    EXPECT_FALSE(fs::exists(source / "tree"));

    // A verified copy goes through the folder copy and verifies every file.
    fs::create_directories(folder / "copies");
    const auto copied = run(request({destination / "tree"}, folder / "copies", TransferOperationMode::copy), true);
    EXPECT_TRUE(copied.failures.empty()) << TransferValidation::describeShort(copied.failures.front().error);
    // One requested item counts as one, although the tree by now holds three files and a link.
    EXPECT_EQ(copied.verifiedCount, 1);
    EXPECT_EQ(readFile(folder / "copies/tree/inner/deeper/b.txt"), "beta");
    EXPECT_EQ(fs::read_symlink(folder / "copies/tree/link"), "a.txt");
    EXPECT_EQ(readFile(destination / "tree/a.txt"), "alpha");
}

TEST_F(TransferEngineTest, CloudOnlyItemsAreCopiedAsTheyArriveAndFailWhenTheyStall)
{
    ManualClock time;
    engine.clock = time.clock();
    auto provider = std::make_shared<TestCloudProvider>();
    const CloudFiles::ScopedProvider installed(provider);
    writeFile(source / "local.txt", "local");
    writeFile(source / "arriving.txt", "arriving");
    writeFile(source / "stalled.txt", "stalled");
    // The two files differ in the second argument: with it the data arrives after a while and the
    // copy succeeds, without it the item stalls and fails.
    provider->makeDataless(source / "arriving.txt", 3);
    provider->makeDataless(source / "stalled.txt");

    // Without clones a copy checks every item for cloud-only data.
    const TransferRequest copy{.sourceURLs = {source / "stalled.txt", source / "local.txt", source / "arriving.txt"},
                               .destinationDirectory = destination,
                               .mode = TransferOperationMode::copy,
                               .allowInstantAPFSClone = false};
    SnapshotLog log;
    TransferControlHandle control(false);
    // The stalled item is first in the list, so waiting for it must not keep the local file or the
    // arriving one from being copied.
    const auto summary = run(copy, control, [&](const auto& snapshot) { log.add(snapshot); });

    EXPECT_EQ(readFile(destination / "local.txt"), "local");
    EXPECT_EQ(readFile(destination / "arriving.txt"), "arriving");
    EXPECT_FALSE(fs::exists(destination / "stalled.txt"));
    EXPECT_EQ(summary.completedCount(), 2);
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures.front().error, QuorvexError::cloudFileUnavailable((source / "stalled.txt").string(),
                                                                                 CloudUnavailableReason::syncStalled));
    EXPECT_EQ(summary.failures.front().destinationDirectory, destination.string());
    const auto snapshots = log.all();
    const auto rows = snapshots.back().files;
    // Rows keep the order of the request, so the first one belongs to stalled.txt. It carries both
    // the finished text and the reason as a value.
    EXPECT_EQ(rows.front().state, TransferFileState::failed);
    EXPECT_EQ(rows.front().errorMessage, "iCloud cloud-only (0 bytes on disk) \u2014 sync stalled");
    EXPECT_EQ(rows.front().cloudReason, CloudUnavailableReason::syncStalled);
    // While both are pending the wait names their count.
    const auto waiting = std::find_if(snapshots.begin(), snapshots.end(),
                                      [](const auto& snapshot) { return snapshot.isDownloadingFromCloud; });
    // find_if returns the first report of a wait, when neither of the two cloud items has been
    // settled; later ones may name a smaller number.
    ASSERT_NE(waiting, snapshots.end());
    EXPECT_EQ(waiting->currentFileName, "2 iCloud");
    const auto downloads = provider->downloadRequests();
    // The download was asked for even for the item that never arrived, so the failure comes from
    // waiting in vain and not from giving up at once.
    EXPECT_NE(std::find(downloads.begin(), downloads.end(), source / "stalled.txt"), downloads.end());
}

// Each report carries a row per item: reporting every step of every item would cost the square of
// their number, so items report only when a report is due and the last one shows every row.
TEST_F(TransferEngineTest, ManyItemsReportWhenDueAndTheLastReportShowsThemAll)
{
    ManualClock time;  // never advances: only the reports that must go out go out
    engine.clock = time.clock();
    constexpr int count = 200;
    std::vector<fs::path> items;
    for (int index = 0; index < count; ++index) {
        items.push_back(source / ("item" + std::to_string(index)));
        writeFile(items.back(), "x");
    }
    SnapshotLog log;
    TransferControlHandle control(false);
    const auto summary = run(request(items, destination, TransferOperationMode::cut), control,
                             [&](const auto& snapshot) { log.add(snapshot); });

    EXPECT_EQ(summary.completedCount(), count);
    const auto snapshots = log.all();
    // Fewer than 20 reports for 200 items. One report per item would already build 200 * 200 =
    // 40000 rows; at most 19 reports stay at 3800.
    EXPECT_LT(snapshots.size(), static_cast<std::size_t>(count) / 10);
    ASSERT_FALSE(snapshots.empty());
    const auto& rows = snapshots.back().files;
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
    // With the clock standing still, steps in between may go unreported. The last report has to
    // make up for that and show the final state of all 200 rows.
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(),
                            [](const auto& row) { return row.state == TransferFileState::completed; }));
}

TEST_F(TransferEngineTest, OnlyACopyClonesAWholeFileAsAFastPath)
{
    std::string whyNot;
    // btrfs can share blocks between files, so a whole-file clone is possible here, which a test
    // on an unknown home file system could not rely on.
    auto volume = testing::ScratchVolume::loopImage(folder.path(), "btrfs", 160 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // A second mount of one of its folders: one device, yet a rename into it fails across mounts,
    // so a move there has to copy.
    const auto from = volume->path() / "from";
    const auto elsewhere = volume->path() / "elsewhere";
    const auto bound = folder / "bound";
    fs::create_directories(elsewhere);
    fs::create_directories(bound);
    if (::mount(elsewhere.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
        QUORVEX_CANNOT_RUN_HERE("no bind mount");
    // Detaches the bind mount however the test ends, also when an ASSERT returns early. It is
    // declared after volume, so it runs first, before the file system beneath is taken down.
    // MNT_DETACH works even while something in the mount is still in use.
    struct Unmount {
        fs::path path;
        ~Unmount() { (void)::umount2(path.c_str(), MNT_DETACH); }
    } unmount{bound};

    struct Case {
        TransferOperationMode mode;
        fs::path to;
        // Whether the row must say that it used a clone: true for the copy, false for the cut,
        // even though both write to the same file system.
        bool fastPath;
    };
    // The cut goes into a subfolder, since a.bin from the copy already stands in the mount's top
    // folder and would make it clash.
    for (const auto& each :
         {Case{TransferOperationMode::copy, bound, true}, Case{TransferOperationMode::cut, bound / "moved", false}}) {
        SCOPED_TRACE(std::string(rawValue(each.mode)));
        writeSized(from / "a.bin", MiB, 'c');
        fs::create_directories(each.to);
        SnapshotLog log;
        TransferControlHandle control(false);
        const auto summary = run(request({from / "a.bin"}, each.to, each.mode), control,
                                 [&](const auto& snapshot) { log.add(snapshot); });

        EXPECT_TRUE(summary.failures.empty()) << TransferValidation::describeShort(summary.failures.front().error);
        EXPECT_EQ(summary.completedCount(), 1);
        EXPECT_EQ(fs::file_size(each.to / "a.bin"), static_cast<std::uintmax_t>(MiB));
        EXPECT_EQ(fs::exists(from / "a.bin"), each.mode == TransferOperationMode::copy);
        const auto last = log.all().back();
        ASSERT_EQ(last.files.size(), 1u);
        EXPECT_EQ(last.files.front().usedInstantClone, each.fastPath);
        // A clone moves no data, yet its full size is counted, so progress reaches 100 percent in
        // both cases.
        EXPECT_EQ(last.files.front().transferredBytes, MiB);
        EXPECT_EQ(summary.totalBytesTransferred, MiB);
        // Needed after the copy, which leaves the source. After the cut there is nothing to
        // remove, and fs::remove just returns false.
        fs::remove(from / "a.bin");
    }
}

// A bind mount shares the device of what it shows, yet a rename cannot leave a mount: the folder
// is copied, so it is scanned, counted and reserved like any folder from another volume.
TEST_F(TransferEngineTest, AFolderCutIntoABindMountIsCountedToItsEnd)
{
    std::string whyNot;
    const auto bound = testing::BindMount::make(folder / "shown", folder / "bound", whyNot);
    if (!bound) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // 300 KiB and 200 KiB, one of them a level deeper, so the scan has to go down the tree to
    // reach the 500 KiB, or 512000 bytes, expected below.
    writeSized(source / "tree/a.bin", 300 * 1024, 'a');
    writeSized(source / "tree/inner/b.bin", 200 * 1024, 'b');
    SnapshotLog log;
    TransferControlHandle control(false);

    const auto summary = run(request({source / "tree"}, bound->path(), TransferOperationMode::cut), control,
                             [&](const auto& snapshot) { log.add(snapshot); });

    EXPECT_TRUE(summary.failures.empty()) << TransferValidation::describeShort(summary.failures.front().error);
    EXPECT_EQ(summary.completedCount(), 1);
    EXPECT_EQ(fs::file_size(bound->path() / "tree/inner/b.bin"), 200u * 1024);
    EXPECT_FALSE(fs::exists(source / "tree"));
    EXPECT_EQ(summary.totalBytesTransferred, 500 * 1024);
    const auto snapshots = log.all();
    for (const auto& snapshot : snapshots) {
        // Checked for each report, not just the last. Had the folder been taken for a rename and
        // counted without its content, the bytes copied would soon exceed the total.
        EXPECT_LE(snapshot.transferredBytes, snapshot.totalBytes);
        for (const auto& row : snapshot.files) EXPECT_LE(row.transferredBytes, row.totalBytes) << row.fileName;
    }
    EXPECT_EQ(snapshots.back().totalBytes, 500 * 1024);
}

// A volume that runs out during the copy, of blocks or of files (each small file takes a page of
// a tmpfs, which no estimate counts): the failures name the volume, not the folder written into
// (which bears the source folder's name), and each row keeps its error for the user's language.
TEST_F(TransferEngineTest, AVolumeThatRunsOutMidwayIsNamedInEveryFailure)
{
    struct Case {
        const char* title;
        std::optional<std::size_t> inodes;
        bool bytesKnown;
    };
    // With 256 KiB and pages of 4 KiB there is room for at most 64 small files, and with 40 inodes
    // for fewer than 40, so neither case can take the 120 files. Their sizes add up to just 120
    // bytes, which is why the check before the copy lets them through.
    const Case cases[] = {{"out of blocks", std::nullopt, true}, {"out of files", 40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string whyNot;
        const auto mountPoint = folder / (std::string("volume-") + (c.inodes ? "inodes" : "blocks"));
        auto volume = testing::ScratchVolume::tmpfs(mountPoint, 256 * 1024, whyNot, c.inodes);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        fs::remove_all(source / "many");
        for (int i = 0; i < 120; ++i) writeSized(source / "many" / ("f" + std::to_string(i) + ".bin"), 1);

        SnapshotLog log;
        TransferControlHandle control(false);
        const auto summary = run(request({source / "many"}, volume->path(), TransferOperationMode::copy), control,
                                 [&](const auto& snapshot) { log.add(snapshot); });
        ASSERT_FALSE(summary.failures.empty());
        for (const auto& failure : summary.failures) {
            const auto* space = failure.error.as<QuorvexError::InsufficientDiskSpace>();
            ASSERT_NE(space, nullptr) << TransferValidation::describeShort(failure.error);
            EXPECT_EQ(space->path, volume->path().string());
            // When blocks run out the error can name the need of the file that failed, 1 byte.
            // When inodes run out no number of bytes would help, so 0 is reported.
            EXPECT_EQ(space->requiredBytes, c.bytesKnown ? 1 : 0);
        }
        // Nothing of the source was lost.
        EXPECT_EQ(namesIn(source / "many").size(), 120u);

        const auto last = log.all().back();
        const auto row = std::find_if(last.files.begin(), last.files.end(),
                                      [](const auto& file) { return file.fileName == "many"; });
        ASSERT_NE(row, last.files.end());
        EXPECT_EQ(row->state, TransferFileState::failed);
        ASSERT_TRUE(row->error);
        EXPECT_EQ(*row->error, summary.failures.front().error);
        // A single row stands for the whole folder. It shows the first error and counts the rest
        // through this number, which has to match the failures in the summary.
        EXPECT_EQ(row->nestedFailureCount, static_cast<int>(summary.failures.size()));
        volume.reset();
    }
}

TEST_F(TransferEngineTest, TheFreeSpaceCheckSeesAFolderCutIntoABindMount)
{
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 4 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto small = volume->path();
    // 3 MiB of the 4 MiB volume are taken. A cut within one mount would need no extra room, but
    // the bind mount forces a copy, which needs the same 3 MiB again before the source can go.
    writeSized(small / "from/tree/big.bin", 2 * MiB);
    writeSized(small / "from/tree/half.bin", MiB);
    // Declared after volume, so the bind mount is released before the volume it shows.
    const auto bound = testing::BindMount::make(small / "to", folder / "bound", whyNot);
    if (!bound) QUORVEX_CANNOT_RUN_HERE(whyNot);

    try {
        (void)run(request({small / "from/tree"}, bound->path(), TransferOperationMode::cut));
        ADD_FAILURE() << "no error";
    } catch (const QuorvexException& error) {
        const auto* space = error.error().as<QuorvexError::InsufficientDiskSpace>();
        ASSERT_NE(space, nullptr) << TransferValidation::describeShort(error.error());
        // The error names the folder the user pasted into, not the folder behind the mount.
        EXPECT_EQ(space->path, bound->path().string());
        EXPECT_EQ(space->requiredBytes, 3 * MiB);
    }
    EXPECT_EQ(namesIn(bound->path()), std::vector<std::string>{});
    // The check runs before the first file is moved. Otherwise a part of the tree could already
    // have left the source when the space runs out.
    EXPECT_EQ(namesIn(small / "from/tree"), (std::vector<std::string>{"big.bin", "half.bin"}));
}

// The items are where they are whatever happens to the history or the cut session afterwards:
// the summary says what could not be written, and names no record that was not.
TEST_F(TransferEngineTest, AHistoryOrSessionThatCannotBeWrittenIsReported)
{
    const struct {
        const char* name;
        bool historyBlocked;
        bool sessionBlocked;
        bool undo;
    } cases[] = {
        {"history", true, false, false},
        {"undone record", true, false, true},
        {"cut session", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Named after the case, so the files moved in earlier turns do not clash with it in the
        // shared destination.
        const auto item = source / (std::string(c.name) + ".txt");
        writeFile(item, "moved");
        engine.clipboardService.stageCut({item});
        const FileOperationRecord earlier(FileOperationKind::move, {MovedItemPair("/x", "/y")}, "/");
        // Appended before the write faults are set up below, otherwise preparing the test would
        // fail instead of the undo.
        if (c.undo) engine.historyRepository.append(earlier, 50);
        std::vector<fs::path> blocked;
        if (c.historyBlocked) blocked.push_back(container.historyFileURL());
        if (c.sessionBlocked) blocked.push_back(container.cutSessionFileURL());
        // Makes writes to the listed files fail until the end of this turn. Staging has already
        // been saved, so the faults hit just what the engine writes after the move.
        const AtomicFile::ScopedWriteFaults failingWrites(blocked);
        const TransferRequest transfer{
            .sourceURLs = {item},
            .destinationDirectory = destination,
            .mode = TransferOperationMode::cut,
            .undoRecordIDToMarkDone = c.undo ? std::optional<Uuid>(earlier.id) : std::nullopt};

        const auto summary = run(transfer);

        EXPECT_EQ(summary.completedCount(), 1);
        // A failed write to the history or the session is no failure of an item: the file has been
        // moved, and the two errors have fields of their own.
        EXPECT_TRUE(summary.failures.empty());
        EXPECT_EQ(readFile(destination / item.filename()), "moved");
        EXPECT_EQ(summary.historyError.has_value(), c.historyBlocked);
        EXPECT_EQ(summary.sessionUpdateError.has_value(), c.sessionBlocked);
        // Traced through the cases: with the history blocked there is no record, an undo makes
        // none either, and only the blocked cut session leaves history and record as usual.
        EXPECT_EQ(summary.record.has_value(), !c.historyBlocked && !c.undo);
        if (summary.record) {
            const auto history = engine.historyRepository.loadAll();
            ASSERT_FALSE(history.empty());
            EXPECT_EQ(history.front().id, summary.record->id);
        }
        // Takes away this turn's history and session, so that the next one starts with neither.
        fs::remove_all(container.historyFileURL());
        fs::remove_all(container.cutSessionFileURL());
    }
}

}  // namespace
}  // namespace quorvex
