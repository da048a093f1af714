/*
 * Checks the figures that transfer progress, summary and job records derive from their plain
 * fields, and how those records compare. Rows and snapshots are filled from tables of inputs,
 * asked for a fraction, percent or failure flag, and held against expected numbers. Equality is
 * tested by copying a record and altering one field, because separately built rows carry ids of
 * their own. The tests keep no state between them.
 */
#include "core/model/TransferRecords.hpp"
#include "tests/support/RawValueExpectations.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvex {
namespace {

using S = TransferFileState;

// Fields not set here keep their defaults, and a call yields a row with a new id. Two calls with
// the same arguments therefore compare unequal; a test that needs equal rows copies one.
TransferFileProgress row(std::int64_t total, std::int64_t transferred, S state)
{
    return TransferFileProgress{.sourcePath = "/src/a",
                                .destinationPath = "/dst/a",
                                .fileName = "a",
                                .totalBytes = total,
                                .transferredBytes = transferred,
                                .state = state};
}

// A total above zero decides by bytes, held between 0 and 1: 150 of 100 gives 1.0 and -20 of 100
// gives 0.0. A total of zero or less can't be divided by, so the state answers: 1.0 for completed
// and verified, 0.0 for the other states in the table.
TEST(TransferFileProgress, FractionIsClampedAndEmptyItemsFollowTheirState)
{
    struct Case {
        std::int64_t total;
        std::int64_t transferred;
        S state;
        double fraction;
    };
    const Case cases[] = {
        {0, 0, S::completed, 1.0},
        {0, 0, S::verified, 1.0},
        {0, 0, S::queued, 0.0},
        {0, 0, S::skipped, 0.0},
        {0, 0, S::failed, 0.0},
        {0, 0, S::cancelled, 0.0},
        {0, 0, S::transferring, 0.0},
        {-5, 0, S::completed, 1.0},
        {0, 7, S::transferring, 0.0},
        {100, 50, S::transferring, 0.5},
        {100, 150, S::transferring, 1.0},
        {100, -20, S::transferring, 0.0},
        // Bytes decide for a sized item, whatever its state says.
        {100, 0, S::completed, 0.0},
        {100, 100, S::queued, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.transferred) + " " +
                     std::string(rawValue(c.state)));
        EXPECT_DOUBLE_EQ(row(c.total, c.transferred, c.state).fractionCompleted(), c.fraction);
    }
}

TEST(TransferFileProgress, EqualityCoversEveryFieldAndEachRowIsItsOwn)
{
    const auto a = row(10, 5, S::transferring);
    auto b = a;
    EXPECT_EQ(a, b);
    b.sha256Hex = "ab";
    EXPECT_NE(a, b);
    // Back to an equal copy, so that the next inequality can come from cloudReason alone and not
    // from the digest set before.
    b = a;
    b.cloudReason = CloudUnavailableReason::quotaExceeded;
    EXPECT_NE(a, b);
    EXPECT_NE(row(10, 5, S::transferring).id, row(10, 5, S::transferring).id);
}

struct SnapshotCase {
    const char* name;
    bool isFinished;
    bool isCancelled;
    std::int64_t totalBytes;
    std::int64_t transferredBytes;
    int totalFiles;
    int completedFiles;
    // States of the files in the snapshot. They become rows with 0 of 50 bytes done, so an
    // expected fraction such as 0.5 shows that the snapshot's own byte totals are used, not a sum
    // over the rows.
    std::vector<S> rows;
    double fraction;
    int percent;
};

TEST(TransferProgressSnapshot, FractionAndPercentFollowTheirOrderOfRules)
{
    const SnapshotCase cases[] = {
        {"finished cleanly with nothing counted", true, false, 100, 0, 2, 0, {S::completed, S::completed}, 1.0, 100},
        {"finished with a failure uses bytes", true, false, 100, 50, 2, 1, {S::completed, S::failed}, 0.5, 50},
        {"finished but cancelled uses bytes", true, true, 100, 25, 2, 0, {S::cancelled, S::cancelled}, 0.25, 25},
        {"running, bytes over total", false, false, 100, 180, 1, 0, {S::transferring}, 1.0, 100},
        {"running, negative bytes", false, false, 100, -1, 1, 0, {S::transferring}, 0.0, 0},
        {"no bytes, files counted", false, false, 0, 0, 4, 1, {}, 0.25, 25},
        {"file count is not clamped", false, false, 0, 0, 2, 3, {}, 1.5, 150},
        {"nothing at all", false, false, 0, 0, 0, 0, {}, 0.0, 0},
        {"half a percent rounds up", false, false, 1000, 5, 1, 0, {}, 0.005, 1},
        {"below half a percent rounds down", false, false, 1000, 4, 1, 0, {}, 0.004, 0},
        {"two thirds", false, false, 3, 2, 1, 0, {}, 2.0 / 3.0, 67},
        {"one third", false, false, 3, 1, 1, 0, {}, 1.0 / 3.0, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferProgressSnapshot snapshot{.isFinished = c.isFinished};
        snapshot.isCancelled = c.isCancelled;
        snapshot.totalBytes = c.totalBytes;
        snapshot.transferredBytes = c.transferredBytes;
        snapshot.totalFilesCount = c.totalFiles;
        snapshot.completedFilesCount = c.completedFiles;
        for (const auto state : c.rows) snapshot.files.push_back(row(50, 0, state));
        EXPECT_DOUBLE_EQ(snapshot.fractionCompleted(), c.fraction);
        EXPECT_EQ(snapshot.percentCompleted(), c.percent);
    }
}

// The file rule has no upper bound, so 2147483647 files of 1 would be over 200 billion percent.
// Converting a double that large to int is undefined in C++, so the result has to stop at the int
// limits, in both directions.
TEST(TransferProgressSnapshot, PercentStaysDefinedForAnyFileCount)
{
    TransferProgressSnapshot snapshot;
    snapshot.totalFilesCount = 1;
    snapshot.completedFilesCount = std::numeric_limits<int>::max();
    EXPECT_EQ(snapshot.percentCompleted(), std::numeric_limits<int>::max());
    snapshot.completedFilesCount = std::numeric_limits<int>::min();
    EXPECT_EQ(snapshot.percentCompleted(), std::numeric_limits<int>::min());
}

TEST(TransferProgressSnapshot, FailedFilesAreFoundAmongTheRows)
{
    TransferProgressSnapshot snapshot;
    EXPECT_FALSE(snapshot.hasFailedFiles());
    snapshot.files = {row(1, 1, S::completed), row(1, 0, S::skipped), row(1, 0, S::cancelled)};
    EXPECT_FALSE(snapshot.hasFailedFiles());
    snapshot.files.push_back(row(1, 0, S::failed));
    EXPECT_TRUE(snapshot.hasFailedFiles());
}

// The swapped history holds the same two speeds, which tells an ordered comparison from one of
// contents. A copy keeps the row's id, so the changed byte count is the sole difference inside the
// nested list.
TEST(TransferProgressSnapshot, EqualityComparesListsElementByElement)
{
    TransferProgressSnapshot a{.speedHistoryMBps = {1.0, 2.0}, .files = {row(1, 0, S::queued)}};
    auto b = a;
    EXPECT_EQ(a, b);
    b.speedHistoryMBps = {2.0, 1.0};
    EXPECT_NE(a, b);
    b = a;
    b.files[0].transferredBytes = 1;
    EXPECT_NE(a, b);
    b = a;
    b.estimatedSecondsRemaining = 3.0;
    EXPECT_NE(a, b);
}

TEST(TransferPhaseAndFileState, RawValuesAreTheCaseNames)
{
    using P = TransferPhase;
    testing::expectRawValues<P>({{P::scanning, "scanning"},
                                 {P::preparingFolders, "preparingFolders"},
                                 {P::transferring, "transferring"},
                                 {P::verifying, "verifying"},
                                 {P::cleaningUp, "cleaningUp"},
                                 {P::completed, "completed"},
                                 {P::cancelled, "cancelled"}});
    testing::expectNoCase<P>({"Cancelled", "done", ""});

    testing::expectRawValues<S>({{S::queued, "queued"},
                                 {S::transferring, "transferring"},
                                 {S::verifying, "verifying"},
                                 {S::completed, "completed"},
                                 {S::verified, "verified"},
                                 {S::skipped, "skipped"},
                                 {S::failed, "failed"},
                                 {S::cancelled, "cancelled"}});
    testing::expectNoCase<S>({"Failed", "error"});
}

TEST(TransferExecutionSummary, CountsCompletedPairsAndReportsFailures)
{
    TransferExecutionSummary summary;
    EXPECT_EQ(summary.completedCount(), 0);
    EXPECT_FALSE(summary.hasFailures());
    summary.completedPairs = {MovedItemPair("/a/x", "/b/x"), MovedItemPair("/a/y", "/b/y")};
    summary.failures = {MoveItemFailure{"/a/z", QuorvexError::permissionDenied("/a/z"), "/b"}};
    EXPECT_EQ(summary.completedCount(), 2);
    EXPECT_TRUE(summary.hasFailures());
}

// The unequal ones differ in one field: a destination left out is not the same as "/b", and a
// different kind of error on the same path counts as a difference.
TEST(MoveItemFailure, EqualWhenAllThreeFieldsAre)
{
    const MoveItemFailure failure{"/a/z", QuorvexError::permissionDenied("/a/z"), "/b"};
    EXPECT_EQ(failure, (MoveItemFailure{"/a/z", QuorvexError::permissionDenied("/a/z"), "/b"}));
    EXPECT_NE(failure, (MoveItemFailure{"/a/z", QuorvexError::permissionDenied("/a/z"), std::nullopt}));
    EXPECT_NE(failure, (MoveItemFailure{"/a/z", QuorvexError::sourceNotFound("/a/z"), "/b"}));
}

TEST(QueuedTransferJob, NamesItsDestinationAndCountsItsItems)
{
    struct Case {
        const char* destination;
        const char* name;
    };
    // A trailing slash does not empty the name, and the root, which has no last part, is named by
    // itself.
    const Case cases[] = {
        {"/media/user/External/Photos", "Photos"},
        {"/media/user/External/Photos/", "Photos"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        const TransferRequest request{.sourceURLs = {"/home/u/a.jpg", "/home/u/b.jpg", "/home/u/c"},
                                      .destinationDirectory = c.destination,
                                      .mode = TransferOperationMode::copy};
        const QueuedTransferJob job(request, 1234, true);
        EXPECT_EQ(job.destinationName, c.name);
        EXPECT_EQ(job.itemCount, 3);
        EXPECT_EQ(job.totalBytes, 1234);
        EXPECT_TRUE(job.isRetryJob);
    }

    // Without sources the count is 0. An id and a creation time handed in are kept as given; with
    // the id left out a job gets a fresh one, so two jobs from one request differ.
    const TransferRequest request{.destinationDirectory = "/dst", .mode = TransferOperationMode::cut};
    const Uuid id = Uuid::random();
    const Date created = Dates::fromSecondsSince1970(1'700'000'000);
    const QueuedTransferJob job(request, 0, false, id, created);
    EXPECT_EQ(job.id, id);
    EXPECT_EQ(job.createdAt, created);
    EXPECT_EQ(job.itemCount, 0);
    EXPECT_NE(QueuedTransferJob(request, 0, false).id, QueuedTransferJob(request, 0, false).id);
}

}  // namespace
}  // namespace quorvex
