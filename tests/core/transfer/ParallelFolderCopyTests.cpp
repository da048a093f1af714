#include "core/transfer/ParallelFolderCopy.hpp"

#include "core/transfer/BufferedFileCopier.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/FileCopy.hpp"
#include "platform/Trash.hpp"
#include "tests/core/transfer/CopierTestFiles.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <thread>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;
using Strategy = ConflictResolutionStrategy;
using Decision = TransferConflictDecision;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

TransferConcurrencyPlan planWith(int workers, int streams, std::int64_t threshold = 32 * MiB)
{
    return TransferConcurrencyPlan(VolumeStorageClass::internalSSD, workers, streams, 2, threshold);
}

// Time that moves only when the code under test sleeps; safe to read from many workers.
class FakeClock {
public:
    CloudFileMaterializer::Clock clock()
    {
        return {[this] { return start_ + std::chrono::steady_clock::duration(offset_.load()); },
                [this](std::chrono::steady_clock::duration duration) { offset_ += duration.count(); }};
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point(1000h);
    std::atomic<std::chrono::steady_clock::rep> offset_{0};
};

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
    std::mutex lock;
    std::int64_t bytes = 0;
    std::vector<std::pair<std::string, int>> completed;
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

void setModificationTime(const fs::path& path, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void writeFileAt(const fs::path& path, std::string_view contents, std::optional<std::time_t> modified = std::nullopt)
{
    fs::create_directories(path.parent_path());
    writeFile(path, contents);
    if (modified) setModificationTime(path, *modified);
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Every item below root, relative, with a short description of what it is.
std::map<std::string, std::string> inventory(const fs::path& root)
{
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).string();
        if (it->is_symlink()) items[relative] = "link -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) items[relative] = "folder";
        else items[relative] = "file " + readFile(it->path());
    }
    return items;
}

class ParallelFolderCopyTest : public ::testing::Test {
protected:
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
        return ParallelFolderCopy::copyDirectoryTreeParallel(given, verifiedAll);
    }

    TemporaryFolder folder;
    fs::path source = folder / "source";
    fs::path destination = folder / "destination";
    ConflictDecisionMemory memory;
    TransferControlHandle control{false};
    Recorder recorder;
    FakeClock fakeClock;
    bool verifiedAll = false;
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
        return [this](const TransferConflictPrompt&) {
            const int open = ++open_;
            int seen = maxOpen_.load();
            while (open > seen && !maxOpen_.compare_exchange_weak(seen, open)) {
            }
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
    for (const mode_t mode : {0644, 0600, 0755, 0640, 0444, 0700, 0664, 0666})
        if ((mode & mask) == 0) modes.push_back(mode);
    ASSERT_FALSE(modes.empty());

    std::int64_t totalBytes = 0;
    int fileNumber = 0;
    for (int f = 0; f < 100; ++f) {
        const auto sub = source / ("group " + std::to_string(f)) / (f % 3 == 0 ? "inner" : "");
        fs::create_directories(sub);
        for (int n = 0; n < 200; ++n, ++fileNumber) {
            const auto path = sub / ("file-" + std::to_string(n) + ".dat");
            const std::string contents = std::to_string(fileNumber) + std::string(static_cast<std::size_t>(fileNumber % 97), 'x');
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
    setModificationTime(source, 1400000000);

    const auto outcome = copy(arguments(planWith(8, 2)));

    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_FALSE(outcome.hadSkippedItems);
    EXPECT_EQ(outcome.sourceFiles.size(), 20000u);
    EXPECT_EQ(outcome.sourceSymlinks.size(), 4u);
    EXPECT_EQ(recorder.completedCount(), 20000);
    EXPECT_EQ(recorder.byteCount(), totalBytes);
    EXPECT_FALSE(verifiedAll);  // nothing was verified

    int files = 0;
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

    EXPECT_EQ(outcome, DirectoryCopyOutcome{});
    EXPECT_TRUE(verifiedAll);
    EXPECT_TRUE(fs::is_directory(destination));
    EXPECT_EQ(testing::lstatOf(destination).st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(recorder.completedCount(), 0);
    const std::vector<Phase> expected{{TransferPhase::preparingFolders, "source", 0, std::nullopt, true},
                                      {TransferPhase::transferring, "source", 0, 0, true}};
    EXPECT_EQ(recorder.phases, expected);
}

TEST_F(ParallelFolderCopyTest, ASourceThatCannotBeListedFailsBeforeTheDestinationIsMade)
{
    const auto error = testing::errorOf([&] { (void)copy(arguments()); });

    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(verifiedAll);
}

TEST_F(ParallelFolderCopyTest, APreScannedTreeIsUsedOnlyForItsOwnFolder)
{
    writeFileAt(source / "scanned.txt", "one");
    const auto tree = FastDirectoryScanner::scan(source, destination.string());
    writeFileAt(source / "added later.txt", "two");

    auto given = arguments();
    given.preScannedTree = &tree;
    (void)copy(given);
    EXPECT_TRUE(fs::exists(destination / "scanned.txt"));
    EXPECT_FALSE(fs::exists(destination / "added later.txt"));  // the supplied scan was trusted

    fs::remove_all(destination);
    auto mismatched = tree;
    mismatched.rootPath = source.string() + "/";  // not the standardized path
    given.preScannedTree = &mismatched;
    (void)copy(given);
    EXPECT_TRUE(fs::exists(destination / "added later.txt"));
}

TEST_F(ParallelFolderCopyTest, SubfoldersAlwaysLetTheOwnerIn)
{
    writeFileAt(source / "locked" / "inside.txt", "content");
    fs::permissions(source / "locked", static_cast<fs::perms>(0500));

    const auto outcome = copy(arguments());
    fs::permissions(source / "locked", static_cast<fs::perms>(0700));

    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(testing::lstatOf(destination / "locked").st_mode & 07777, 0700u);
    EXPECT_EQ(readFile(destination / "locked" / "inside.txt"), "content");
}

TEST_F(ParallelFolderCopyTest, LinksReplaceWhatIsInTheirWayOnlyWhenNotMerging)
{
    struct Case {
        bool merging;
        std::string expected;
    };
    for (const Case& c : {Case{false, "link -> target text"}, Case{true, "file already here"}}) {
        SCOPED_TRACE(c.merging ? "merging" : "new folder");
        fs::remove_all(source);
        fs::remove_all(destination);
        fs::create_directories(source / "sub");
        fs::create_symlink("target text", source / "sub" / "link");
        fs::create_symlink("elsewhere", source / "free link");
        writeFileAt(destination / "sub" / "link", "already here");

        auto given = arguments();
        given.isMergingExistingDestination = c.merging;
        const auto outcome = copy(given);

        EXPECT_TRUE(outcome.failures.empty());
        EXPECT_EQ(inventory(destination)["sub/link"], c.expected);
        EXPECT_EQ(inventory(destination)["free link"], "link -> elsewhere");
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
    EXPECT_EQ(recorder.byteCount(), 3 * MiB + 512 * KiB - 1);
}

TEST_F(ParallelFolderCopyTest, WithOneStreamLargeFilesGoOneAfterAnotherWhileSmallOnesFlow)
{
    fs::create_directories(source);
    testing::writePatternFile(source / "large 500", 5 * MiB / 4, 5);
    testing::writePatternFile(source / "large 900", 9 * MiB / 4, 9);
    testing::writePatternFile(source / "large 700", 7 * MiB / 4, 7);
    for (int n = 0; n < 40; ++n) writeFileAt(source / ("small " + std::to_string(n)), std::string(100, 's'));

    const auto outcome = copy(arguments(planWith(4, 1, 1 * MiB)));

    EXPECT_TRUE(outcome.failures.empty());
    const std::vector<std::string> expected{"large 900", "large 700", "large 500"};
    EXPECT_EQ(recorder.activeNames(false), expected);
    EXPECT_EQ(recorder.completedCount(), 43);
    EXPECT_EQ(inventory(destination), inventory(source));
}

TEST_F(ParallelFolderCopyTest, CompletedSmallFilesAreReportedInBatchesOfSixteen)
{
    for (int n = 0; n < 17; ++n) writeFileAt(source / ("f" + std::to_string(n)), "12345");

    (void)copy(arguments(planWith(1, 1)));  // the fake clock stands still: only counts trigger

    std::vector<int> counts;
    for (const auto& report : recorder.completed) counts.push_back(report.second);
    EXPECT_EQ(counts, (std::vector<int>{16, 1}));
    EXPECT_EQ(recorder.byteCount(), 85);
}

struct MergeCase {
    std::string label;
    Strategy strategy;
    std::optional<Decision> answer;  // under ask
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
        const auto trash = std::make_shared<FolderTrash>(folder / ("trash " + c.label));
        Trash::ScopedBackend installed(trash);
        ConflictDecisionMemory freshMemory;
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
        std::multiset<std::string> contents;
        for (const auto& [path, what] : inventory(destination)) contents.insert(what);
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
    ScriptedUser user([](int) { return TransferConflictResponse{Decision::autoRename, false}; });
    auto given = arguments(planWith(8, 2));
    given.isMergingExistingDestination = true;
    given.conflictHandler = user.handler();

    const auto outcome = copy(given);

    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(user.questions(), 40);
    EXPECT_EQ(user.maxOpen(), 1);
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
    ASSERT_EQ(folderUser.questions(), 1);

    ScriptedUser cancelling([](int) { return TransferConflictResponse{Decision::cancelTransfer, true}; });
    auto given = arguments(planWith(4, 2));
    given.isMergingExistingDestination = true;
    given.conflictHandler = cancelling.handler();
    EXPECT_THROW((void)copy(given), CancellationError);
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
    ScriptedUser user([](int) { return TransferConflictResponse{Decision::autoRename, false}; });
    auto given = arguments();
    given.mode = TransferOperationMode::cut;
    given.isMergingExistingDestination = true;
    given.conflictHandler = user.handler();

    FileCopy::ScopedFaults faults({{FileCopy::Call::open, EIO, source / "b" / "fails.txt"}});
    const auto outcome = copy(given);

    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].sourcePath, (source / "b" / "fails.txt").string());
    EXPECT_EQ(outcome.failures[0].error, BufferedFileCopier::mapPosixError(EIO, source / "b" / "fails.txt"));
    EXPECT_EQ(outcome.failures[0].destinationDirectory, (destination / "b").string());
    const std::map<std::string, std::string> left{
        {"b", "folder"}, {"b/fails.txt", "file x"}, {"link", "link -> target"}};
    EXPECT_EQ(inventory(source), left);  // the links stay: something failed
    EXPECT_EQ(readFile(destination / "c" / ".DS_Store"), "destination view");
    EXPECT_EQ(user.questions(), 0);
    EXPECT_EQ(readFile(destination / "d" / "e" / "deep.txt"), "deep");
    EXPECT_FALSE(fs::exists(destination / "b" / "fails.txt"));
    EXPECT_FALSE(verifiedAll);
}

TEST_F(ParallelFolderCopyTest, AMergedMoveKeepsALinkWhosePlaceWasTaken)
{
    fs::create_directories(source / "links");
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
    EXPECT_EQ(inventory(source), left);
    EXPECT_EQ(inventory(destination)["links/new"], "link -> t3");
    EXPECT_EQ(inventory(destination)["links/other"], "file a file of the user's");
}

TEST_F(ParallelFolderCopyTest, FailuresAreRecordedAndTheCopyGoesOn)
{
    writeFileAt(source / "sub" / "bad.txt", "bad");
    writeFileAt(source / "sub" / "good.txt", "good");
    writeFileAt(source / "clash.txt", "mine");
    writeFileAt(destination / "clash.txt", "theirs");
    const auto trash = std::make_shared<FolderTrash>(folder / "trash");
    trash->refuse = true;
    Trash::ScopedBackend installed(trash);
    auto given = arguments();
    given.isMergingExistingDestination = true;
    given.conflictStrategy = Strategy::replaceWithTrash;

    FileCopy::ScopedFaults faults({{FileCopy::Call::open, EIO, source / "sub" / "bad.txt"}});
    auto outcome = copy(given);

    ASSERT_EQ(outcome.failures.size(), 2u);
    std::sort(outcome.failures.begin(), outcome.failures.end(),
              [](const auto& a, const auto& b) { return a.sourcePath < b.sourcePath; });
    EXPECT_EQ(outcome.failures[0].sourcePath, (source / "clash.txt").string());
    EXPECT_EQ(outcome.failures[0].destinationDirectory, destination.string());
    ASSERT_TRUE(outcome.failures[0].error.is<QuorvexError::UnderlyingFailure>());
    EXPECT_EQ(outcome.failures[1],
              (MoveItemFailure{(source / "sub" / "bad.txt").string(),
                               BufferedFileCopier::mapPosixError(EIO, source / "sub" / "bad.txt"),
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
    for (const Case& c : {Case{"verified", true, false, true}, Case{"scan failure", true, true, false},
                          Case{"not verified", false, false, false}}) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source);
        fs::remove_all(destination);
        writeFileAt(source / "a.txt", "a");
        writeFileAt(source / "sub" / "b.txt", "b");
        if (c.specialFile) {
            ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
        }
        control.setVerifyAfterTransfer(c.verify);
        verifiedAll = !c.expected;

        const auto outcome = copy(arguments());

        EXPECT_EQ(verifiedAll, c.expected);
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
    provider->makeDataless(source / "cloud" / "c3.txt");

    const auto outcome = copy(arguments());

    EXPECT_EQ(provider->downloadRequests().size(), 3u);
    EXPECT_EQ(readFile(destination / "cloud" / "c1.txt"), "c1.txt");
    EXPECT_EQ(readFile(destination / "cloud" / "c2.txt"), "c2.txt");
    EXPECT_FALSE(fs::exists(destination / "cloud" / "c3.txt"));
    ASSERT_EQ(outcome.failures.size(), 1u);
    const auto stalled = (source / "cloud" / "c3.txt").string();
    EXPECT_EQ(outcome.failures[0],
              (MoveItemFailure{stalled,
                               QuorvexError::cloudFileUnavailable(
                                   stalled, CloudFileMaterializer::diagnoseCloudReason(stalled)),
                               (destination / "cloud").string()}));
    const auto waiting = recorder.activeNames(true);
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.front(), "3 iCloud");
    EXPECT_EQ(waiting.back(), "c3.txt");
    ASSERT_EQ(outcome.sourceFiles.size(), 4u);
    EXPECT_EQ(outcome.sourceFiles.front(), source / "local.txt");  // local files first, then cloud ones
}

TEST_F(ParallelFolderCopyTest, CancellingDuringTheSkeletonCopiesNoFile)
{
    for (int n = 0; n < 70; ++n) writeFileAt(source / ("folder " + std::to_string(n)) / "file.txt", "data");
    recorder.afterPhase = [this](const Phase& phase) {
        if (phase.phase == TransferPhase::preparingFolders && phase.prepared == 1) control.cancel();
    };

    EXPECT_THROW((void)copy(arguments()), CancellationError);

    for (const auto& [path, what] : inventory(destination)) EXPECT_EQ(what, "folder") << path;
    EXPECT_EQ(recorder.completedCount(), 0);
}

TEST_F(ParallelFolderCopyTest, CancellingMidFileLeavesNoPartialFile)
{
    for (const bool merging : {false, true}) {
        SCOPED_TRACE(merging ? "merging" : "new folder");
        fs::remove_all(source);
        fs::remove_all(destination);
        TransferControlHandle cancellable(false);
        fs::create_directories(source);
        fs::create_directories(destination);
        testing::writePatternFile(source / "big", 24 * MiB);
        for (int n = 0; n < 200; ++n) writeFileAt(source / "small" / std::to_string(n), std::string(50, 'z'));
        recorder.bytes = 0;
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
        verifiedAll = true;

        EXPECT_THROW((void)copy(cancelled), CancellationError);

        EXPECT_TRUE(verifiedAll);  // left alone when the call throws
        EXPECT_FALSE(fs::exists(destination / "big"));
        for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file()) continue;
            EXPECT_EQ(readFile(it->path()), readFile(source / it->path().lexically_relative(destination))) << it->path();
        }
        recorder.afterBytes = {};
    }
}

TEST_F(ParallelFolderCopyTest, PauseHoldsEveryWorkerUntilResume)
{
    constexpr int workers = 4;
    constexpr int fileCount = 48;
    fs::create_directories(source);
    for (int n = 0; n < fileCount; ++n)
        testing::writePatternFile(source / ("f" + std::to_string(n)), 256 * KiB, static_cast<std::uint64_t>(n + 1));
    std::mutex lock;
    std::condition_variable pausedSignal;
    bool paused = false;
    std::atomic<int> starts{0};
    recorder.afterActive = [&](const std::string&, bool) {
        if (++starts == 1) {
            control.pause();
            std::lock_guard guard(lock);
            paused = true;
            pausedSignal.notify_all();
        }
    };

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
        pausedSignal.wait(guard, [&] { return paused; });
    }
    std::this_thread::sleep_for(150ms);  // room for a worker that would not stop
    // A worker may finish the file it had begun, but starts no other.
    EXPECT_LE(starts.load(), workers);
    control.resume();
    copying.join();

    ASSERT_FALSE(failure);
    EXPECT_EQ(starts.load(), fileCount);
    EXPECT_EQ(recorder.completedCount(), fileCount);
    EXPECT_EQ(recorder.byteCount(), fileCount * 256 * KiB);
}

}  // namespace
}  // namespace quorvex
