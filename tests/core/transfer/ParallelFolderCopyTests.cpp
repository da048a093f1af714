/*
 * Runs real folder copies and moves inside a temporary folder, then compares what arrived, what
 * was reported and what is left at the source. A fixture builds the arguments for each copy, and
 * their callbacks write into one shared recorder under its lock, because workers report from
 * several threads; hooks on that recorder let a test cancel or pause at a chosen moment. Time
 * comes from a clock that moves only when the copying code sleeps, so waiting for cloud files
 * costs no real time. Conflicts are answered by scripted users, replaced files go to a trash
 * folder inside the temporary one, and failures come from injected open errors, a refusing trash
 * or cloud files that do not arrive.
 */
#include "core/transfer/ParallelFolderCopy.hpp"

#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/DestinationTakenError.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/FileCopy.hpp"
#include "platform/Trash.hpp"
#include "tests/support/CopierTestFiles.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FileMetadataTestSupport.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::TemporaryFolder;
using testing::treeOf;
using testing::writeFile;
using Strategy = ConflictResolutionStrategy;
using Decision = TransferConflictDecision;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

// Tests vary the workers, the streams and the size from which a file counts as large; the storage
// class and the fourth argument stay the same for all of them. With the default threshold of 32
// MiB, the 24 MiB file of the cancelling test stays below it, while the 64 MiB sparse image lies
// above.
TransferConcurrencyPlan planWith(int workers, int streams, std::int64_t threshold = 32 * MiB)
{
    return TransferConcurrencyPlan(VolumeStorageClass::internalSSD, workers, streams, 2, threshold);
}

// Time that moves only when the code under test sleeps; safe to read from many workers.
class FakeClock {
public:
    // Both functions capture this object, so it has to outlive the copy that uses them. Sleeping
    // returns at once and only adds to the offset: after a sleep of 10 seconds the next reading is
    // 10 seconds later, although no time has passed.
    CloudFileMaterializer::Clock clock()
    {
        return {[this] { return start_ + std::chrono::steady_clock::duration(offset_.load()); },
                [this](std::chrono::steady_clock::duration duration) { offset_ += duration.count(); }};
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point(1000h);
    // Held as a bare tick count because std::atomic offers += for integers but not for durations.
    // The atomic addition keeps two workers that sleep at the same moment from losing one of the
    // two steps.
    std::atomic<std::chrono::steady_clock::rep> offset_{0};
};

// Keeps all five values of a phase report, so whole sequences can be compared with ==. An absent
// total is not the same as a total of 0: the copy of an empty folder reports no total while it
// prepares folders, and 0 when it reaches the transfer.
struct Phase {
    TransferPhase phase;
    std::string name;
    std::optional<int> prepared;
    std::optional<int> total;
    bool force;
    bool operator==(const Phase&) const = default;
};

// Every callback of one copy, as it arrived, from whichever thread. The hooks run outside the
// recorder's lock.
struct Recorder {
    // Guards the byte count and the three lists below. Tests touch those without it only before a
    // copy starts or after it has returned, when no worker reports any more; while a copy runs,
    // the reading methods are the way in.
    std::mutex lock;
    std::int64_t bytes = 0;
    // One report may stand for several files, so completedCount adds up the numbers instead of
    // counting entries: reports of 16 and 1 make 17 files.
    std::vector<std::pair<std::string, int>> completed;
    // The flag is true for reports about waiting for cloud files and false for a file whose
    // copying begins. Entries keep the order of arrival, which the tests of largest-first copying
    // depend on.
    std::vector<std::pair<std::string, bool>> active;
    std::vector<Phase> phases;
    std::function<void(std::int64_t total)> afterBytes;
    std::function<void(const std::string&, bool)> afterActive;
    std::function<void(const Phase&)> afterPhase;

    int completedCount()
    {
        std::lock_guard guard(lock);
        int sum = 0;
        for (const auto& report : completed) sum += report.second;
        return sum;
    }
    std::int64_t byteCount()
    {
        std::lock_guard guard(lock);
        return bytes;
    }
    std::vector<std::string> activeNames(bool waiting)
    {
        std::lock_guard guard(lock);
        std::vector<std::string> names;
        for (const auto& [name, flag] : active)
            if (flag == waiting) names.push_back(name);
        return names;
    }
};

// A trash that keeps what it takes in one folder, or refuses everything.
class FolderTrash : public TrashBackend {
public:
    explicit FolderTrash(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }
    // Refusal throws before anything is touched, so the item stays where it was. Otherwise the
    // item is renamed into the folder under a running number, so two items of one name get
    // different places, such as "0-a.txt" and "1-a.txt". A rename works only within one volume,
    // which holds because trash and destination share the test's temporary folder.
    fs::path trashItem(const fs::path& item) override
    {
        if (refuse) throw std::system_error(EPERM, std::generic_category(), "no trash here");
        const auto place = folder_ / (std::to_string(count_++) + "-" + item.filename().string());
        fs::rename(item, place);
        return place;
    }
    [[nodiscard]] int count() const { return count_; }
    std::atomic<bool> refuse{false};

private:
    fs::path folder_;
    std::atomic<int> count_{0};
};

// Gives access and modification time the same whole second. AT_SYMLINK_NOFOLLOW makes a link's own
// date change rather than its target's. A failed assertion leaves only this helper: the calling
// test is marked as failed but carries on.
void setModificationTime(const fs::path& path, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The date is set after the contents, because writing would move it. Missing parent folders are
// made on the way, and their dates are simply those of the moment.
void writeFileAt(const fs::path& path, std::string_view contents, std::optional<std::time_t> modified = std::nullopt)
{
    fs::create_directories(path.parent_path());
    writeFile(path, contents);
    if (modified) setModificationTime(path, *modified);
}

// The mask can be read only by setting it, so it is 0 for an instant and then put back. It belongs
// to the whole process: a file created by another thread in that instant would get untrimmed
// permissions, so call this before any copy starts, as the large-tree test does.
mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// GoogleTest builds a new fixture for each test, so recorder, memory, control and clock carry over
// only between copies made within one test. That is why tests that loop over cases reset the byte
// count themselves. The callbacks point back into the fixture and must not be used after it is
// gone.
class ParallelFolderCopyTest : public ::testing::Test {
protected:
    // Sets no conflict strategy. The tests that count questions without naming one rely on the
    // default being to ask. Merging is likewise left off, so a test that copies into an existing
    // destination has to switch it on.
    FolderCopyArguments arguments(TransferConcurrencyPlan plan = planWith(4, 2))
    {
        return FolderCopyArguments{
            .from = source,
            .to = destination,
            .concurrencyPlan = plan,
            .conflictMemory = memory,
            .control = control,
            .onBytesDelta =
                [this](std::int64_t delta) {
                    std::int64_t total = 0;
                    {
                        std::lock_guard guard(recorder.lock);
                        // Adding and reading the sum under one lock gives each report a total of
                        // its own: 5 MiB and 4 MiB from two workers give 5 and 9, not 9 twice. The
                        // hook runs after the lock is released, since std::mutex is not recursive
                        // and a hook that reads the recorder would otherwise block on itself. Two
                        // hooks may therefore arrive out of order, so compare totals with >= and
                        // not with ==.
                        total = recorder.bytes += delta;
                    }
                    if (recorder.afterBytes) recorder.afterBytes(total);
                },
            .onVerificationStarted = {},
            .onActiveFileChanged =
                [this](const std::string& name, bool waiting) {
                    {
                        std::lock_guard guard(recorder.lock);
                        recorder.active.emplace_back(name, waiting);
                    }
                    if (recorder.afterActive) recorder.afterActive(name, waiting);
                },
            .onPhaseChanged =
                [this](TransferPhase phase, const std::string& name, std::optional<int> prepared,
                       std::optional<int> total, bool force) {
                    const Phase event{phase, name, prepared, total, force};
                    {
                        std::lock_guard guard(recorder.lock);
                        recorder.phases.push_back(event);
                    }
                    if (recorder.afterPhase) recorder.afterPhase(event);
                },
            .onNestedFileCompleted =
                [this](const std::string& name, int count) {
                    std::lock_guard guard(recorder.lock);
                    recorder.completed.emplace_back(name, count);
                },
            .clock = fakeClock.clock(),
        };
    }

    DirectoryCopyOutcome copy(const FolderCopyArguments& given)
    {
        return ParallelFolderCopy::copyDirectoryTreeParallel(given);
    }

    // Declared before the two paths because members are initialised in order of declaration and
    // both paths are built from it. Neither path exists at first: a test creates its source, and a
    // destination only when it wants a merge or an obstacle.
    TemporaryFolder folder;
    fs::path source = folder / "source";
    fs::path destination = folder / "destination";
    ConflictDecisionMemory memory;
    TransferControlHandle control{false};
    Recorder recorder;
    FakeClock fakeClock;
};

// A user whose answers come from a function, counted, and who notices two questions at once.
class ScriptedUser {
public:
    explicit ScriptedUser(std::function<TransferConflictResponse(int questionNumber)> answer)
        : answer_(std::move(answer))
    {
    }
    TransferConflictPromptHandler handler()
    {
        // The returned function points back to this user, who therefore has to outlive the copy.
        // The prompt itself is ignored; answers depend only on the number of the question, which
        // starts at 0.
        return [this](const TransferConflictPrompt&) {
            const int open = ++open_;
            int seen = maxOpen_.load();
            // Raises the maximum without a lock. A failed exchange loads the current value into
            // seen, so a higher value from another thread is not overwritten: with open at 2 and
            // seen at 1, if someone has stored 3 meanwhile, seen becomes 3 and the loop ends.
            while (open > seen && !maxOpen_.compare_exchange_weak(seen, open)) {}
            const int number = questions_++;
            std::this_thread::yield();  // give another worker the chance to ask meanwhile
            auto response = answer_(number);
            --open_;
            return response;
        };
    }
    [[nodiscard]] int questions() const { return questions_; }
    [[nodiscard]] int maxOpen() const { return maxOpen_; }

private:
    std::function<TransferConflictResponse(int)> answer_;
    std::atomic<int> questions_{0};
    std::atomic<int> open_{0};
    std::atomic<int> maxOpen_{0};
};

TEST_F(ParallelFolderCopyTest, ALargeTreeArrivesWithIdenticalBytesModesTimesAndLinks)
{
    // 20,000 small files in 100 folders, links of every sort, and empty folders.
    const mode_t mask = currentUmask();
    std::vector<mode_t> modes;
    // Leaves out modes the current mask would trim, so this test does not depend on how the copy
    // treats the mask. Under 022 the modes 0664 and 0666 drop out, because both contain the
    // group's write bit 020, and six remain. A separate test covers trimmed modes.
    for (const mode_t mode : {0644, 0600, 0755, 0640, 0444, 0700, 0664, 0666})
        if ((mode & mask) == 0) modes.push_back(mode);
    ASSERT_FALSE(modes.empty());

    std::int64_t totalBytes = 0;
    int fileNumber = 0;
    for (int f = 0; f < 100; ++f) {
        // Every third group holds its files one level deeper; for the others the empty part adds
        // no folder. Groups 1 and 4 keep their files directly, which the relative links made
        // further down need in order to lead anywhere.
        const auto sub = source / ("group " + std::to_string(f)) / (f % 3 == 0 ? "inner" : "");
        fs::create_directories(sub);
        for (int n = 0; n < 200; ++n, ++fileNumber) {
            const auto path = sub / ("file-" + std::to_string(n) + ".dat");
            // The leading number makes each file's contents unique, so two files swapped by the
            // copy would be noticed, and the tail varies the length from 0 to 96 extra bytes. File
            // 98 holds "98x", since 98 % 97 is 1.
            const std::string contents =
                std::to_string(fileNumber) + std::string(static_cast<std::size_t>(fileNumber % 97), 'x');
            // Opened with 0600 and given its final mode through the descriptor, so that a
            // read-only 0444 file can still be written and the mask has no say. The times come
            // after the write, which would otherwise move them.
            const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(descriptor, 0);
            ASSERT_EQ(::write(descriptor, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
            ::fchmod(descriptor, modes[static_cast<std::size_t>(fileNumber) % modes.size()]);
            const timespec times[2] = {{1500000000 + fileNumber, 123456789}, {1600000000 + fileNumber, 987654321}};
            ::futimens(descriptor, times);
            ::close(descriptor);
            totalBytes += static_cast<std::int64_t>(contents.size());
        }
    }
    fs::create_directories(source / "empty" / "also empty");
    fs::create_directory(source / "group 7" / "empty inside");
    fs::create_symlink("file-0.dat", source / "group 1" / "relative link");
    fs::create_symlink(source / "group 2", source / "link to a folder");
    fs::create_symlink("nowhere/at all", source / "group 3" / "dangling");
    fs::create_symlink("../group 4/file-1.dat", source / "group 5" / "up and over");
    // Each entry created directly in the source moves the folder's date, so this has to follow the
    // last of them.
    setModificationTime(source, 1400000000);

    const auto outcome = copy(arguments(planWith(8, 2)));

    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_FALSE(outcome.hadSkippedItems);
    // The 20,000 files and the 4 links count as placed; folders, empty ones included, do not. The
    // completion reports below count files alone, hence 20,000 there.
    EXPECT_EQ(outcome.placedItemCount, 20004);
    EXPECT_TRUE(outcome.copiedFiles.empty());  // a copy leaves its source alone
    EXPECT_EQ(outcome.sourceSymlinks.size(), 4u);
    EXPECT_EQ(recorder.completedCount(), 20000);
    EXPECT_EQ(recorder.byteCount(), totalBytes);
    EXPECT_FALSE(outcome.verifiedAll);  // nothing was verified

    int files = 0;
    // The iterator does not follow links to folders by default, so "link to a folder" is met as a
    // link and the files of group 2 are not counted twice. Walking the source finds whatever is
    // missing in the copy, and the final count of files shows that the walk really saw them all.
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(source);
        const auto copied = destination / relative;
        const auto original = testing::lstatOf(it->path());
        const auto made = testing::lstatOf(copied);
        if (S_ISLNK(original.st_mode)) {
            ASSERT_TRUE(S_ISLNK(made.st_mode)) << relative;
            EXPECT_EQ(fs::read_symlink(copied), fs::read_symlink(it->path())) << relative;
        } else if (S_ISDIR(original.st_mode)) {
            ASSERT_TRUE(S_ISDIR(made.st_mode)) << relative;
        } else {
            ++files;
            ASSERT_TRUE(S_ISREG(made.st_mode)) << relative;
            ASSERT_EQ(readFile(copied), readFile(it->path())) << relative;
            ASSERT_EQ(made.st_mode & 07777, original.st_mode & 07777) << relative;
            ASSERT_TRUE(testing::sameTime(made.st_mtim, original.st_mtim)) << relative;
        }
    }
    EXPECT_EQ(files, 20000);
    EXPECT_TRUE(fs::is_directory(destination / "empty" / "also empty"));
    EXPECT_TRUE(testing::sameTime(testing::lstatOf(destination).st_mtim, testing::lstatOf(source).st_mtim));
}

TEST_F(ParallelFolderCopyTest, AnEmptyFolderGetsTheSourceTimesAndCountsAsVerified)
{
    fs::create_directory(source);
    setModificationTime(source, 1234567890);

    const auto outcome = copy(arguments());

    // Comparing the whole outcome also demands that each field not named here keeps its default:
    // no failures, no skipped or placed items, no links. Verification is not switched on, yet the
    // result is true, because there was no file left unverified. The large tree, copied with the
    // same setting, gives false.
    EXPECT_EQ(outcome, DirectoryCopyOutcome{.verifiedAll = true});
    EXPECT_TRUE(fs::is_directory(destination));
    EXPECT_EQ(testing::lstatOf(destination).st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(recorder.completedCount(), 0);
    const std::vector<Phase> expected{{TransferPhase::preparingFolders, "source", 0, std::nullopt, true},
                                      {TransferPhase::transferring, "source", 0, 0, true}};
    EXPECT_EQ(recorder.phases, expected);
}

TEST_F(ParallelFolderCopyTest, ASourceThatCannotBeListedFailsBeforeTheDestinationIsMade)
{
    // No source folder was created. Being unable to list the root is thrown out of the copy,
    // unlike a single bad file, which is recorded in the outcome while the rest goes on.
    const auto error = testing::errorOf([&] { (void)copy(arguments()); });

    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ParallelFolderCopyTest, APreScannedTreeIsUsedOnlyForItsOwnFolder)
{
    writeFileAt(source / "scanned.txt", "one");
    const auto tree = FastDirectoryScanner::scan(source, destination.string());
    // Only a new listing of the source can find this file, so its presence at the destination
    // tells which tree a copy worked from.
    writeFileAt(source / "added later.txt", "two");

    auto given = arguments();
    given.preScannedTree = &tree;
    (void)copy(given);
    EXPECT_TRUE(fs::exists(destination / "scanned.txt"));
    EXPECT_FALSE(fs::exists(destination / "added later.txt"));  // the supplied scan was trusted

    // A copy that does not merge refuses a destination that already stands, so the first result
    // has to go before the second copy.
    fs::remove_all(destination);
    auto mismatched = tree;
    // Names the same folder, but with a slash at the end it no longer equals the source path. The
    // supplied tree is then set aside and the source scanned afresh, which brings in the later
    // file.
    mismatched.rootPath = source.string() + "/";  // not the standardized path
    given.preScannedTree = &mismatched;
    (void)copy(given);
    EXPECT_TRUE(fs::exists(destination / "added later.txt"));
}

// A read-only folder is filled first and takes its own mode only afterwards.
TEST_F(ParallelFolderCopyTest, ReadOnlyFoldersAreFilledThenKeepTheirMode)
{
    writeFileAt(source / "locked" / "inside.txt", "content");
    fs::permissions(source / "locked", static_cast<fs::perms>(0500));

    const auto outcome = copy(arguments());
    // Deleting a file needs write permission on its folder, which 0500 withholds, so both copies
    // of "locked" are opened up again before the temporary folder is cleared. The destination's
    // turn comes only after its mode has been checked.
    fs::permissions(source / "locked", static_cast<fs::perms>(0700));

    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(testing::lstatOf(destination / "locked").st_mode & 07777, 0500u);
    EXPECT_EQ(readFile(destination / "locked" / "inside.txt"), "content");
    fs::permissions(destination / "locked", static_cast<fs::perms>(0700));
}

// A copy that is no merge never fills a folder that stands at its name; a merge leaves what
// stands in a link's way.
TEST_F(ParallelFolderCopyTest, NothingInTheWayIsReplaced)
{
    for (const bool merging : {false, true}) {
        SCOPED_TRACE(merging ? "merging" : "new folder");
        fs::remove_all(source);
        fs::remove_all(destination);
        fs::create_directories(source / "sub");
        fs::create_symlink("target text", source / "sub" / "link");
        fs::create_symlink("elsewhere", source / "free link");
        // Puts a file where the source has a link, and by creating its parents also makes the
        // destination and its "sub" folder exist before the copy.
        writeFileAt(destination / "sub" / "link", "already here");

        auto given = arguments();
        given.isMergingExistingDestination = merging;
        if (!merging) {
            EXPECT_THROW((void)copy(given), DestinationTakenError);
            // The refusal must come before anything is placed: even "free link", whose name nobody
            // holds, is absent afterwards.
            EXPECT_EQ(treeOf(destination),
                      (std::map<std::string, std::string>{{"sub", "folder"}, {"sub/link", "file already here"}}));
            continue;
        }
        const auto outcome = copy(given);
        // No conflict handler was given, so a link whose name is taken raises no question and does
        // not count as a failure either; it is simply not placed.
        EXPECT_TRUE(outcome.failures.empty());
        EXPECT_EQ(treeOf(destination)["sub/link"], "file already here");
        EXPECT_EQ(treeOf(destination)["free link"], "link -> elsewhere");
    }
}

TEST_F(ParallelFolderCopyTest, LargeFilesStreamLargestFirstAndBigFilesNameThemselves)
{
    // One worker takes large files first, largest first, then the rest in scan order; only
    // files of 256 KiB and more name themselves as the active file.
    fs::create_directories(source);
    testing::writePatternFile(source / "exactly threshold", 1 * MiB);  // large
    testing::writePatternFile(source / "two MiB", 2 * MiB, 2);
    testing::writePatternFile(source / "quarter MiB", 256 * KiB, 3);
    testing::writePatternFile(source / "just under", 256 * KiB - 1, 4);

    (void)copy(arguments(planWith(1, 1, 1 * MiB)));

    const std::vector<std::string> expected{"two MiB", "exactly threshold", "quarter MiB"};
    EXPECT_EQ(recorder.activeNames(false), expected);
    // The file one byte short of 256 KiB shows up only in this sum, since it does not name itself:
    // 1 MiB + 2 MiB + 256 KiB + (256 KiB - 1).
    EXPECT_EQ(recorder.byteCount(), 3 * MiB + 512 * KiB - 1);
}

TEST_F(ParallelFolderCopyTest, WithOneStreamLargeFilesGoOneAfterAnotherWhileSmallOnesFlow)
{
    fs::create_directories(source);
    // The sizes are 1.25, 2.25 and 1.75 MiB, all above the 1 MiB threshold, and they are created
    // out of order. Neither the order of creation nor that of the names gives the expected
    // sequence; only sorting by size, largest first, does.
    testing::writePatternFile(source / "large 500", 5 * MiB / 4, 5);
    testing::writePatternFile(source / "large 900", 9 * MiB / 4, 9);
    testing::writePatternFile(source / "large 700", 7 * MiB / 4, 7);
    for (int n = 0; n < 40; ++n) writeFileAt(source / ("small " + std::to_string(n)), std::string(100, 's'));

    // Four workers share a single stream for large files, so the second large file cannot start
    // before the first is done, and the order of the names is fixed even though the small files
    // run alongside. Those have 100 bytes and do not name themselves.
    const auto outcome = copy(arguments(planWith(4, 1, 1 * MiB)));

    EXPECT_TRUE(outcome.failures.empty());
    const std::vector<std::string> expected{"large 900", "large 700", "large 500"};
    EXPECT_EQ(recorder.activeNames(false), expected);
    EXPECT_EQ(recorder.completedCount(), 43);
    EXPECT_EQ(treeOf(destination), treeOf(source));
}

TEST_F(ParallelFolderCopyTest, CompletedSmallFilesAreReportedInBatchesOfSixteen)
{
    // One file more than a batch: the first 16 trigger a report, and the last one is reported
    // alone when the copy ends instead of being lost. With several workers the split could differ,
    // hence the single worker.
    for (int n = 0; n < 17; ++n) writeFileAt(source / ("f" + std::to_string(n)), "12345");

    (void)copy(arguments(planWith(1, 1)));  // the fake clock stands still: only counts trigger

    std::vector<int> counts;
    for (const auto& report : recorder.completed) counts.push_back(report.second);
    EXPECT_EQ(counts, (std::vector<int>{16, 1}));
    EXPECT_EQ(recorder.byteCount(), 85);
}

// One way of settling two clashes. An absent answer means that the strategy must decide without
// asking, and the test then expects no question at all.
struct MergeCase {
    std::string label;
    Strategy strategy;
    std::optional<Decision> answer;    // under ask
    // The names speak of the source's file: newer.txt is dated 2000000000 there and 1500000000 at
    // the destination, older.txt 1000000000 against 1500000000. Replacing only if newer therefore
    // takes the first and leaves the second, which gives one trashed file and one skipped file in
    // the same copy.
    std::string newerFile, olderFile;  // what the clashing names hold afterwards
    bool renamedCopies;
    bool skipped;
    int trashed;
};

TEST_F(ParallelFolderCopyTest, MergesFollowTheConflictStrategy)
{
    const std::vector<MergeCase> cases{
        {"skip", Strategy::skip, {}, "dest old", "dest new", false, true, 0},
        {"autoRename", Strategy::autoRename, {}, "dest old", "dest new", true, false, 0},
        {"replaceIfNewer", Strategy::replaceIfNewer, {}, "source newer", "dest new", false, true, 1},
        {"replaceWithTrash", Strategy::replaceWithTrash, {}, "source newer", "source older", false, false, 2},
        {"ask: skip", Strategy::ask, Decision::skip, "dest old", "dest new", false, true, 0},
        {"ask: rename", Strategy::ask, Decision::autoRename, "dest old", "dest new", true, false, 0},
        {"ask: replace", Strategy::ask, Decision::replaceWithTrash, "source newer", "source older", false, false, 2},
        {"ask: replace if newer", Strategy::ask, Decision::replaceIfNewer, "source newer", "dest new", false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source);
        fs::remove_all(destination);
        writeFileAt(source / "sub" / "newer.txt", "source newer", 2000000000);
        writeFileAt(source / "sub" / "older.txt", "source older", 1000000000);
        writeFileAt(source / "fresh.txt", "fresh");
        writeFileAt(destination / "sub" / "newer.txt", "dest old", 1500000000);
        writeFileAt(destination / "sub" / "older.txt", "dest new", 1500000000);
        writeFileAt(destination / "keep.txt", "keep");
        // A trash for each case makes the count start at 0, so it can be compared with the table
        // directly. It stays installed until the end of the round.
        const auto trash = std::make_shared<FolderTrash>(folder / ("trash " + c.label));
        Trash::ScopedBackend installed(trash);
        ConflictDecisionMemory freshMemory;
        // The false means that an answer holds for one file only, so the two clashes take two
        // questions. Together with the new memory this keeps one case from deciding the next.
        ScriptedUser user([&](int) { return TransferConflictResponse{c.answer.value_or(Decision::skip), false}; });
        recorder.bytes = 0;

        auto given = FolderCopyArguments{arguments()};
        FolderCopyArguments merged{.from = source,
                                   .to = destination,
                                   .concurrencyPlan = planWith(4, 2),
                                   .conflictStrategy = c.strategy,
                                   .conflictMemory = freshMemory,
                                   .conflictHandler = user.handler(),
                                   .isMergingExistingDestination = true,
                                   .control = control,
                                   .onBytesDelta = given.onBytesDelta,
                                   .clock = fakeClock.clock()};
        const auto outcome = copy(merged);

        EXPECT_TRUE(outcome.failures.empty());
        EXPECT_EQ(readFile(destination / "sub" / "newer.txt"), c.newerFile);
        EXPECT_EQ(readFile(destination / "sub" / "older.txt"), c.olderFile);
        EXPECT_EQ(fs::exists(destination / "sub" / "newer (2).txt"), c.renamedCopies);
        EXPECT_EQ(fs::exists(destination / "sub" / "older (2).txt"), c.renamedCopies);
        if (c.renamedCopies) {
            EXPECT_EQ(readFile(destination / "sub" / "older (2).txt"), "source older");
        }
        EXPECT_EQ(readFile(destination / "fresh.txt"), "fresh");
        EXPECT_EQ(readFile(destination / "keep.txt"), "keep");
        EXPECT_EQ(outcome.hadSkippedItems, c.skipped);
        EXPECT_EQ(trash->count(), c.trashed);
        EXPECT_EQ(user.questions(), c.answer ? 2 : 0);
        // Skipped files count as transferred, so the progress reaches the total.
        EXPECT_EQ(recorder.byteCount(), 12 + 12 + 5);
    }
}

TEST_F(ParallelFolderCopyTest, ARenamedFileNeverReplacesAnotherThatTookItsNewName)
{
    // "clash.txt" is renamed to "clash (2).txt", a name the source's own "clash (2).txt" wants
    // too; whichever order the workers take, every file survives under a name of its own.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(source);
        fs::remove_all(destination);
        writeFileAt(source / "clash.txt", "mine");
        writeFileAt(source / "clash (2).txt", "second");
        writeFileAt(destination / "clash.txt", "theirs");
        ConflictDecisionMemory freshMemory;
        FolderCopyArguments merged{.from = source,
                                   .to = destination,
                                   .concurrencyPlan = planWith(2, 1),
                                   .conflictStrategy = Strategy::autoRename,
                                   .conflictMemory = freshMemory,
                                   .isMergingExistingDestination = true,
                                   .control = control,
                                   .clock = fakeClock.clock()};

        const auto outcome = copy(merged);

        EXPECT_TRUE(outcome.failures.empty());
        // Which file ends up with which numbered name depends on the worker that comes first, so
        // only the contents are compared. A multiset of exactly three entries rules out a lost
        // file as well as one left over. The race is a matter of luck, hence the 200 rounds.
        std::multiset<std::string> contents;
        for (const auto& [path, what] : treeOf(destination)) contents.insert(what);
        EXPECT_EQ(contents, (std::multiset<std::string>{"file mine", "file second", "file theirs"}));
        EXPECT_EQ(readFile(destination / "clash.txt"), "theirs");
    }
}

TEST_F(ParallelFolderCopyTest, UnderAskQuestionsComeOneAtATime)
{
    for (int n = 0; n < 40; ++n) {
        writeFileAt(source / ("f" + std::to_string(n)), "new");
        writeFileAt(destination / ("f" + std::to_string(n)), "old");
    }
    // No answer covers more than its own file, so all 40 clashes have to be asked about. Eight
    // workers run into them together and would overlap if the copy did not let them ask in turn;
    // the user notices that as a maximum above 1.
    ScriptedUser user([](int) { return TransferConflictResponse{Decision::autoRename, false}; });
    auto given = arguments(planWith(8, 2));
    given.isMergingExistingDestination = true;
    given.conflictHandler = user.handler();

    const auto outcome = copy(given);

    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(user.questions(), 40);
    EXPECT_EQ(user.maxOpen(), 1);
    // Without an extension the number goes to the end of the name; "newer.txt" in the merge test
    // becomes "newer (2).txt" instead.
    EXPECT_EQ(readFile(destination / "f39 (2)"), "new");
}

TEST_F(ParallelFolderCopyTest, AnAnswerForAllCoversFilesOnlyAndCancelIsNeverRemembered)
{
    for (int n = 0; n < 10; ++n) {
        writeFileAt(source / ("f" + std::to_string(n)), "new");
        writeFileAt(destination / ("f" + std::to_string(n)), "old");
    }
    // A folder clash answered for all earlier in the transfer says nothing about files.
    fs::create_directories(folder / "a" / "same");
    fs::create_directories(folder / "b" / "same");
    ScriptedUser folderUser([](int) { return TransferConflictResponse{Decision::mergeFolders, true}; });
    (void)memory.resolve(folder / "a" / "same", folder / "b", TransferOperationMode::copy, Strategy::ask, 0,
                         folderUser.handler());
    // Makes sure that an answer for all really was given for folders. Otherwise the file questions
    // below would prove nothing about keeping the two apart.
    ASSERT_EQ(folderUser.questions(), 1);

    // This cancel claims to hold for all. Were it remembered, the next copy with the same memory
    // would stop without asking, and the skipping user would count no question.
    ScriptedUser cancelling([](int) { return TransferConflictResponse{Decision::cancelTransfer, true}; });
    auto given = arguments(planWith(4, 2));
    given.isMergingExistingDestination = true;
    given.conflictHandler = cancelling.handler();
    EXPECT_THROW((void)copy(given), CancellationError);
    // Only the lower bound is fixed, because another worker may still get its question in before
    // the cancel reaches it.
    EXPECT_GE(cancelling.questions(), 1);

    ScriptedUser skipping([](int) { return TransferConflictResponse{Decision::skip, true}; });
    given.conflictHandler = skipping.handler();
    const auto outcome = copy(given);

    EXPECT_EQ(skipping.questions(), 1);  // asked again after the cancel, then never more
    EXPECT_TRUE(outcome.hadSkippedItems);
    for (int n = 0; n < 10; ++n) EXPECT_EQ(readFile(destination / ("f" + std::to_string(n))), "old");
}

TEST_F(ParallelFolderCopyTest, AMergedMoveRemovesOnlyWhatWasMoved)
{
    writeFileAt(source / "a" / "one.txt", "1");
    writeFileAt(source / "a" / "two.txt", "2");
    writeFileAt(source / "b" / "fails.txt", "x");
    writeFileAt(source / "b" / "ok.txt", "ok");
    writeFileAt(source / "c" / ".DS_Store", "source view");
    writeFileAt(source / "d" / "e" / "deep.txt", "deep");
    fs::create_symlink("target", source / "link");
    writeFileAt(destination / "c" / ".DS_Store", "destination view");
    // The one clash that raises a question is c/.DS_Store. The link's name is free at the
    // destination, and folders that exist on both sides merge without asking.
    ScriptedUser user([](int) { return TransferConflictResponse{Decision::autoRename, false}; });
    auto given = arguments();
    given.mode = TransferOperationMode::cut;
    given.isMergingExistingDestination = true;
    given.conflictHandler = user.handler();

    FileCopy::ScopedFaults faults({{FileCopy::Call::open, EIO, source / "b" / "fails.txt"}});
    const auto outcome = copy(given);

    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].sourcePath, (source / "b" / "fails.txt").string());
    EXPECT_EQ(outcome.failures[0].error, FileErrors::fromErrno(EIO, source / "b" / "fails.txt"));
    EXPECT_EQ(outcome.failures[0].destinationDirectory, (destination / "b").string());
    // Folders a, c and d, with d/e inside it, are gone because everything in them was moved.
    // Folder b stays for the sake of its failed file, though without ok.txt.
    const std::map<std::string, std::string> left{
        {"b", "folder"}, {"b/fails.txt", "file x"}, {"link", "link -> target"}};
    EXPECT_EQ(treeOf(source), left);  // the links stay: something failed
    // Another system's folder settings are an ordinary file here: moved, not dropped.
    EXPECT_EQ(user.questions(), 1);
    // The dot in front is not taken for the start of an extension, so the number follows the whole
    // name.
    const std::map<std::string, std::string> settings{{".DS_Store", "file destination view"},
                                                      {".DS_Store (2)", "file source view"}};
    EXPECT_EQ(treeOf(destination / "c"), settings);
    EXPECT_EQ(readFile(destination / "d" / "e" / "deep.txt"), "deep");
    EXPECT_FALSE(fs::exists(destination / "b" / "fails.txt"));
    EXPECT_FALSE(outcome.verifiedAll);
}

TEST_F(ParallelFolderCopyTest, AMergedMoveKeepsALinkWhosePlaceWasTaken)
{
    fs::create_directories(source / "links");
    // Three situations for a link in a move. "same" finds an equal link at the destination, counts
    // as arrived and leaves the source; "other" finds a file there and must stay, or its target
    // text would be lost; "new" finds its name free and is moved.
    fs::create_symlink("t1", source / "links" / "same");
    fs::create_symlink("t2", source / "links" / "other");
    fs::create_symlink("t3", source / "links" / "new");
    fs::create_directories(destination / "links");
    fs::create_symlink("t1", destination / "links" / "same");
    writeFile(destination / "links" / "other", "a file of the user's");
    auto given = arguments();
    given.mode = TransferOperationMode::cut;
    given.isMergingExistingDestination = true;

    const auto outcome = copy(given);

    EXPECT_TRUE(outcome.failures.empty());
    const std::map<std::string, std::string> left{{"links", "folder"}, {"links/other", "link -> t2"}};
    EXPECT_EQ(treeOf(source), left);
    EXPECT_EQ(treeOf(destination)["links/new"], "link -> t3");
    EXPECT_EQ(treeOf(destination)["links/other"], "file a file of the user's");
}

TEST_F(ParallelFolderCopyTest, FailuresAreRecordedAndTheCopyGoesOn)
{
    writeFileAt(source / "sub" / "bad.txt", "bad");
    writeFileAt(source / "sub" / "good.txt", "good");
    writeFileAt(source / "clash.txt", "mine");
    writeFileAt(destination / "clash.txt", "theirs");
    const auto trash = std::make_shared<FolderTrash>(folder / "trash");
    // Replacing starts with moving the old file to the trash. When that is refused, the new file
    // must not take its place, so "theirs" is still there at the end and the clash is recorded as
    // a failure.
    trash->refuse = true;
    Trash::ScopedBackend installed(trash);
    auto given = arguments();
    given.isMergingExistingDestination = true;
    given.conflictStrategy = Strategy::replaceWithTrash;

    FileCopy::ScopedFaults faults({{FileCopy::Call::open, EIO, source / "sub" / "bad.txt"}});
    auto outcome = copy(given);

    ASSERT_EQ(outcome.failures.size(), 2u);
    // Workers record failures in whatever order they meet them, so they are sorted by path before
    // being compared one by one: clash.txt, then sub/bad.txt.
    std::sort(outcome.failures.begin(), outcome.failures.end(),
              [](const auto& a, const auto& b) { return a.sourcePath < b.sourcePath; });
    EXPECT_EQ(outcome.failures[0].sourcePath, (source / "clash.txt").string());
    EXPECT_EQ(outcome.failures[0].destinationDirectory, destination.string());
    // The error names the destination's file, the one that could not be trashed, while the
    // failure's source path names the file that was to replace it.
    EXPECT_EQ(outcome.failures[0].error, QuorvexError::notTrashed((destination / "clash.txt").string()));
    EXPECT_EQ(outcome.failures[1], (MoveItemFailure{(source / "sub" / "bad.txt").string(),
                                                    FileErrors::fromErrno(EIO, source / "sub" / "bad.txt"),
                                                    (destination / "sub").string()}));
    EXPECT_EQ(readFile(destination / "clash.txt"), "theirs");
    EXPECT_EQ(readFile(destination / "sub" / "good.txt"), "good");
    EXPECT_FALSE(fs::exists(destination / "sub" / "bad.txt"));
}

TEST_F(ParallelFolderCopyTest, EverythingVerifiedAndNothingFailedIsWhatVerifiedAllSays)
{
    struct Case {
        std::string label;
        bool verify;
        bool specialFile;  // a scan failure
        bool expected;
    };
    // Each of the two conditions is broken once by itself: in the second case something fails
    // although verification is on, in the third nothing fails but verification is off. Only the
    // first case may give true.
    for (const Case& c : {Case{"verified", true, false, true}, Case{"scan failure", true, true, false},
                          Case{"not verified", false, false, false}}) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source);
        fs::remove_all(destination);
        writeFileAt(source / "a.txt", "a");
        writeFileAt(source / "sub" / "b.txt", "b");
        if (c.specialFile) {
            // A pipe is neither file, folder nor link, so it becomes the one recorded failure
            // while the two ordinary files are copied as usual.
            ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
        }
        control.setVerifyAfterTransfer(c.verify);

        const auto outcome = copy(arguments());

        EXPECT_EQ(outcome.verifiedAll, c.expected);
        EXPECT_EQ(outcome.failures.size(), c.specialFile ? 1u : 0u);
    }
}

TEST_F(ParallelFolderCopyTest, CloudFilesAreCopiedAsTheyArriveAndStalledOnesFail)
{
    const auto provider = std::make_shared<TestCloudProvider>();
    CloudFiles::ScopedProvider installed(provider);
    writeFileAt(source / "local.txt", "here");
    for (const char* name : {"c1.txt", "c2.txt", "c3.txt"}) writeFileAt(source / "cloud" / name, name);
    // The scan and the first look see placeholders; two arrive by the second look.
    provider->makeDataless(source / "cloud" / "c1.txt", 2);
    provider->makeDataless(source / "cloud" / "c2.txt", 2);
    // Given no number of looks, this one does not arrive. The copy has to give up on it by itself,
    // and since its waiting moves only the fake clock, the test does not wait for real.
    provider->makeDataless(source / "cloud" / "c3.txt");

    const auto outcome = copy(arguments());

    // One request for each file: looking at a file again while it is still on its way must not ask
    // for it a second time.
    EXPECT_EQ(provider->downloadRequests().size(), 3u);
    EXPECT_EQ(readFile(destination / "cloud" / "c1.txt"), "c1.txt");
    EXPECT_EQ(readFile(destination / "cloud" / "c2.txt"), "c2.txt");
    EXPECT_FALSE(fs::exists(destination / "cloud" / "c3.txt"));
    ASSERT_EQ(outcome.failures.size(), 1u);
    const auto stalled = (source / "cloud" / "c3.txt").string();
    // The expected reason comes from the same function the copying code can ask, so the comparison
    // does not depend on what that function finds on this machine.
    EXPECT_EQ(outcome.failures[0], (MoveItemFailure{stalled,
                                                    QuorvexError::cloudFileUnavailable(
                                                        stalled, CloudFileMaterializer::diagnoseCloudReason(stalled)),
                                                    (destination / "cloud").string()}));
    const auto waiting = recorder.activeNames(true);
    ASSERT_FALSE(waiting.empty());
    // While several files are awaited the report gives their number; once a single one is left it
    // gives that file's name.
    EXPECT_EQ(waiting.front(), "3 iCloud");
    EXPECT_EQ(waiting.back(), "c3.txt");
    EXPECT_EQ(outcome.placedItemCount, 3);  // the local file and the two that arrived
}

TEST_F(ParallelFolderCopyTest, CancellingDuringTheSkeletonCopiesNoFile)
{
    for (int n = 0; n < 70; ++n) writeFileAt(source / ("folder " + std::to_string(n)) / "file.txt", "data");
    // Cancels from inside the callback, on the report that the first folder is ready, while most
    // of the 70 are still to be made. The copy has to notice this before it moves on to files.
    recorder.afterPhase = [this](const Phase& phase) {
        if (phase.phase == TransferPhase::preparingFolders && phase.prepared == 1) control.cancel();
    };

    EXPECT_THROW((void)copy(arguments()), CancellationError);

    // Folders made before the cancel may remain, so nothing is said about how many there are. A
    // file would show up here as "file data" and fail the comparison.
    for (const auto& [path, what] : treeOf(destination)) EXPECT_EQ(what, "folder") << path;
    EXPECT_EQ(recorder.completedCount(), 0);
}

TEST_F(ParallelFolderCopyTest, CancellingMidFileLeavesNoPartialFile)
{
    for (const bool merging : {false, true}) {
        SCOPED_TRACE(merging ? "merging" : "new folder");
        fs::remove_all(source);
        fs::remove_all(destination);
        // Each round gets a handle of its own, so the cancel of the first round does not reach the
        // second.
        TransferControlHandle cancellable(false);
        fs::create_directories(source);
        if (merging) fs::create_directories(destination);
        testing::writePatternFile(source / "big", 24 * MiB);
        for (int n = 0; n < 200; ++n) writeFileAt(source / "small" / std::to_string(n), std::string(50, 'z'));
        recorder.bytes = 0;
        // The 200 small files amount to 10,000 bytes, so the total can reach 8 MiB only through
        // the big file, of which about two thirds are then still to come. Reports arrive in steps
        // and may jump past the mark, hence >= and not ==.
        recorder.afterBytes = [&](std::int64_t total) {
            if (total >= 8 * MiB) cancellable.cancel();
        };
        FolderCopyArguments given{arguments(planWith(4, 2))};
        FolderCopyArguments cancelled{.from = source,
                                      .to = destination,
                                      .concurrencyPlan = planWith(4, 2),
                                      .conflictMemory = memory,
                                      .isMergingExistingDestination = merging,
                                      .control = cancellable,
                                      .onBytesDelta = given.onBytesDelta,
                                      .clock = fakeClock.clock()};

        EXPECT_THROW((void)copy(cancelled), CancellationError);

        EXPECT_FALSE(fs::exists(destination / "big"));
        for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator(); ++it) {
            // Small files completed before the cancel may stay, but each one found must equal its
            // source; a shorter one would be a leftover of an interrupted copy.
            if (!it->is_regular_file()) continue;
            EXPECT_EQ(readFile(it->path()), readFile(source / it->path().lexically_relative(destination)))
                << it->path();
        }
        // The hook refers to this round's handle, which ends with the round, so it must not stay
        // in the recorder.
        recorder.afterBytes = {};
    }
}

TEST_F(ParallelFolderCopyTest, PauseHoldsEveryWorkerUntilResume)
{
    constexpr int workers = 4;
    constexpr int fileCount = 48;
    fs::create_directories(source);
    // At 256 KiB a file is just large enough to name itself as active, so the hook below runs once
    // for each file started and can count them. One byte less and no start would be seen.
    for (int n = 0; n < fileCount; ++n)
        testing::writePatternFile(source / ("f" + std::to_string(n)), 256 * KiB, static_cast<std::uint64_t>(n + 1));
    std::mutex lock;
    std::condition_variable pausedSignal;
    bool paused = false;
    std::atomic<int> starts{0};
    recorder.afterActive = [&](const std::string&, bool) {
        // The atomic increment lets exactly one worker see 1, so the pause is set once. It is set
        // before the signal, which means that the test's thread wakes up to a copy that is already
        // paused.
        if (++starts == 1) {
            control.pause();
            std::lock_guard guard(lock);
            paused = true;
            pausedSignal.notify_all();
        }
    };

    // An exception that left the thread's function would end the whole process. It is carried over
    // here instead and looked at after join, when the other thread can no longer write to it.
    std::exception_ptr failure;
    std::thread copying([&] {
        try {
            (void)copy(arguments(planWith(workers, 2)));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    {
        std::unique_lock guard(lock);
        // The condition covers a signal sent before this thread began to wait; without it such a
        // signal would be missed and the wait would not end.
        pausedSignal.wait(guard, [&] { return paused; });
    }
    // Once every worker sleeps (paused, or done with what it had), none may have begun another file.
    ASSERT_TRUE(testing::eventually(testing::otherThreadsAsleep));
    // A worker may finish the file it had begun, but starts no other.
    EXPECT_LE(starts.load(), workers);
    control.resume();
    copying.join();

    ASSERT_FALSE(failure);
    // Every file was started exactly once: the pause neither dropped a file nor made a worker
    // begin one again after the resume.
    EXPECT_EQ(starts.load(), fileCount);
    EXPECT_EQ(recorder.completedCount(), fileCount);
    EXPECT_EQ(recorder.byteCount(), fileCount * 256 * KiB);
}

// Keeps the permission, set-id and sticky bits and drops the file type, so a regular file's
// 0100755 gives "0755" and a set-user-id program's gives "04755". A failed comparison then prints
// modes in the form used by the table.
std::string octal(mode_t mode)
{
    std::ostringstream text;
    text << '0' << std::oct << (mode & 07777);
    return text.str();
}

// Times of their own for each item, with nanoseconds that a copy rounding them would lose.
void setNanosecondTimes(const fs::path& path, int number)
{
    // The first entry is the access time, the second the modification time. Item 3 gets a
    // modification time of 1500003000 seconds and 123453456 nanoseconds, so dates swapped between
    // items, or cut to microseconds, would be noticed.
    const timespec times[2] = {{1400000000 + number, 111111111},
                               {1500000000 + number * 1000, 123456789 - number * 1111}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Adds one test failure for each failed item, with its path and a short reason, and lets the test
// go on. A plain check for emptiness would not tell which item failed or why.
void expectNoFailures(const DirectoryCopyOutcome& outcome)
{
    for (const auto& failure : outcome.failures)
        ADD_FAILURE() << failure.sourcePath << ": " << TransferValidation::describeShort(failure.error);
}

// Modes the umask would trim, set-id and sticky bits, a read-only folder that holds a file,
// another owner, and a nested folder whose date the files placed in it would move: all as the
// source has them.
TEST_F(ParallelFolderCopyTest, ModesOwnersAndTimesArriveExactlyWhateverTheUmask)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("giving files away takes root");
    struct Item {
        std::string path;
        bool folder;
        mode_t mode;
        // Items that name no owner belong to root, who runs this test. The two that do name one
        // prove that the copy hands over ownership instead of keeping its own.
        uid_t owner = 0;
        gid_t group = 0;
    };
    const std::vector<Item> items{
        {"shared.txt", false, 0666},
        {"set-user-id program", false, 04755},
        {"set-group-id program", false, 02755},
        {"drop box", true, 01777},
        {"locked", true, 0555},
        {"locked/inside.txt", false, 0644},
        {"theirs.txt", false, 0640, 4242, 4343},
        {"their folder", true, 0750, 4242, 4343},
        {"outer", true, 0755},
        {"outer/inner", true, 0700},
        {"outer/inner/deep.txt", false, 0600},
    };
    // With this mask a file created as 0666 ends up as 0644 and a folder created as 01777 as
    // 01755. The full modes can arrive only if the copy sets them explicitly after creating the
    // item.
    const testing::ScopedUmask umask(022);
    fs::create_directories(source);
    // Everything is created before any mode or date is set: a file placed later would move the
    // date of its folder, and the nested folders' dates are part of what is checked.
    for (const auto& item : items) {
        if (item.folder) fs::create_directories(source / item.path);
        else writeFileAt(source / item.path, "contents of " + item.path);
    }
    // Owner before mode (a change of owner clears set-id bits); neither moves a folder's date.
    int number = 0;
    for (const auto& item : items) {
        const auto path = source / item.path;
        ASSERT_EQ(::chown(path.c_str(), item.owner, item.group), 0) << item.path;
        ASSERT_EQ(::chmod(path.c_str(), item.mode), 0) << item.path;
        setNanosecondTimes(path, ++number);
    }
    ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
    setNanosecondTimes(source, 0);

    expectNoFailures(copy(arguments()));

    for (const auto& item : items) {
        SCOPED_TRACE(item.path);
        const auto original = testing::lstatOf(source / item.path);
        const auto made = testing::lstatOf(destination / item.path);
        EXPECT_EQ(octal(made.st_mode), octal(item.mode));
        EXPECT_EQ(made.st_uid, item.owner);
        EXPECT_EQ(made.st_gid, item.group);
        EXPECT_TRUE(testing::sameTime(made.st_mtim, original.st_mtim));
        if (!item.folder) {
            EXPECT_EQ(readFile(destination / item.path), "contents of " + item.path);
        }
    }
    const auto root = testing::lstatOf(destination);
    EXPECT_EQ(octal(root.st_mode), "0750");
    EXPECT_TRUE(testing::sameTime(root.st_mtim, testing::lstatOf(source).st_mtim));
}

TEST_F(ParallelFolderCopyTest, UserAttributesAndAccessAclsOfFilesAndFoldersAreCarried)
{
    // rwx for the owner, r-x for user 1000 and the group, nothing for others: mode 0750.
    const auto namedUserAcl = testing::aclValue({{testing::aclUserObject, 7},
                                                 {testing::aclUser, 5, 1000},
                                                 {testing::aclGroupObject, 5},
                                                 {testing::aclMask, 5},
                                                 {testing::aclOther, 0}});
    struct Item {
        std::string path;
        bool folder;
        std::map<std::string, std::string> attributes;
    };
    const std::vector<Item> items{
        {"tagged.txt", false, {{"user.comment", "from the camera"}}},
        {"tagged folder", true, {{"user.tag", "blue"}}},
        {"tagged folder/team.txt", false, {{"system.posix_acl_access", namedUserAcl}}},
        {"team folder", true, {{"system.posix_acl_access", namedUserAcl}, {"user.tag", "green"}}},
    };
    fs::create_directories(source);
    for (const auto& item : items) {
        if (item.folder) fs::create_directories(source / item.path);
        else writeFileAt(source / item.path, "contents");
    }
    for (const auto& item : items) {
        for (const auto& [name, value] : item.attributes) {
            // A result other than 0 is an error number. A volume without support for such
            // attributes says nothing about the copy, so the test then reports that it cannot run
            // here.
            if (const int error = testing::setAttribute(source / item.path, name, value))
                QUORVEX_CANNOT_RUN_HERE(std::string("the temporary folder's volume refuses ") + name + ": " +
                                        std::strerror(error));
        }
    }

    expectNoFailures(copy(arguments()));

    for (const auto& item : items) {
        SCOPED_TRACE(item.path);
        const auto original = testing::attributesOf(source / item.path);
        // Shows that the attributes really are on the source; otherwise two empty sets would
        // compare as equal. The next check takes the whole set, so an attribute added by the copy
        // would fail it as well.
        for (const auto& [name, value] : item.attributes) ASSERT_EQ(original.count(name), 1u) << name;
        EXPECT_EQ(testing::attributesOf(destination / item.path), original);
        EXPECT_EQ(octal(testing::lstatOf(destination / item.path).st_mode),
                  octal(testing::lstatOf(source / item.path).st_mode));
    }
}

// 64 MiB with 8 KiB of data: the copy holds the same bytes in about as few blocks, on the same
// volume and on another, where no clone could keep the holes.
TEST_F(ParallelFolderCopyTest, ASparseFileKeepsItsHoles)
{
    fs::create_directories(source);
    const auto image = source / "disk image";
    {
        const int descriptor = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(descriptor, 0);
        const std::string middle(4 * KiB, 'm');
        const std::string end(4 * KiB, 'e');
        // Sets the size without writing anything, which leaves one hole of 64 MiB. The two writes
        // then fill 4 KiB at the middle and the last 4 KiB, so the copy has to deal with a hole
        // before, between and right up to data at the very end.
        EXPECT_EQ(::ftruncate(descriptor, 64 * MiB), 0);
        EXPECT_EQ(::pwrite(descriptor, middle.data(), middle.size(), 32 * MiB), 4 * KiB);
        EXPECT_EQ(::pwrite(descriptor, end.data(), end.size(), 64 * MiB - 4 * KiB), 4 * KiB);
        // File systems may put off allocating blocks until data is written out, so the block count
        // read below is dependable only after this.
        EXPECT_EQ(::fsync(descriptor), 0);
        ::close(descriptor);
    }
    // st_blocks counts units of 512 bytes. The 8 KiB of data need about 16 of them, the limit of 1
    // MiB is 2048, and a file without holes would take 131072, so the limit separates the two
    // clearly even with some extra for bookkeeping.
    if (testing::lstatOf(image).st_blocks * 512 >= MiB)
        QUORVEX_CANNOT_RUN_HERE("the temporary folder's volume keeps no holes");
    const auto digest = testing::sha256HexOfFile(image);

    for (const bool otherVolume : {false, true}) {
        SCOPED_TRACE(otherVolume ? "another volume" : "the same volume");
        // Lives for one round, so the volume has to last until the copy on it has been checked.
        // Only the second round points the destination at it.
        std::unique_ptr<testing::ScratchVolume> volume;
        if (otherVolume) {
            std::string whyNot;
            // Room for the whole size, so a copy that fills the holes shows in its blocks.
            volume = testing::ScratchVolume::tmpfs(folder / "volume", 96 * MiB, whyNot);
            if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
            destination = volume->path() / "copy";
        }

        expectNoFailures(copy(arguments()));

        const auto made = testing::lstatOf(destination / "disk image");
        EXPECT_EQ(made.st_size, 64 * MiB);
        // Size and digest alone would also pass for a copy with every hole filled with zeros,
        // since it reads the same. The block count is what tells the two apart.
        EXPECT_LT(made.st_blocks * 512, MiB);
        EXPECT_EQ(testing::sha256HexOfFile(destination / "disk image"), digest);
    }
}

// Names of one file within the folder arrive as names of one copy; a file whose other name lies
// outside the folder arrives as a file of its own. A move takes every name away.
TEST_F(ParallelFolderCopyTest, HardLinksArriveAsOneFileWithAllItsNames)
{
    for (const bool moving : {false, true}) {
        SCOPED_TRACE(moving ? "merging move" : "copy");
        fs::remove_all(source);
        fs::remove_all(destination);
        // Creating a hard link fails if the name exists, so the link of the first round has to go.
        // In that round there is nothing to remove, which is no error.
        fs::remove(folder / "outside name");
        writeFileAt(source / "raw" / "first.jpg", "one picture");
        fs::create_hard_link(source / "raw" / "first.jpg", source / "raw" / "second.jpg");
        fs::create_directories(source / "picks");
        fs::create_hard_link(source / "raw" / "first.jpg", source / "picks" / "third.jpg");
        writeFileAt(source / "alone.txt", "one name inside");
        // The source's file now has two names, but a listing of the folder finds just one. A copy
        // that waited for as many names as the link count promises would not find the second.
        fs::create_hard_link(source / "alone.txt", folder / "outside name");
        auto given = arguments();
        if (moving) {
            fs::create_directories(destination);
            given.mode = TransferOperationMode::cut;
            given.isMergingExistingDestination = true;
        }

        expectNoFailures(copy(given));

        const auto first = testing::lstatOf(destination / "raw" / "first.jpg");
        // A count of exactly 3 means the three names and nothing more, so a temporary name left
        // behind by the copy would show as well. The equal inode numbers below prove that the
        // names belong to one file and not to three with the same contents.
        EXPECT_EQ(first.st_nlink, 3u);
        for (const char* name : {"raw/first.jpg", "raw/second.jpg", "picks/third.jpg"}) {
            EXPECT_EQ(testing::lstatOf(destination / name).st_ino, first.st_ino) << name;
            EXPECT_EQ(readFile(destination / name), "one picture") << name;
        }
        EXPECT_EQ(testing::lstatOf(destination / "alone.txt").st_nlink, 1u);
        EXPECT_EQ(readFile(destination / "alone.txt"), "one name inside");
        if (moving) {
            EXPECT_EQ(treeOf(source), (std::map<std::string, std::string>{}));
            // The move takes "alone.txt" away from the source, so the count falls from 2 to 1. The
            // name outside the folder was not part of the move and keeps the file.
            EXPECT_EQ(testing::lstatOf(folder / "outside name").st_nlink, 1u);
        } else {
            EXPECT_EQ(testing::lstatOf(source / "raw" / "first.jpg").st_nlink, 3u);
        }
    }
}

}  // namespace
}  // namespace quorvex
