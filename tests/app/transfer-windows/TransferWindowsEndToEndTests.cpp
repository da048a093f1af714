// The transfer windows over the real queue and engine: real files, real QML panels for the
// progress window and the conflict dialog, answered through their own buttons.

#include "app/controls/ColorPalette.hpp"
#include "app/platform/PanelHost.hpp"
#include "app/transfer-windows/ConflictPromptViewModel.hpp"
#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "app/transfer/ConflictPromptWindowController.hpp"
#include "app/transfer/EngineTransferQueueManager.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"
#include "core/transfer/TransferReport.hpp"
#include "tests/support/app/FakeProcessActivities.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeVolumeEjector.hpp"
#include "tests/support/app/FakeWorkspace.hpp"
#include "tests/support/app/TransferQueueFixture.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real panels over one QML engine; each one made is remembered while it stands, so a test can
// press the buttons of the window a controller shows.
class RecordingPanels {
public:
    // The real factory is made once and kept; factory() wraps it instead of replacing it, so the
    // panels under test are genuine QML windows.
    explicit RecordingPanels(QQmlEngine& engine) : real_(PanelHost::factory(engine)) {}

    // The returned function captures this object, so the recorder has to outlive the controller
    // that holds the function. The fixture declares its recorders before the controllers for that
    // reason.
    PanelFactory factory()
    {
        return [this](const QUrl& view, QObject* model, PanelOptions options) -> std::unique_ptr<Panel> {
            auto panel = real_(view, model, std::move(options));
            ++made;
            // Both pointers are borrowed: the caller owns the panel, and nothing here clears them
            // when it goes, so read them only while the controller still holds it. The cast gives
            // null for a panel that is not a PanelHost, which the test asserts against before use.
            latest = dynamic_cast<PanelHost*>(panel.get());
            latestModel = model;
            return panel;
        };
    }

    // Counts panels created, not times shown: a controller that reuses its panel for another
    // question leaves it unchanged.
    int made = 0;
    PanelHost* latest = nullptr;
    QObject* latestModel = nullptr;

private:
    PanelFactory real_;
};

// Wires the real engine, queue and window controllers together, with fakes only for what would
// reach the desktop: sleep activities, ejecting, the workspace and the save prompt.
class TransferWindowsEndToEndTests : public testing::TransferTestEnvironment {
protected:
    TransferWindowsEndToEndTests()
    {
        // With no receiver object given, the lambda runs directly wherever the signal is emitted,
        // and the connection lasts until the queue is destroyed.
        QObject::connect(
            queue.get(), &TransferQueueManager::transferFinished,
            [this](const TransferExecutionSummary& summary, const TransferRequest&) { finished.push_back(summary); });
        // Only the text is kept, since the exception is passed by reference and need not outlive
        // the signal.
        QObject::connect(
            queue.get(), &TransferQueueManager::transferFailed,
            [this](const std::exception& error, const TransferRequest&) { errors.emplace_back(error.what()); });
        settings.conflictStrategy = ConflictResolutionStrategy::ask;
        settings.showTransferProgressHUD = true;
        settings.preventSleepDuringTransfers = true;
    }
    // The queue must go while the engine, windows, services and both result lists still stand. As
    // the last member it would be destroyed first anyway; the explicit reset keeps that true if
    // members are reordered.
    ~TransferWindowsEndToEndTests() override { queue.reset(); }

    // Null after a recorded failure when there is no panel. The failure does not end the test, so
    // callers assert on the result before using it.
    QQuickItem* item(PanelHost* panel, const QString& name)
    {
        if (panel == nullptr) {
            ADD_FAILURE() << "no panel to look for " << name.toStdString() << " in";
            return nullptr;
        }
        return testing::ViewControls(*panel).item(name);
    }
    // Emits the button's own signal by name, so its QML handlers run before this returns, without
    // a mouse event. It therefore says nothing about whether the button can be reached by a click.
    void press(PanelHost* panel, const QString& name)
    {
        if (auto* button = item(panel, name)) QMetaObject::invokeMethod(button, "clicked");
    }

    // Declaration order matters from here down: the recorders need the harness's QML engine, the
    // controllers need the recorders, and the queue needs nearly all of them.
    testing::ViewHarness harness;
    AppSettings settings;
    std::vector<TransferExecutionSummary> finished;
    std::vector<std::string> errors;

    HighSpeedTransferEngine engine{CutClipboardService(container), OperationHistoryRepository(container),
                                   SecurityBookmarkManager(container)};
    // One recorder for each window, so that the counts and latest panels of the two never mix.
    RecordingPanels progressPanels{harness.engine()};
    RecordingPanels conflictPanels{harness.engine()};
    testing::FakeProcessActivities activities;
    testing::FakeVolumeEjector ejector;
    testing::FakeWorkspace workspace;
    testing::FakeUserPrompts prompts;
    TransferPowerAndVolumeService power{activities, ejector};
    // Delays run on the fixture's clock rather than real time, so they pass only when a test
    // advances it.
    TransferProgressWindowController progressWindow{progressPanels.factory(), clock.scheduler()};
    ConflictPromptWindowController conflictWindow{conflictPanels.factory()};
    std::unique_ptr<EngineTransferQueueManager> queue =
        std::make_unique<EngineTransferQueueManager>(engine, progressWindow, conflictWindow, power, *localization,
                                                     clock.scheduler(), TransferWindowServices{&workspace, &prompts});
};

TEST_F(TransferWindowsEndToEndTests, TwoHundredFilesWithThreeClashesAskOnceAndKeepBothFinishesAll)
{
    constexpr int fileCount = 200;
    // Indices run from 0 to 199, so the clashes lie near the start, in the middle and on the very
    // last file.
    const std::set<std::string> clashing{"file-007.txt", "file-100.txt", "file-199.txt"};
    const auto sources = makeFolder("sources");
    const auto destination = makeFolder("destination");
    std::vector<fs::path> sourceFiles;
    for (int index = 0; index < fileCount; ++index) {
        char name[32];
        // The padding has to match the names in the clashing set: index 7 gives "file-007.txt", 12
        // characters, well inside the buffer.
        std::snprintf(name, sizeof name, "file-%03d.txt", index);
        sourceFiles.push_back(sources / name);
        // Each source holds its own index and each old file its own name, so any file found later
        // can be traced by content alone.
        testing::writeFile(sourceFiles.back(), "new " + std::to_string(index));
        if (clashing.count(name) != 0) testing::writeFile(destination / name, std::string("old ") + name);
    }

    TransferRequest request;
    request.sourceURLs = sourceFiles;
    request.destinationDirectory = destination;
    request.mode = TransferOperationMode::copy;
    request.conflictStrategy = settings.conflictStrategy;
    queue->enqueue(request, settings, false);
    // Also stops when the copy finishes, so a run that never asks fails at the next assertion with
    // its message instead of waiting out the time limit.
    ASSERT_TRUE(
        testing::runMainLoopUntil([&] { return conflictWindow.currentViewModel() != nullptr || !finished.empty(); }));
    ASSERT_NE(conflictWindow.currentViewModel(), nullptr) << "the copy ended without asking";
    EXPECT_EQ(conflictPanels.made, 1);
    // Any of the three will do; the test does not depend on which clash the engine meets first.
    EXPECT_TRUE(clashing.count(conflictWindow.currentViewModel()->prompt().source().fileName) != 0);

    // The job waits on the question, so its panel comes up once its short delay has passed.
    clock.advance(EngineTransferQueueManager::pendingPanelDelay);
    // The queue, the window controller and the panel must all hold this one model, or the checks
    // below would read a different job from the one on screen.
    const auto model = queue->activeViewModel();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(progressWindow.currentViewModel(), model.get());
    ASSERT_EQ(progressPanels.latestModel, model.get());
    PanelHost* progressPanel = progressPanels.latest;
    ASSERT_NE(progressPanel, nullptr);
    EXPECT_TRUE(progressPanel->isVisible());
    EXPECT_FALSE(model->snapshot().isFinished);

    // Keep Both with "apply to all" (on from the start), pressed in the dialog itself.
    PanelHost* dialog = conflictPanels.latest;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto* applyToAll = item(dialog, "applyToAllToggle");
    ASSERT_NE(applyToAll, nullptr);
    EXPECT_TRUE(applyToAll->property("checked").toBool());
    press(dialog, "keepBothButton");

    // A failure ends the wait too, and its text is printed by the next line; errors.front() is
    // evaluated only when that assertion fails, so an empty list is fine.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return !finished.empty() || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors.front();
    // The queue's signal and the model's summary are separate events; the finished state and the
    // export below need the second.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return model->summary().has_value(); }));
    EXPECT_EQ(conflictPanels.made, 1) << "asked more than once";
    EXPECT_EQ(conflictWindow.currentViewModel(), nullptr);
    EXPECT_EQ(conflictWindow.waitingQuestionCount(), 0u);

    const auto& summary = finished.front();
    EXPECT_FALSE(summary.wasCancelled);
    EXPECT_FALSE(summary.hasFailures());
    EXPECT_EQ(summary.completedCount(), fileCount);
    // Every clash kept both: the old file as it was and the new one under another name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(destination)) names.push_back(entry.path().filename().string());
    // 200 + 3 = 203 files: 197 copied without a clash, 3 old ones and 3 new ones under other
    // names.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(fileCount + 3));
    for (const auto& name : clashing) EXPECT_EQ(testing::readFile(destination / name), "old " + name);
    for (int index = 0; index < fileCount; ++index) {
        const auto name = sourceFiles[index].filename().string();
        // A clashing name still holds the old text, so it is left out here; its new copy is found
        // by content below, without assuming how it was renamed.
        if (clashing.count(name) == 0) {
            EXPECT_EQ(testing::readFile(destination / name), "new " + std::to_string(index));
        }
    }
    // A multiset counts repeats, so exactly one match per index rules out both a lost and a
    // doubled copy. Whole texts are compared: "new 7" does not match "new 70".
    std::multiset<std::string> contents;
    for (const auto& entry : fs::directory_iterator(destination)) contents.insert(testing::readFile(entry.path()));
    for (int index = 0; index < fileCount; ++index)
        EXPECT_EQ(contents.count("new " + std::to_string(index)), 1u) << index;

    // The window turns green, still the same panel.
    ASSERT_EQ(progressWindow.currentViewModel(), model.get());
    EXPECT_TRUE(progressPanel->isVisible());
    EXPECT_TRUE(model->snapshot().isFinished);
    EXPECT_EQ(model->status()->failedCount(), 0);
    EXPECT_EQ(model->status()->accentName(), "succeeded");
    // Reads the colour the QML really uses, since the model's accent name alone would not show
    // that the view follows it.
    EXPECT_EQ(progressPanel->rootItem()->property("accent").value<QColor>().rgba(), ColorPalette().success().rgba());
    auto* percent = item(progressPanel, "percentLabel");
    ASSERT_NE(percent, nullptr);
    EXPECT_EQ(percent->property("color").value<QColor>().rgba(), ColorPalette().success().rgba());
    auto* finishedSection = item(progressPanel, "finishedSection");
    ASSERT_NE(finishedSection, nullptr);
    EXPECT_TRUE(finishedSection->isVisible());
    auto* banner = item(progressPanel, "failureBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    QTest::qWait(200);  // the bar's width animates
    testing::ViewHarness::saveScreenshot(*progressPanel->window(), "transfer-end-to-end-finished-en");

    // The export, through the window's own button, is the formatter's text byte for byte.
    const auto report = folder / "report.csv";
    // The answer has to be queued before the press, because the export asks for its path while the
    // button's handler runs.
    prompts.saveAnswers.push_back(report);
    press(progressPanel, "exportButton");
    ASSERT_EQ(prompts.savePanels.size(), 1u);
    ASSERT_TRUE(fs::exists(report));
    const auto expected = TransferReportFormatter::formatCSV(model->snapshot(), model->summary());
    EXPECT_EQ(testing::readFile(report), expected);
    // One row per file besides the header and the summary.
    EXPECT_GE(std::count(expected.begin(), expected.end(), '\n'), fileCount + 1);
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
}

}  // namespace
}  // namespace quorvex
