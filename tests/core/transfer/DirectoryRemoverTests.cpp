/*
 * Runs FastDirectoryRemover on real temporary trees and checks what is left on disk and which
 * progress calls arrived. Most tests build a tree with makeTree, scan it, turn the scan into path
 * lists with listsOf and hand them to remove with a ProgressLog and a clock the test controls. The
 * lists are a snapshot, so some tests change the tree between scan and removal to see how the
 * difference is treated.
 */
#include "core/transfer/DirectoryRemover.hpp"

#include "core/transfer/DirectoryScanner.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;
using Steady = std::chrono::steady_clock;

struct Report {
    int removed;
    int total;
    bool operator==(const Report&) const = default;
};

// Progress calls as they arrive, from whichever thread.
struct ProgressLog {
    std::mutex lock;
    std::vector<Report> reports;
    // The returned function points back at this log, so the log has to outlive the removal. The
    // lock covers only the writing; the tests read the vector after the removal has returned.
    FastDirectoryRemover::Progress callback()
    {
        return [this](int removed, int total) {
            std::lock_guard guard(lock);
            reports.push_back({removed, total});
        };
    }
};

// A clock that moves 100 ms on every look, so that no report is held back.
Clock advancingClock()
{
    // The counter sits behind a shared pointer so that copies of the function share one count, and
    // it is atomic because worker threads may look at the same time. The first look gives 100 ms,
    // the second 200 ms.
    auto now = std::make_shared<std::atomic<Steady::rep>>(0);
    return {[now] {
                return Steady::time_point(std::chrono::duration_cast<Steady::duration>(std::chrono::milliseconds(100)) *
                                          (++*now));
            },
            [](Steady::duration) {}};
}

struct Lists {
    std::vector<fs::path> files, links, folders;
    // The extra one is the root, which is in none of the lists. makeTree with 0 files gives 2
    // files, 1 link and 4 folders, so the total is 8.
    [[nodiscard]] int total() const { return static_cast<int>(files.size() + links.size() + folders.size()) + 1; }
};

Lists listsOf(const ScannedDirectoryTree& tree)
{
    Lists lists;
    for (const auto& file : tree.localFiles) lists.files.emplace_back(tree.sourcePathOf(file));
    for (const auto& file : tree.cloudFiles) lists.files.emplace_back(tree.sourcePathOf(file));
    for (const auto& link : tree.symlinks) lists.links.emplace_back(link.sourcePath);
    for (const auto& sub : tree.subdirectories) lists.folders.emplace_back(sub.sourcePath);
    return lists;
}

void remove(const fs::path& root, const Lists& lists, int workers, ProgressLog& log,
            const Clock& clock = advancingClock())
{
    FastDirectoryRemover::removeDirectoryTree(root, lists.files, lists.links, lists.folders, workers, log.callback(),
                                              clock);
}

class DirectoryRemoverTest : public ::testing::Test {
protected:
    // A tree with a read-only folder and a link that leads out of it.
    fs::path makeTree(const std::string& name, int files)
    {
        const auto root = folder / name;
        fs::create_directories(root / "a/b/c");
        fs::create_directories(root / "readonly");
        for (int index = 0; index < files; ++index) writeFile(root / "a/b" / ("f" + std::to_string(index)), "data");
        // The two folders lose their write permission only after they are filled; an owner who is
        // not root could not create these files otherwise.
        writeFile(root / "readonly/kept-until-removed", "x");
        writeFile(root / "a/b/c/deep", "x");
        fs::create_symlink(outside, root / "a/out");
        ::chmod((root / "readonly").c_str(), 0555);
        ::chmod((root / "a/b/c").c_str(), 0500);
        return root;
    }

    void SetUp() override
    {
        fs::create_directories(outside);
        writeFile(outside / "precious", "must survive");
    }

    TemporaryFolder folder;
    // Built from folder, so it has to stay declared after it: members are initialised in the order
    // of declaration.
    fs::path outside = folder / "outside";
};

TEST_F(DirectoryRemoverTest, RemovesAScannedTreeWithAnyWorkerCount)
{
    for (const auto& [files, workers] : std::vector<std::pair<int, int>>{{0, 1}, {3, 8}, {4, 2}, {300, 1}, {1000, 8}}) {
        SCOPED_TRACE(std::to_string(files) + " files, " + std::to_string(workers) + " workers");
        const auto root = makeTree("tree" + std::to_string(files) + "-" + std::to_string(workers), files);
        const auto lists = listsOf(FastDirectoryScanner::scan(root, ""));
        ProgressLog log;
        remove(root, lists, workers, log);

        EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
        EXPECT_EQ(testing::readFile(outside / "precious"), "must survive");
        ASSERT_GE(log.reports.size(), 2u);
        EXPECT_EQ(log.reports.front(), (Report{0, lists.total()}));
        EXPECT_EQ(log.reports.back(), (Report{lists.total(), lists.total()}));
        // Reports of several workers may arrive out of step, so those in between are held to the
        // right total but not to a rising count.
        for (const auto& report : log.reports) {
            EXPECT_EQ(report.total, lists.total());
            EXPECT_LE(report.removed, report.total);
        }
    }
}

TEST_F(DirectoryRemoverTest, FilesAreSplitIntoAtMostEightLanes)
{
    // Three files stay on one thread even with 8 workers, four files are spread over as many as
    // four, 16 workers are cut to 8, and 0 workers count as 1.
    const struct {
        int files;
        int workers;
        int threads;
    } cases[] = {{3, 8, 1}, {4, 2, 2}, {4, 8, 4}, {1000, 8, 8}, {1000, 16, 8}, {1000, 1, 1}, {1000, 0, 1}};
    // The thread running the test lives through several cases, so the mark is the number of the
    // case and not a plain flag. Numbers start at 1, which a fresh mark of 0 cannot equal.
    int generation = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.workers) + " workers");
        const auto root = folder / ("lanes" + std::to_string(++generation));
        fs::create_directories(root);
        Lists lists;
        for (int index = 0; index < c.files; ++index) {
            lists.files.push_back(root / ("f" + std::to_string(index)));
            writeFile(lists.files.back(), "");
        }
        // Each thread that reports marks itself once; a new thread never inherits the mark.
        std::mutex lock;
        int threads = 0;
        const auto counting = [&](int, int) {
            thread_local int seenIn = 0;
            std::lock_guard guard(lock);
            if (seenIn != generation) {
                seenIn = generation;
                ++threads;
            }
        };
        // The advancing clock matters here: if reports were held back, a lane could finish unseen
        // and the count would come out too low.
        FastDirectoryRemover::removeDirectoryTree(root, lists.files, {}, {}, c.workers, counting, advancingClock());
        EXPECT_EQ(threads, c.threads);
        EXPECT_FALSE(fs::exists(root));
    }
}

TEST_F(DirectoryRemoverTest, ReportsAreThrottledButTheFirstAndLastGoOut)
{
    // The tree holds 502 files, 1 link, 4 folders and the root, so the total is 508. One worker
    // keeps the order of reports fixed, and a clock standing still at 5 seconds holds back the
    // flushes after the first.
    const auto root = makeTree("throttled", 500);
    const auto lists = listsOf(FastDirectoryScanner::scan(root, ""));
    ProgressLog log;
    remove(root, lists, 1, log,
           Clock{[] { return Steady::time_point(std::chrono::seconds(5)); }, [](Steady::duration) {}});
    // Start, the first flush (one stride of 64 files), end.
    EXPECT_EQ(log.reports,
              (std::vector<Report>{{0, lists.total()}, {64, lists.total()}, {lists.total(), lists.total()}}));
}

TEST_F(DirectoryRemoverTest, WhatWasNotListedStaysWithItsFolders)
{
    const auto root = makeTree("grown", 10);
    const auto lists = listsOf(FastDirectoryScanner::scan(root, ""));
    ::chmod((root / "a/b/c").c_str(), 0755);
    writeFile(root / "a/b/c/arrived later", "keep me");
    writeFile(root / "late.txt", "keep me too");

    ProgressLog log;
    try {
        remove(root, lists, 4, log);
        FAIL() << "a folder with unlisted content was removed";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code().value(), ENOTEMPTY);
        // The error names the root although a/b/c is blocked too. A deeper folder that cannot go
        // does not spare the listed items elsewhere, as the checks on f0 and readonly show.
        EXPECT_EQ(error.path1(), root);
    }
    EXPECT_EQ(testing::readFile(root / "a/b/c/arrived later"), "keep me");
    EXPECT_EQ(testing::readFile(root / "late.txt"), "keep me too");
    EXPECT_FALSE(fs::exists(root / "a/b/f0"));
    EXPECT_FALSE(fs::exists(root / "readonly"));
    EXPECT_EQ(testing::readFile(outside / "precious"), "must survive");
    EXPECT_NE(log.reports.back().removed, log.reports.back().total);
}

TEST_F(DirectoryRemoverTest, ReadOnlyFoldersOfTheOwnerAreOpenedFirst)
{
    // Only an owner who is not root is stopped by a folder without write permission.
    const auto shared = folder / "shared";
    // The unprivileged user has to pass through the outer folder, and needs write permission on
    // shared to take the entry of the root out of it.
    fs::create_directories(shared);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(shared.c_str(), 0777);
    const auto root = shared / "owned";
    fs::create_directories(root / "readonly/inner");
    writeFile(root / "readonly/file", "x");
    writeFile(root / "readonly/inner/file", "x");
    const auto lists = listsOf(FastDirectoryScanner::scan(root, ""));
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    ASSERT_EQ(::chown(root.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    ::chmod((root / "readonly/inner").c_str(), 0555);
    ::chmod((root / "readonly").c_str(), 0555);
    ::chmod(root.c_str(), 0555);

    std::string whyNot;
    const auto outcome = testing::runUnprivileged(
        [&]() -> std::string {
            try {
                ProgressLog log;
                remove(root, lists, 2, log);
                return "removed";
            } catch (const std::exception& error) {
                return error.what();
            }
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*outcome, "removed");
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(DirectoryRemoverTest, MetadataFilesDoNotKeepAFolder)
{
    const auto root = makeTree("metadata", 5);
    const auto lists = listsOf(FastDirectoryScanner::scan(root, ""));
    ::chmod((root / "a/b/c").c_str(), 0755);
    // Neither file is in the lists, yet unlike the unlisted files in
    // WhatWasNotListedStaysWithItsFolders they must not stop their folders from going.
    writeFile(root / "a/b/c/.DS_Store", "");
    writeFile(root / ".DS_Store", "");
    ProgressLog log;
    remove(root, lists, 2, log);
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(DirectoryRemoverTest, RootWithoutListedItems)
{
    // With empty lists the total is 1, the root alone, and the single report is {1, 1} with no {0,
    // 1} ahead of it.
    ProgressLog emptyLog;
    fs::create_directories(folder / "empty");
    FastDirectoryRemover::removeDirectoryTree(folder / "empty", {}, {}, {}, 4, emptyLog.callback());
    EXPECT_FALSE(fs::exists(folder / "empty"));
    EXPECT_EQ(emptyLog.reports, (std::vector<Report>{{1, 1}}));

    // Nothing listed means nothing may go: the contents are not ours to delete.
    fs::create_directories(folder / "full/inner");
    writeFile(folder / "full/inner/file", "x");
    ProgressLog fullLog;
    EXPECT_THROW(FastDirectoryRemover::removeDirectoryTree(folder / "full", {}, {}, {}, 4, fullLog.callback()),
                 fs::filesystem_error);
    EXPECT_TRUE(fs::exists(folder / "full/inner/file"));
    EXPECT_TRUE(fullLog.reports.empty());

    // A missing root is an error when nothing was listed, in contrast to the next test, where the
    // lists are filled.
    EXPECT_THROW(FastDirectoryRemover::removeDirectoryTree(folder / "never there", {}, {}, {}, 4, fullLog.callback()),
                 fs::filesystem_error);
}

TEST_F(DirectoryRemoverTest, RootAlreadyGoneCountsAsRemoved)
{
    const auto root = makeTree("gone", 3);
    const auto lists = listsOf(FastDirectoryScanner::scan(root, ""));
    ::chmod((root / "a/b/c").c_str(), 0755);
    // The listed paths are gone by now but still count as removed: 5 files, 1 link, 4 folders and
    // the root bring the last report to 11.
    fs::remove_all(root);
    ProgressLog log;
    remove(root, lists, 2, log);
    EXPECT_EQ(log.reports.back(), (Report{lists.total(), lists.total()}));
}

}  // namespace
}  // namespace quorvex
