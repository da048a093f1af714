#include "app/shell/AppCoordinatorViewModel.hpp"

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/Unprivileged.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;
using Mode = TransferOperationMode;

class CoordinatorPasteTests : public testing::CoordinatorFixture {
protected:
    CoordinatorPasteTests()
    {
        // Dimming needs a desktop's icons; these tests read only the record of dimmed items.
        settings.dimCutIcons = false;
        for (const auto* name : {"a.txt", "b.txt", "c.txt"}) testing::writeFile(items / name, name);
        testing::writeFile(other / "d.txt", "d");
    }

    AppCoordinatorViewModel& startWithSettings()
    {
        SettingsRepository(container).save(settings);
        return start();
    }
    [[nodiscard]] std::string item(const char* name) const { return (items / name).string(); }
    [[nodiscard]] CutClipboardService clipboard() const { return CutClipboardService(container); }
    // Read once what was handed to the state's own thread before (icons given back) has run.
    [[nodiscard]] CutIconDimmingService dimming() const
    {
        waitForStateThread();
        return CutIconDimmingService(container, SecurityBookmarkManager(container));
    }
    // Items recorded as dimmed, as an earlier cut leaves them.
    void recordDimmed(const std::vector<std::string>& paths) const
    {
        Json records = Json::array();
        for (const auto& path : paths) records.push_back(Json{{"path", path}});
        writeStateFile(container.dimmedIconsFileURL(), JsonCoding::pretty(records));
    }
    [[nodiscard]] const std::vector<testing::FakeTransferQueue::Enqueued>& enqueued() const
    {
        return fakes.transferQueue.enqueued;
    }
    // The notification bodies posted so far.
    std::vector<std::string> notifications() { return notified(); }

    AppSettings settings;
    fs::path items = makeFolder("items");
    fs::path other = makeFolder("other");
    fs::path target = makeFolder("target");
};

TEST_F(CoordinatorPasteTests, ADenialThatNoPermissionExplainsIsToldWithoutAFolderPrompt)
{
    auto& coordinator = startWithSettings();
    TransferRequest cut;
    cut.mode = Mode::cut;
    cut.sourceURLs = {items / "a.txt"};
    TransferExecutionSummary summary;
    summary.failures.push_back({item("a.txt"), QuorvexError::permissionDenied(item("a.txt")), std::nullopt});
    fakes.transferQueue.transferFinished(summary, cut);
    const auto text = coordinator.feedback().describeError(QuorvexError::permissionDenied(item("a.txt")));
    EXPECT_EQ(banner(), text);
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notifications(), std::vector<std::string>{text});
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_EQ(enqueued().size(), 0u);
}

TEST_F(CoordinatorPasteTests, ErrorsAndNoticesFromTheQueueReachBannerAndNotification)
{
    auto& coordinator = startWithSettings();
    TransferRequest copy;
    copy.mode = Mode::copy;
    copy.sourceURLs = {items / "a.txt"};
    copy.destinationDirectory = target;

    fakes.transferQueue.transferFailed(QuorvexException(QuorvexError::destinationNotDirectory(item("a.txt"))), copy);
    const auto notAFolder = coordinator.feedback().describeError(QuorvexError::destinationNotDirectory(item("a.txt")));
    EXPECT_EQ(banner(), notAFolder);
    EXPECT_TRUE(bannerIsError());

    // A denial the folder's permissions do not explain (root may write anywhere) keeps its text.
    fakes.transferQueue.transferFailed(QuorvexException(QuorvexError::permissionDenied(target.string())), copy);
    const auto denied = coordinator.t(LocalizationKey::errorPermissionNeeded, {"target"});
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_EQ(banner(), denied);

    fakes.transferQueue.transferFailed(std::runtime_error("the disk went away"), copy);
    EXPECT_EQ(banner(), "the disk went away");

    fakes.transferQueue.statusNotice("Ejected", false);
    EXPECT_EQ(banner(), "Ejected");
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(notifications(), (std::vector<std::string>{notAFolder, denied, "the disk went away", "Ejected"}));
    EXPECT_TRUE(fakes.sounds.played.empty());
}

TEST_F(CoordinatorPasteTests, CommandsPasteQuickSendAndCancelTheCut)
{
    auto& coordinator = startWithSettings();
    clipboard().stageCut({item("a.txt")});
    // The session staged by the other program reaches the coordinator on its notice.
    testing::refreshAllAndWait(coordinator);
    CommandQueueRepository(container).enqueue(A::pasteInto(target.string()));
    CommandQueueRepository(container).enqueue(A::pasteInto(target.string(), std::vector<std::string>{"b.txt"}));
    CommandQueueRepository(container).enqueue(
        A::pasteInto(target.string(), std::vector<std::string>{"c.txt", item("c.txt")}, Mode::copy));
    CommandQueueRepository(container).enqueue(A::quickSend({item("b.txt")}, target.string(), Mode::cut));
    coordinator.processPendingCommands();

    // The relative-only list would have pasted the session instead: it runs nothing.
    ASSERT_EQ(enqueued().size(), 3u);
    EXPECT_EQ(enqueued()[0].request.sourceURLs, std::vector<fs::path>{item("a.txt")});
    EXPECT_EQ(enqueued()[0].request.destinationDirectory, fs::path(target.string() + "/"));
    EXPECT_EQ(enqueued()[1].request.sourceURLs, std::vector<fs::path>{item("c.txt")});
    EXPECT_EQ(enqueued()[1].request.mode, Mode::copy);
    EXPECT_EQ(enqueued()[2].request.sourceURLs, std::vector<fs::path>{item("b.txt")});
    EXPECT_FALSE(enqueued()[2].request.clearCutSessionAfterSuccess);

    recordDimmed({item("a.txt")});
    CommandQueueRepository(container).enqueue(A::cancelCut());
    coordinator.processPendingCommands();
    EXPECT_EQ(coordinator.cutSession().count(), 0u);
    EXPECT_EQ(clipboard().currentSession().count(), 0u);
    EXPECT_TRUE(dimming().dimmedPaths().empty());
}

TEST_F(CoordinatorPasteTests, StartUpRestoresIconsNoLongerStagedAndQuitRestoresAllInOrder)
{
    clipboard().stageCut({item("a.txt")});
    recordDimmed({(other / "d.txt").string(), item("a.txt"), item("c.txt")});
    auto& coordinator = startWithSettings();
    EXPECT_EQ(dimming().dimmedPaths(), std::vector<std::string>{item("a.txt")});

    fakes.log.clear();
    coordinator.restoreDimmedIconsOnQuit();
    EXPECT_TRUE(dimming().dimmedPaths().empty());
    EXPECT_EQ(fakes.log, (testing::CallLog{"monitor.stopTap", "queue.releasePower"}));
}

// A staging that fails (its session cannot be written, or it holds too many items) changes
// nothing: the earlier cut stays staged with its icons dimmed, and a paste right behind it moves
// nothing stale but says why it can't paste. The first failure meets commands queued while the
// application was not running; each row is a start of its own.
TEST_F(CoordinatorPasteTests, AFailedStagingLeavesTheEarlierCutAndThePasteBehindItSaysWhy)
{
    struct Row {
        const char* name;
        // Makes the staging fail, and the paste follow it.
        std::function<void()> stageAndPaste;
        // How what the user is told at the paste begins.
        std::function<std::string()> why;
    };
    std::optional<AtomicFile::ScopedWriteFaults> full;
    // The space left on the disk follows, and others write there meanwhile.
    const auto noSpace = [&] { return coordinator->t(LocalizationKey::feedbackStagedNotUpdated, {std::string()}); };
    const std::vector<Row> rows{
        {"a copy and a paste queued before the start, on a full disk",
         [&] {
             full.emplace(std::vector<fs::path>{container.cutSessionFileURL()}, ENOSPC);
             CommandQueueRepository(container).enqueue(A::copyItems({item("b.txt")}));
             CommandQueueRepository(container).enqueue(A::pasteInto(target.string()));
             startWithSettings();
         },
         noSpace},
        {"a Services cut of one item too many, then a paste command",
         [&] {
             startWithSettings();
             // Staged paths need not exist yet; each counts once.
             std::vector<fs::path> many;
             many.reserve(CutSession::maximumItemCount + 1);
             for (std::size_t index = 0; index <= CutSession::maximumItemCount; ++index)
                 many.push_back(other / std::to_string(index));
             coordinator->transferCommands().stageCutFromService(many);
             // Refusing two hundred thousand paths takes many seconds on a loaded machine.
             ASSERT_TRUE(testing::processEventsUntil([&] { return bannerIsError(); }, std::chrono::minutes(3)));
             run(A::pasteInto(target.string()));
         },
         [&] {
             return coordinator->t(LocalizationKey::errorTooManyToStage,
                                   {static_cast<std::int64_t>(CutSession::maximumItemCount)});
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clipboard().stageCut({item("a.txt")});
        recordDimmed({item("a.txt")});
        fakes.transferQueue.enqueued.clear();
        row.stageAndPaste();
        EXPECT_TRUE(enqueued().empty());
        EXPECT_TRUE(bannerIsError());
        EXPECT_TRUE(banner().starts_with(row.why())) << banner() << " | " << row.why();
        EXPECT_TRUE(fs::exists(item("a.txt")));
        ASSERT_EQ(coordinator->cutSession().count(), 1u);
        EXPECT_EQ(coordinator->cutSession().items[0].path, item("a.txt"));
        EXPECT_EQ(dimming().dimmedPaths(), std::vector<std::string>{item("a.txt")});
        full.reset();

        // Staged again, the paste takes what is staged now.
        run(A::cutItems({item("c.txt")}));
        run(A::pasteInto(target.string()));
        ASSERT_EQ(enqueued().size(), 1u);
        EXPECT_EQ(enqueued()[0].request.sourceURLs, std::vector<fs::path>{item("c.txt")});
        coordinator.reset();
    }
}

// A staging that failed takes the earlier cut out of effect on disk, not only in memory: after
// quitting and starting again, a paste queued meanwhile or given after the start moves nothing
// the user replaced, and says why, whether the disk is still full and whichever channel is read.
TEST_F(CoordinatorPasteTests, AFailedStagingKeepsTheEarlierCutFromBeingPastedAfterARestart)
{
    struct Row {
        const char* name;
        bool stillFull;
        bool pasteQueuedWhileQuit;
        bool mirror;
    };
    const std::vector<Row> rows{
        {"the disk still full, a paste queued while quit", true, true, true},
        {"space back, a paste given after the start", false, false, true},
        {"space back, no mirror, a paste queued while quit", false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clipboard().stageCut({item("a.txt")});
        recordDimmed({item("a.txt")});
        fakes.transferQueue.enqueued.clear();
        std::optional<AtomicFile::ScopedWriteFaults> full;
        start(row.mirror);
        testing::refreshAllAndWait(*coordinator);
        full.emplace(std::vector<fs::path>{container.cutSessionFileURL()}, ENOSPC);
        run(A::cutItems({item("b.txt")}));

        coordinator.reset();
        if (row.pasteQueuedWhileQuit) CommandQueueRepository(container).enqueue(A::pasteInto(target.string()));
        if (!row.stillFull) full.reset();
        start(row.mirror);
        if (!row.pasteQueuedWhileQuit) run(A::pasteInto(target.string()));
        const auto why = coordinator->t(LocalizationKey::feedbackStagedNotUpdated, {std::string()});
        EXPECT_TRUE(enqueued().empty());
        EXPECT_TRUE(bannerIsError());
        EXPECT_TRUE(banner().starts_with(why)) << banner() << " | " << why;
        EXPECT_TRUE(fs::exists(item("a.txt")));

        // Staged again, the paste takes what is staged now.
        full.reset();
        run(A::cutItems({item("c.txt")}));
        run(A::pasteInto(target.string()));
        EXPECT_TRUE(testing::processEventsUntil([&] { return !enqueued().empty(); }, std::chrono::seconds(30)))
            << banner();
        ASSERT_EQ(enqueued().size(), 1u);
        EXPECT_EQ(enqueued()[0].request.sourceURLs, std::vector<fs::path>{item("c.txt")});
        coordinator.reset();
    }
}

// Permission checks as an unprivileged user: the coordinator is built as root, then works in a
// child that has become "nobody" and reports what it saw as text.
class CoordinatorAccessTests : public CoordinatorPasteTests {
protected:
    CoordinatorAccessTests()
    {
        for (auto path = folder.path(); path.has_relative_path() && path != "/tmp"; path = path.parent_path())
            fs::permissions(path, fs::perms(0755));
        // The source folders are the user's but closed to writing; the destination is open.
        ::chmod(items.c_str(), 0555);
        ::chmod(other.c_str(), 0555);
    }

    // What `work` did as "nobody": folder prompts, queued requests, banner, notifications.
    std::optional<std::string> asUnprivileged(const std::function<void()>& work, std::string& whyNot)
    {
        // Everything below the folder, the shared state included, is the user's.
        for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
            (void)::lchown(entry.path().c_str(), testing::unprivilegedId, testing::unprivilegedId);
        return testing::runUnprivileged(
            [&] {
                work();
                std::string text;
                for (const auto& panel : fakes.prompts.openPanels)
                    text += "asked " + fs::path(panel.initialDirectory).filename().string() + "; ";
                text += "queued " + std::to_string(enqueued().size()) + "; ";
                text += (bannerIsError() ? "error: " : "banner: ") + banner() + "; ";
                text += "notified " + std::to_string(notifications().size());
                return text;
            },
            whyNot);
    }
    std::optional<std::string> pasteUnprivileged(const std::vector<std::string>& sources, Mode mode,
                                                 std::string& whyNot, const fs::path& destination)
    {
        return asUnprivileged([&] { coordinator->transferCommands().executePaste(destination, sources, mode, false); },
                              whyNot);
    }
    std::optional<std::string> pasteUnprivileged(const std::vector<std::string>& sources, Mode mode,
                                                 std::string& whyNot)
    {
        return pasteUnprivileged(sources, mode, whyNot, target);
    }
    [[nodiscard]] std::string refused(const std::string& text) const
    {
        return "queued 0; error: " + text + "; notified 1";
    }
    [[nodiscard]] std::string noWrite(const char* name) const
    {
        return coordinator->t(LocalizationKey::errorNoWritePermission, {name});
    }
};

TEST_F(CoordinatorAccessTests, APasteThisUserMayNotMakeSaysWhatIsMissingAndAsksForNoFolder)
{
    auto& coordinator = startWithSettings();
    ::chmod(item("c.txt").c_str(), 0);
    struct Case {
        std::string name;
        std::vector<std::string> sources;
        Mode mode;
        fs::path destination;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"a cut out of a folder closed to writing",
         {item("a.txt"), item("b.txt")},
         Mode::cut,
         target,
         refused(noWrite("items"))},
        {"the first folder found is named",
         {(other / "d.txt").string(), item("a.txt")},
         Mode::cut,
         target,
         refused(noWrite("other"))},
        {"a copy of an item closed to reading",
         {item("a.txt"), item("c.txt")},
         Mode::copy,
         target,
         refused(coordinator.t(LocalizationKey::errorNoReadPermission, {"c.txt"}))},
        {"a copy into a folder closed to writing", {item("a.txt")}, Mode::copy, other, refused(noWrite("other"))},
    };
    for (const auto& c : cases) {
        std::string whyNot;
        const auto outcome = pasteUnprivileged(c.sources, c.mode, whyNot, c.destination);
        if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
        EXPECT_EQ(*outcome, c.outcome) << c.name;
    }
}

TEST_F(CoordinatorAccessTests, AFailedJobsDenialNamesTheFolderAndThePermissionWithoutAPrompt)
{
    startWithSettings();
    TransferRequest cut;
    cut.mode = Mode::cut;
    cut.sourceURLs = {items / "a.txt"};
    cut.destinationDirectory = target;
    TransferRequest copy = cut;
    copy.mode = Mode::copy;
    copy.destinationDirectory = other;
    struct Case {
        std::string name;
        std::function<void()> report;
        std::string outcome;
    };
    const std::vector<Case> cases{
        // The item itself may be read: its folder, which the move must change, is named.
        {"a moved item refused",
         [&] {
             TransferExecutionSummary summary;
             summary.failures.push_back({item("a.txt"), QuorvexError::permissionDenied(item("a.txt")), std::nullopt});
             fakes.transferQueue.transferFinished(summary, cut);
         },
         refused(noWrite("items"))},
        {"a destination refused",
         [&] {
             const auto denied = (other / "a.txt").string();
             fakes.transferQueue.transferFailed(QuorvexException(QuorvexError::permissionDenied(denied)), copy);
         },
         refused(noWrite("other"))},
    };
    for (const auto& c : cases) {
        std::string whyNot;
        const auto outcome = asUnprivileged(c.report, whyNot);
        if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
        EXPECT_EQ(*outcome, c.outcome) << c.name;
    }
}

TEST_F(CoordinatorAccessTests, ACopyNeedsOnlyToReadItsSources)
{
    startWithSettings();
    std::string whyNot;
    const auto outcome = pasteUnprivileged({item("a.txt")}, Mode::copy, whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*outcome, "queued 1; banner: <none>; notified 0");
}

}  // namespace
}  // namespace quorvex
