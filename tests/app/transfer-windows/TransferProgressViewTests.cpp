/*
 * Checks the transfer progress window in three layers: the functions that turn a snapshot into
 * texts and bar states, the view model over a fake workspace and fake prompts, and the real window
 * driven by that model. A test edits its own copy of the snapshot, hands it to update() and then
 * reads the model or the drawn controls. Actions travel the other way, from a button or method to
 * the control handle, the fakes or a callback the test has set. The window tests inherit the model
 * fixture and so share its handle, prompts and temporary folder. Widths animate, so a window has
 * to settle before it is compared as a whole.
 */
#include "app/controls/ColorPalette.hpp"
#include "app/controls/Contrast.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "app/transfer-windows/ThroughputSparkline.hpp"
#include "app/transfer-windows/TransferProgressPresentation.hpp"
#include "app/transfer-windows/TransferProgressStatus.hpp"
#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "app/transfer/TransferProgressWindowController.hpp"
#include "core/transfer/TransferReport.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileURIs.hpp"
#include "platform/SymbolIcons.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/Unprivileged.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeWorkspace.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/SymbolDirection.hpp"
#include "tests/support/app/TransferProgressTestRows.hpp"
#include "tests/support/app/ViewControls.hpp"

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace quorvex {
namespace {

namespace P = TransferProgressPresentation;
using testing::TransferWindowTexts;
using Controls = testing::ViewControls;
using testing::failure;
using testing::fileRow;
using testing::snapshotOf;
using testing::ViewHarness;

// ---- derived values ----

TEST(TransferProgressPresentationTests, SpeedAndRemainingTimeTexts)
{
    // Speeds are divided by 1024, and anything under 1 KB/s, negative values included, is a dash.
    // The unit is chosen before rounding, so one byte short of a megabyte reads "1024 KB/s" and
    // not "1 MB/s". Two decimals appear from a gigabyte up.
    const std::vector<std::pair<double, std::string>> speeds{{0, "—"},
                                                             {1023, "—"},
                                                             {1024, "1 KB/s"},
                                                             {1'048'575, "1024 KB/s"},
                                                             {1'048'576, "1 MB/s"},
                                                             {1'073'741'823, "1024 MB/s"},
                                                             {1'073'741'824, "1.00 GB/s"},
                                                             {-5, "—"}};
    for (const auto& [speed, text] : speeds) EXPECT_EQ(P::speedText(speed), text) << speed;
    // In another language, its decimal mark and units, as the sizes beside it are written.
    const std::vector<std::tuple<double, std::string, QString>> localized{
        {1.16 * 1'073'741'824, "fr", "1,16 Go/s"},
        {1.16 * 1'073'741'824, "de", "1,16 GB/s"},
        {48 * 1'048'576.0, "fr", "48 Mo/s"},
        {1.5 * 1'073'741'824, "ar", QString::fromUtf8("1.50 غ.ب/ث")}};
    for (const auto& [speed, language, text] : localized) {
        auto shown = QString::fromStdString(P::speedText(speed, language));
        // The spaces ICU keeps a figure and its unit together with read as spaces.
        shown.replace(QChar(0x00A0), QLatin1Char(' ')).replace(QChar(0x202F), QLatin1Char(' '));
        // The Arabic text can carry invisible direction marks. They change nothing a reader sees,
        // so they are dropped before the comparison.
        shown.remove(QChar(0x200F)).remove(QChar(0x061C));
        EXPECT_EQ(shown, text) << language;
        // Arabic has digits of its own, but figures here must stay Latin, as in "1.50".
        EXPECT_TRUE(testing::digitsOtherThanLatin(shown).isEmpty()) << shown.toStdString();
    }

    // Seconds are rounded first and never go below 1, so 0.4 and -3 both read "1s", and 59.5
    // becomes 60 and so "1:00". Minutes do not roll over into hours: 3725 is 62 × 60 + 5, "62:05".
    // NaN and infinity have no text.
    const std::vector<std::pair<double, std::optional<std::string>>> times{
        {0.4, "1s"},
        {0, "1s"},
        {-3, "1s"},
        {1.5, "2s"},
        {59.4, "59s"},
        {59.5, "1:00"},
        {3725, "62:05"},
        {3600, "60:00"},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt}};
    for (const auto& [seconds, text] : times) EXPECT_EQ(P::remainingTimeText(seconds), text) << seconds;
}

TEST(TransferProgressPresentationTests, DestinationNameAccentAndPhases)
{
    EXPECT_EQ(P::destinationName("/Volumes/Backup"), "Backup");
    // The root has no last component to take as a name, so the path itself is shown.
    EXPECT_EQ(P::destinationName("/"), "/");

    auto snapshot = snapshotOf();
    // The second argument is the number of failures. The same snapshot is changed step by step
    // below, so each line adds one fact to those before it.
    EXPECT_EQ(P::accent(snapshot, 0), P::Accent::copying);
    snapshot.mode = TransferOperationMode::cut;
    EXPECT_EQ(P::accent(snapshot, 0), P::Accent::moving);
    snapshot.isFinished = true;
    EXPECT_EQ(P::accent(snapshot, 0), P::Accent::succeeded);
    EXPECT_EQ(P::accent(snapshot, 2), P::Accent::failed);
    snapshot.isCancelled = true;  // cancelled wins over everything
    EXPECT_EQ(P::accent(snapshot, 2), P::Accent::cancelled);

    struct Case {
        TransferPhase phase;
        int discovered, prepared;
        bool paused, finished;
        // Empty where no share of the clean-up can be measured, which is not the same as a share
        // of zero.
        std::optional<double> cleanup;
        bool indeterminate;
    };
    // A fraction exists only while cleaning up more than one item in an unfinished job: 1 of 4 is
    // 0.25, and 9 of 4 is capped at 1.0. With a single item the bar is indeterminate instead. A
    // paused scan is not indeterminate, so the bar does not keep moving while the job stands
    // still.
    const std::vector<Case> cases{
        {TransferPhase::scanning, 0, 0, false, false, std::nullopt, true},
        {TransferPhase::preparingFolders, 4, 1, false, false, std::nullopt, true},
        {TransferPhase::scanning, 0, 0, true, false, std::nullopt, false},
        {TransferPhase::cleaningUp, 1, 0, false, false, std::nullopt, true},
        {TransferPhase::cleaningUp, 4, 1, false, false, 0.25, false},
        {TransferPhase::cleaningUp, 4, 9, false, false, 1.0, false},
        {TransferPhase::cleaningUp, 4, 1, false, true, std::nullopt, false},
        {TransferPhase::transferring, 4, 1, false, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // A fresh snapshot for each row keeps the flags of one case out of the next.
        auto s = snapshotOf();
        s.phase = c.phase;
        s.discoveredItemsCount = c.discovered;
        s.preparedItemsCount = c.prepared;
        s.isPaused = c.paused;
        s.isFinished = c.finished;
        EXPECT_EQ(P::cleanupFraction(s), c.cleanup) << static_cast<int>(c.phase) << " " << c.discovered;
        EXPECT_EQ(P::isIndeterminatePhase(s), c.indeterminate) << static_cast<int>(c.phase) << " " << c.discovered;
    }
}

TEST(TransferProgressPresentationTests, StatusSubtitleAndCountersPerPhase)
{
    TransferWindowTexts texts;
    const auto& l = texts.localization();
    struct Case {
        std::function<void(TransferProgressSnapshot&)> set;
        std::string subtitle;
    };
    // Where several states hold at once, the rows fix which one is told: canceled before
    // completed, and paused before a cloud download. The later rows add the file name and the
    // counter one at a time, so each part is checked alone and then joined.
    const std::vector<Case> cases{
        {[](auto& s) {
             s.isCancelled = true;
             s.isFinished = true;
         },
         "Canceled"},
        {[](auto& s) { s.isFinished = true; }, "Completed"},
        {[](auto& s) {
             s.isPaused = true;
             s.isDownloadingFromCloud = true;
         },
         "Paused"},
        {[](auto& s) {
             s.isDownloadingFromCloud = true;
             s.currentFileName = "a.mov";
         },
         "Downloading “a.mov” from the cloud…"},
        {[](auto& s) { s.isVerifying = true; }, "Verifying…"},
        {[](auto& s) {
             s.phase = TransferPhase::scanning;
             s.discoveredItemsCount = 12;
         },
         "Scanning… 12 found"},
        {[](auto& s) {
             s.phase = TransferPhase::scanning;
             s.discoveredItemsCount = 12;
             s.currentFileName = "x";
         },
         "Scanning… 12 found — x"},
        {[](auto& s) {
             s.phase = TransferPhase::preparingFolders;
             s.preparedItemsCount = 3;
         },
         "Creating folders… 3 done"},
        {[](auto& s) {
             s.phase = TransferPhase::cleaningUp;
             // A single item gets no counter: this row reads plain "Cleaning up…", while 2 of 5
             // further down gives "(2/5)".
             s.discoveredItemsCount = 1;
         },
         "Cleaning up…"},
        {[](auto& s) {
             s.phase = TransferPhase::cleaningUp;
             s.discoveredItemsCount = 1;
             s.currentFileName = "d";
         },
         "Cleaning up… (d)"},
        {[](auto& s) {
             s.phase = TransferPhase::cleaningUp;
             s.discoveredItemsCount = 5;
             s.preparedItemsCount = 2;
         },
         "Cleaning up… (2/5)"},
        {[](auto& s) {
             s.phase = TransferPhase::cleaningUp;
             s.discoveredItemsCount = 5;
             s.preparedItemsCount = 2;
             s.currentFileName = "d";
         },
         "Cleaning up… (d • 2/5)"},
        {[](auto& s) {
             s.currentFileName = "f.txt";
             s.discoveredItemsCount = 5;
             // Nothing is prepared yet, so the name stands alone instead of being followed by
             // "(0/5)".
             s.preparedItemsCount = 0;
         },
         "f.txt"},
        {[](auto& s) {
             s.currentFileName = "f.txt";
             s.discoveredItemsCount = 5;
             s.preparedItemsCount = 2;
         },
         "f.txt (2/5)"},
    };
    // Counted by index because the cases have no names; the number in the failure message is the
    // only way to find the row.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        auto snapshot = snapshotOf();
        cases[index].set(snapshot);
        EXPECT_EQ(P::statusSubtitle(snapshot, l), cases[index].subtitle) << "case " << index;
    }

    auto snapshot = snapshotOf();
    snapshot.phase = TransferPhase::scanning;
    snapshot.discoveredItemsCount = 7;
    EXPECT_EQ(P::phaseCounterText(snapshot, "en"), "7");
    // The size joins the counter once a total is known. Sizes are decimal, unlike the speeds:
    // 52'000 bytes read "52 KB", where dividing by 1024 would give about 51.
    snapshot.totalBytes = 52'000;
    EXPECT_EQ(P::phaseCounterText(snapshot, "en"), "7 • 52 KB");
    EXPECT_EQ(P::phaseCounterText(snapshot, "ar"), "7 • 52 كيلوبايت");
    snapshot.phase = TransferPhase::cleaningUp;
    snapshot.discoveredItemsCount = 3;
    // 2 of 3 is 66.7 %, shown rounded as 67 %.
    snapshot.preparedItemsCount = 2;
    EXPECT_EQ(P::phaseCounterText(snapshot, "en"), "2 / 3 (67%)");
    // One item gives no fraction to show, so the counter falls back to bytes although the phase is
    // still the clean-up.
    snapshot.discoveredItemsCount = 1;
    snapshot.transferredBytes = 1000;
    EXPECT_EQ(P::phaseCounterText(snapshot, "en"), "1 KB / 52 KB");
    EXPECT_EQ(P::bytesProgressText(snapshot, "ar"), "1 كيلوبايت / 52 كيلوبايت");
}

TEST(TransferProgressPresentationTests, FailureBannerText)
{
    auto failedWithText = fileRow("b", TransferFileState::failed);
    failedWithText.errorMessage = "disk full";
    // The first failed row has no message and the second has one, so "disk full" below proves that
    // silent rows are passed over.
    const std::vector<TransferFileProgress> files{fileRow("a", TransferFileState::failed), failedWithText};
    // A count of zero silences everything, even a cloud text that was passed in. With failures,
    // the cloud text comes before the messages of the rows.
    EXPECT_EQ(P::firstFailureSummary(0, "cloud", files), std::nullopt);
    EXPECT_EQ(P::firstFailureSummary(2, "cloud", files), "cloud");
    EXPECT_EQ(P::firstFailureSummary(2, std::nullopt, files), "disk full");
    EXPECT_EQ(P::firstFailureSummary(1, std::nullopt, {fileRow("a", TransferFileState::failed)}), std::nullopt);
}

// With a height of 36 the curve keeps 5 points free above and below, so y runs from 31 for zero to
// 5 for the peak, 26 points in all. The last check follows the same rule at height 4: the base
// line is 4 - 5 = -1, and one point of usable height puts the peak at -2.
TEST(ThroughputSparklineTests, Points)
{
    const auto ys = [](const std::vector<QPointF>& points) {
        std::vector<double> values;
        for (const auto& point : points) values.push_back(point.y());
        return values;
    };
    EXPECT_TRUE(ThroughputSparkline::points({}, 100, 36).empty());

    // One sample cannot make a line, so it is drawn as two points across the whole width. It is
    // its own peak and so lies at the top, y = 5.
    const auto single = ThroughputSparkline::points({3}, 100, 36);
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single[0], QPointF(0, 5));
    EXPECT_EQ(single[1], QPointF(100, 5));

    EXPECT_EQ(ys(ThroughputSparkline::points({0, 0, 0}, 100, 36)), (std::vector<double>{31, 31, 31}));
    // Below 1 MB/s the scale stays 1: 0.6 reaches 60 % of the 26-point usable height.
    const auto slow = ThroughputSparkline::points({0.2, 0.4, 0.6}, 100, 36);
    // 26 × 0.6 is 15.6, so the point lies at 15.4. Scaled to its own peak, it would have reached
    // the top.
    EXPECT_NEAR(slow[2].y(), 31 - 26 * 0.6, 1e-9);
    EXPECT_EQ(slow[1].x(), 50);
    const auto fast = ThroughputSparkline::points({10, 20, 40}, 100, 36);
    EXPECT_NEAR(fast[2].y(), 5, 1e-9);
    // The scale is now the peak, 40, so the sample of 10 rises a quarter of 26, to y = 24.5.
    EXPECT_NEAR(fast[0].y(), 31 - 26 * 0.25, 1e-9);
    EXPECT_EQ(fast[2].x(), 100);
    // Negative and NaN samples lie at the bottom inset; NaN does not spoil the scale.
    const auto odd = ThroughputSparkline::points({-4, std::nan(""), 2}, 100, 36);
    // The peak is 2 and lies at y = 5. Had NaN entered the scale, that point would be NaN as well.
    EXPECT_EQ(ys(odd), (std::vector<double>{31, 31, 5}));
    // Mirrored, the oldest sample lies on the right edge and the newest on the left.
    const auto mirrored = ThroughputSparkline::points({10, 20, 40}, 100, 36, true);
    EXPECT_EQ(mirrored[0].x(), 100);
    EXPECT_EQ(mirrored[1].x(), 50);
    EXPECT_EQ(mirrored[2].x(), 0);
    // Mirroring moves points sideways only; the heights stay as they were.
    EXPECT_EQ(ys(mirrored), ys(fast));
    // A tiny height keeps a usable height of 1.
    EXPECT_NEAR(ThroughputSparkline::points({1, 1}, 10, 4)[0].y(), -2, 1e-9);
}

// ---- the model ----

class TransferProgressModelTest : public ::testing::Test {
protected:
    // Builds a model with auto-close on, no external volume, eject off and sleep protection on.
    // The verify setting has no argument of its own in the model: it goes in through the handle.
    // Each call replaces the handle in control, so a test must read control after its last call.
    std::unique_ptr<TransferProgressViewModel> makeModel(TransferProgressSnapshot snapshot, bool verify = false)
    {
        control = std::make_shared<TransferControlHandle>(verify);
        return std::make_unique<TransferProgressViewModel>(std::move(snapshot), control, texts.localization(), true,
                                                           std::nullopt, false, true,
                                                           TransferWindowServices{&workspace, &prompts});
    }

    TransferWindowTexts texts;
    testing::FakeWorkspace workspace;
    testing::FakeUserPrompts prompts;
    testing::TemporaryFolder folder;
    // Null until makeModel() has run. It is then shared with the model, which lets a test see what
    // reached the handle.
    std::shared_ptr<TransferControlHandle> control;
};

TEST_F(TransferProgressModelTest, StartsFromItsArgumentsAndTheHandle)
{
    auto model = makeModel(snapshotOf({fileRow("a", TransferFileState::queued)}), true);
    // True because makeModel() put it in the handle; the model starts from what the handle says.
    EXPECT_TRUE(model->verifyEnabled());
    EXPECT_TRUE(model->autoCloseEnabled());
    EXPECT_FALSE(model->ejectOnComplete());
    EXPECT_TRUE(model->isSleepProtected());
    EXPECT_FALSE(model->isExpanded());
    EXPECT_FALSE(model->summary());
    EXPECT_TRUE(model->queuedJobs().empty());
    EXPECT_EQ(model->files()->rowCount(), 1);

    // The switch writes through to the handle, the object this fixture shares with the model.
    model->setVerifyEnabled(false);
    EXPECT_FALSE(control->verifyAfterTransfer());
}

TEST_F(TransferProgressModelTest, FailedCountSwitchesToTheSummaryAndRetryWaitsForTheEnd)
{
    // Two rows failed, while the summary set later has one failure. The differing counts show
    // which source is in use.
    auto snapshot = snapshotOf({fileRow("a", TransferFileState::failed), fileRow("b", TransferFileState::failed),
                                fileRow("c", TransferFileState::completed)});
    auto model = makeModel(snapshot);
    int retries = 0;
    model->onRetryFailed = [&] { ++retries; };
    EXPECT_EQ(model->status()->failedCount(), 2);
    EXPECT_FALSE(model->status()->canRetryFailed());  // still running

    TransferExecutionSummary summary;
    // Set while the job still runs: the count follows the summary at once, but a retry has to wait
    // for isFinished.
    summary.failures = {failure("/src/a", QuorvexError::permissionDenied("/src/a"))};
    model->setSummary(summary);
    EXPECT_EQ(model->status()->failedCount(), 1);  // the summary wins over the list
    EXPECT_FALSE(model->status()->canRetryFailed());
    // This is the test's own copy, so nothing changes in the model until update() is called.
    snapshot.isFinished = true;
    model->update(snapshot);
    EXPECT_TRUE(model->status()->canRetryFailed());
    model->retryFailed();
    EXPECT_EQ(retries, 1);

    // Calling an empty std::function throws, so retryFailed() has to check for one before it
    // calls.
    model->onRetryFailed = nullptr;
    EXPECT_FALSE(model->status()->canRetryFailed());
    model->retryFailed();  // nothing to call
    EXPECT_EQ(retries, 1);
}

// A finished job whose record could not be written says there too that it can't be undone, and why.
TEST_F(TransferProgressModelTest, TheSummaryOfAJobWhoseRecordWasNotWrittenSaysItCannotBeUndone)
{
    auto snapshot = snapshotOf({fileRow("a", TransferFileState::completed)});
    snapshot.isFinished = true;
    auto model = makeModel(snapshot);
    QSignalSpy changed(model->status(), &TransferProgressStatus::changed);
    const auto full = QuorvexError::insufficientDiskSpace("/state/history.json", 0, 0);
    // The reason inside the sentence is the described error, so the expected text is built by the
    // same two steps in the same language.
    const auto expected = texts.localization().string(LocalizationKey::feedbackNotUndoable,
                                                      ToolErrorText::describe(full, texts.localization()));
    struct Case {
        std::string name;
        std::vector<MovedItemPair> completed;
        std::optional<QuorvexError> historyError;
        std::optional<std::string> shown;
    };
    // The text needs both a moved pair and a history error. Each of the other two rows lacks one
    // of them and must show nothing.
    const std::vector<Case> cases{
        {"recorded", {MovedItemPair("/src/a", "/dst/a")}, std::nullopt, std::nullopt},
        {"not recorded", {MovedItemPair("/src/a", "/dst/a")}, full, expected},
        // Nothing moved: nothing to undo either way.
        {"nothing moved", {}, full, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferExecutionSummary summary;
        summary.completedPairs = c.completed;
        summary.historyError = c.historyError;
        // One model and one spy serve all the cases, so the signals are compared with the count
        // before this call and not with zero.
        const auto before = changed.count();
        model->setSummary(summary);
        EXPECT_GT(changed.count(), before);
        EXPECT_EQ(model->status()->notUndoableText(), c.shown);
        // The view reads the text as a property, where an absent text arrives as an empty string.
        EXPECT_EQ(model->status()->property("notUndoableText").toString().toStdString(), c.shown.value_or(""));
    }
}

TEST_F(TransferProgressModelTest, PauseFlipsOnlyThePausedFlagAndCancelLeavesTheSnapshot)
{
    auto snapshot = snapshotOf({fileRow("a", TransferFileState::transferring)});
    // A non-zero speed gives the whole-snapshot comparison something to lose: a pause that also
    // reset the speed would fail it.
    snapshot.bytesPerSecond = 5000;
    auto model = makeModel(snapshot);
    control->beginRunning();
    QSignalSpy published(model.get(), &TransferProgressViewModel::snapshotChanged);

    model->togglePause();
    // Comparing the whole snapshot, and not just the flag, proves that the pause touched nothing
    // else.
    auto expected = snapshot;
    expected.isPaused = true;
    EXPECT_EQ(model->snapshot(), expected);
    EXPECT_TRUE(control->isPaused());
    EXPECT_EQ(published.count(), 1);
    model->togglePause();
    EXPECT_EQ(model->snapshot(), snapshot);
    EXPECT_FALSE(control->isPaused());

    model->cancelTransfer();
    EXPECT_TRUE(control->isCancelled());
    // Cancelling sets the handle only. The model does not announce the end by itself; its snapshot
    // stays equal to the one it was given.
    EXPECT_EQ(model->snapshot(), snapshot);
}

TEST_F(TransferProgressModelTest, RevealSelectsFinishedItemsElseOpensTheFolder)
{
    auto model =
        makeModel(snapshotOf({fileRow("a", TransferFileState::completed), fileRow("b", TransferFileState::failed),
                              fileRow("c", TransferFileState::verified)}));
    model->revealDestinationInFinder();
    ASSERT_EQ(workspace.revealed.size(), 1u);
    // Completed and verified rows are selected together in one call, in list order. The failed b
    // between them is left out.
    EXPECT_EQ(workspace.revealed[0], (std::vector<std::filesystem::path>{"/Volumes/Backup/a", "/Volumes/Backup/c"}));

    // Neither a skipped nor a failed row leaves an item to select, so the folder is opened instead
    // and the number of reveals stays at 1.
    model->update(snapshotOf({fileRow("a", TransferFileState::skipped), fileRow("b", TransferFileState::failed)}));
    model->revealDestinationInFinder();
    EXPECT_EQ(workspace.revealed.size(), 1u);
    EXPECT_EQ(workspace.openedURLs, (std::vector<std::string>{FileURIs::fromPath("/Volumes/Backup")}));

    model->openICloudSettings();  // no such pane here
    EXPECT_EQ(workspace.openedURLs.size(), 1u);
}

TEST_F(TransferProgressModelTest, ExportWritesTheFormattersTextAtomically)
{
    // The byte 0xff never occurs in UTF-8, so this name would be altered by any step that converts
    // it to text and back. The other row has a comma in its name, which is the separator of the
    // report.
    auto weird = fileRow(std::string("bad\xff-name.txt"), TransferFileState::completed);
    auto snapshot = snapshotOf({fileRow("a,b.txt", TransferFileState::completed), weird});
    auto model = makeModel(snapshot);

    // Cancelled chooser: nothing changes.
    model->exportCSVReport();
    ASSERT_EQ(prompts.savePanels.size(), 1u);
    // The chooser was opened with its suggested name although it was then cancelled; without an
    // answer there is no status message.
    EXPECT_EQ(prompts.savePanels[0].suggestedName, "Quorvex-Transfer-Report.csv");
    EXPECT_EQ(model->reportStatusMessage(), std::nullopt);

    // Mid-job: no summary line; the name that is not UTF-8 goes in with its bytes.
    prompts.saveAnswers.push_back(folder / "running.csv");
    model->exportCSVReport();
    const auto running = AtomicFile::read(folder / "running.csv");
    // The file is compared with the formatter's own output for the same snapshot, so this test
    // covers the way to the disk and leaves the format to the formatter.
    EXPECT_EQ(running, TransferReportFormatter::formatCSV(snapshot, std::nullopt));
    EXPECT_EQ(running.find("# Summary"), std::string::npos);
    EXPECT_NE(running.find("bad\xff-name.txt"), std::string::npos);
    EXPECT_EQ(model->reportStatusMessage(), "Report saved");

    TransferExecutionSummary summary;
    summary.durationSeconds = 2;
    // From here on the export passes the summary along, so the same snapshot gives a different
    // report.
    model->setSummary(summary);
    prompts.saveAnswers.push_back(folder / "done.csv");
    model->exportCSVReport();
    EXPECT_EQ(AtomicFile::read(folder / "done.csv"), TransferReportFormatter::formatCSV(snapshot, summary));

    // A report saved over one the user keeps private stays private.
    ASSERT_EQ(::chmod((folder / "done.csv").c_str(), 0600), 0);
    // The same path is answered again on purpose of the mode: a writer that puts a new file in
    // place of the old one would give it default permissions unless it carried 0600 over.
    prompts.saveAnswers.push_back(folder / "done.csv");
    model->exportCSVReport();
    EXPECT_EQ(std::filesystem::status(folder / "done.csv").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(model->reportStatusMessage(), "Report saved");
}

TEST_F(TransferProgressModelTest, AReportIntoAReadOnlyFolderShowsTheSystemErrorAndLeavesNoFile)
{
    auto model = makeModel(snapshotOf({fileRow("a", TransferFileState::completed)}));
    const auto locked = folder / "locked";
    // The folder has to exist before its write permission is taken away. The temporary folder
    // above it stays readable and searchable, so that another user can reach it.
    std::filesystem::create_directories(locked);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(locked.c_str(), 0555);
    prompts.saveAnswers.push_back(locked / "report.csv");
    std::string whyNot;
    // Root ignores permission bits and would write into the folder anyway, so the export runs
    // without privileges and hands its message back as the result.
    const auto message = testing::runUnprivileged(
        [&] {
            model->exportCSVReport();
            return model->reportStatusMessage().value_or("<none>");
        },
        whyNot);
    // No message means that the export could not be run that way on this machine; whyNot then
    // holds the reason.
    if (!message) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*message, std::generic_category().message(EACCES));
    // Empty also means that no half-written temporary file was left beside the target.
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST_F(TransferProgressModelTest, TheFileListChangesRowByRow)
{
    std::vector<TransferFileProgress> files;
    for (int index = 0; index < 50; ++index)
        files.push_back(fileRow("f" + std::to_string(index), TransferFileState::queued));
    auto snapshot = snapshotOf(files);
    auto model = makeModel(snapshot);
    auto* list = model->files();
    // Checks the general rules of an item model while the list changes, such as row counts that
    // match the signals. Warning mode reports a breach without aborting the run.
    QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(list, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(list, &QAbstractItemModel::rowsInserted);

    // A tick that touches rows 3 and 4 and row 10.
    snapshot.files[3].state = TransferFileState::completed;
    snapshot.files[4].transferredBytes = 500;
    snapshot.files[10].state = TransferFileState::transferring;
    model->update(snapshot);
    // Neighbouring changed rows are joined into one range, so rows 3 to 4 and row 10 give two
    // signals and not three.
    ASSERT_EQ(changed.count(), 2);
    // The arguments of dataChanged are the first and the last index of the range, here rows 3 and
    // 4.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 3);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 4);
    EXPECT_EQ(changed[1][0].toModelIndex().row(), 10);
    EXPECT_EQ(list->data(list->index(3), TransferFilesModel::StateRole).toString(), "completed");

    // An unchanged tick says nothing about rows; appended rows are inserted.
    model->update(snapshot);
    EXPECT_EQ(changed.count(), 2);
    snapshot.files.push_back(fileRow("late", TransferFileState::queued));
    model->update(snapshot);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(list->rowCount(), 51);
    // No reset so far: a reset would make a view drop its rows and its scroll position on a mere
    // tick.
    EXPECT_EQ(reset.count(), 0);

    // Another job's list replaces everything at once.
    model->update(snapshotOf({fileRow("x", TransferFileState::queued)}));
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(list->rowCount(), 1);
}

TEST_F(TransferProgressModelTest, QueuedJobActionsPassTheirIds)
{
    auto model = makeModel(snapshotOf());
    std::vector<Uuid> started, removed;
    // The job is never put into the model's queue. The actions pass on the id they are given
    // without looking it up, which is what the checks below rely on.
    const QueuedTransferJob job(TransferRequest{}, 10, false);
    model->removeQueuedJob(QString::fromStdString(job.id.uuidString()));  // unset: nothing
    model->onStartQueuedJobNow = [&](const Uuid& id) { started.push_back(id); };
    model->onRemoveQueuedJob = [&](const Uuid& id) { removed.push_back(id); };
    model->startQueuedJobNow(QString::fromStdString(job.id.uuidString()));
    model->removeQueuedJob(QString::fromStdString(job.id.uuidString()));
    // Text that does not parse as an id must not reach the callback, so removed still has one
    // entry.
    model->removeQueuedJob("not an id");
    EXPECT_EQ(started, std::vector<Uuid>{job.id});
    EXPECT_EQ(removed, std::vector<Uuid>{job.id});
}

// ---- the window ----

// The progress window as the application shows it: its controller's panel, at the size it gives it.
struct ShownProgressWindow {
    // Owned here, so the controller lives as long as the test keeps this object.
    std::unique_ptr<TransferProgressWindowController> controller;
    // Borrowed from the fixture's panels and not owned. The two operators below let a test use the
    // whole object like a pointer to the panel.
    PanelHost* panel = nullptr;
    PanelHost* operator->() const { return panel; }
    PanelHost& operator*() const { return *panel; }
};

// Adds real windows to the model fixture. A test makes a model, calls show(), and from then on
// drives the window through the model or through its controls.
class TransferProgressViewTest : public TransferProgressModelTest {
protected:
    // The test keeps the model; the controller shows it without owning it.
    ShownProgressWindow show(TransferProgressViewModel& model)
    {
        // The second argument stands in for the timer and drops the work it is given, so nothing
        // the controller puts off can change the window during a comparison.
        ShownProgressWindow shown{std::make_unique<TransferProgressWindowController>(
            panels.factory(), [](std::chrono::milliseconds, const std::function<void()>&) {})};
        // The empty deleter means that the window does not keep the model alive. The caller has to
        // declare the model before the returned object, so that it is destroyed after it.
        shown.controller->present(
            std::shared_ptr<TransferProgressViewModel>(&model, [](TransferProgressViewModel*) {}));
        shown.panel = &panels.last();
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
        return shown;
    }
    void settle(PanelHost& panel)
    {
        QTest::qWait(200);  // the bar's width animates (120 ms) before the window is compared whole
        // Asks for a new frame, so that the window is drawn once more in its final state.
        panel.window()->update();
    }

    ViewHarness harness;
    // Built on the harness and therefore declared after it.
    testing::RealPanels panels{harness};
};

// Six queued files of very different sizes, 198'554'000 bytes together. The tests address them by
// index: the first three are completed, and the last two fail.
std::vector<TransferFileProgress> jobFiles()
{
    std::vector<TransferFileProgress> files;
    const char* names[] = {"IMG_0001.jpg", "IMG_0002.jpg",      "Budget 2026.xlsx",
                           "notes.txt",    "Holiday video.mov", "archive.zip"};
    std::int64_t sizes[] = {3'400'000, 3'100'000, 52'000, 2'000, 180'000'000, 12'000'000};
    for (int index = 0; index < 6; ++index)
        files.push_back(fileRow(names[index], TransferFileState::queued, sizes[index]));
    return files;
}

// One model and one window go through the whole life of a job, once in each language. The snapshot
// is edited and never rebuilt, so each stage starts from the one before and the stages cannot be
// reordered.
TEST_F(TransferProgressViewTest, OneJobFromScanningToRetry)
{
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        // The language is set before the model and the window are built, so that their first texts
        // are already in it.
        texts.use(language);
        auto snapshot = snapshotOf(jobFiles());
        snapshot.phase = TransferPhase::scanning;
        snapshot.discoveredItemsCount = 6;
        snapshot.transferredBytes = 0;
        auto model = std::make_unique<TransferProgressViewModel>(
            snapshot, control = std::make_shared<TransferControlHandle>(false), texts.localization(), false,
            std::nullopt, false, true, TransferWindowServices{&workspace, &prompts});
        auto panel = show(*model);
        // Lets the window settle and then compares it with the picture named after the state and
        // the language, so a new state needs a name of its own.
        const auto shot = [&](const std::string& state) {
            settle(*panel);
            testing::expectWholeWindow(*panel->window(), "transfer-progress-" + state + "-" + language);
            // Every state fits the fixed width, whatever the language's words.
            EXPECT_EQ(testing::itemsPastTheEdges(panel->rootItem(), panel->window()->width()).join("\n").toStdString(),
                      "")
                << state;
        };
        EXPECT_EQ(panel->rootItem()->implicitWidth(), 460);

        // Scanning: indeterminate at once, no eject row without a volume, no finished section.
        EXPECT_TRUE(Controls(*panel).drawn("indeterminateBar"));
        EXPECT_FALSE(Controls(*panel).drawn("progressTrack"));
        EXPECT_TRUE(Controls(*panel).drawn("telemetryPhase"));
        EXPECT_FALSE(Controls(*panel).drawn("ejectToggle"));
        EXPECT_FALSE(Controls(*panel).drawn("finishedSection"));
        EXPECT_FALSE(Controls(*panel).drawn("fileSection"));
        EXPECT_TRUE(Controls(*panel).drawn("sleepBadge"));
        shot("scanning");

        // Transferring at 0 %: an 8-point stub; with a volume the eject row shows.
        snapshot.phase = TransferPhase::transferring;
        snapshot.bytesPerSecond = 48 * 1'048'576.0;
        snapshot.speedHistoryMBps = {0, 12, 30, 41, 38, 47, 52, 48};
        snapshot.estimatedSecondsRemaining = 125;
        model->update(snapshot);
        // The eject row follows the volume name alone and appears without another snapshot.
        model->setExternalVolumeName("Backup");
        // The bar's width animates to its stub.
        EXPECT_TRUE(Controls(*panel).until([&] { return Controls(*panel).item("progressFill")->width() == 8; }));
        EXPECT_TRUE(Controls(*panel).drawn("progressTrack"));
        EXPECT_TRUE(Controls(*panel).drawn("ejectToggle"));
        // The speed in the window's language, as its sizes are.
        EXPECT_EQ(Controls(*panel).text("speedLabel"),
                  language == "en" ? QStringLiteral("48 MB/s") : QString::fromUtf8("48 م.ب/ث"));
        EXPECT_TRUE(Controls(*panel).text("remainingLabel").endsWith("2:05"));

        // Running with five queued jobs and the list open.
        for (int index = 0; index < 3; ++index) {
            snapshot.files[index].state = TransferFileState::completed;
            snapshot.files[index].transferredBytes = snapshot.files[index].totalBytes;
            // The job's total is kept in step with its rows: after the first three files it is
            // 3'400'000 + 3'100'000 + 52'000 = 6'552'000.
            snapshot.transferredBytes += snapshot.files[index].totalBytes;
        }
        snapshot.files[3].state = TransferFileState::transferring;
        snapshot.completedFilesCount = 3;
        snapshot.currentFileName = "notes.txt";
        model->update(snapshot);
        std::vector<QueuedTransferJob> jobs;
        for (int index = 0; index < 5; ++index) {
            TransferRequest request;
            // Copies and moves alternate, so both kinds of queued row are drawn in the picture.
            request.mode = index % 2 == 0 ? TransferOperationMode::copy : TransferOperationMode::cut;
            QueuedTransferJob job(request, 1'000'000 * (index + 1), false);
            job.destinationName = "Archive " + std::to_string(index + 1);
            job.itemCount = index + 2;
            jobs.push_back(job);
        }
        model->setQueuedJobs(jobs);
        std::vector<Uuid> started, removed;
        model->onStartQueuedJobNow = [&](const Uuid& id) { started.push_back(id); };
        model->onRemoveQueuedJob = [&](const Uuid& id) { removed.push_back(id); };
        EXPECT_FALSE(Controls(*panel).drawn("fileSection"));
        // Sends the button's signal directly, so the step depends neither on the pointer's
        // position nor on the focus.
        QMetaObject::invokeMethod(Controls(*panel).item("detailsButton"), "clicked");
        EXPECT_TRUE(model->isExpanded());
        EXPECT_TRUE(Controls(*panel).drawn("fileSection"));
        if (language == "en") {
            EXPECT_EQ(Controls(*panel).text("queuedHeader"), "Queued: 5");
        }
        EXPECT_TRUE(Controls(*panel).drawn("queuedRow_3"));
        // The header counts all five jobs, but rows are made for the first four only. The fifth is
        // not merely hidden; no object of that name exists.
        EXPECT_FALSE(testing::objectNamesBelow(panel->rootItem()).contains("queuedRow_4"));
        // The callbacks only record the ids and take nothing out of the queue, so the row numbers
        // stay valid through the loop.
        for (int index = 0; index < 4; ++index) {
            QMetaObject::invokeMethod(Controls(*panel).item("startNowButton_" + QString::number(index)), "clicked");
            QMetaObject::invokeMethod(Controls(*panel).item("removeButton_" + QString::number(index)), "clicked");
        }
        const std::vector<Uuid> firstFour{jobs[0].id, jobs[1].id, jobs[2].id, jobs[3].id};
        EXPECT_EQ(started, firstFour);
        EXPECT_EQ(removed, firstFour);
        shot("running");

        // Paused through the button.
        QMetaObject::invokeMethod(Controls(*panel).item("pauseButton"), "clicked");
        EXPECT_TRUE(model->snapshot().isPaused);
        EXPECT_EQ(Controls(*panel).text("pauseButton"), model->t("transfer.action.resume"));
        // Guards the line above: if both keys gave the same text, equality with "resume" would
        // prove nothing.
        EXPECT_NE(Controls(*panel).text("pauseButton"), model->t("transfer.action.pause"));
        shot("paused");
        QMetaObject::invokeMethod(Controls(*panel).item("pauseButton"), "clicked");
        snapshot.isPaused = false;

        // Cleaning up with a measurable fraction.
        model->setQueuedJobs({});
        model->setExpanded(false);
        snapshot.phase = TransferPhase::cleaningUp;
        snapshot.discoveredItemsCount = 4;
        snapshot.preparedItemsCount = 1;
        snapshot.currentFileName = "";
        model->update(snapshot);
        EXPECT_TRUE(Controls(*panel).drawn("progressTrack"));
        EXPECT_TRUE(Controls(*panel).drawn("telemetryPhase"));
        // One of four items is 25 %, the same fraction that makes the bar measurable in this
        // phase.
        EXPECT_EQ(Controls(*panel).text("counterLabel"), "1 / 4 (25%)");
        shot("cleaning-up");

        // Finished with failures: no sleep badge, the banner and export; retry once offered.
        snapshot.phase = TransferPhase::completed;
        snapshot.isFinished = true;
        snapshot.files[3].state = TransferFileState::completed;
        snapshot.files[4].state = TransferFileState::failed;
        snapshot.files[4].errorMessage = "Not enough free space";
        snapshot.files[5].state = TransferFileState::failed;
        snapshot.files[5].errorMessage = "Permission denied";
        // A finished job has no time left to show, so the estimate from the running stage is
        // cleared by hand.
        snapshot.estimatedSecondsRemaining.reset();
        model->update(snapshot);
        TransferExecutionSummary summary;
        summary.failures = {failure("/src/Holiday video.mov", QuorvexError::permissionDenied("/src/Holiday video.mov")),
                            failure("/src/archive.zip", QuorvexError::permissionDenied("/src/archive.zip"))};
        model->setSummary(summary);
        EXPECT_FALSE(Controls(*panel).drawn("sleepBadge"));
        EXPECT_FALSE(Controls(*panel).drawn("runningControls"));
        EXPECT_TRUE(Controls(*panel).drawn("revealButton"));
        // Both switches concern what happens during the job or at its end, so they are disabled
        // once it is over.
        EXPECT_FALSE(Controls(*panel).item("verifyToggle")->isEnabled());
        EXPECT_FALSE(Controls(*panel).item("ejectToggle")->isEnabled());
        EXPECT_TRUE(Controls(*panel).drawn("finishedSection"));
        EXPECT_TRUE(Controls(*panel).drawn("failureBanner"));
        // The banner takes the message of the first failed row, file 4, and not the permission
        // error that the summary gives for the same file.
        EXPECT_EQ(Controls(*panel).text("failureText"), "Not enough free space");
        // There are failures and the job is over, but no retry callback is set yet, and without
        // one the button is not offered.
        EXPECT_FALSE(Controls(*panel).drawn("retryButton"));
        EXPECT_EQ(model->status()->accentName(), "failed");
        shot("finished-failures");

        int retries = 0;
        model->onRetryFailed = [&] { ++retries; };
        model->setExpanded(true);
        EXPECT_TRUE(Controls(*panel).drawn("retryButton"));
        EXPECT_TRUE(Controls(*panel).drawn("fileSection"));
        // The number is the index of the file in the list, here "Holiday video.mov".
        EXPECT_TRUE(Controls(*panel).drawn("fileError_4"));
        QMetaObject::invokeMethod(Controls(*panel).item("retryButton"), "clicked");
        EXPECT_EQ(retries, 1);
        // The answer has to wait in the list before the click, as the export asks for its path at
        // once.
        prompts.saveAnswers.push_back(folder / ("report-" + language + ".csv"));
        QMetaObject::invokeMethod(Controls(*panel).item("exportButton"), "clicked");
        EXPECT_TRUE(Controls(*panel).drawn("reportStatusLabel"));
        // The confirmation is a sentence: read whole, never cut to a stub.
        settle(*panel);
        auto* report = Controls(*panel).item("reportStatusLabel");
        EXPECT_EQ(report->property("elide").toInt(), 3 /* Text.ElideNone */);
        EXPECT_EQ(report->property("truncated").toBool(), false);
        // One unit of slack allows for rounding between the measured text and the width of the
        // label.
        EXPECT_LE(report->property("contentWidth").toDouble(), report->width() + 1);
        // A failure's reason under its file is read whole too.
        auto* reason = Controls(*panel).item("fileError_4");
        EXPECT_EQ(reason->property("elide").toInt(), 3 /* Text.ElideNone */);
        EXPECT_FALSE(reason->property("truncated").toBool());
        shot("retry");
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
}

TEST_F(TransferProgressViewTest, TheTitleIsOneLineGivingWayInTheNameAndTheOptionsKeepTheirWordsWhole)
{
    const std::string longName = "Backup of the family photo library from the old laptop before the move";
    for (const std::string language : {"en", "ar"}) {
        texts.use(language);
        // Two languages, two states and two names give eight windows, each with a picture of its
        // own.
        for (const bool finished : {false, true}) {
            for (const auto& name : {std::string("Backup"), longName}) {
                SCOPED_TRACE(language + " " + name + (finished ? " finished" : " running"));
                auto snapshot = snapshotOf({fileRow("a", TransferFileState::completed)});
                // The name in the title is the last component of this path.
                snapshot.destinationDirectory = "/Volumes/" + name;
                snapshot.isFinished = finished;
                if (finished) snapshot.phase = TransferPhase::completed;
                auto model = makeModel(snapshot);
                auto panel = show(*model);
                settle(*panel);
                auto* title = Controls(*panel).item("titleLabel");
                // The full title as the translation would write it, used as the measure for what
                // the label really shows.
                const auto whole = model->t("transfer.title.copying", {QString::fromStdString(name)});
                const auto shown = title->property("text").toString();
                EXPECT_EQ(title->property("lineCount").toInt(), 1);
                EXPECT_LE(title->property("contentWidth").toDouble(), title->width() + 1);
                // The words around the name stay whole; a name that does not fit keeps its start and
                // its end. Beside the running job's two small buttons and the finished job's reveal
                // button the short name fits whole.
                const auto at = whole.indexOf(QString::fromStdString(name));
                ASSERT_GE(at, 0);
                // The title is split around the name because its place in the sentence differs
                // between languages.
                const auto lead = whole.left(at);
                // size() counts bytes and mid() counts UTF-16 units. The two agree here because
                // both names are plain ASCII; a name with accents would cut in the wrong place.
                const auto trail = whole.mid(at + static_cast<int>(name.size()));
                if (name == longName) {
                    EXPECT_TRUE(shown.contains(QString::fromUtf8("…"))) << shown.toStdString();
                    EXPECT_TRUE(shown.startsWith(lead + "B")) << shown.toStdString();
                    // The last letter of the name followed by the trailing words shows that the
                    // gap lies inside the name and not at its end.
                    EXPECT_TRUE(shown.endsWith(QString::fromStdString(name).right(1) + trail)) << shown.toStdString();
                } else {
                    EXPECT_EQ(shown, whole);
                }
                // Each option on one line, its words whole.
                for (const char* option : {"verifyToggle", "autoCloseToggle"}) {
                    // The words of a switch are drawn by its content item, so the line count is
                    // read there.
                    auto* label = Controls(*panel).item(option)->property("contentItem").value<QQuickItem*>();
                    ASSERT_NE(label, nullptr);
                    EXPECT_EQ(label->property("lineCount").toInt(), 1) << option;
                }
                testing::expectWholeWindow(*panel->window(), "transfer-progress-title-" +
                                                                 std::string(finished ? "finished-" : "running-") +
                                                                 (name == longName ? "long-" : "short-") + language);
            }
        }
    }
}

TEST_F(TransferProgressViewTest, FinishedSectionFollowsItsRule)
{
    // Finished clean with files: export only, no banner; with no files and nothing to retry: none.
    auto snapshot = snapshotOf({fileRow("a", TransferFileState::completed)});
    snapshot.isFinished = true;
    snapshot.phase = TransferPhase::completed;
    // This flag is what brings the instant badge checked below.
    snapshot.usedFastPath = true;
    auto model = makeModel(snapshot);
    model->setSummary(TransferExecutionSummary{});
    auto panel = show(*model);
    EXPECT_TRUE(Controls(*panel).drawn("finishedSection"));
    EXPECT_FALSE(Controls(*panel).drawn("failureBanner"));
    EXPECT_FALSE(Controls(*panel).drawn("retryButton"));
    EXPECT_TRUE(Controls(*panel).drawn("exportButton"));
    EXPECT_TRUE(Controls(*panel).drawn("instantBadge"));
    EXPECT_EQ(model->status()->accentName(), "succeeded");
    testing::expectWholeWindow(*panel->window(), "transfer-progress-finished-en");

    // Neither rows nor failures are left, so there is nothing to export or to retry, and the
    // section goes away in the window already open.
    auto empty = snapshotOf();
    empty.isFinished = true;
    model->update(empty);
    EXPECT_FALSE(Controls(*panel).drawn("finishedSection"));

    // Failures without a message: no banner, retry still offered.
    auto silent = snapshotOf({fileRow("a", TransferFileState::failed)});
    silent.isFinished = true;
    model->update(silent);
    // The empty outcome set earlier has to be removed. It would win over the list and give a count
    // of zero failures, and then no retry would be offered.
    model->setSummary(std::nullopt);
    model->onRetryFailed = [] {};
    model->setExpanded(true);
    EXPECT_TRUE(Controls(*panel).drawn("finishedSection"));
    EXPECT_FALSE(Controls(*panel).drawn("failureBanner"));
    EXPECT_TRUE(Controls(*panel).drawn("retryButton"));
}

TEST_F(TransferProgressViewTest, PercentAndBarShowOneFractionWhenFinished)
{
    // 30 of 1000 bytes copied: a clean finish is whole, one with a failed file is what it copied.
    struct Case {
        const char* name;
        TransferFileState secondState;
        const char* percent;
        double fraction;
    };
    // Both cases move the same 30 bytes and differ only in the state of the second file, so the
    // fraction depends on how the job ended and not on the bytes alone.
    const std::vector<Case> cases{
        {"clean", TransferFileState::completed, "100%", 1.0},
        {"failures", TransferFileState::failed, "3%", 0.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto snapshot =
            snapshotOf({fileRow("a.txt", TransferFileState::completed, 30), fileRow("b.mov", c.secondState, 970)});
        // Cleared by hand so that the second file has moved nothing, in the clean case too.
        snapshot.files[1].transferredBytes = 0;
        snapshot.transferredBytes = 30;
        snapshot.completedFilesCount = c.secondState == TransferFileState::completed ? 2 : 1;
        snapshot.isFinished = true;
        snapshot.phase = TransferPhase::completed;
        auto model = makeModel(snapshot);
        EXPECT_DOUBLE_EQ(model->snapshotForView().fractionCompleted(), c.fraction);
        // The label and the bar must not be worked out apart, so both sources are checked against
        // the same number before the window is.
        EXPECT_DOUBLE_EQ(model->status()->barFraction(), c.fraction);
        auto panel = show(*model);
        Controls controls(*panel);
        EXPECT_EQ(controls.text("percentLabel"), c.percent);
        auto* fill = controls.item("progressFill");
        const double track = controls.item("progressTrack")->width();
        // The bar is never narrower than 8. On a track 200 wide, 3 % would be 6 and would still be
        // drawn as 8.
        const double expected = std::max(c.fraction * track, 8.0);
        // The width animates towards its target, so it is polled, with half a unit of tolerance.
        EXPECT_TRUE(testing::processEventsUntil([&] { return std::abs(fill->width() - expected) < 0.5; }))
            << fill->width() << " of " << track;
        testing::expectWholeWindow(*panel->window(),
                                   std::string("transfer-progress-finished-") + c.name + "-fraction-en");
    }
}

TEST_F(TransferProgressViewTest, StatusTextsTakeThePalettesReadableColours)
{
    // The percent is written in the job's colour: each one reads at 4.5 : 1 on the window.
    const ColorPalette palette;
    struct Case {
        // Serves twice: as the trace in a failure message and as the accent name the status must
        // return.
        const char* name;
        std::function<void(TransferProgressSnapshot&)> set;
        QColor colour;
    };
    const std::vector<Case> cases{
        {"copying", [](auto&) {}, palette.accentText()},
        {"moving", [](auto& s) { s.mode = TransferOperationMode::cut; }, palette.warning()},
        {"succeeded", [](auto& s) { s.isFinished = true; }, palette.success()},
        {"failed",
         [](auto& s) {
             s.isFinished = true;
             s.files[0].state = TransferFileState::failed;
         },
         palette.danger()},
        {"cancelled",
         [](auto& s) {
             s.isFinished = true;
             s.isCancelled = true;
         },
         palette.secondaryText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto snapshot = snapshotOf({fileRow("a.txt", TransferFileState::completed)});
        c.set(snapshot);
        auto model = makeModel(snapshot);
        auto panel = show(*model);
        Controls controls(*panel);
        EXPECT_EQ(model->status()->accentName(), c.name);
        // Compared as rgba values because QColor's own equality also looks at the colour model in
        // which a value is stored.
        EXPECT_EQ(controls.property("percentLabel", "color").value<QColor>().rgba(), c.colour.rgba());
        EXPECT_GE(Contrast::ratio(c.colour, palette.window()), 4.5);
    }

    // The finished section's texts: the error line, the report message and the banner's fill.
    auto snapshot = snapshotOf({fileRow("a.txt", TransferFileState::failed)});
    snapshot.files[0].errorMessage = "Not enough free space";
    snapshot.isFinished = true;
    auto model = makeModel(snapshot);
    // The error line belongs to a row of the file list, so the list is opened before the window is
    // shown.
    model->setExpanded(true);
    auto panel = show(*model);
    Controls controls(*panel);
    EXPECT_EQ(controls.property("fileError_0", "color").value<QColor>().rgba(), palette.danger().rgba());
    // No report has been saved here. The colour is read as a property, which does not need the
    // label to be showing.
    EXPECT_EQ(controls.property("reportStatusLabel", "color").value<QColor>().rgba(), palette.success().rgba());
    EXPECT_EQ(controls.property("failureBanner", "color").value<QColor>().rgba(),
              palette.fill(palette.warning()).rgba());
}

TEST_F(TransferProgressViewTest, ArabicRunsTheSparklineTheBarAndTheBulletFromTheRight)
{
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        // The expected direction for all the checks below; comparing with it tests both languages
        // in one line and also fails when English is mirrored.
        const bool rtl = language == "ar";
        auto snapshot = snapshotOf(jobFiles());
        snapshot.speedHistoryMBps = {5, 12, 30, 41};
        snapshot.estimatedSecondsRemaining = 125;
        snapshot.bytesPerSecond = 30 * 1'048'576.0;
        auto model = makeModel(snapshot);
        auto panel = show(*model);
        Controls controls(*panel);

        // The oldest sample lies on the leading edge.
        auto* sparkline = controls.item("sparkline");
        EXPECT_EQ(sparkline->property("mirrored").toBool(), rtl);
        const auto first = sparkline->property("firstPoint").toPointF();
        // The first point is the oldest sample: x is 0 in English and the full width in Arabic.
        EXPECT_DOUBLE_EQ(first.x(), rtl ? sparkline->width() : 0.0);

        // The time follows its bullet in reading order.
        const auto bullet = controls.sceneRect("remainingBullet");
        const auto time = controls.sceneRect("remainingLabel");
        EXPECT_EQ(controls.text("remainingLabel"), "2:05");
        // In Arabic the bullet lies to the right of the time, in English to the left, so the
        // comparison has to equal rtl.
        EXPECT_EQ(bullet.center().x() > time.center().x(), rtl);
        testing::expectWholeWindow(*panel->window(), "transfer-progress-mirroring-" + language);
        EXPECT_EQ(testing::itemsPastTheEdges(panel->rootItem(), panel->window()->width()).join("\n").toStdString(), "");

        // Scanning: the sweep starts at the leading edge and runs to the trailing one.
        snapshot.phase = TransferPhase::scanning;
        snapshot.discoveredItemsCount = 6;
        model->update(snapshot);
        auto* sweep = testing::find<QObject>(panel->rootItem(), "indeterminateSweep");
        const double from = sweep->property("from").toDouble();
        const double to = sweep->property("to").toDouble();
        // The sweep runs towards larger x in English and towards smaller x in Arabic, where its
        // start lies beyond its end.
        EXPECT_EQ(from > to, rtl) << from << " to " << to;
        EXPECT_TRUE(sweep->property("running").toBool());
    }
}

// A skipped file's symbol runs along the list's reading direction, as drawn.
TEST_F(TransferProgressViewTest, TheSkippedSymbolPointsTheWayTheListReads)
{
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        // The skipped file comes first, so its symbol is fileStateIcon_0. The completed row gives
        // the list a second kind of symbol in the picture.
        auto model = makeModel(snapshotOf({fileRow("a.txt", TransferFileState::skipped, 2'000),
                                           fileRow("b.txt", TransferFileState::completed, 2'000)}));
        model->setExpanded(true);
        auto panel = show(*model);
        Controls controls(*panel);
        // The direction is read from drawn pixels, so a frame has to be there before the window is
        // grabbed.
        ASSERT_TRUE(testing::waitForFrame(*panel->window()));
        ViewHarness::saveScreenshot(*panel->window(), "transfer-progress-skipped-" + language);
        // Measured on the picture and not on the icon's name or a mirror flag, so a symbol turned
        // twice or not at all is noticed.
        const auto pointing = testing::pointingOf(panel->window()->grabWindow(), *controls.item("fileStateIcon_0"));
        // The result is dereferenced next, so a symbol with no clear direction has to stop the
        // test here.
        ASSERT_TRUE(pointing.has_value());
        EXPECT_STREQ(testing::describe(*pointing), language == "ar" ? "left" : "right");
    }
}

}  // namespace
}  // namespace quorvex
