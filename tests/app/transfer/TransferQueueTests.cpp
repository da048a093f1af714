#include "app/transfer/EngineTransferQueueManager.hpp"

#include "app/transfer-windows/ConflictPromptViewModel.hpp"
#include "app/transfer/ConflictPromptWindowController.hpp"
#include "core/base/FilePath.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/app/FakePanels.hpp"
#include "tests/support/app/FakeProcessActivities.hpp"
#include "tests/support/app/FakeVolumeEjector.hpp"
#include "tests/support/app/TransferQueueFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakePanels;

// The queue over the real engine on real files, with fake panels, a fake clock for its delays,
// fake sleep and eject layers. Jobs can be held: each new job's handle is paused before the
// engine starts it, and runs once the test resumes it.
class TransferQueueTests : public testing::TransferTestEnvironment {
protected:
    struct Finished {
        TransferExecutionSummary summary;
        TransferRequest request;
    };

    TransferQueueTests()
    {
        QObject::connect(queue.get(), &TransferQueueManager::transferFinished,
                         [this](const TransferExecutionSummary& summary, const TransferRequest& request) {
                             finished.push_back({summary, request});
                         });
        // A transfer that could not run at all ends here instead of in transferFinished; failures
        // of single items arrive in a summary.
        QObject::connect(queue.get(), &TransferQueueManager::transferFailed,
                         [this](const std::exception& error, const TransferRequest& request) {
                             errors.emplace_back(error.what(), request);
                         });
        QObject::connect(queue.get(), &TransferQueueManager::statusNotice,
                         [this](const std::string& message, bool isError) { notices.emplace_back(message, isError); });
        // Emitted within enqueue() when a job starts at once, otherwise when a waiting job gets
        // its turn. Pausing the handle in this slot comes before the engine starts the job, which
        // is what makes held jobs stand still at a known point.
        QObject::connect(queue.get(), &EngineTransferQueueManager::activeViewModelChanged, [this] {
            started.push_back(queue->activeViewModel());
            initialTotals.push_back(queue->activeViewModel()->snapshot().totalBytes);
            if (holdNewJobs) queue->activeViewModel()->control()->pause();
        });
        // autoRename lets a name clash pass without a question, so the basic tests need nobody to
        // answer; the conflict fixture changes it to ask.
        settings.conflictStrategy = ConflictResolutionStrategy::autoRename;
        settings.preventSleepDuringTransfers = true;
        settings.queueConcurrentTransfers = true;
    }

    // The conflict strategy is read from the settings when the request is made, so a test that
    // wants another one has to change the settings first.
    TransferRequest request(std::vector<fs::path> sources, const fs::path& destination,
                            TransferOperationMode mode = TransferOperationMode::copy)
    {
        TransferRequest made;
        made.sourceURLs = std::move(sources);
        made.destinationDirectory = destination;
        made.mode = mode;
        made.conflictStrategy = settings.conflictStrategy;
        return made;
    }

    // A file with that content below the temporary folder's "sources".
    fs::path source(const std::string& name, const std::string& contents = "contents")
    {
        const auto path = folder / "sources" / name;
        testing::writeFile(path, contents);
        return path;
    }

    // The settings go along with the request. A switch changed in the test, such as
    // queueConcurrentTransfers, is passed on to the queue by the next enqueue.
    void enqueue(const TransferRequest& made, bool isRetry = false) { queue->enqueue(made, settings, isRetry); }

    // The started job writing to that folder (the last one, when several did).
    std::shared_ptr<TransferProgressViewModel> jobTo(const fs::path& destination) const
    {
        // The comparison is with the snapshot's string, so the path is first brought into
        // standardized form. The search runs backwards to find the newest job, and null means that
        // no job to that folder has started.
        const auto path = FilePath::standardized(destination.string());
        for (auto it = started.rbegin(); it != started.rend(); ++it)
            if ((*it)->snapshot().destinationDirectory == path) return *it;
        return nullptr;
    }

    // count is the total since the test began, finished and failed together, not the number still
    // to come: after one end, the wait for the next one asks for 2. False means that the ends did
    // not arrive.
    bool endsArrive(std::size_t count)
    {
        return testing::runMainLoopUntil([&] { return finished.size() + errors.size() >= count; });
    }

    std::vector<std::string> startedDestinations() const
    {
        std::vector<std::string> names;
        for (const auto& model : started)
            names.push_back(FilePath::lastComponent(model->snapshot().destinationDirectory));
        return names;
    }

    std::vector<std::string> waitingDestinations() const
    {
        std::vector<std::string> names;
        for (const auto& job : queue->queuedJobs()) names.push_back(job.destinationName);
        return names;
    }

    // A tmpfs of its own (another volume), or null with the reason.
    std::unique_ptr<testing::ScratchVolume> otherVolume(const fs::path& mountPoint, std::string& whyNot)
    {
        // 16 << 20 is 16,777,216 bytes, or 16 MiB, ample for the small files the tests copy.
        return testing::ScratchVolume::tmpfs(mountPoint, 16 << 20, whyNot);
    }

    AppSettings settings;
    bool holdNewJobs = false;
    std::vector<std::shared_ptr<TransferProgressViewModel>> started;
    // The total bytes of each started job's first snapshot.
    std::vector<std::int64_t> initialTotals;
    std::vector<Finished> finished;
    std::vector<std::pair<std::string, TransferRequest>> errors;
    std::vector<std::pair<std::string, bool>> notices;

    HighSpeedTransferEngine engine{CutClipboardService(container), OperationHistoryRepository(container),
                                   SecurityBookmarkManager(container)};
    FakePanels progressPanels;
    FakePanels conflictPanels;
    testing::FakeProcessActivities activities;
    testing::FakeVolumeEjector ejector;
    // Built from the two fakes above and used by the queue below, so the order of these members is
    // also an order of construction and must stay.
    TransferPowerAndVolumeService power{activities, ejector};
    TransferProgressWindowController progressWindow{progressPanels.factory(), clock.scheduler()};
    ConflictPromptWindowController conflictWindow{conflictPanels.factory()};
    // Goes first: it cancels and waits for its jobs while the rest still stands.
    std::unique_ptr<EngineTransferQueueManager> queue = std::make_unique<EngineTransferQueueManager>(
        engine, progressWindow, conflictWindow, power, *localization, clock.scheduler());
};

TEST_F(TransferQueueTests, AJobCopiesTheFilesAndTheQueueReturnsToIdle)
{
    const auto destination = makeFolder("destination");
    std::vector<int> labelCalls;
    QObject::connect(queue.get(), &TransferQueueManager::changed,
                     [&] { labelCalls.push_back(queue->activePercent()); });
    // The label and the quit guard both listen.
    std::size_t guardCalls = 0;
    QObject::connect(queue.get(), &TransferQueueManager::changed, [&] { ++guardCalls; });
    enqueue(request({source("a.txt", "alpha"), source("b.txt", "beta")}, destination));
    // The main loop has not run since enqueue(), so this is the state set up at the start:
    // scanning, with the first source's name already shown.
    EXPECT_TRUE(queue->isTransferActive());
    EXPECT_EQ(queue->activeModeIfAny(), TransferOperationMode::copy);
    EXPECT_EQ(queue->activePhase(), TransferPhase::scanning);
    EXPECT_EQ(queue->activeCurrentFileName(), "a.txt");
    EXPECT_EQ(queue->activeTaskCount(), 1);
    EXPECT_EQ(activities.held(), 1);
    ASSERT_TRUE(endsArrive(1));

    EXPECT_EQ(testing::readFile(destination / "a.txt"), "alpha");
    EXPECT_EQ(testing::readFile(destination / "b.txt"), "beta");
    EXPECT_EQ(finished[0].summary.completedCount(), 2);
    EXPECT_EQ(finished[0].request.destinationDirectory, destination);
    EXPECT_FALSE(queue->isTransferActive());
    // Once idle, the mode is empty, but phase and percentage keep the last job's values, completed
    // and 100.
    EXPECT_EQ(queue->activeModeIfAny(), std::nullopt);
    EXPECT_EQ(queue->activePhase(), TransferPhase::completed);
    EXPECT_EQ(queue->activePercent(), 100);
    EXPECT_EQ(queue->activeTaskCount(), 0);
    EXPECT_EQ(activities.held(), 0);
    EXPECT_FALSE(labelCalls.empty());
    EXPECT_EQ(guardCalls, labelCalls.size());
    // The model stays after the end and shows its finished state on demand.
    ASSERT_NE(queue->activeViewModel(), nullptr);
    EXPECT_TRUE(queue->activeViewModel()->summary().has_value());
    EXPECT_TRUE(queue->activeViewModel()->snapshot().isFinished);
    queue->presentHUDIfAvailable();
    ASSERT_FALSE(progressPanels.records.empty());
    EXPECT_EQ(progressPanels.records.back()->model, queue->activeViewModel().get());
    EXPECT_TRUE(progressPanels.records.back()->visible);
}

TEST_F(TransferQueueTests, ARequestForABusyVolumeWaitsAndTheActivePanelShowsIt)
{
    holdNewJobs = true;
    const auto first = makeFolder("first");
    const auto second = makeFolder("second");
    enqueue(request({source("a.txt")}, first));
    enqueue(request({source("b.txt")}, second));
    // Both folders lie on the volume of the temporary folder, so the second request has to wait
    // for the first.
    EXPECT_EQ(startedDestinations(), std::vector<std::string>{"first"});
    EXPECT_EQ(waitingDestinations(), std::vector<std::string>{"second"});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_pair(std::string("Transfer queued \u2014 waiting: 1"), false));
    // The running job's panel opens with the waiting list, whatever the panel rules say.
    ASSERT_EQ(progressPanels.records.size(), 1u);
    EXPECT_EQ(progressPanels.records[0]->model, jobTo(first).get());
    EXPECT_TRUE(progressPanels.records[0]->visible);
    // The waiting list is also handed to the active job's model, which is where its panel reads
    // it.
    EXPECT_EQ(jobTo(first)->queuedJobs().size(), 1u);

    // The end of the first job starts the second, which the fixture pauses in turn. So just one
    // end has arrived here and the queue is still active.
    jobTo(first)->control()->resume();
    ASSERT_TRUE(endsArrive(1));
    EXPECT_EQ(startedDestinations(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(queue->queuedJobs().empty());
    EXPECT_TRUE(queue->isTransferActive());
    jobTo(second)->control()->resume();
    ASSERT_TRUE(endsArrive(2));
    EXPECT_FALSE(queue->isTransferActive());
    EXPECT_TRUE(fs::exists(second / "b.txt"));
}

TEST_F(TransferQueueTests, AWaitingJobShowsItsEstimateWithTheCopysExclusionsOnly)
{
    holdNewJobs = true;
    const auto destination = makeFolder("destination");
    source("tree/keep.txt", std::string(1000, 'k'));
    source("tree/drop.log", std::string(300, 'd'));
    auto copy = request({folder / "sources/tree"}, makeFolder("copy"));
    copy.excludedPatterns = {"*.log"};
    // The pattern is set on the cut too but must not lower its estimate: the copy counts 1000
    // bytes, the cut 1000 + 300 = 1300.
    auto cut = request({folder / "sources/tree"}, makeFolder("cut"), TransferOperationMode::cut);
    cut.excludedPatterns = {"*.log"};
    enqueue(request({source("a.txt")}, destination));
    enqueue(copy);
    enqueue(cut);
    ASSERT_EQ(queue->queuedJobs().size(), 2u);
    // The sizes do not hold up enqueue(); they arrive while the main loop runs, and until then a
    // waiting job reports 0.
    EXPECT_EQ(queue->queuedJobs()[0].totalBytes, 0);
    EXPECT_EQ(queue->queuedJobs()[1].totalBytes, 0);
    ASSERT_TRUE(testing::runMainLoopUntil(
        [&] { return queue->queuedJobs()[0].totalBytes > 0 && queue->queuedJobs()[1].totalBytes > 0; }));
    EXPECT_EQ(queue->queuedJobs()[0].totalBytes, 1000);
    EXPECT_EQ(queue->queuedJobs()[1].totalBytes, 1300);
    // An estimate that arrives late must also reach the list in the active job's model, not just
    // the queue's own.
    EXPECT_EQ(jobTo(destination)->queuedJobs()[1].totalBytes, 1300);
    EXPECT_EQ(notices.back().first, "Transfer queued \u2014 waiting: 2");

    // The started job's first snapshot carries the estimate.
    jobTo(destination)->control()->resume();
    ASSERT_TRUE(endsArrive(1));
    ASSERT_NE(jobTo(folder / "copy"), nullptr);
    // The copy was first in the list, so it is the latest job to start and its total is the last
    // recorded.
    EXPECT_EQ(initialTotals.back(), 1000);
    queue->cancelAllActiveTransfersForQuit();
    // The wait is for idleness rather than for a count of ends, since the cut leaves the list
    // without starting.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return !queue->isTransferActive(); }));
    EXPECT_TRUE(fs::exists(folder / "sources/tree/drop.log"));  // the cut never ran
}

TEST_F(TransferQueueTests, WithQueueingOffEveryRequestStartsAndTheCardActsOnTheLatestJob)
{
    holdNewJobs = true;
    settings.queueConcurrentTransfers = false;
    const auto first = makeFolder("first");
    const auto second = makeFolder("second");
    const auto third = makeFolder("third");
    enqueue(request({source("a.txt")}, first));
    enqueue(request({source("b.txt")}, second, TransferOperationMode::cut));
    // Both jobs write to the same volume; with queueing on, the second would be waiting.
    EXPECT_EQ(startedDestinations(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(queue->queuedJobs().empty());
    EXPECT_EQ(queue->activeModeIfAny(), TransferOperationMode::cut);
    EXPECT_EQ(activities.held(), 1);  // one inhibition for both

    // Holding had paused both jobs. The toggle works on the latest one, so it resumes the second
    // and leaves the first paused; that is why the first end to arrive is the second job's.
    queue->togglePauseActiveTransfer();
    EXPECT_FALSE(jobTo(second)->control()->isPaused());
    EXPECT_TRUE(jobTo(first)->control()->isPaused());
    ASSERT_TRUE(endsArrive(1));
    EXPECT_EQ(finished[0].request.destinationDirectory, second);
    EXPECT_FALSE(finished[0].summary.wasCancelled);

    enqueue(request({source("c.txt")}, third));
    // With the second job ended, the newest is the third. It is still paused, and cancelling must
    // end it all the same, while the older paused job stays untouched.
    queue->cancelActiveTransfer();
    ASSERT_TRUE(endsArrive(2));
    EXPECT_EQ(finished[1].request.destinationDirectory, third);
    EXPECT_TRUE(finished[1].summary.wasCancelled);
    EXPECT_FALSE(jobTo(first)->control()->isCancelled());
    EXPECT_TRUE(queue->isTransferActive());
    // One job of the three is left, and it alone keeps the inhibition until it ends.
    EXPECT_EQ(activities.held(), 1);

    jobTo(first)->control()->resume();
    ASSERT_TRUE(endsArrive(3));
    EXPECT_FALSE(finished[2].summary.wasCancelled);
    EXPECT_TRUE(fs::exists(first / "a.txt"));
    EXPECT_TRUE(fs::exists(second / "b.txt"));
    EXPECT_FALSE(fs::exists(third / "c.txt"));
    EXPECT_EQ(activities.held(), 0);
}

TEST_F(TransferQueueTests, WaitingJobsStartPerVolumeInArrivalOrder)
{
    std::string whyNot;
    const auto volume = otherVolume(folder / "other-volume", whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    holdNewJobs = true;
    const auto v1 = makeFolder("v1"), v2 = makeFolder("v2"), v3 = makeFolder("v3");
    const auto w1 = volume->path() / "w1", w2 = volume->path() / "w2";
    fs::create_directories(w1);
    fs::create_directories(w2);
    // The test rests on the two folders having different keys. If the tmpfs shared one with the
    // temporary folder, w1 would have to wait too and the order checked below would not hold.
    ASSERT_NE(EngineTransferQueueManager::volumeKey(v1), EngineTransferQueueManager::volumeKey(w1));

    // v1, v2 and v3 share one volume, w1 and w2 the other. With one job running per volume, two
    // start and three wait in the order they came.
    enqueue(request({source("1.txt")}, v1));
    enqueue(request({source("2.txt")}, w1));  // another volume: runs at once beside v1
    enqueue(request({source("3.txt")}, v2));
    enqueue(request({source("4.txt")}, w2));
    enqueue(request({source("5.txt")}, v3));
    EXPECT_EQ(startedDestinations(), (std::vector<std::string>{"v1", "w1"}));
    EXPECT_EQ(waitingDestinations(), (std::vector<std::string>{"v2", "w2", "v3"}));

    // The end on the first volume frees that one alone: v2 starts as its earliest waiting job,
    // while w2 stays because w1 is still paused.
    jobTo(v1)->control()->resume();
    ASSERT_TRUE(endsArrive(1));
    EXPECT_EQ(startedDestinations(), (std::vector<std::string>{"v1", "w1", "v2"}));
    EXPECT_EQ(waitingDestinations(), (std::vector<std::string>{"w2", "v3"}));

    // w2 starts now although v2 is still held on the other volume; v3 remains because v2 keeps its
    // volume busy.
    jobTo(w1)->control()->resume();
    ASSERT_TRUE(endsArrive(2));
    EXPECT_EQ(waitingDestinations(), std::vector<std::string>{"v3"});
    EXPECT_EQ(startedDestinations().back(), "w2");

    jobTo(v2)->control()->resume();
    ASSERT_TRUE(endsArrive(3));
    EXPECT_TRUE(queue->queuedJobs().empty());
    EXPECT_EQ(startedDestinations().back(), "v3");
    holdNewJobs = false;
    jobTo(w2)->control()->resume();
    jobTo(v3)->control()->resume();
    ASSERT_TRUE(endsArrive(5));
    EXPECT_FALSE(queue->isTransferActive());
    for (const auto& [destination, name] : std::vector<std::pair<fs::path, std::string>>{
             {v1, "1.txt"}, {w1, "2.txt"}, {v2, "3.txt"}, {w2, "4.txt"}, {v3, "5.txt"}})
        EXPECT_TRUE(fs::exists(destination / name)) << name;
}

TEST_F(TransferQueueTests, QueueingSwitchedOffStartsAtMostOneWaitingJobPerVolume)
{
    holdNewJobs = true;
    const auto v1 = makeFolder("v1"), v2 = makeFolder("v2"), v3 = makeFolder("v3"), v4 = makeFolder("v4");
    enqueue(request({source("1.txt")}, v1));
    enqueue(request({source("2.txt")}, v2));
    enqueue(request({source("3.txt")}, v3));
    settings.queueConcurrentTransfers = false;
    enqueue(request({source("4.txt")}, v4));  // starts beside v1, and switches queueing off
    EXPECT_EQ(startedDestinations(), (std::vector<std::string>{"v1", "v4"}));

    jobTo(v1)->control()->resume();
    ASSERT_TRUE(endsArrive(1));
    // The volume is still written by v4's job: nothing waiting starts.
    EXPECT_EQ(waitingDestinations(), (std::vector<std::string>{"v2", "v3"}));
    jobTo(v4)->control()->resume();
    ASSERT_TRUE(endsArrive(2));
    // v4's job was the last writer on the volume. Queueing is off by now, which might let both
    // waiting jobs go at once, but v2 alone starts and v3 waits for it.
    EXPECT_EQ(startedDestinations().back(), "v2");
    EXPECT_EQ(waitingDestinations(), std::vector<std::string>{"v3"});
    queue->cancelAllActiveTransfersForQuit();
    // The third end is that of v2's job, cancelled while paused. v3's job is dropped from the list
    // without an end of its own.
    ASSERT_TRUE(endsArrive(3));
    EXPECT_TRUE(queue->queuedJobs().empty());
    EXPECT_FALSE(queue->isTransferActive());
}

TEST_F(TransferQueueTests, AWaitingJobStartsNowBesideTheBusyVolumeOrLeavesTheList)
{
    holdNewJobs = true;
    const auto first = makeFolder("first"), second = makeFolder("second"), third = makeFolder("third");
    enqueue(request({source("1.txt")}, first));
    enqueue(request({source("2.txt")}, second));
    enqueue(request({source("3.txt")}, third));
    // The ids are taken before the list changes, as positions shift once a job starts or is
    // removed.
    const auto secondID = queue->queuedJobs()[0].id;
    const auto thirdID = queue->queuedJobs()[1].id;

    // Ids that wait nowhere change nothing.
    queue->startQueuedJobImmediately(Uuid::random());
    queue->removeQueuedJob(Uuid::random());
    EXPECT_EQ(waitingDestinations(), (std::vector<std::string>{"second", "third"}));

    // The panel's actions come through the model.
    jobTo(first)->onStartQueuedJobNow(thirdID);
    EXPECT_EQ(startedDestinations(), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(queue->activeTaskCount(), 2);
    EXPECT_EQ(waitingDestinations(), std::vector<std::string>{"second"});
    // The first model still received the list shortened to one entry and keeps it from here on:
    // after the removal below it says 1 while the real list is empty.
    EXPECT_EQ(jobTo(first)->queuedJobs().size(), 1u);
    EXPECT_EQ(jobTo(third)->queuedJobs().size(), 1u);
    jobTo(third)->onRemoveQueuedJob(secondID);
    EXPECT_TRUE(queue->queuedJobs().empty());
    EXPECT_TRUE(jobTo(third)->queuedJobs().empty());
    EXPECT_EQ(jobTo(first)->queuedJobs().size(), 1u);  // only the active model follows the list

    jobTo(first)->control()->resume();
    jobTo(third)->control()->resume();
    // Three requests give two ends, because a job removed while waiting reports none.
    ASSERT_TRUE(endsArrive(2));
    EXPECT_TRUE(fs::exists(first / "1.txt"));
    EXPECT_TRUE(fs::exists(third / "3.txt"));
    EXPECT_FALSE(fs::exists(second / "2.txt"));
    EXPECT_FALSE(queue->isTransferActive());
}

TEST_F(TransferQueueTests, ThePanelOpensAtOnceLaterOrNeverByTheRules)
{
    // runDelayBeforeEnd lets the fake clock reach the delayed opening while the job still counts
    // as running. shownAtOnce is read right after enqueue(), shownAtAll after the end and a
    // further 120 ms.
    struct Case {
        const char* name;
        bool showSetting;
        int sourceCount;
        bool isRetry;
        bool runDelayBeforeEnd;
        bool shownAtOnce;
        bool shownAtAll;
    };
    const std::vector<Case> cases{
        {"a short job ends before the delay", true, 1, false, false, false, false},
        {"a job still running after the delay", true, 1, false, true, false, true},
        {"three items show at once", true, 3, false, false, true, true},
        {"a retry shows at once", true, 1, true, false, true, true},
        {"setting off", false, 3, false, true, false, false},
    };
    // The fixture's lists and the one panel carry over from row to row. So file and folder names
    // are numbered by round, and counts are compared with those taken before the row.
    int round = 0;
    for (const auto& c : cases) {
        settings.showTransferProgressHUD = c.showSetting;
        // Hides what the row before may have left open, so that a visible panel below belongs to
        // this row's job.
        progressWindow.close();
        // One panel serves every job: a job shows it when it shows it again.
        const auto shows = [&] { return progressPanels.records.empty() ? 0 : progressPanels.records[0]->showCount; };
        const int showsBefore = shows();
        const auto destination = makeFolder("destination" + std::to_string(++round));
        std::vector<fs::path> sources;
        for (int index = 0; index < c.sourceCount; ++index)
            sources.push_back(source("r" + std::to_string(round) + "-" + std::to_string(index) + ".txt"));
        const auto before = finished.size();
        enqueue(request(sources, destination), c.isRetry);
        const auto shown = [&] { return shows() > showsBefore && progressPanels.records[0]->visible; };
        EXPECT_EQ(shown(), c.shownAtOnce) << c.name;
        // The job's end reaches the main loop only when it runs, so the delay can come first.
        if (c.runDelayBeforeEnd) clock.advance(120ms);
        ASSERT_TRUE(endsArrive(before + 1)) << c.name;
        // For the short job the delay runs out only now, after its end; the delayed step must then
        // leave the panel closed.
        clock.advance(120ms);
        EXPECT_EQ(shows() > showsBefore, c.shownAtAll) << c.name;
        EXPECT_LE(progressPanels.records.size(), 1u) << c.name;
        EXPECT_EQ(finished.back().summary.completedCount(), c.sourceCount) << c.name;
        clock.advance(5s);  // the automatic close of a clean end
    }
}

TEST_F(TransferQueueTests, FailedItemsOpenTheRetryPanelEvenWithThePanelSettingOff)
{
    settings.showTransferProgressHUD = false;
    const auto destination = makeFolder("destination");
    const auto missing = folder / "sources/missing.txt";
    // One of the two sources does not exist, so the job ends normally with one failure in its
    // summary rather than with transferFailed.
    enqueue(request({source("good.txt"), missing}, destination));
    ASSERT_TRUE(endsArrive(1));
    ASSERT_EQ(finished[0].summary.failures.size(), 1u);
    ASSERT_EQ(progressPanels.records.size(), 1u);
    EXPECT_TRUE(progressPanels.records[0]->visible);
    const auto model = started[0];
    EXPECT_TRUE(model->isExpanded());
    ASSERT_TRUE(model->onRetryFailed);
    // Failures: no automatic close.
    EXPECT_FALSE(progressWindow.isAutoClosePending());
    clock.advance(5s);
    EXPECT_TRUE(progressPanels.records[0]->visible);

    // The retry takes only the failed item, once, with the settings of that moment.
    testing::writeFile(missing, "late");
    model->onRetryFailed();
    // A second call, as from a double click, must not start another job: two are started in all,
    // the original and one retry.
    model->onRetryFailed();
    ASSERT_TRUE(endsArrive(2));
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(finished[1].request.sourceURLs, std::vector<fs::path>{missing});
    EXPECT_EQ(finished[1].summary.completedCount(), 1);
    EXPECT_EQ(testing::readFile(destination / "missing.txt"), "late");
    // A retry with the panel setting off does not open a panel of its own.
    EXPECT_EQ(progressPanels.records.size(), 1u);
}

TEST_F(TransferQueueTests, TheLastCleanEndClosesThePanelUnlessANewJobCameMeanwhile)
{
    const auto destination = makeFolder("destination");
    // Three items: the panel shows at once.
    enqueue(request({source("a.txt"), source("b.txt"), source("c.txt")}, destination));
    ASSERT_TRUE(endsArrive(1));
    EXPECT_TRUE(progressWindow.isAutoClosePending());
    // The close would fall due 2.5 s after the first end. The next job comes at 2 s, and the panel
    // still stands at 3 s because the new job took the pending close away.
    clock.advance(2s);
    enqueue(request({source("d.txt"), source("e.txt"), source("f.txt")}, makeFolder("next")));
    EXPECT_FALSE(progressWindow.isAutoClosePending());
    clock.advance(1s);
    EXPECT_TRUE(progressWindow.isShown());
    EXPECT_EQ(progressWindow.currentViewModel(), started.back().get());
    ASSERT_TRUE(endsArrive(2));
    // The delay counts anew from the second job's end: shown at 2499 ms, gone at 2500 ms.
    clock.advance(2499ms);
    EXPECT_TRUE(progressWindow.isShown());
    clock.advance(1ms);
    EXPECT_FALSE(progressWindow.isShown());
}

TEST_F(TransferQueueTests, ATransferThatCannotRunHidesThePanelAndReportsTheError)
{
    holdNewJobs = true;
    const auto notAFolder = source("plain-file.txt");
    const auto next = makeFolder("next");
    // A plain file as the destination makes the whole transfer fail. Three sources open the panel
    // at once, so there is one for the error to hide.
    enqueue(request({source("a.txt"), source("b.txt"), source("c.txt")}, notAFolder));
    enqueue(request({source("d.txt")}, next));  // stat of the file gives the same volume: it waits
    ASSERT_EQ(queue->queuedJobs().size(), 1u);
    EXPECT_TRUE(progressWindow.isShown());
    jobTo(notAFolder)->control()->resume();
    ASSERT_TRUE(endsArrive(1));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].second.destinationDirectory, notAFolder);
    EXPECT_TRUE(finished.empty());
    // The next waiting job started; the error hid the panel.
    EXPECT_EQ(started.size(), 2u);
    EXPECT_FALSE(progressWindow.isShown());
    jobTo(next)->control()->resume();
    ASSERT_TRUE(endsArrive(2));
    // A transfer that fails must give back its sleep assertion as a finished one does, otherwise
    // one would still be held here.
    EXPECT_EQ(activities.held(), 0);
    EXPECT_FALSE(queue->isTransferActive());
}

TEST_F(TransferQueueTests, QuittingReleasesTheSleepAssertionAndCancelsWithNothingRunning)
{
    // With no job running or waiting, the call has nothing to cancel and must leave the queue idle
    // and usable for the request below.
    queue->cancelAllActiveTransfersForQuit();
    EXPECT_FALSE(queue->isTransferActive());
    holdNewJobs = true;
    enqueue(request({source("a.txt")}, makeFolder("destination")));
    EXPECT_EQ(activities.held(), 1);
    // The release takes effect at once, while the job is still paused. When the cancelled job ends
    // later, its own release finds the count at 0 and must not take it to -1.
    queue->releasePowerAssertionsOnQuit();
    EXPECT_EQ(activities.held(), 0);
    queue->cancelAllActiveTransfersForQuit();
    ASSERT_TRUE(endsArrive(1));
    EXPECT_TRUE(finished[0].summary.wasCancelled);
    // The job's own end after the forced release changes nothing.
    EXPECT_EQ(power.activeSleepCount(), 0);
}

TEST_F(TransferQueueTests, TheByteThresholdOfThePanelSaturates)
{
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // The result is megabytes times 1048576, with anything below 1 raised to 1. For 2^43 - 1 the
    // product is 2^63 - 2^20, which still fits and equals largest - 1048575. For 2^43 it would be
    // 2^63, one more than a signed 64-bit number holds, so the result stops at largest.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {-3, 1048576},
        {0, 1048576},
        {1, 1048576},
        {5, 5242880},
        {(std::int64_t(1) << 43) - 1, largest - 1048575},
        {std::int64_t(1) << 43, largest},
        {largest, largest},
    };
    for (const auto& [megabytes, bytes] : cases)
        EXPECT_EQ(EngineTransferQueueManager::panelThresholdBytes(megabytes), bytes) << megabytes;

    // A large file under the largest threshold does not open the panel at once.
    settings.progressHUDThresholdMB = largest;
    // If the threshold wrapped round to a small or negative number, this 2 MiB file would reach it
    // and open the panel at once. A single source keeps the item count from opening it.
    enqueue(request({source("big.bin", std::string(2 << 20, 'b'))}, makeFolder("destination")));
    EXPECT_TRUE(progressPanels.records.empty());
    ASSERT_TRUE(endsArrive(1));
}

TEST_F(TransferQueueTests, TheVolumeKeyIsTheDeviceOrElseThePath)
{
    const auto a = makeFolder("a");
    struct stat status {};
    // The expected key comes from the device number the system reports, so the test holds on
    // whichever disk the temporary folder lies.
    ASSERT_EQ(::stat(a.c_str(), &status), 0);
    EXPECT_EQ(EngineTransferQueueManager::volumeKey(a), "dev:" + std::to_string(status.st_dev));
    // The folder b does not exist, so stat would fail on the path as written; the ".." has to be
    // resolved in the text first, which leaves a.
    EXPECT_EQ(EngineTransferQueueManager::volumeKey(folder / "b/../a/"), "dev:" + std::to_string(status.st_dev));
    // Nothing exists at gone, so there is no device number to use and the standardized path,
    // without the trailing slash, becomes the key.
    EXPECT_EQ(EngineTransferQueueManager::volumeKey(folder / "missing/../gone/"),
              FilePath::standardized((folder / "gone").string()));
}

// Volumes under /mnt count as external: a tmpfs mounted there stands in for a USB stick.
class TransferQueueEjectTests : public TransferQueueTests {
protected:
    void SetUp() override
    {
        char pattern[] = "/mnt/quorvex-queue-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) QUORVEX_CANNOT_RUN_HERE("cannot make a folder under /mnt here");
        // Set before the mount is tried, so that TearDown removes the folder also when the tmpfs
        // cannot be had.
        mountPoint = pattern;
        std::string whyNot;
        stick = otherVolume(mountPoint, whyNot);
        if (!stick) QUORVEX_CANNOT_RUN_HERE(whyNot);
        settings.ejectExternalVolumeOnComplete = true;
        // The eject tests prove nothing unless the service takes this mount for external, so that
        // is settled first.
        ASSERT_TRUE(power.externalVolume(mountPoint).has_value());
    }
    void TearDown() override
    {
        // The queue goes first because its jobs may still be writing to the stick, then the mount
        // is released, and last its folder is removed. An empty path means that no folder was
        // made.
        queue.reset();
        stick.reset();
        if (!mountPoint.empty()) fs::remove_all(mountPoint);
    }

    fs::path stickFolder(const std::string& name) const
    {
        fs::create_directories(mountPoint / name);
        return mountPoint / name;
    }

    fs::path mountPoint;
    std::unique_ptr<testing::ScratchVolume> stick;
};

TEST_F(TransferQueueEjectTests, ACleanEndEjectsTheVolumeAndSaysSo)
{
    enqueue(request({source("a.txt")}, stickFolder("photos")));
    // The model takes the switch from the settings and the name from the last component of the
    // mount point, both before the copy has finished.
    EXPECT_TRUE(started[0]->ejectOnComplete());
    EXPECT_EQ(started[0]->externalVolumeName(), mountPoint.filename().string());
    ASSERT_TRUE(endsArrive(1));
    EXPECT_EQ(ejector.ejected, std::vector<fs::path>{mountPoint});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_pair("\u201c" + mountPoint.filename().string() + "\u201d was ejected.", false));

    // A failed eject is an error notice with the system's text.
    ejector.failure = "target is busy";
    // An eject through the fake leaves the tmpfs mounted, so the same folder can serve a second
    // job.
    enqueue(request({source("b.txt")}, stickFolder("photos")));
    ASSERT_TRUE(endsArrive(2));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(
        notices[1],
        std::make_pair("Couldn\u2019t eject \u201c" + mountPoint.filename().string() + "\u201d: target is busy", true));
}

TEST_F(TransferQueueEjectTests, NoEjectWhenCancelledOrSwitchedOffInThePanel)
{
    holdNewJobs = true;
    enqueue(request({source("a.txt")}, stickFolder("one")));
    // The job's eject switch is still on here; being cancelled is enough to keep the volume
    // mounted.
    queue->cancelActiveTransfer();
    ASSERT_TRUE(endsArrive(1));
    EXPECT_TRUE(finished[0].summary.wasCancelled);
    enqueue(request({source("b.txt")}, stickFolder("two")));
    // The switch in the model decides for this job, although the setting it came from stays on.
    started.back()->setEjectOnComplete(false);
    started.back()->control()->resume();
    ASSERT_TRUE(endsArrive(2));
    EXPECT_TRUE(ejector.ejected.empty());
    // The second request came after the first job had ended, so there was no queued notice either.
    EXPECT_TRUE(notices.empty());
}

TEST_F(TransferQueueEjectTests, AnotherJobOnTheVolumeKeepsItMounted)
{
    // In the first row the other job has yet to start when the ejecting one ends; in the other two
    // both run together. A job that merely reads counts too, because an eject would take its
    // source away.
    struct Case {
        const char* name;
        bool queueing;          // on: the other job waits; off: it runs beside
        bool otherWritesThere;  // else it reads from the volume
    };
    const std::vector<Case> cases{
        {"a waiting job writes there", true, true},
        {"a running job writes there", false, true},
        {"a running job reads from there", false, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        ++round;
        holdNewJobs = true;
        settings.queueConcurrentTransfers = c.queueing;
        const auto before = finished.size();
        // Notices of the row before, such as the eject message of its second job, would otherwise
        // be found by the search below.
        notices.clear();
        const auto ejecting = stickFolder("ejecting" + std::to_string(round));
        enqueue(request({source("a" + std::to_string(round) + ".txt")}, ejecting));
        const auto onStick = mountPoint / ("file" + std::to_string(round) + ".txt");
        // Written straight onto the mount as the source for the row where the other job reads from
        // the stick; the two writing rows leave it alone.
        testing::writeFile(onStick, "on the stick");
        const auto other = c.otherWritesThere ? request({source("b" + std::to_string(round) + ".txt")},
                                                        stickFolder("other" + std::to_string(round)))
                                              : request({onStick}, makeFolder("elsewhere" + std::to_string(round)));
        enqueue(other);
        EXPECT_EQ(queue->queuedJobs().size(), c.queueing ? 1u : 0u) << c.name;
        // This job ends cleanly with its eject asked for, while the other is waiting or paused
        // beside it. In the waiting row this end is also what starts the other job.
        jobTo(ejecting)->control()->resume();
        ASSERT_TRUE(endsArrive(before + 1)) << c.name;
        EXPECT_TRUE(ejector.ejected.empty()) << c.name;
        // The search is for the word rather than for an empty list, because the waiting row
        // rightly leaves a queued notice behind.
        EXPECT_TRUE(std::none_of(notices.begin(), notices.end(), [](const auto& notice) {
            return notice.first.find("eject") != std::string::npos;
        })) << c.name;
        // The other job ends too, and ejects when it asked for it itself.
        const auto last = started.back();
        last->control()->resume();
        ASSERT_TRUE(endsArrive(before + 2)) << c.name;
        // A job that wrote to the stick was the last one using it and ejects it, which gives 1.
        // The reading job's destination is in the temporary folder, so its end asks for no eject
        // and gives 0.
        EXPECT_EQ(ejector.ejected.size(), c.otherWritesThere ? 1u : 0u) << c.name;
        ejector.ejected.clear();
    }
}

// Questions about name clashes under "ask".
class TransferQueueConflictTests : public TransferQueueTests {
protected:
    void SetUp() override
    {
        settings.conflictStrategy = ConflictResolutionStrategy::ask;
        std::string whyNot;
        scratch = otherVolume(folder / "other-volume", whyNot);
        // Without a second volume, both run on one with queueing off.
        if (!scratch) settings.queueConcurrentTransfers = false;
        // Both destinations get a file with the name about to be copied, so under ask both jobs
        // stop at a question. With two volumes they can do so at the same time even with queueing
        // on.
        firstDestination = makeFolder("first");
        secondDestination = scratch ? scratch->path() / "second" : makeFolder("second");
        fs::create_directories(secondDestination);
        testing::writeFile(firstDestination / "one.txt", "old one");
        testing::writeFile(secondDestination / "two.txt", "old two");
    }
    void TearDown() override
    {
        // Destroying the queue waits for its jobs, so the volume they write to must still be
        // mounted at that point.
        queue.reset();
        scratch.reset();
    }

    void startBoth()
    {
        enqueue(request({source("one.txt", "new one")}, firstDestination));
        enqueue(request({source("two.txt", "new two")}, secondDestination));
        // A failed ASSERT leaves this function, not the test that called it; the caller then
        // notices that the questions do not come.
        ASSERT_EQ(queue->activeTaskCount(), 2);
    }

    // The question shown is told apart by its source's file name, which is why the two jobs copy
    // differently named files.
    bool asks(const std::string& name)
    {
        return testing::runMainLoopUntil([&] {
            return conflictWindow.currentViewModel() != nullptr &&
                   conflictWindow.currentViewModel()->prompt().source().fileName == name;
        });
    }

    // Both questions are there: one shown, one waiting.
    std::string bothAsked()
    {
        // An empty string stands for two questions that did not both come; callers assert on that
        // before using the name.
        if (!testing::runMainLoopUntil([&] {
                return conflictWindow.currentViewModel() != nullptr && conflictWindow.waitingQuestionCount() == 1;
            }))
            return {};
        return conflictWindow.currentViewModel()->prompt().source().fileName;
    }

    // The two ends come in no fixed order, so they are looked up by destination. The pointer leads
    // into finished and is good until another end is appended; null means that the job has not
    // finished.
    const Finished* finishedTo(const fs::path& destination) const
    {
        for (const auto& end : finished)
            if (end.request.destinationDirectory == destination) return &end;
        return nullptr;
    }

    std::unique_ptr<testing::ScratchVolume> scratch;
    fs::path firstDestination;
    fs::path secondDestination;
};

TEST_F(TransferQueueConflictTests, TwoTransfersAskOneAfterTheOtherAndBothFinish)
{
    startBoth();
    const auto shownFirst = bothAsked();
    ASSERT_FALSE(shownFirst.empty());
    // Two jobs ask independently, so which question comes first is not fixed. The test takes the
    // name shown and works out the other name and both folders from it.
    const auto shownSecond = shownFirst == "one.txt" ? "two.txt" : "one.txt";
    conflictWindow.currentViewModel()->choose(TransferConflictDecision::autoRename);
    // Answering the first question frees the window for the waiting one, which comes up while the
    // main loop runs.
    ASSERT_TRUE(asks(shownSecond));
    conflictWindow.currentViewModel()->choose(TransferConflictDecision::skip);
    ASSERT_TRUE(endsArrive(2));
    // One dialog asked both questions.
    ASSERT_EQ(conflictPanels.records.size(), 1u);
    // The first question made the panel and the second replaced its model, which is one change.
    EXPECT_EQ(conflictPanels.records[0]->modelChangeCount, 1);

    const auto& renamed = shownFirst == "one.txt" ? firstDestination : secondDestination;
    const auto& skipped = shownFirst == "one.txt" ? secondDestination : firstDestination;
    EXPECT_EQ(finishedTo(renamed)->summary.completedCount(), 1);
    EXPECT_EQ(finishedTo(skipped)->summary.skippedPaths.size(), 1u);
    EXPECT_FALSE(finishedTo(renamed)->summary.wasCancelled);
    EXPECT_FALSE(finishedTo(skipped)->summary.wasCancelled);
    EXPECT_EQ(testing::readFile(firstDestination / "one.txt"), "old one");
    EXPECT_EQ(testing::readFile(secondDestination / "two.txt"), "old two");
    // The renamed side holds two entries, the old file and the copy under its new name. The
    // contents checked above show that the old file was not overwritten.
    EXPECT_EQ(std::distance(fs::directory_iterator(renamed), fs::directory_iterator()), 2);
    EXPECT_FALSE(queue->isTransferActive());
}

TEST_F(TransferQueueConflictTests, TheDialogsCloseButtonCancelsOnlyItsJob)
{
    startBoth();
    const auto shownFirst = bothAsked();
    ASSERT_FALSE(shownFirst.empty());
    // Closing the dialog is not a decision about one file: it cancels the job that asked. The
    // other job's question must still come up and take an answer.
    FakePanels::userCloses(*conflictPanels.records.back());
    const auto shownSecond = shownFirst == "one.txt" ? "two.txt" : "one.txt";
    ASSERT_TRUE(asks(shownSecond));
    conflictWindow.currentViewModel()->choose(TransferConflictDecision::autoRename);
    ASSERT_TRUE(endsArrive(2));
    const auto& cancelled = shownFirst == "one.txt" ? firstDestination : secondDestination;
    const auto& completed = shownFirst == "one.txt" ? secondDestination : firstDestination;
    EXPECT_TRUE(finishedTo(cancelled)->summary.wasCancelled);
    EXPECT_FALSE(finishedTo(completed)->summary.wasCancelled);
    EXPECT_EQ(finishedTo(completed)->summary.completedCount(), 1);
}

TEST_F(TransferQueueConflictTests, QuittingWhileAQuestionShowsEndsBothJobs)
{
    startBoth();
    ASSERT_FALSE(bothAsked().empty());
    // One question is shown, one is waiting, and neither job goes on without an answer. The cancel
    // has to settle both, or the queue would not become idle.
    queue->cancelAllActiveTransfersForQuit();
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return !queue->isTransferActive(); }));
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_TRUE(finished[0].summary.wasCancelled);
    EXPECT_TRUE(finished[1].summary.wasCancelled);
    EXPECT_EQ(conflictWindow.currentViewModel(), nullptr);
    EXPECT_EQ(conflictWindow.waitingQuestionCount(), 0u);
    // The waiting question was answered without ever being shown.
    EXPECT_EQ(conflictPanels.records.size(), 1u);
}

TEST_F(TransferQueueConflictTests, CancellingTheActiveJobAnswersItsQuestion)
{
    settings.queueConcurrentTransfers = true;
    enqueue(request({source("one.txt", "new one")}, firstDestination));
    ASSERT_TRUE(asks("one.txt"));
    // The job is not paused here but waiting for its answer, so cancelling must also withdraw the
    // question to let the job reach its end.
    queue->cancelActiveTransfer();
    ASSERT_TRUE(endsArrive(1));
    EXPECT_TRUE(finished[0].summary.wasCancelled);
    EXPECT_EQ(conflictWindow.currentViewModel(), nullptr);
}

TEST_F(TransferQueueConflictTests, AQueueDestroyedWhileAJobAsksEndsItsJob)
{
    enqueue(request({source("one.txt", "new one")}, firstDestination));
    ASSERT_TRUE(asks("one.txt"));
    queue.reset();  // would hang here if the question kept its worker
    EXPECT_EQ(conflictWindow.currentViewModel(), nullptr);
    // No end is reported, because the queue that would emit it is already being destroyed when the
    // job stops.
    EXPECT_TRUE(finished.empty());
    // The withdrawn question must not count as leave to replace, so the old file stands.
    EXPECT_EQ(testing::readFile(firstDestination / "one.txt"), "old one");
}

}  // namespace
}  // namespace quorvex
