/*
 * Exercises TelemetryState, the record that copy workers feed with bytes, phases and file states
 * and that hands out snapshots for display. A manual clock stands in for real time, so throttling,
 * rate samples and stall detection can be checked to the millisecond. Whether a transfer is
 * paused, finished or cancelled is not stored in the record: it comes from the control handle
 * passed to each snapshot. The tests therefore take several views of the same record and compare
 * speed, time left, phase and rows. One test reports from several threads at once.
 */
#include "core/transfer/TransferTelemetry.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

// A snapshot taken with the transfer in the state the three flags describe.
TransferProgressSnapshot snapshotOf(TelemetryState& telemetry, bool isPaused, bool isFinished, bool isCancelled)
{
    // A new handle for each call keeps one view's flags out of the next, so the same record can be
    // seen as running after it was seen as finished.
    TransferControlHandle control(false);
    control.beginRunning();
    if (isPaused) control.pause();
    if (isCancelled) control.cancel();
    // Comes last, so that a transfer can be both cancelled and finished.
    if (isFinished) control.finish(isCancelled);
    return telemetry.snapshot(control);
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TemporaryFolder;

// Rates are in bytes per second, the speed history in units of 1048576 bytes per second.
constexpr double MiB = 1024.0 * 1024.0;

TransferFileProgress row(const std::string& name, std::int64_t totalBytes = 0,
                         TransferFileState state = TransferFileState::queued)
{
    TransferFileProgress file;
    file.sourcePath = "/source/" + name;
    file.destinationPath = "/destination/" + name;
    file.fileName = name;
    file.totalBytes = totalBytes;
    file.state = state;
    return file;
}

// Holds one record with three entries: a file of 1000 bytes, a folder of 0 and a file of 10.
// Derived fixtures pass in other entries through the second constructor.
class TransferTelemetryTest : public ::testing::Test {
protected:
    TransferTelemetryTest() : TransferTelemetryTest({row("a.bin", 1000), row("Folder"), row("c.txt", 10)}) {}
    explicit TransferTelemetryTest(std::vector<TransferFileProgress> files)
        : telemetry(transferId, TransferOperationMode::copy, "/destination", std::move(files), clock.clock())
    {
    }

    TransferProgressSnapshot running() { return snapshotOf(telemetry, false, false, false); }

    // Bytes at a steady rate in 0.1 s steps, the way a copier reports its chunks.
    void feed(std::int64_t bytesPerSecond, Clock::Duration duration)
    {
        // Time moves before the bytes are reported, so each chunk closes its own step. With
        // 10'000'000 per second over 5 s that makes 50 steps of 1'000'000 bytes, all booked on
        // entry 0. The division by 10 is an integer one, so rates should be multiples of 10.
        for (Clock::Duration elapsed{}; elapsed < duration; elapsed += 100ms) {
            clock.advance(100ms);
            telemetry.addTransferredBytes(bytesPerSecond / 10, 0);
        }
    }

    // The clock and the id come before telemetry because its constructor uses both.
    ManualClock clock;
    Uuid transferId = Uuid::random();
    TelemetryState telemetry;
};

TEST_F(TransferTelemetryTest, StartsScanningWithTheFirstItemsName)
{
    const auto snapshot = running();
    EXPECT_EQ(snapshot.transferId, transferId);
    EXPECT_EQ(snapshot.mode, TransferOperationMode::copy);
    EXPECT_EQ(snapshot.destinationDirectory, "/destination");
    EXPECT_EQ(snapshot.phase, TransferPhase::scanning);
    EXPECT_EQ(snapshot.currentFileName, "a.bin");
    EXPECT_EQ(snapshot.totalFilesCount, 3);
    EXPECT_EQ(snapshot.files.size(), 3U);
    EXPECT_EQ(snapshot.bytesPerSecond, 0);
    EXPECT_FALSE(snapshot.estimatedSecondsRemaining);

    // With no entries there is no first name to show, and the name stays empty.
    TelemetryState empty(transferId, TransferOperationMode::cut, "/destination", {}, clock.clock());
    EXPECT_EQ(snapshotOf(empty, false, false, false).currentFileName, "");
}

TEST_F(TransferTelemetryTest, ThrottleLetsAnUpdateThroughEvery80Milliseconds)
{
    // The first call passes at once; the 80 ms are counted from the last update that was let
    // through.
    EXPECT_TRUE(telemetry.shouldEmitThrottledUpdate());
    EXPECT_FALSE(telemetry.shouldEmitThrottledUpdate());
    clock.advance(79ms);
    EXPECT_FALSE(telemetry.shouldEmitThrottledUpdate());
    clock.advance(1ms);
    EXPECT_TRUE(telemetry.shouldEmitThrottledUpdate());
    // A refused call does not move the window.
    clock.advance(50ms);
    EXPECT_FALSE(telemetry.shouldEmitThrottledUpdate());
    clock.advance(30ms);
    EXPECT_TRUE(telemetry.shouldEmitThrottledUpdate());
}

TEST(TransferTelemetryThrottleTest, LongRunsStayBelowTwelveAndAHalfUpdatesASecond)
{
    // The gap is the first multiple of the step that reaches 80 ms. At 3 ms that is 27 steps, or
    // 81 ms; 60 s hold 20000 calls, and 20000 / 27 rounded up gives 741.
    const struct {
        Clock::Duration step;
        Clock::Duration run;
        int updates;
    } cases[] = {
        {10ms, 100s, 1250},  // every 8th call
        {3ms, 60s, 741},     // every 27th call: 81 ms apart
        {1ms, 10min, 7500},
        {200ms, 10s, 50},  // slower than the throttle: every call passes
    };
    for (const auto& c : cases) {
        ManualClock clock;
        TelemetryState telemetry(Uuid::random(), TransferOperationMode::copy, "/destination", {}, clock.clock());
        int updates = 0;
        // Asks before the clock moves, so the first call falls at time zero and counts as an
        // update.
        for (Clock::Duration elapsed{}; elapsed < c.run; elapsed += c.step) {
            if (telemetry.shouldEmitThrottledUpdate()) ++updates;
            clock.advance(c.step);
        }
        EXPECT_EQ(updates, c.updates) << c.step.count();
        // The added 1 is that update at time zero: 100 s allow 100 / 0.08 + 1 = 1251.
        EXPECT_LE(updates, std::chrono::duration<double>(c.run).count() / 0.08 + 1);
    }
}

TEST_F(TransferTelemetryTest, ThroughputIsSampledAtMostEvery150MillisecondsAndSmoothed)
{
    // Ends the scan and starts the time that rates are measured against.
    telemetry.finishScanning(100'000, 3);
    telemetry.addTransferredBytes(1000, 0);
    clock.advance(100ms);
    telemetry.addTransferredBytes(1000, 0);
    auto snapshot = running();
    // No sample yet: the average since the transfer started stands in, in the graph too.
    EXPECT_DOUBLE_EQ(snapshot.bytesPerSecond, 2000 / 0.1);
    EXPECT_EQ(snapshot.speedHistoryMBps, std::vector<double>{snapshot.bytesPerSecond / MiB});

    // Now 200 ms have passed since the start, more than the 150 ms a sample needs, and 3000 bytes
    // have arrived: 15000 per second.
    clock.advance(100ms);
    telemetry.addTransferredBytes(1000, 0);
    snapshot = running();
    // The first sample takes the raw rate.
    EXPECT_DOUBLE_EQ(snapshot.bytesPerSecond, 3000 / 0.2);
    EXPECT_EQ(snapshot.speedHistoryMBps, std::vector<double>{3000 / 0.2 / MiB});

    clock.advance(200ms);
    telemetry.addTransferredBytes(6000, 0);
    snapshot = running();
    // New samples weigh 0.35 and the previous rate 0.65: 0.35 * 30000 + 0.65 * 15000 = 20250.
    EXPECT_DOUBLE_EQ(snapshot.bytesPerSecond, 0.35 * (6000 / 0.2) + 0.65 * (3000 / 0.2));
    // The average shown before the first sample was not stored, so there are two entries and not
    // three.
    EXPECT_EQ(snapshot.speedHistoryMBps.size(), 2U);
    EXPECT_EQ(snapshot.transferredBytes, 9000);
    EXPECT_EQ(snapshot.files[0].transferredBytes, 9000);
}

TEST_F(TransferTelemetryTest, TimeBeforeTheTransferProperCountsForNoRate)
{
    // Ten seconds of scanning and the 5000 bytes found in it must not leak into the rate.
    telemetry.addScanProgress(5, 5000, "a.bin");
    clock.advance(10s);
    telemetry.finishScanning(100'000, 5);
    telemetry.updatePhase(TransferPhase::preparingFolders, "Folder", 0, 2);
    clock.advance(100ms);
    telemetry.addTransferredBytes(4000, 0);  // an item renamed in one step while folders are made
    clock.advance(1s);
    // Coming back from another phase restarts the measurement. Neither the 4000 bytes moved
    // earlier nor the 1.1 s before this line enter the next sample, which is 1000 / 0.2 = 5000.
    telemetry.updatePhase(TransferPhase::transferring, "a.bin", std::nullopt, std::nullopt);
    clock.advance(200ms);
    telemetry.addTransferredBytes(1000, 0);
    EXPECT_DOUBLE_EQ(running().bytesPerSecond, 1000 / 0.2);

    // Staying in `transferring` restarts nothing.
    clock.advance(100ms);
    telemetry.updatePhase(TransferPhase::transferring, "c.txt", std::nullopt, std::nullopt);
    clock.advance(100ms);
    telemetry.addTransferredBytes(2000, 2);
    // The second sample spans both 100 ms steps: 2000 / 0.2 = 10000, smoothed to 3500 + 3250 =
    // 6750. A restart at the repeated phase would have halved the span.
    EXPECT_DOUBLE_EQ(running().bytesPerSecond, 0.35 * (2000 / 0.2) + 0.65 * (1000 / 0.2));
}

TEST_F(TransferTelemetryTest, TimeLeftFollowsTheSmoothedRate)
{
    telemetry.finishScanning(200'000'000, 3);
    // Moves 50'000'000 of 200'000'000 bytes, which leaves 150'000'000 at 10'000'000 per second, or
    // 15 s.
    feed(10'000'000, 5s);
    auto snapshot = running();
    // A tolerance is needed because repeated smoothing gathers rounding errors.
    EXPECT_NEAR(snapshot.bytesPerSecond, 10'000'000, 1e-3);
    ASSERT_TRUE(snapshot.estimatedSecondsRemaining);
    EXPECT_DOUBLE_EQ(*snapshot.estimatedSecondsRemaining, 150'000'000 / snapshot.bytesPerSecond);
    EXPECT_NEAR(*snapshot.estimatedSecondsRemaining, 15, 1e-9);
}

TEST_F(TransferTelemetryTest, NoTimeLeftBelowOneKilobytePerSecond)
{
    telemetry.finishScanning(200'000, 3);
    // After 5000 bytes 195'000 are still to go, so the estimate is absent because of the slow rate
    // and not for lack of work.
    feed(1000, 5s);
    const auto snapshot = running();
    EXPECT_NEAR(snapshot.bytesPerSecond, 1000, 1e-9);
    EXPECT_FALSE(snapshot.estimatedSecondsRemaining);
}

TEST_F(TransferTelemetryTest, ShownSpeedAndTimeLeftFollowTheTransfersState)
{
    telemetry.finishScanning(200'000'000, 3);
    feed(10'000'000, 2s);
    // The clock stands still from here through the table, so the exact comparison with this rate
    // holds.
    const double rate = running().bytesPerSecond;
    ASSERT_NEAR(rate, 10'000'000, 1e-3);

    // A pause or a running cancel hides the speed, while a finished transfer keeps its last one,
    // even after a cancel. Time left is shown just for the plain running state.
    const struct {
        const char* name;
        bool isPaused, isFinished, isCancelled;
        bool showsSpeed, showsTimeLeft;
    } cases[] = {
        {"running", false, false, false, true, true},
        {"paused", true, false, false, false, false},
        {"finished", false, true, false, true, false},
        {"cancelled", false, false, true, false, false},
        {"finished after a cancel", false, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = snapshotOf(telemetry, c.isPaused, c.isFinished, c.isCancelled);
        EXPECT_EQ(snapshot.bytesPerSecond, c.showsSpeed ? rate : 0);
        EXPECT_EQ(snapshot.estimatedSecondsRemaining.has_value(), c.showsTimeLeft);
        EXPECT_EQ(snapshot.isPaused, c.isPaused);
        EXPECT_EQ(snapshot.isFinished, c.isFinished);
        EXPECT_EQ(snapshot.isCancelled, c.isCancelled);
    }

    // Waiting for a cloud download is no speed either, until bytes flow again.
    telemetry.setActiveFile("cloud.bin", true);
    // The name follows the active file even though no entry is called that.
    auto snapshot = running();
    EXPECT_TRUE(snapshot.isDownloadingFromCloud);
    EXPECT_EQ(snapshot.currentFileName, "cloud.bin");
    EXPECT_EQ(snapshot.bytesPerSecond, 0);
    EXPECT_FALSE(snapshot.estimatedSecondsRemaining);
    // The record still has its cloud flag set here; the finished handle is what hides it.
    EXPECT_FALSE(snapshotOf(telemetry, false, true, false).isDownloadingFromCloud);
    // A single byte is enough to end the wait.
    telemetry.addTransferredBytes(1, 0);
    EXPECT_FALSE(running().isDownloadingFromCloud);
}

TEST_F(TransferTelemetryTest, TwoSecondsWithoutProgressShowSpeedZero)
{
    telemetry.finishScanning(200'000'000, 3);
    feed(10'000'000, 2s);
    clock.advance(2s);
    // Exactly two seconds still count as moving; the next millisecond tips it over.
    EXPECT_GT(running().bytesPerSecond, 0);
    clock.advance(1ms);
    auto snapshot = running();
    EXPECT_EQ(snapshot.bytesPerSecond, 0);
    EXPECT_FALSE(snapshot.estimatedSecondsRemaining);
    // The final window still shows the last speed.
    EXPECT_NEAR(snapshotOf(telemetry, false, true, false).bytesPerSecond, 10'000'000, 1e-3);

    // Any sign of life counts as progress.
    telemetry.incrementCompletedNestedFiles(1, "");
    // The clock has not moved since the stall, so the sign of life alone brings the speed back. It
    // needs no bytes and no file name.
    EXPECT_GT(running().bytesPerSecond, 0);
}

TEST_F(TransferTelemetryTest, AFinishedTransferWithoutSamplesShowsItsAverage)
{
    telemetry.finishScanning(1000, 3);
    // Less than the 150 ms a sample needs, and no bytes follow, so the smoothed rate stays unset.
    clock.advance(100ms);
    telemetry.addTransferredBytes(1000, 0);
    clock.advance(400ms);
    const auto snapshot = snapshotOf(telemetry, false, true, false);
    // The average runs up to the moment of the snapshot: 1000 bytes over 0.1 + 0.4 s give 2000 per
    // second.
    EXPECT_DOUBLE_EQ(snapshot.bytesPerSecond, 1000 / 0.5);
    EXPECT_EQ(snapshot.speedHistoryMBps, std::vector<double>{1000 / 0.5 / MiB});
    EXPECT_EQ(snapshot.phase, TransferPhase::completed);
}

TEST_F(TransferTelemetryTest, SpeedHistoryKeepsTheNewest48Samples)
{
    telemetry.finishScanning(1'000'000'000, 3);
    std::vector<double> samples;
    for (int i = 0; i < 60; ++i) {
        // Longer than the sampling interval, so each round adds exactly one sample.
        clock.advance(200ms);
        // The amount cycles from 10'000 to 70'000, so a history cut at the wrong end would not
        // match.
        telemetry.addTransferredBytes((i % 7 + 1) * 10'000, 0);
        samples.push_back(running().speedHistoryMBps.back());
    }
    // Of the 60 samples the first 12 have been pushed out.
    EXPECT_EQ(running().speedHistoryMBps, std::vector<double>(samples.end() - 48, samples.end()));
}

TEST_F(TransferTelemetryTest, ScanTicksAddUpUntilTheScanGivesItsTotals)
{
    // Scan ticks are increments: 4 + 3 items and 60 + 70 bytes.
    telemetry.addScanProgress(4, 60, "a.bin");
    telemetry.addScanProgress(3, 70, "deep.txt");
    auto snapshot = running();
    EXPECT_EQ(snapshot.phase, TransferPhase::scanning);
    EXPECT_EQ(snapshot.discoveredItemsCount, 7);
    EXPECT_EQ(snapshot.totalBytes, 130);
    EXPECT_EQ(snapshot.currentFileName, "deep.txt");
    EXPECT_EQ(snapshot.bytesPerSecond, 0);
    EXPECT_FALSE(snapshot.estimatedSecondsRemaining);

    // The byte total is replaced, 130 by 100, but the item count does not fall: 7 stays against 3,
    // and the later 9 raises it.
    telemetry.finishScanning(100, 3);
    snapshot = running();
    EXPECT_EQ(snapshot.phase, TransferPhase::transferring);
    EXPECT_EQ(snapshot.discoveredItemsCount, 7);
    EXPECT_EQ(snapshot.totalBytes, 100);
    telemetry.finishScanning(100, 9);
    EXPECT_EQ(running().discoveredItemsCount, 9);
}

TEST_F(TransferTelemetryTest, CountersFollowThePhase)
{
    telemetry.finishScanning(100, 3);
    // The counts given with a phase replace the old ones, here with 2 prepared out of 5.
    telemetry.updatePhase(TransferPhase::preparingFolders, "Folder", 2, 5);
    auto snapshot = running();
    EXPECT_EQ(snapshot.phase, TransferPhase::preparingFolders);
    EXPECT_EQ(snapshot.preparedItemsCount, 2);
    EXPECT_EQ(snapshot.discoveredItemsCount, 5);
    EXPECT_EQ(snapshot.currentFileName, "Folder");

    // Absent counts and an empty name leave what was there.
    telemetry.updatePhase(TransferPhase::transferring, "", std::nullopt, std::nullopt);
    telemetry.incrementCompletedNestedFiles(3, "inner.txt");
    telemetry.incrementCompletedNestedFiles(1, "");
    snapshot = running();
    EXPECT_EQ(snapshot.phase, TransferPhase::transferring);
    // The 2 from the earlier phase survive the change, and nested files add to them: 2 + 3 + 1 =
    // 6.
    EXPECT_EQ(snapshot.preparedItemsCount, 6);
    EXPECT_EQ(snapshot.discoveredItemsCount, 5);
    EXPECT_EQ(snapshot.currentFileName, "inner.txt");

    // A count of 0 is a value and resets the counter, unlike an absent one.
    telemetry.updatePhase(TransferPhase::cleaningUp, "Folder", 0, 4);
    snapshot = running();
    EXPECT_EQ(snapshot.phase, TransferPhase::cleaningUp);
    EXPECT_EQ(snapshot.preparedItemsCount, 0);
    EXPECT_EQ(snapshot.bytesPerSecond, 0);
}

TEST_F(TransferTelemetryTest, UpdatesOutsideTheEntriesChangeOnlyTheTotals)
{
    const auto before = running().files;
    // There are three entries, so index 99 matches none. The bytes still enter the transfer's
    // total, and the other calls must return without touching a row.
    telemetry.addTransferredBytes(500, 99);
    telemetry.updateFileTotalBytes(99, 7);
    telemetry.updateFileDestination(99, "/elsewhere", TransferFileState::transferring);
    telemetry.markFileCompleted(99, false, true, "abc");
    telemetry.markFileVerifying(99);
    telemetry.markFileSkipped(99);
    telemetry.markFileFailed(99, "Source not found", std::nullopt);
    const auto snapshot = running();
    EXPECT_EQ(snapshot.transferredBytes, 500);
    EXPECT_EQ(snapshot.files, before);
}

TEST_F(TransferTelemetryTest, AnEntryGoesFromQueuedToCompleted)
{
    // Starts from a failure to show that the new destination set below also clears the error text
    // and the cloud reason.
    telemetry.markFileFailed(0, "Permission denied", CloudUnavailableReason::quotaExceeded);
    telemetry.updateFileTotalBytes(0, 2000);
    telemetry.addTransferredBytes(300, 0);
    telemetry.updateFileDestination(0, "/destination/a (2).bin", TransferFileState::transferring);
    auto file = running().files[0];
    EXPECT_EQ(file.destinationPath, "/destination/a (2).bin");
    EXPECT_EQ(file.state, TransferFileState::transferring);
    EXPECT_EQ(file.totalBytes, 2000);
    EXPECT_EQ(file.transferredBytes, 300);
    EXPECT_FALSE(file.errorMessage);
    EXPECT_FALSE(file.cloudReason);
    EXPECT_EQ(running().currentFileName, "a.bin");

    telemetry.markFileVerifying(0);
    EXPECT_EQ(running().phase, TransferPhase::verifying);
    // A different active name, to show that completing entry 0 does not put its own name back.
    telemetry.setActiveFile("other", false);
    telemetry.markFileCompleted(0, false, true, "ab12");
    auto snapshot = running();
    file = snapshot.files[0];
    EXPECT_EQ(file.state, TransferFileState::verified);
    // Completion fills the row up to its total of 2000, while the transfer's own counter stays at
    // the 300 bytes that were reported. Adding the rest there as well would count bytes nobody
    // moved.
    EXPECT_EQ(file.transferredBytes, 2000);
    EXPECT_EQ(file.sha256Hex, "ab12");
    EXPECT_FALSE(file.usedInstantClone);
    EXPECT_FALSE(snapshot.usedFastPath);
    EXPECT_EQ(snapshot.currentFileName, "other");
    EXPECT_EQ(snapshot.transferredBytes, 300);

    // Without verification the row ends as completed. One cloned entry is enough to set
    // usedFastPath for the whole snapshot.
    telemetry.markFileCompleted(2, true, false, std::nullopt);
    snapshot = running();
    EXPECT_EQ(snapshot.files[2].state, TransferFileState::completed);
    EXPECT_TRUE(snapshot.files[2].usedInstantClone);
    EXPECT_TRUE(snapshot.usedFastPath);
}

TEST_F(TransferTelemetryTest, SkippedAndFailedEntriesTakeTheirTexts)
{
    telemetry.markFileFailed(1, "3 file(s): Permission denied", std::nullopt);
    // The entry that failed last gives its name to the display.
    telemetry.markFileFailed(2, "Cloud file unavailable", CloudUnavailableReason::networkOffline);
    auto snapshot = running();
    EXPECT_EQ(snapshot.currentFileName, "c.txt");
    EXPECT_EQ(snapshot.files[1].errorMessage, "3 file(s): Permission denied");
    EXPECT_EQ(snapshot.files[2].cloudReason, CloudUnavailableReason::networkOffline);

    // Skipping replaces the failure, so its text and reason must go with it.
    telemetry.markFileSkipped(2);
    snapshot = running();
    EXPECT_EQ(snapshot.files[2].state, TransferFileState::skipped);
    EXPECT_FALSE(snapshot.files[2].errorMessage);
    EXPECT_FALSE(snapshot.files[2].cloudReason);
}

// Starts with one row in each file state, so that counting and cancelling can be checked over the
// whole enumeration at once.
class TransferTelemetryStatesTest : public TransferTelemetryTest {
protected:
    // Has to be static: it supplies the argument for the base constructor, when no object exists
    // yet to call it on.
    static std::vector<TransferFileProgress> oneRowPerState()
    {
        std::vector<TransferFileProgress> files;
        for (const auto state : allCases<TransferFileState>())
            files.push_back(row(std::string(rawValue(state)), 0, state));
        return files;
    }
    TransferTelemetryStatesTest() : TransferTelemetryTest(oneRowPerState()) {}
};

TEST_F(TransferTelemetryStatesTest, CompletedCountsFinishedAndSkippedRowsAndCancelLeavesThemAlone)
{
    using enum TransferFileState;
    // The rows must stand in the order of allCases, because the loop below pairs them with the
    // snapshot's files by index.
    const struct {
        TransferFileState state;
        bool countsAsCompleted;
        TransferFileState afterCancel;
    } cases[] = {
        {queued, false, cancelled},   {transferring, false, cancelled}, {verifying, false, cancelled},
        {completed, true, completed}, {verified, true, verified},       {skipped, true, skipped},
        {failed, false, failed},      {cancelled, false, cancelled},
    };
    // A state added to the enumeration fails here until the table has a row for it.
    ASSERT_EQ(std::size(cases), allCases<TransferFileState>().size());

    auto snapshot = running();
    // completed, verified and skipped count; failed and cancelled rows do not.
    EXPECT_EQ(snapshot.completedFilesCount, 3);
    EXPECT_TRUE(snapshot.isVerifying);

    telemetry.markAllPendingCancelled();
    snapshot = running();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(snapshot.files[i].state, cases[i].afterCancel) << rawValue(cases[i].state);
    EXPECT_EQ(snapshot.completedFilesCount, 3);
    // The verifying row was turned into a cancelled one, so none is left to set the flag.
    EXPECT_FALSE(snapshot.isVerifying);
}

TEST_F(TransferTelemetryStatesTest, ACancelledSnapshotOutranksVerifyingAndACloudWait)
{
    telemetry.finishScanning(100, 8);
    telemetry.setActiveFile("cloud.bin", true);
    // One row in verifying is enough to show that phase, even though the scan's end set
    // transferring and a cloud wait is on.
    EXPECT_EQ(running().phase, TransferPhase::verifying);
    EXPECT_EQ(snapshotOf(telemetry, false, true, false).phase, TransferPhase::completed);

    const auto snapshot = snapshotOf(telemetry, false, false, true);
    EXPECT_EQ(snapshot.phase, TransferPhase::cancelled);
    // A cancelled handle changes the phase shown but not the rows, so the flag drawn from them
    // remains.
    EXPECT_TRUE(snapshot.isVerifying);
    EXPECT_FALSE(snapshot.isDownloadingFromCloud);
}

TEST_F(TransferTelemetryTest, NestedFailuresBecomeFailedRows)
{
    TemporaryFolder folder;
    // Five bytes on disk, which the new row must report as its total. The second source does not
    // exist and gets 0.
    testing::writeFile(folder / "kept.txt", "12345");
    const std::vector<MoveItemFailure> failures{
        {(folder / "kept.txt").string(), QuorvexError::permissionDenied("x"), "/destination/Folder/sub"},
        {"/gone/cloud.txt",
         QuorvexError::cloudFileUnavailable("/gone/cloud.txt", CloudUnavailableReason::quotaExceeded), std::nullopt},
    };
    int described = 0;
    telemetry.appendNestedFailureEntries(failures, [&](const QuorvexError& error) {
        // Runs outside the lock: the record is free to be asked meanwhile.
        (void)snapshotOf(telemetry, false, false, false);
        ++described;
        return error.is<QuorvexError::PermissionDenied>() ? "Permission denied" : "Cloud file unavailable";
    });
    // The describer is asked once for each failure.
    EXPECT_EQ(described, 2);

    const auto snapshot = running();
    ASSERT_EQ(snapshot.files.size(), 5U);
    // New rows go behind the three existing entries, in the order of the failures, and raise the
    // file count to 5.
    const auto& kept = snapshot.files[3];
    EXPECT_EQ(kept.sourcePath, (folder / "kept.txt").string());
    EXPECT_EQ(kept.destinationPath, "/destination/Folder/sub");
    EXPECT_EQ(kept.fileName, "kept.txt");
    EXPECT_EQ(kept.totalBytes, 5);
    EXPECT_EQ(kept.transferredBytes, 0);
    EXPECT_EQ(kept.state, TransferFileState::failed);
    EXPECT_EQ(kept.errorMessage, "Permission denied");
    EXPECT_FALSE(kept.cloudReason);
    const auto& cloud = snapshot.files[4];
    // Without a folder in the failure, the row falls back to the transfer's destination.
    EXPECT_EQ(cloud.destinationPath, "/destination");
    EXPECT_EQ(cloud.totalBytes, 0);
    EXPECT_EQ(cloud.cloudReason, CloudUnavailableReason::quotaExceeded);
    EXPECT_NE(cloud.id, kept.id);
    EXPECT_EQ(snapshot.totalFilesCount, 5);
}

// Eight workers add 20'000 single bytes each, so a lost update would show up in a total of
// 160'000.
TEST_F(TransferTelemetryTest, ConcurrentWorkersLoseNoBytes)
{
    telemetry.finishScanning(1'000'000, 3);
    constexpr int workers = 8;
    constexpr int deltas = 20'000;
    std::vector<std::thread> threads;
    // The worker number is captured by value because the loop variable changes while threads are
    // running. Its parity picks the entry, which sends four workers to each of two rows.
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < deltas; ++i) {
                telemetry.addTransferredBytes(1, static_cast<std::size_t>(w % 2));
                // Now and then a worker also moves the clock and takes a snapshot, so readers and
                // the sampling code run in between the writers.
                if (i % 100 == 0) {
                    clock.advance(1ms);
                    (void)telemetry.shouldEmitThrottledUpdate();
                    (void)running();
                }
            }
        });
    // All threads must be done before the totals are read; they also hold references to locals of
    // this test.
    for (auto& thread : threads) thread.join();

    const auto snapshot = running();
    EXPECT_EQ(snapshot.transferredBytes, workers * deltas);
    // Four workers for each row: 4 * 20'000 = 80'000 bytes.
    EXPECT_EQ(snapshot.files[0].transferredBytes, workers / 2 * deltas);
    EXPECT_EQ(snapshot.files[1].transferredBytes, workers / 2 * deltas);
}

}  // namespace
}  // namespace quorvex
