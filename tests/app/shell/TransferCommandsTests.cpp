// Paste, staging, the queue's reports, and with UndoCommands undo and the history, on real files,
// with fakes for the transfer queue, the desktop and what the user is told.

#include "app/shell/TransferCommands.hpp"
#include "app/shell/UndoCommands.hpp"

#include "app/state/CutSessionStore.hpp"
#include "app/state/HistoryStore.hpp"

#include "core/base/JsonCoding.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "tests/support/FakeFileIcons.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/app/OperationTestEnvironment.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Mode = TransferOperationMode;

// The owner's words for an error, as the tests expect them.
std::string described(const QuorvexError& error) { return std::string("error: ") + QuorvexException(error).what(); }

// Shared ground for the paste, staging and undo tests. The commands under test get real clipboard,
// history and icon services on temporary folders, while the transfer queue only collects requests.
// A test therefore plays the queue itself: it inspects what was enqueued and then calls
// transferFinished or transferFailed by hand. Work handed back to the main thread waits in
// mainThread until the test runs it, which makes the moments between a request and its result
// observable.
class TransferCommandsTests : public testing::OperationTestEnvironment {
protected:
    TransferCommandsTests()
    {
        // Dimming needs a desktop's icons; these tests read only the record of dimmed items.
        settings.dimCutIcons = false;
        // Each file holds its own name as contents. The folders already exist here, because the
        // members initialised with makeFolder are built before the constructor's body runs.
        for (const auto* name : {"a.txt", "b.txt", "c.txt"}) testing::writeFile(items / name, name);
        testing::writeFile(other / "d.txt", "d");
    }
    ~TransferCommandsTests() override
    {
        // The undo commands hold a reference to the transfer commands, so they have to go first.
        // Both go before the wait, so that results arriving late find no commands to act on.
        undo.reset();
        commands.reset();
        // Icon restores and undos still running end before the folder goes.
        QThreadPool::globalInstance()->waitForDone();
    }

    // Notes what was not saved, as the owner would report it.
    auto noteUnsaved()
    {
        // The returned handler captures the fixture and appends to `unsaved`, so a test can
        // compare exactly which changes were reported, and in what order.
        return [this](std::string_view what, const std::exception&) {
            unsaved.emplace_back(what);
            return false;
        };
    }

    std::unique_ptr<TransferCommands> makeCommands()
    {
        // The collaborators refer to the fixture's own stores and fakes, not to fresh ones. A
        // second call after a reset therefore gives new commands over the same state, which is how
        // a restart of the application is imitated further down.
        return std::make_unique<TransferCommands>(TransferCommands::Collaborators{
            .iconDimmingService = services.iconDimmingService,
            .bookmarkManager = services.bookmarkManager,
            .settings = settings,
            .sessionStore = sessionStore,
            .historyStore = historyStore,
            .localization = localization,
            .feedback = feedback,
            .transferQueue = fakes.transferQueue,
            .dropShelf = fakes.dropShelf(),
            .mainThread = mainThread.executor(),
            .describeError = described,
            .reportUnsavedChange = noteUnsaved(),
        });
    }

    std::unique_ptr<UndoCommands> makeUndo()
    {
        // Dereferences `commands`, so that pointer must be set before this is called. When the
        // transfer commands are replaced, the undo commands have to be rebuilt too, or they would
        // keep a reference to the destroyed object.
        return std::make_unique<UndoCommands>(UndoCommands::Collaborators{
            .undoService = services.undoService,
            .historyStore = historyStore,
            .transfers = *commands,
            .localization = localization,
            .feedback = feedback,
            .workspace = fakes.workspace,
            .mainThread = mainThread.executor(),
            .describeError = described,
            .reportUnsavedChange = noteUnsaved(),
        });
    }

    [[nodiscard]] std::string t(LocalizationKey key, const std::vector<FormatArgument>& arguments = {}) const
    {
        return localization.string(key, arguments);
    }
    [[nodiscard]] std::string item(const char* name) const { return (items / name).string(); }
    [[nodiscard]] std::string banner() const { return feedback.banner(); }
    [[nodiscard]] bool bannerIsError() const { return feedback.bannerIsError(); }
    // Read once what was handed to the state's own thread before (icons given back) has run.
    [[nodiscard]] std::vector<std::string> dimmedPaths() const
    {
        waitForStateThread();
        return services.iconDimmingService.dimmedPaths();
    }
    // Items recorded as dimmed, as an earlier cut leaves them.
    void recordDimmed(const std::vector<std::string>& paths) const
    {
        // The array is built afresh from the given paths, so a call states the whole record and
        // not an addition to it. Only the path of an item is written.
        Json records = Json::array();
        for (const auto& path : paths) records.push_back(Json{{"path", path}});
        writeStateFile(container.dimmedIconsFileURL(), JsonCoding::pretty(records));
    }
    // The session as the clipboard holds it, published as the coordinator's reload would.
    void stageCut(const std::vector<fs::path>& urls) { sessionStore.set(services.clipboardService.stageCut(urls)); }
    [[nodiscard]] const std::vector<testing::FakeTransferQueue::Enqueued>& enqueued() const
    {
        return fakes.transferQueue.enqueued;
    }
    // A move of the named files from `from` to `to`, done and recorded as a paste would.
    FileOperationRecord recordMove(const fs::path& from, const fs::path& to, const std::vector<std::string>& names,
                                   FileOperationKind kind = FileOperationKind::move)
    {
        // Files are created only in `to`, as if the move had already happened; nothing is placed
        // in `from`. With names {"x.txt", "y.txt"} the record holds two pairs, and an undo finds
        // both files at their destination and both former places free.
        std::vector<MovedItemPair> pairs;
        for (const auto& name : names) {
            testing::writeFile(to / name, name);
            pairs.emplace_back((from / name).string(), (to / name).string());
        }
        FileOperationRecord record(kind, pairs, to.string());
        services.historyRepository.append(record, 50);
        // Appending changes only the repository's file. The store has to be given the reloaded
        // list as well, because the undo commands work with what the store publishes.
        historyStore.set(services.historyRepository.loadAll());
        return record;
    }
    // Runs an in-place undo to its end: the worker done and its result delivered.
    void finishUndo()
    {
        // The in-place undo runs on a worker but ends only when its result is run on the main
        // thread, so the flag is checked after that step. The assertion leaves just this helper
        // when no result arrives; the calling test continues.
        ASSERT_TRUE(mainThread.runNext());
        EXPECT_FALSE(undo->isUndoInProgress());
    }

    // The engine the transfer queue would run the pastes on.
    HighSpeedTransferEngine engine{CutClipboardService(container), OperationHistoryRepository(container),
                                   SecurityBookmarkManager(container)};
    // Declaration order matters from here on. Members are initialised from top to bottom, so the
    // stores and folders must stand above `commands`, whose factory binds references to the
    // stores, and `commands` above `undo`, whose factory dereferences it.
    CutSessionStore sessionStore{services.clipboardService};
    HistoryStore historyStore{services.historyRepository};
    // As the stores hold them now.
    [[nodiscard]] const CutSession& session() const { return sessionStore.session(); }
    [[nodiscard]] const std::vector<FileOperationRecord>& history() const { return historyStore.records(); }
    std::vector<std::string> unsaved;
    fs::path items = makeFolder("items");
    fs::path other = makeFolder("other");
    fs::path target = makeFolder("target");
    std::unique_ptr<TransferCommands> commands = makeCommands();
    std::unique_ptr<UndoCommands> undo = makeUndo();
};

// Paste.

TEST_F(TransferCommandsTests, NothingStagedShowsQueueEmptyAndAnEmptyListFallsBackToTheSession)
{
    // With neither explicit paths nor a staged session there is nothing to send, so the paste ends
    // with an error banner. No notification is raised, as the user is looking at the window that
    // refused.
    commands->executePaste(target, std::nullopt, std::nullopt, false);
    EXPECT_EQ(banner(), t(LocalizationKey::queueEmpty));
    EXPECT_TRUE(bannerIsError());
    EXPECT_TRUE(enqueued().empty());
    EXPECT_TRUE(feedback.notifications.empty());

    stageCut({item("b.txt"), item("a.txt")});
    // An empty explicit list is treated like no list at all. The order of staging is kept too:
    // b.txt was staged before a.txt and must come first in the request.
    commands->executePaste(target, std::vector<std::string>{}, std::nullopt, false);
    ASSERT_EQ(enqueued().size(), 1u);
    EXPECT_EQ(enqueued()[0].request.sourceURLs, (std::vector<fs::path>{item("b.txt"), item("a.txt")}));
}

TEST_F(TransferCommandsTests, TheRequestCarriesTheSettingsAndTheDestinationAsGiven)
{
    // The settings are given distinctive values, so a field that was left out of the request or
    // swapped with another shows up in the comparisons below.
    settings.speedProfile = TransferSpeedProfile::balanced;
    settings.maxConcurrentFileWorkers = 3;
    settings.conflictStrategy = ConflictResolutionStrategy::replaceIfNewer;
    settings.useInstantAPFSClone = false;
    settings.maxHistoryEntries = 7;
    settings.enableSmartExclusions = true;
    settings.excludedPatterns = {"*.tmp", ".git"};
    stageCut({item("a.txt"), item("c.txt")});
    // The trailing slash is deliberate. Two filesystem paths that differ only in it compare
    // unequal, so the later comparison also proves that the destination reaches the request
    // unnormalized.
    const auto destination = fs::path(target.string() + "/");
    commands->executePaste(destination, std::nullopt, std::nullopt, false);

    ASSERT_EQ(enqueued().size(), 1u);
    const auto& [request, isRetry] = enqueued()[0];
    EXPECT_FALSE(isRetry);
    EXPECT_EQ(request.sourceURLs, (std::vector<fs::path>{item("a.txt"), item("c.txt")}));
    EXPECT_EQ(request.destinationDirectory, destination);
    EXPECT_EQ(request.mode, Mode::cut);
    EXPECT_EQ(request.speedProfile, TransferSpeedProfile::balanced);
    EXPECT_EQ(request.maxConcurrentFileWorkers, 3);
    EXPECT_EQ(request.conflictStrategy, ConflictResolutionStrategy::replaceIfNewer);
    EXPECT_FALSE(request.allowInstantAPFSClone);
    EXPECT_TRUE(request.clearCutSessionAfterSuccess);
    EXPECT_EQ(request.maxHistoryEntries, 7);
    EXPECT_EQ(request.excludedPatterns, (std::vector<std::string>{"*.tmp", ".git"}));
    EXPECT_TRUE(request.explicitDestinationDirectoriesBySourcePath.empty());
    EXPECT_FALSE(request.undoRecordIDToMarkDone);
    // Nothing is said until the queue reports back.
    EXPECT_TRUE(feedback.banners.empty());
}

TEST_F(TransferCommandsTests, ModesSourcesAndQuickSendsDecideTheRequest)
{
    struct Case {
        std::string name;
        fs::path destination;
        Mode staged;
        std::optional<std::vector<std::string>> explicitPaths;
        std::optional<Mode> explicitMode;
        bool quickSend;
        Mode mode;
        std::vector<fs::path> sources;
        bool clearsSession;
    };
    // Each case stages a.txt with the mode in `staged`, then pastes with optional overrides.
    // Explicit paths and an explicit mode win over the session, independently of each other: the
    // fourth case sends b.txt but keeps the staged cut. Only the quick send leaves the session
    // uncleared. The copy into the items' own folder must still be queued, whereas a cut there
    // would have nothing to move.
    const std::vector<Case> cases{
        {"a copied session", target, Mode::copy, std::nullopt, std::nullopt, false, Mode::copy, {item("a.txt")}, true},
        {"a copy into the items' own folder",
         items,
         Mode::copy,
         std::nullopt,
         std::nullopt,
         false,
         Mode::copy,
         {item("a.txt")},
         true},
        {"an explicit mode over the session's",
         target,
         Mode::copy,
         std::nullopt,
         Mode::cut,
         false,
         Mode::cut,
         {item("a.txt")},
         true},
        {"explicit paths over the session's",
         target,
         Mode::cut,
         std::vector<std::string>{item("b.txt")},
         std::nullopt,
         false,
         Mode::cut,
         {item("b.txt")},
         true},
        {"a quick send never clears the session",
         target,
         Mode::cut,
         std::vector<std::string>{item("c.txt")},
         Mode::copy,
         true,
         Mode::copy,
         {item("c.txt")},
         false},
    };
    for (const auto& c : cases) {
        // The fake queue keeps what earlier cases enqueued, so it is emptied to let the size check
        // and index 0 refer to this case alone.
        fakes.transferQueue.enqueued.clear();
        sessionStore.set(services.clipboardService.stage({item("a.txt")}, c.staged));
        commands->executePaste(c.destination, c.explicitPaths, c.explicitMode, c.quickSend);
        ASSERT_EQ(enqueued().size(), 1u) << c.name;
        EXPECT_EQ(enqueued()[0].request.mode, c.mode) << c.name;
        EXPECT_EQ(enqueued()[0].request.sourceURLs, c.sources) << c.name;
        EXPECT_EQ(enqueued()[0].request.clearCutSessionAfterSuccess, c.clearsSession) << c.name;
    }

    // The Services menu: a forced move of a copied session.
    fakes.transferQueue.enqueued.clear();
    sessionStore.set(services.clipboardService.stageCopy({item("a.txt")}));
    // The first call forces a move although the session says copy; the second follows the session.
    // Both find a.txt staged, because a session is cleared after a successful transfer and the
    // fake queue carries none out.
    commands->pasteFromService(target, true);
    commands->pasteFromService(target, false);
    ASSERT_EQ(enqueued().size(), 2u);
    EXPECT_EQ(enqueued()[0].request.mode, Mode::cut);
    EXPECT_EQ(enqueued()[1].request.mode, Mode::copy);
}

TEST_F(TransferCommandsTests, ACutOfItemsAlreadyInTheFolderOnlyClearsTheSession)
{
    // Four spellings of one folder: plain, with a trailing slash, with a trailing dot, and by way
    // of a sibling and "..". Comparing the strings would recognise only the first, so the paste
    // must compare the folders they lead to.
    const std::vector<std::string> destinations{items.string(), items.string() + "/", items.string() + "/.",
                                                (other / ".." / "items" / ".").string()};
    for (const auto& destination : destinations) {
        for (const bool quickSend : {false, true}) {
            const auto description = destination + (quickSend ? " (quick send)" : "");
            // Staged and dimmed again on every round, because the round before may have cleared
            // the session and has given icons back. The third dimmed path, d.txt, is not staged
            // and shows that only the session's items are restored.
            stageCut({item("a.txt"), item("b.txt")});
            recordDimmed({item("a.txt"), item("b.txt"), (other / "d.txt").string()});
            feedback.clear();
            commands->executePaste(destination, std::nullopt, std::nullopt, quickSend);

            EXPECT_TRUE(enqueued().empty()) << description;
            EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{
                                            {t(LocalizationKey::feedbackAlreadyInDestination), false}}))
                << description;
            EXPECT_EQ(feedback.notifications, std::vector<std::string>{banner()}) << description;
            // The staged items get their icons back; others keep theirs.
            EXPECT_EQ(dimmedPaths(), std::vector<std::string>{(other / "d.txt").string()}) << description;
            // A quick send leaves both staged items in place, while an ordinary paste empties the
            // session. The store and the clipboard service are checked separately, since a change
            // could reach one without the other.
            EXPECT_EQ(session().count(), quickSend ? 2u : 0u) << description;
            EXPECT_EQ(services.clipboardService.currentSession().count(), quickSend ? 2u : 0u) << description;
        }
    }
    EXPECT_EQ(feedback.sounds, 0);
}

TEST_F(TransferCommandsTests, ACutFromTwoFoldersOneOfThemTheDestinationMovesEverythingOnceTheIconsAreBack)
{
    // Only a.txt is already in the destination; d.txt comes from another folder. One item that has
    // to move is enough to make this a real transfer, and the request then carries both items, not
    // just d.txt.
    stageCut({item("a.txt"), other / "d.txt"});
    recordDimmed({item("a.txt"), (other / "d.txt").string()});
    commands->executePaste(items, std::nullopt, std::nullopt, false);
    // The icons come back off the main thread first; the move is queued once they have.
    EXPECT_TRUE(enqueued().empty());
    ASSERT_TRUE(mainThread.runNext());
    ASSERT_EQ(enqueued().size(), 1u);
    EXPECT_EQ(enqueued()[0].request.sourceURLs, (std::vector<fs::path>{item("a.txt"), other / "d.txt"}));
    EXPECT_TRUE(dimmedPaths().empty());

    // Gone before the icons are back: the move is dropped with the commands.
    fakes.transferQueue.enqueued.clear();
    recordDimmed({item("a.txt")});
    commands->executePaste(items, std::nullopt, std::nullopt, false);
    // Waits until the icon work has posted its continuation before the commands are destroyed.
    // Without the wait the reset might come first, and the case of a continuation outliving its
    // owner would not be reached.
    ASSERT_TRUE(mainThread.waitForWork());
    commands.reset();
    EXPECT_EQ(mainThread.runPending(), 1);
    EXPECT_TRUE(enqueued().empty());
}

TEST_F(TransferCommandsTests, TheFolderToAskForAfterADenial)
{
    fs::create_directories(items / "folder/inner");
    testing::writeFile(items / "folder/inner/deep.txt", "deep");
    // A second road to the same folder: other/link/b.txt and items/b.txt are one file. The denial
    // below names the real path while the request names the linked one, so matching them needs
    // more than comparing text.
    fs::create_symlink(items, other / "link");
    TransferRequest cut;
    cut.mode = Mode::cut;
    cut.sourceURLs = {items / "a.txt", items / "folder", other / "link" / "b.txt", "/tmp", "/no-such-item"};
    TransferRequest copy = cut;
    copy.mode = Mode::copy;
    // The request is held by reference, which is sound because `cut` and `copy` live in the test's
    // scope longer than the table does.
    struct Case {
        std::string denied;
        const TransferRequest& request;
        std::string folder;
    };
    // The mode changes the answer for one and the same path. Moving items/folder away changes its
    // parent, so access to items is needed; copying it only reads it, so the folder itself is
    // named. The last case also expects "folder/./inner/" to come back as "folder/inner", without
    // the dot or the trailing slash.
    const std::vector<Case> cases{
        // A source that must leave its folder: the folder.
        {item("a.txt"), cut, items.string()},
        {(items / "folder").string(), cut, items.string()},
        // Denied at its real path, staged through a link.
        {item("b.txt"), cut, items.string()},
        // Directly below "/": the item itself when it is a folder, else its parent.
        {"/tmp", cut, "/tmp"},
        {"/no-such-item", cut, "/"},
        // Not a source, or a copy: the folder itself, else the file's folder.
        {(items / "folder/inner/deep.txt").string(), cut, (items / "folder/inner").string()},
        {(items / "folder").string(), copy, (items / "folder").string()},
        {item("a.txt"), copy, items.string()},
        {(items / "folder/./inner/").string(), copy, (items / "folder/inner").string()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferCommands::authorizationDirectory(c.denied, c.request), fs::path(c.folder)) << c.denied;
}

// What the queue reports.

TEST_F(TransferCommandsTests, MixedSuccessAndFailureGiveTwoNotificationsAndOneSound)
{
    TransferRequest request;
    request.mode = Mode::cut;
    request.sourceURLs = {item("a.txt")};
    // A transfer that half succeeded: three items moved and one was not found. The failure is
    // added after the successes, and the outcome is expected in that order, so the error is the
    // banner left standing.
    TransferExecutionSummary summary;
    for (const auto* name : {"a.txt", "b.txt", "c.txt"})
        summary.completedPairs.emplace_back(item(name), (target / name).string());
    summary.failures.push_back({item("x.txt"), QuorvexError::sourceNotFound(item("x.txt")), std::nullopt});
    // What the engine wrote and returned is what is published afterwards.
    summary.record = FileOperationRecord(FileOperationKind::move, summary.completedPairs, target.string());
    // This stages in the clipboard service without touching the session store. The count of 1 at
    // the end therefore proves that transferFinished published the session carried by the summary.
    summary.session = services.clipboardService.stageCut({item("x.txt")});

    fakes.transferQueue.transferFinished(summary, request);
    const auto moved = t(LocalizationKey::feedbackMovedSuccess, {3});
    const auto failed = described(QuorvexError::sourceNotFound(item("x.txt")));
    EXPECT_EQ(feedback.notifications, (std::vector<std::string>{moved, failed}));
    // The two notifications share one sound, which belongs to the items that did move.
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_EQ(banner(), failed);
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(history().size(), 1u);
    EXPECT_EQ(session().count(), 1u);
}

TEST_F(TransferCommandsTests, TheOutcomeNamesCopyMoveOrUndoAndACancelBeforeAnyItemSaysNothing)
{
    TransferExecutionSummary two;
    two.completedPairs = {MovedItemPair(item("a.txt"), (target / "a.txt").string()),
                          MovedItemPair(item("b.txt"), (target / "b.txt").string())};
    TransferRequest copy;
    copy.mode = Mode::copy;
    TransferRequest cut;
    cut.mode = Mode::cut;
    // An undo that goes through the queue is a cut as well. Only the record id sets it apart, so
    // the id must be looked at before the mode, or the user would read that two items were moved.
    TransferRequest undo = cut;
    undo.undoRecordIDToMarkDone = Uuid::random();
    struct Case {
        const TransferRequest& request;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{copy, t(LocalizationKey::feedbackCopiedSuccess, {2})},
                                           {cut, t(LocalizationKey::feedbackMovedSuccess, {2})},
                                           {undo, t(LocalizationKey::feedbackUndoSuccess, {2})}}) {
        fakes.transferQueue.transferFinished(two, c.request);
        EXPECT_EQ(banner(), c.text);
        EXPECT_FALSE(bannerIsError());
    }
    EXPECT_EQ(feedback.sounds, 3);

    feedback.clear();
    // Nothing completed and nothing failed; the one path is listed as skipped. A cancel at this
    // point leaves nothing to report, so neither a banner nor a sound is expected.
    TransferExecutionSummary cancelled;
    cancelled.wasCancelled = true;
    cancelled.skippedPaths = {item("c.txt")};
    fakes.transferQueue.transferFinished(cancelled, cut);
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_EQ(feedback.sounds, 0);
}

TEST_F(TransferCommandsTests, ADenialIsDescribedWithTheFolderBehindItAndOtherErrorsAsTheyAre)
{
    TransferRequest cut;
    cut.mode = Mode::cut;
    cut.sourceURLs = {items / "a.txt"};
    cut.destinationDirectory = target;
    TransferRequest copy = cut;
    copy.mode = Mode::copy;

    // A moved item refused: the folder it must leave.
    TransferExecutionSummary summary;
    // For the cut, a.txt is a source that has to leave its folder, so the folder described is
    // items. The copy below is denied at target/a.txt, which is no source, so the folder described
    // is the one containing it.
    summary.failures.push_back({item("a.txt"), QuorvexError::permissionDenied(item("a.txt")), std::nullopt});
    fakes.transferQueue.transferFinished(summary, cut);
    // A destination refused: the folder written into.
    const auto denied = (target / "a.txt").string();
    fakes.transferQueue.transferFailed(QuorvexException(QuorvexError::permissionDenied(denied)), copy);
    ASSERT_EQ(feedback.described.size(), 2u);
    EXPECT_EQ(feedback.described[0].folders, std::vector<fs::path>{items});
    EXPECT_EQ(feedback.described[1].folders, std::vector<fs::path>{target});

    // Errors other than a denial must not go through the description with a folder. A QuorvexError
    // is worded by describeError, while a plain exception shows its own message; the fake's list
    // of described denials stays at two.
    fakes.transferQueue.transferFailed(QuorvexException(QuorvexError::destinationNotDirectory(item("a.txt"))), copy);
    const auto notAFolder = described(QuorvexError::destinationNotDirectory(item("a.txt")));
    fakes.transferQueue.transferFailed(std::runtime_error("the disk went away"), copy);
    fakes.transferQueue.statusNotice("Ejected", false);
    EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{{"described 1", true},
                                                                                {"described 2", true},
                                                                                {notAFolder, true},
                                                                                {"the disk went away", true},
                                                                                {"Ejected", false}}));
    EXPECT_EQ(feedback.notifications,
              (std::vector<std::string>{"described 1", "described 2", notAFolder, "the disk went away", "Ejected"}));
    EXPECT_EQ(feedback.sounds, 0);
    EXPECT_TRUE(enqueued().empty());
}

TEST_F(TransferCommandsTests, TheQueuesAndTheShelfsCallbacksOutliveTheCommandsHarmlessly)
{
    // The queue, the shelf and their callbacks belong to the environment and are still there after
    // this. Every callback below therefore fires with its receiver gone and must do nothing; in
    // particular, the shelf's cut must not stage a.txt.
    undo.reset();
    commands.reset();
    fakes.transferQueue.transferFinished(TransferExecutionSummary{}, TransferRequest{});
    fakes.transferQueue.transferFailed(std::runtime_error("late"), TransferRequest{});
    fakes.transferQueue.statusNotice("late", true);
    fakes.dropShelf().notifier.cutRequested({items / "a.txt"});
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_EQ(services.clipboardService.currentSession().count(), 0u);
}

// Staging.

TEST_F(TransferCommandsTests, StagingFromServicesAndTheShelf)
{
    // Empty lists are ignored before anything is staged, so not even a banner about zero items
    // appears.
    commands->stageCutFromService({});
    commands->stageCopyFromService({}, true);
    EXPECT_TRUE(feedback.banners.empty());

    recordDimmed({(other / "d.txt").string()});
    fakes.dropShelf().notifier.cutRequested({items / "a.txt", items / "b.txt"});
    EXPECT_EQ(session().mode, Mode::cut);
    EXPECT_EQ(session().count(), 2u);
    EXPECT_EQ(banner(), t(LocalizationKey::feedbackCutStaged, {2}));
    // The icons of the session replaced come back.
    EXPECT_TRUE(dimmedPaths().empty());
    EXPECT_EQ(feedback.sounds, 1);

    // Passing false keeps the copy silent, so the count stays at 1 from the cut before it. The
    // copy asked for by the shelf plays a sound and raises it to 2.
    commands->stageCopyFromService({items / "c.txt"}, false);
    EXPECT_EQ(session().mode, Mode::copy);
    EXPECT_EQ(banner(), t(LocalizationKey::feedbackCopyStaged, {1}));
    EXPECT_EQ(feedback.sounds, 1);
    fakes.dropShelf().notifier.copyRequested({items / "a.txt"});
    EXPECT_EQ(feedback.sounds, 2);
    EXPECT_TRUE(feedback.notifications.empty());

    // A session that cannot be written: nothing changes and nothing is said.
    feedback.clear();
    // A directory standing at the session file's path makes the write fail whatever the user's
    // permissions are. The file has to be removed first, because a directory cannot be created
    // over it.
    fs::remove(container.cutSessionFileURL());
    fs::create_directories(container.cutSessionFileURL());
    const auto before = session();
    commands->stageCutFromService({items / "b.txt"});
    commands->stageCopyFromService({items / "b.txt"}, true);
    EXPECT_EQ(session(), before);
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_EQ(feedback.sounds, 0);
    // Two attempts, two reports: each failure reaches the handler for unsaved changes once, which
    // is the only trace the user's side gets of it.
    EXPECT_EQ(unsaved, (std::vector<std::string>{"staging failed", "staging failed"}));
}

TEST_F(TransferCommandsTests, AnExtensionRunStagesAppendsAndDimsAsItSays)
{
    commands->stage({.mode = Mode::cut, .urls = {items / "a.txt"}, .banner = LocalizationKey::feedbackCutStaged});
    EXPECT_EQ(session().itemPaths(), std::set<std::string>{item("a.txt")});
    EXPECT_EQ(banner(), t(LocalizationKey::feedbackCutStaged, {1}));

    // Appending keeps a.txt, and the banner counts the whole session, not the items just added:
    // one item joins one item and the text says 2.
    commands->stage({.mode = Mode::cut,
                     .appendsToSession = true,
                     .urls = {items / "b.txt"},
                     .banner = LocalizationKey::feedbackCutStaged});
    EXPECT_EQ(session().itemPaths(), (std::set<std::string>{item("a.txt"), item("b.txt")}));
    EXPECT_EQ(banner(), t(LocalizationKey::feedbackCutStaged, {2}));

    // A copy among the run gives back the icons an earlier cut dimmed.
    recordDimmed({item("a.txt")});
    commands->stage({.mode = Mode::copy,
                     .urls = {items / "c.txt"},
                     .restoresDimmedIcons = true,
                     .banner = LocalizationKey::feedbackCopyStaged});
    EXPECT_EQ(session().mode, Mode::copy);
    EXPECT_TRUE(dimmedPaths().empty());
    EXPECT_EQ(banner(), t(LocalizationKey::feedbackCopyStaged, {1}));
    EXPECT_EQ(feedback.sounds, 0);
}

TEST_F(TransferCommandsTests, AQuickSendFromTheShelfLeavesItAtOnceForACutOnly)
{
    settings.autoClearCutAfterPaste = true;
    const FavoriteDestination favourite(target.string());
    stageCut({item("c.txt")});
    fakes.dropShelf().addURLs({items / "a.txt", items / "b.txt", items / "c.txt"});
    // The second path is spelled with a "." in it. It must still match the b.txt on the shelf and
    // arrive cleaned in the request; otherwise b.txt would stay on the shelf after being sent.
    fakes.dropShelf().notifier.quickSendRequested({items / "a.txt", items / "." / "b.txt"}, favourite, Mode::cut);
    ASSERT_EQ(enqueued().size(), 1u);
    const auto& request = enqueued()[0].request;
    EXPECT_EQ(request.destinationDirectory, favourite.url());
    EXPECT_EQ(request.sourceURLs, (std::vector<fs::path>{item("a.txt"), item("b.txt")}));
    EXPECT_FALSE(request.clearCutSessionAfterSuccess);
    EXPECT_EQ(fakes.dropShelf().added, std::vector<fs::path>{items / "c.txt"});

    // Copied items stay where they are, so the shelf keeps c.txt. The log confirms that just one
    // removal of two items took place, the one for the cut.
    fakes.dropShelf().notifier.quickSendRequested({items / "c.txt"}, favourite, Mode::copy);
    EXPECT_EQ(enqueued().size(), 2u);
    EXPECT_EQ(fakes.dropShelf().added, std::vector<fs::path>{items / "c.txt"});
    EXPECT_EQ(std::count(fakes.log.begin(), fakes.log.end(), "shelf.remove 2"), 1);
    // The session staged at the start holds c.txt and survives both quick sends, even with
    // autoClearCutAfterPaste switched on.
    EXPECT_EQ(services.clipboardService.currentSession().count(), 1u);
}

TEST_F(TransferCommandsTests, ClearingTheQueueOrOneItemRestoresTheirIcons)
{
    stageCut({item("a.txt"), item("b.txt")});
    recordDimmed({item("a.txt"), item("b.txt")});
    // Taking one item off affects only that item: b.txt stays staged and dimmed. Clearing the
    // queue afterwards handles what is left.
    commands->removeShelfItem(item("a.txt"));
    EXPECT_EQ(session().itemPaths(), std::set<std::string>{item("b.txt")});
    EXPECT_EQ(dimmedPaths(), std::vector<std::string>{item("b.txt")});

    commands->clearCutQueue();
    EXPECT_EQ(session().count(), 0u);
    EXPECT_EQ(services.clipboardService.currentSession().count(), 0u);
    EXPECT_TRUE(dimmedPaths().empty());
}

// Icons are given back one way on every path: on the shared state's own thread, never on the main
// loop nor on another worker.
TEST_F(TransferCommandsTests, EveryPathGivesIconsBackOnTheStateThreadOnly)
{
    const auto icons = std::make_shared<FakeFileIcons>();
    const ScopedFileIcons installed(icons);
    // The state thread's id is learned by running a small function on it. The assertion after it
    // guards the test's meaning: if the work ran on the calling thread, the comparisons below
    // could not tell the two apart.
    const auto stateThread = StateFolderThread::run([] { return std::this_thread::get_id(); });
    ASSERT_NE(stateThread, std::this_thread::get_id());
    const std::vector<std::pair<const char*, std::function<void()>>> paths{
        {"an item taken off", [&] { commands->removeShelfItem(item("a.txt")); }},
        {"the queue cleared", [&] { commands->clearCutQueue(); }},
        {"a paste where the items are", [&] { commands->executePaste(items, std::nullopt, std::nullopt, false); }},
        {"a paste elsewhere",
         [&] {
             commands->executePaste(target, std::nullopt, std::nullopt, false);
             // The paste elsewhere is queued only after the icon work has handed back to the main
             // thread, so that step must be run here. A failed assertion leaves the lambda only,
             // not the whole test.
             ASSERT_TRUE(mainThread.runNext());
             EXPECT_EQ(enqueued().size(), 1u);
         }},
        {"items no longer staged",
         [&] {
             // Staging c.txt in place of a.txt and b.txt turns their two dimmed records into
             // orphans, which the reconciliation then has to give back.
             sessionStore.set(services.clipboardService.stageCut({item("c.txt")}));
             commands->reconcileOrphanedDimmedIcons();
         }},
    };
    for (const auto& [name, path] : paths) {
        SCOPED_TRACE(name);
        fakes.transferQueue.enqueued.clear();
        stageCut({item("a.txt"), item("b.txt")});
        recordDimmed({item("a.txt"), item("b.txt")});
        // The fake's list of threads grows across all the paths, so its length is noted first and
        // only entries added by this path are examined.
        const auto before = icons->removeThreads().size();
        path();
        // Taking one of two items off leaves one dimmed; the other paths leave none. This call
        // also waits for the state thread, so it must come before the list of threads is read, or
        // the latest removals could be missing from it.
        EXPECT_EQ(dimmedPaths().size(), std::string_view(name) == std::string_view("an item taken off") ? 1u : 0u);
        const auto threads = icons->removeThreads();
        ASSERT_GT(threads.size(), before);
        for (auto at = before; at < threads.size(); ++at) EXPECT_EQ(threads[at], stateThread);
    }
}

TEST_F(TransferCommandsTests, IconsStillDimmedForItemsNoLongerStagedComeBack)
{
    stageCut({item("a.txt")});
    // Only a.txt is both staged and dimmed. The records for d.txt and c.txt have no staged item
    // behind them, so those two icons are given back and one record remains.
    recordDimmed({(other / "d.txt").string(), item("a.txt"), item("c.txt")});
    commands->reconcileOrphanedDimmedIcons();
    EXPECT_EQ(dimmedPaths(), std::vector<std::string>{item("a.txt")});
}

// Undo and the history.

TEST_F(TransferCommandsTests, WhatCannotBeUndoneSaysSoAndChangesNothing)
{
    const auto before = makeFolder("before");
    const auto after = makeFolder("after");
    undo->undoLatestMove();
    EXPECT_EQ(banner(), t(LocalizationKey::errorNothingToUndo));
    EXPECT_TRUE(bannerIsError());

    auto undone = recordMove(before, after, {"undone.txt"});
    services.historyRepository.markUndone(undone.id);
    // Marking the record in the repository does not change the local copy, so the copy's flag is
    // set as well before it is handed to undoRecord.
    undone.isUndone = true;
    // Four separate reasons to refuse: a copy, a created file, a move already undone, and a move
    // without any pairs. The last is not appended to the history and reaches the commands only as
    // an argument.
    const std::vector<FileOperationRecord> records{
        recordMove(before, after, {"copied.txt"}, FileOperationKind::copy),
        recordMove(after, after, {"created.txt"}, FileOperationKind::createFile),
        undone,
        FileOperationRecord(FileOperationKind::move, {}, after.string()),
    };
    for (const auto& record : records) {
        feedback.clear();
        undo->undoRecord(record);
        EXPECT_EQ(feedback.banners,
                  (std::vector<testing::FakeUserFeedback::Banner>{{t(LocalizationKey::errorNothingToUndo), true}}))
            << rawValue(record.kind);
        EXPECT_FALSE(undo->isUndoInProgress());
    }
    EXPECT_FALSE(undo->latestUndoableRecord());
    undo->undoLatestMove();
    EXPECT_EQ(banner(), t(LocalizationKey::errorNothingToUndo));
    EXPECT_TRUE(fs::exists(after / "undone.txt"));
    EXPECT_TRUE(enqueued().empty());
    EXPECT_TRUE(feedback.notifications.empty());
}

TEST_F(TransferCommandsTests, AMoveOnOneVolumeIsUndoneInPlaceOnceAtATime)
{
    const auto before = makeFolder("before");
    const auto after = makeFolder("after");
    const auto record = recordMove(before, after, {"x.txt", "y.txt"});
    ASSERT_TRUE(undo->latestUndoableRecord());
    EXPECT_EQ(undo->latestUndoableRecord()->id, record.id);

    undo->undoLatestMove();
    // However fast the worker is, the undo counts as running until its result is delivered on the
    // main thread. The two further requests are therefore sure to meet an undo in progress.
    EXPECT_TRUE(undo->isUndoInProgress());
    // Asked again before the first has ended: refused, with a word each time.
    undo->undoRecord(record);
    undo->undoLatestMove();
    finishUndo();

    const testing::FakeUserFeedback::Banner refused{t(LocalizationKey::feedbackUndoAlreadyRunning), true};
    // The refusals come first, although they were asked for later, because the success is
    // announced only when the result is delivered.
    EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{
                                    refused, refused, {t(LocalizationKey::feedbackUndoSuccess, {2}), false}}));
    EXPECT_TRUE(fs::exists(before / "x.txt"));
    EXPECT_TRUE(fs::exists(before / "y.txt"));
    EXPECT_FALSE(fs::exists(after / "x.txt"));
    ASSERT_EQ(history().size(), 1u);
    EXPECT_TRUE(history()[0].isUndone);
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_TRUE(feedback.notifications.empty());
    EXPECT_TRUE(enqueued().empty());
    // The file manager hears of both folders.
    std::set<fs::path> told(fakes.workspace.changed.begin(), fakes.workspace.changed.end());
    EXPECT_EQ(told, (std::set<fs::path>{before, after}));

    // Once it has ended, the next undo runs.
    recordMove(before, after, {"z.txt"});
    undo->undoLatestMove();
    finishUndo();
    // Three banners from before plus one for this success. The same 4 is expected again at the
    // end, which shows that the undo whose commands are gone adds none.
    EXPECT_EQ(feedback.banners.size(), 4u);
    EXPECT_TRUE(fs::exists(before / "z.txt"));

    // Gone before the undo comes back: nothing is told.
    recordMove(before, after, {"w.txt"});
    undo->undoLatestMove();
    // The worker must have posted its result before the commands are destroyed, so that the one
    // pending task really runs without them.
    ASSERT_TRUE(mainThread.waitForWork());
    undo.reset();
    commands.reset();
    EXPECT_EQ(mainThread.runPending(), 1);
    EXPECT_EQ(feedback.banners.size(), 4u);
}

TEST_F(TransferCommandsTests, PartialAndFailedInPlaceUndos)
{
    const auto before = makeFolder("before");
    const auto after = makeFolder("after");

    // One former place is taken: the other two come back, and the one left is told with its reason.
    const auto partly = recordMove(before, after, {"a.txt", "b.txt", "c.txt"});
    // Another file takes b.txt's former place after the move was recorded. The undo has to leave
    // that file's contents alone and keep the moved b.txt in `after`.
    testing::writeFile(before / "b.txt", "someone else's");
    undo->undoRecord(partly);
    finishUndo();
    // One banner tells both halves on two lines: 2 items came back, then 1 was left with the
    // reason. It counts as an error although most of the undo succeeded.
    EXPECT_EQ(banner(), t(LocalizationKey::feedbackUndoSuccess, {2}) + "\n" +
                            t(LocalizationKey::feedbackItemsLeft,
                              {1, described(QuorvexError::undoDestinationOccupied((before / "b.txt").string()))}));
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(testing::readFile(before / "b.txt"), "someone else's");
    EXPECT_TRUE(fs::exists(after / "b.txt"));

    // Nothing is where the move left it: the first failure (the undo starts from the last item
    // moved) is shown, and the record stays undoable.
    const auto gone = recordMove(before, after, {"m.txt", "n.txt"});
    fs::remove(after / "m.txt");
    fs::remove(after / "n.txt");
    undo->undoRecord(gone);
    finishUndo();
    EXPECT_EQ(banner(), described(QuorvexError::sourceNotFound((after / "n.txt").string())));
    EXPECT_TRUE(bannerIsError());
    ASSERT_TRUE(undo->latestUndoableRecord());
    EXPECT_EQ(undo->latestUndoableRecord()->id, gone.id);
    // The single sound comes from the partial undo above. This one brought nothing back, so it
    // adds none.
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_TRUE(feedback.notifications.empty());
}

TEST_F(TransferCommandsTests, AMoveFromAnotherVolumeGoesBackThroughTheQueueWithoutExclusionsSkippingConflicts)
{
    std::string whyNot;
    // A separate mounted volume is needed because the road an undo takes depends on whether both
    // ends lie on the same one. The volume object must stay in scope while its paths are used.
    const auto external = testing::ScratchVolume::tmpfs(folder / "external", 1 << 20, whyNot);
    if (!external) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto source = external->path() / "photos";
    const auto after = makeFolder("after");
    fs::create_directories(source);
    // These settings are chosen to clash with what an undo needs. The pattern "*.txt" would
    // exclude both files, and replaceWithTrash would displace whatever now sits at a former place;
    // the request must carry no exclusions and the skip strategy instead. Speed profile and
    // history limit have no such clash and are expected to be taken over.
    settings.conflictStrategy = ConflictResolutionStrategy::replaceWithTrash;
    settings.enableSmartExclusions = true;
    settings.excludedPatterns = {"*.txt"};
    settings.speedProfile = TransferSpeedProfile::balanced;
    settings.maxHistoryEntries = 9;
    const auto record = recordMove(source, after, {"one.txt", "two.txt"});

    undo->undoLatestMove();
    EXPECT_FALSE(undo->isUndoInProgress());
    ASSERT_EQ(enqueued().size(), 1u);
    // A copy: the next request moves the list.
    const auto [request, isRetry] = enqueued()[0];
    EXPECT_FALSE(isRetry);
    // The latest moved first; each back to the folder it came from.
    EXPECT_EQ(request.sourceURLs, (std::vector<fs::path>{after / "two.txt", after / "one.txt"}));
    EXPECT_EQ(request.destinationDirectory, source);
    EXPECT_EQ(request.explicitDestinationDirectoriesBySourcePath.size(), 2u);
    // The overall destination is a single folder, but the items of one record may have come from
    // several. The map keyed by source path gives each item its own way back.
    EXPECT_EQ(request.explicitDestinationDirectoriesBySourcePath.at((after / "one.txt").string()), source);
    EXPECT_EQ(request.mode, Mode::cut);
    EXPECT_EQ(request.conflictStrategy, ConflictResolutionStrategy::skip);
    EXPECT_TRUE(request.excludedPatterns.empty());
    EXPECT_FALSE(request.clearCutSessionAfterSuccess);
    EXPECT_EQ(request.speedProfile, TransferSpeedProfile::balanced);
    EXPECT_EQ(request.maxHistoryEntries, 9);
    EXPECT_EQ(request.undoRecordIDToMarkDone, record.id);
    // Another request may go to the queue meanwhile: this road is not the in-place one.
    undo->undoRecord(record);
    EXPECT_EQ(enqueued().size(), 2u);

    // The fake queue moves nothing, so the result of the transfer is written by hand. The undo's
    // wording is expected because the request carries the record's id.
    TransferExecutionSummary summary;
    summary.completedPairs = {MovedItemPair((after / "two.txt").string(), (source / "two.txt").string()),
                              MovedItemPair((after / "one.txt").string(), (source / "one.txt").string())};
    fakes.transferQueue.transferFinished(summary, request);
    EXPECT_EQ(banner(), t(LocalizationKey::feedbackUndoSuccess, {2}));
    EXPECT_EQ(feedback.notifications.size(), 1u);
    EXPECT_EQ(feedback.sounds, 1);
}

TEST_F(TransferCommandsTests, ClearingTheHistoryEmptiesTheListEvenWhenTheFileStays)
{
    const auto before = makeFolder("before");
    const auto after = makeFolder("after");
    recordMove(before, after, {"x.txt"});
    undo->clearHistory();
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(services.historyRepository.loadAll().empty());

    recordMove(before, after, {"y.txt"});
    // From here until the end of the scope, writes to the history file fail. The visible list must
    // be emptied nevertheless, and the failure is handed to the handler for unsaved changes
    // instead of being shown as a banner.
    const AtomicFile::ScopedWriteFaults failingWrites({container.historyFileURL()});
    undo->clearHistory();
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(unsaved, std::vector<std::string>{"the history was not cleared"});
    EXPECT_TRUE(feedback.banners.empty());
}

// A paste whose history record or session update cannot be written. The items moved; the user
// is told it can't be undone and why, the engine logs it, and "undo the latest" never reaches
// past it to an older move (it once moved an older file back and left the new ones).
class UnrecordedPasteTests : public TransferCommandsTests {
protected:
    // Runs a paste of two items from `root`/Pictures to `root`/Archive through the real engine,
    // with `fillDisk` run before the transfer and `freeDisk` after it, then asks to undo.
    void pasteWithoutRoomForItsRecord(const fs::path& root, const std::function<void()>& fillDisk,
                                      const std::function<void()>& freeDisk)
    {
        // Declared before the sink, whose lambda refers to it, so that it is destroyed after the
        // sink has stopped receiving lines.
        std::vector<std::string> logged;
        const Log::ScopedSink sink{
            [&](LogLevel, std::string_view, std::string_view line) { logged.emplace_back(line); }};
        const auto from = root / "Pictures";
        const auto to = root / "Archive";
        fs::create_directories(from);
        fs::create_directories(to);
        for (const auto* name : {"a.jpeg", "b.jpeg"}) testing::writeFile(from / name, name);
        // An older move that could be undone. It is the trap of this scenario: an undo that merely
        // looked for the latest recorded move would pick it and move older.txt back.
        recordMove(from, to, {"older.txt"});
        // Staging and queueing are done while writes still work. After fillDisk the session file
        // could not be written, and the paste would have nothing to send.
        stageCut({from / "a.jpeg", from / "b.jpeg"});
        commands->executePaste(to, std::nullopt, std::nullopt, false);
        ASSERT_EQ(enqueued().size(), 1u);
        const auto request = enqueued()[0].request;

        fillDisk();
        TransferControlHandle control(false);
        const auto summary = engine.execute(request, control, {}, {});
        // Both items must have moved although neither the history nor the session could be saved.
        // The two errors are asserted because they are dereferenced just below.
        ASSERT_EQ(summary.completedCount(), 2);
        ASSERT_TRUE(summary.historyError);
        ASSERT_TRUE(summary.sessionUpdateError);
        fakes.transferQueue.transferFinished(summary, request);

        const auto notUndoable = t(LocalizationKey::feedbackNotUndoable, {described(*summary.historyError)});
        const auto notUpdated = t(LocalizationKey::feedbackStagedNotUpdated, {described(*summary.sessionUpdateError)});
        // The success comes first, since the items did move. The two warnings follow, each with
        // its own reason, so the last banner is not the success.
        EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{
                                        {t(LocalizationKey::feedbackMovedSuccess, {2}), false},
                                        {notUndoable, true},
                                        {notUpdated, true},
                                    }));
        EXPECT_EQ(feedback.notifications,
                  (std::vector<std::string>{t(LocalizationKey::feedbackMovedSuccess, {2}), notUndoable, notUpdated}));
        const auto saidOnce = [&](std::string_view text) {
            return std::count_if(logged.begin(), logged.end(),
                                 [&](const std::string& line) { return line.find(text) != std::string::npos; }) == 1;
        };
        EXPECT_TRUE(saidOnce("could not be recorded in the history")) << ::testing::PrintToString(logged);
        EXPECT_TRUE(saidOnce("cut session could not be updated")) << ::testing::PrintToString(logged);

        // Room is made before the undo is asked for, so the refusal can't be put down to a full
        // disk. It must come from what is remembered about the unrecorded paste.
        freeDisk();
        undo->undoLatestMove();
        EXPECT_EQ(banner(), notUndoable);
        EXPECT_FALSE(undo->latestUndoableRecord());
        EXPECT_FALSE(undo->isUndoInProgress());
        for (const auto* name : {"a.jpeg", "b.jpeg", "older.txt"}) EXPECT_TRUE(fs::exists(to / name)) << name;

        // Started again, the reason is gone but the paste is still known: Undo leaves the older move.
        undo.reset();
        commands.reset();
        // What a start of the application would load: the records and, separately, the barrier
        // that marks an unrecorded paste. Setting only the records would leave the older move as
        // the latest one that can be undone.
        historyStore.set(services.historyRepository.loadAll());
        historyStore.setUndoBarrier(services.historyRepository.undoBarrier());
        commands = makeCommands();
        undo = makeUndo();
        undo->undoLatestMove();
        // The reason is not kept across a restart, so the message is formatted with a blank one
        // and the white space this leaves at its ends is trimmed.
        EXPECT_EQ(banner(), UnicodeText::trimmedWhiteSpace(t(LocalizationKey::feedbackNotUndoable, {std::string()})));
        EXPECT_FALSE(undo->latestUndoableRecord());
        EXPECT_FALSE(undo->isUndoInProgress());
        for (const auto* name : {"a.jpeg", "b.jpeg", "older.txt"}) EXPECT_TRUE(fs::exists(to / name)) << name;

        // A move recorded after it is the latest again.
        const auto later = recordMove(from, to, {"later.txt"});
        ASSERT_TRUE(undo->latestUndoableRecord());
        EXPECT_EQ(undo->latestUndoableRecord()->id, later.id);
    }
};

TEST_F(UnrecordedPasteTests, OnAFullDiskThePasteSaysItCannotBeUndoneAndUndoTouchesNothingOlder)
{
    // The shared folder and the items on one small volume, so the move itself needs no inode.
    const auto root = container.rootDirectory;
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(root, 8 << 20, whyNot, 64);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    std::vector<fs::path> fillers;
    pasteWithoutRoomForItsRecord(
        root,
        [&] {
            // Every free inode taken: the record's and the session's new files cannot be made.
            for (;;) {
                // Numbering by the count so far gives a new name each time, and O_EXCL makes sure
                // each call creates a file. The files stay empty, so they use up inodes and not
                // space.
                const auto filler = root / ("filler-" + std::to_string(fillers.size()));
                const int descriptor = ::open(filler.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
                if (descriptor < 0) {
                    // The loop is meant to end only when the volume is full. Any other error would
                    // mean the disk was not filled, and the scenario would then be testing
                    // something else.
                    ASSERT_EQ(errno, ENOSPC);
                    break;
                }
                ::close(descriptor);
                fillers.push_back(filler);
            }
        },
        [&] {
            for (const auto& filler : fillers) fs::remove(filler);
        });
}

TEST_F(UnrecordedPasteTests, WritesFailingAsOnAFullDiskSayTheSame)
{
    // An optional lets the faults begin in one callback and end in another: emplace starts them
    // after the staging, and reset lifts them before the undo. No volume has to be mounted this
    // way, so the same scenario also runs where mounting is impossible.
    std::optional<AtomicFile::ScopedWriteFaults> full;
    pasteWithoutRoomForItsRecord(
        folder / "disk",
        [&] {
            full.emplace(std::vector<fs::path>{container.historyFileURL(), container.cutSessionFileURL()}, ENOSPC);
        },
        [&] { full.reset(); });
}

// An undo that went back through the queue but whose record could not be marked undone stays
// the newest record: undoing "the latest" again must not move the same items once more.
TEST_F(UnrecordedPasteTests, AnUndoWhoseRecordCouldNotBeMarkedIsNotOfferedAgain)
{
    const auto before = makeFolder("before");
    const auto after = makeFolder("after");
    const auto older = recordMove(before, after, {"older.txt"});
    const auto moved = recordMove(before, after, {"x.txt"});
    TransferRequest request;
    request.mode = Mode::cut;
    // The request is built by hand as an undo of the newer move, and its summary says that x.txt
    // went back but that the history could not be written.
    request.undoRecordIDToMarkDone = moved.id;
    TransferExecutionSummary summary;
    summary.completedPairs = {MovedItemPair((after / "x.txt").string(), (before / "x.txt").string())};
    summary.historyError = QuorvexError::underlyingFailure("No space left on device (history.json)");
    fakes.transferQueue.transferFinished(summary, request);

    EXPECT_EQ(banner(), t(LocalizationKey::feedbackNotUndoable, {described(*summary.historyError)}));
    EXPECT_FALSE(undo->latestUndoableRecord());
    // The record itself still claims that it can be undone, since marking it failed. So the
    // refusal above can't come from the record's flag. The history lists the newest first, which
    // puts the older move at the back, and that one must not be offered either.
    EXPECT_TRUE(history().front().canUndo());
    EXPECT_EQ(history().back().id, older.id);
}

// The session of 110,000 items the application writes (about 23 MB) once went past its own 16 MB
// read limit and was set aside as damaged: the paste found nothing staged.
TEST_F(TransferCommandsTests, ACutOf110000ItemsPastesWhole)
{
    const auto from = makeFolder("many");
    std::vector<fs::path> urls;
    urls.reserve(110'000);
    // Real but empty files are made with the bare system calls, as a paste through the real engine
    // needs something to move. The index keeps the names distinct, from 0 to 109999.
    for (int index = 0; index < 110'000; ++index) {
        urls.push_back(from / ("photo with a longer name " + std::to_string(index) + ".jpeg"));
        const int descriptor = ::open(urls.back().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor, 0) << urls.back();
        ::close(descriptor);
    }
    // So large a staging is made on a worker.
    commands->stageCutFromService(urls);
    // The worker's result arrives through the event loop, so events are processed until the store
    // shows the whole session. Reading the count straight after the request could still find it
    // empty.
    ASSERT_TRUE(testing::processEventsUntil([&] { return session().count() == 110'000; }, std::chrono::seconds(120)));
    EXPECT_EQ(banner(), t(LocalizationKey::feedbackCutStaged, {110'000}));
    // Confirms that the file really is larger than 16 × 1024 × 1024 = 16,777,216 bytes. If the
    // format became more compact, the test would otherwise pass without reaching the size it is
    // about.
    EXPECT_GT(fs::file_size(container.cutSessionFileURL()), 16u * 1024 * 1024);

    commands->executePaste(target, std::nullopt, std::nullopt, false);
    ASSERT_EQ(enqueued().size(), 1u);
    const auto request = enqueued()[0].request;
    ASSERT_EQ(request.sourceURLs.size(), 110'000u);
    TransferControlHandle control(false);
    const auto summary = engine.execute(request, control, {}, {});
    EXPECT_EQ(summary.completedCount(), 110'000);
    EXPECT_FALSE(summary.historyError);
    EXPECT_FALSE(summary.sessionUpdateError);
    fakes.transferQueue.transferFinished(summary, request);

    EXPECT_EQ(banner(), t(LocalizationKey::feedbackMovedSuccess, {110'000}));
    EXPECT_TRUE(session().isEmpty());
    ASSERT_FALSE(history().empty());
    EXPECT_EQ(history().front().pairs.size(), 110'000u);
    // Indices start at 0, so the last of the 110,000 files is number 109999. Finding it shows that
    // the end of the list was moved and not cut off.
    EXPECT_TRUE(fs::exists(target / "photo with a longer name 109999.jpeg"));
}

// A staging the session cannot hold is refused when it is made, with a message, not found
// thrown away later; the earlier cut stays staged with its icons dimmed.
TEST_F(TransferCommandsTests, AStagingTooLargeForTheSessionIsRefusedWithAClearMessage)
{
    stageCut({item("a.txt")});
    recordDimmed({item("a.txt")});
    std::vector<fs::path> tooMany;
    // The loop includes the limit itself, so it produces one path more than a session may hold:
    // the smallest list that has to be refused. The files are not created, since the count alone
    // decides.
    for (std::size_t index = 0; index <= CutSession::maximumItemCount; ++index)
        tooMany.push_back(other / ("item " + std::to_string(index)));
    const auto refused = t(LocalizationKey::errorTooManyToStage, {CutSession::maximumItemCount});

    // So large a staging is made, and refused, on a worker, which may still be busy with the
    // work of a test before on a loaded machine.
    const auto refusal = [&] {
        return testing::processEventsUntil([&] { return banner() == refused; }, std::chrono::minutes(5));
    };
    commands->stageCutFromService(tooMany);
    ASSERT_TRUE(refusal());
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(feedback.notifications, std::vector<std::string>{refused});
    // The same text is expected next time, so the banner has to be cleared. Otherwise the wait
    // would be satisfied at once by the refusal before it.
    feedback.clear();
    commands->stageCopyFromService(tooMany, true);
    ASSERT_TRUE(refusal());
    feedback.clear();
    // As a run of the extension's commands: refused for its own reason, so the commands are done.
    std::optional<bool> done;
    // The callback receives true although nothing was staged. A refusal for size is a final answer
    // that the user has been told, so the run counts as dealt with.
    commands->stage({.mode = Mode::copy, .urls = tooMany}, [&](bool staged) { done = staged; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return done.has_value(); }, std::chrono::minutes(5)));
    EXPECT_TRUE(*done);
    EXPECT_EQ(banner(), refused);
    EXPECT_EQ(services.clipboardService.currentSession().itemPaths(), std::set<std::string>{item("a.txt")});
    EXPECT_EQ(dimmedPaths(), std::vector<std::string>{item("a.txt")});
    // A refusal is not a failed save. The limit stops the staging before the session file is
    // replaced, so nothing is reported as unsaved and a.txt is still the staged item.
    EXPECT_TRUE(unsaved.empty());
}

}  // namespace
}  // namespace quorvex
