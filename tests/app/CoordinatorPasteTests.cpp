/*
 * Tests how a coordinator turns staged or explicitly named items into transfer requests, and how
 * it reports what the transfer queue answers. A test stages a cut or copy in a temporary
 * container, triggers a paste, shelf action or queued command, then inspects what the fake queue
 * recorded. The reverse path is played by calling the fake queue's callbacks by hand and reading
 * the banner, notifications, sounds and folder prompts. Clipboard, dimmed icons, settings and
 * commands go through files in the shared container, so settings must be saved before the
 * coordinator starts. A second fixture repeats the permission cases as an unprivileged user, using
 * real file modes.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "tests/support/Unprivileged.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;
using Mode = TransferOperationMode;

// Holds three source files in one folder, a fourth in another, and an empty target. The
// coordinator is not built by the constructor, so a test can still change `settings` or stage
// items before start-up.
class CoordinatorPasteTests : public testing::CoordinatorFixture {
protected:
    CoordinatorPasteTests()
    {
        // Dimming needs a desktop's icons; these tests read only the record of dimmed items.
        settings.dimCutIcons = false;
        // Each file contains its own name.
        for (const auto* name : {"a.txt", "b.txt", "c.txt"}) testing::writeFile(items / name, name);
        testing::writeFile(other / "d.txt", "d");
    }

    // Saves before starting, because the coordinator works from the stored settings. A change made
    // to `settings` after this call reaches nothing unless it is saved again.
    AppCoordinatorViewModel& startWithSettings()
    {
        SettingsRepository(container).save(settings);
        return start();
    }
    [[nodiscard]] std::string item(const char* name) const { return (items / name).string(); }
    // Built anew on each call over the same container, so a test stages and reads through shared
    // storage and not through the coordinator's own copy of the session.
    [[nodiscard]] CutClipboardService clipboard() const { return CutClipboardService(container); }
    [[nodiscard]] CutIconDimmingService dimming() const
    {
        return CutIconDimmingService(container, SecurityBookmarkManager(container));
    }
    // Items recorded as dimmed, as an earlier cut leaves them.
    void recordDimmed(const std::vector<std::string>& paths) const
    {
        // Writes the whole list as an array of objects with a "path" key, the form `dimming()`
        // reads back. It goes straight to the file, so no icon is touched.
        Json records = Json::array();
        for (const auto& path : paths) records.push_back(Json{{"path", path}});
        testing::writeFile(container.dimmedIconsFileURL(), JsonCoding::pretty(records));
    }
    // Refers to the fake's live list. Clearing the fake empties it, and a further paste can
    // invalidate references to its elements.
    [[nodiscard]] const std::vector<testing::FakeTransferQueue::Enqueued>& enqueued() const
    {
        return fakes.transferQueue.enqueued;
    }
    // The notification bodies posted so far.
    std::vector<std::string> notifications() { return notified(); }

    // Takes effect through `startWithSettings()`, which writes it to the container.
    AppSettings settings;
    // The three folders are created by these initialisers, before the constructor body runs, so
    // the body can write files into them.
    fs::path items = makeFolder("items");
    fs::path other = makeFolder("other");
    fs::path target = makeFolder("target");
};

// A missing list and an empty list both mean "use the session"; with no session there is nothing
// to paste, and that is an error in the banner but not a notification.
TEST_F(CoordinatorPasteTests, NothingStagedShowsQueueEmptyAndAnEmptyListFallsBackToTheSession)
{
    auto& coordinator = startWithSettings();
    coordinator.executePaste(target, std::nullopt, std::nullopt, false);
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::queueEmpty));
    EXPECT_TRUE(bannerIsError());
    EXPECT_TRUE(enqueued().empty());
    EXPECT_TRUE(notifications().empty());

    // Staged as b then a, so the check below would notice a request that sorted its sources
    // instead of keeping the staged order.
    clipboard().stageCut({item("b.txt"), item("a.txt")});
    coordinator.executePaste(target, std::vector<std::string>{}, std::nullopt, false);
    ASSERT_EQ(enqueued().size(), 1u);
    EXPECT_EQ(enqueued()[0].request.sourceURLs, (std::vector<fs::path>{item("b.txt"), item("a.txt")}));
}

// Settings are changed before the start and must turn up in the request field by field.
TEST_F(CoordinatorPasteTests, TheRequestCarriesTheSettingsAndTheDestinationAsGiven)
{
    settings.speedProfile = TransferSpeedProfile::balanced;
    settings.maxConcurrentFileWorkers = 3;
    settings.conflictStrategy = ConflictResolutionStrategy::replaceIfNewer;
    settings.useInstantAPFSClone = false;
    settings.maxHistoryEntries = 7;
    settings.enableSmartExclusions = true;
    settings.excludedPatterns = {"*.tmp", ".git"};
    auto& coordinator = startWithSettings();
    clipboard().stageCut({item("a.txt"), item("c.txt")});
    // The trailing slash matters: as paths, "target/" and "target" compare unequal, so the check
    // below fails if the destination is rewritten on its way to the queue.
    const auto destination = fs::path(target.string() + "/");
    coordinator.executePaste(destination, std::nullopt, std::nullopt, false);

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
    // The patterns are expected here with `enableSmartExclusions` switched on above.
    EXPECT_EQ(request.excludedPatterns, (std::vector<std::string>{"*.tmp", ".git"}));
    EXPECT_TRUE(request.explicitDestinationDirectoriesBySourcePath.empty());
    EXPECT_FALSE(request.undoRecordIDToMarkDone);
    // Nothing is said until the queue reports back.
    EXPECT_FALSE(coordinator.feedbackBanner());
}

// Explicit paths and an explicit mode each take precedence over the session, and a quick send
// decides whether the session may be cleared.
TEST_F(CoordinatorPasteTests, ModesSourcesAndQuickSendsDecideTheRequest)
{
    // The first fields are what goes in: where to paste, how a.txt is staged, and the arguments of
    // the paste. `mode`, `sources` and `clearsSession` are what the request must hold.
    struct Case {
        std::string name;
        fs::path destination;
        Mode staged;
        // No value means the sources come from the session.
        std::optional<std::vector<std::string>> explicitPaths;
        std::optional<Mode> explicitMode;
        bool quickSend;
        Mode mode;
        std::vector<fs::path> sources;
        bool clearsSession;
    };
    // The clearing flag follows `quickSend` and not the mode: a plain copy carries it too. The
    // second case also shows that copying into the items' own folder is real work and gets queued,
    // unlike a cut into that folder.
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
    auto& coordinator = startWithSettings();
    for (const auto& c : cases) {
        // Emptied in each round so that a size of one and index 0 refer to this case alone.
        fakes.transferQueue.enqueued.clear();
        // Replaces the session of the round before, so each case starts with a.txt staged in its
        // own mode.
        clipboard().stage({item("a.txt")}, c.staged);
        coordinator.executePaste(c.destination, c.explicitPaths, c.explicitMode, c.quickSend);
        ASSERT_EQ(enqueued().size(), 1u) << c.name;
        EXPECT_EQ(enqueued()[0].request.mode, c.mode) << c.name;
        EXPECT_EQ(enqueued()[0].request.sourceURLs, c.sources) << c.name;
        EXPECT_EQ(enqueued()[0].request.clearCutSessionAfterSuccess, c.clearsSession) << c.name;
    }

    // The Services menu: a forced move of a copied session.
    fakes.transferQueue.enqueued.clear();
    clipboard().stageCopy({item("a.txt")});
    // With true the copied session is pasted as a cut; with false the session's own mode stands.
    // Both calls find the session still staged, since the fake queue only records requests.
    coordinator.pasteFromService(target, true);
    coordinator.pasteFromService(target, false);
    ASSERT_EQ(enqueued().size(), 2u);
    EXPECT_EQ(enqueued()[0].request.mode, Mode::cut);
    EXPECT_EQ(enqueued()[1].request.mode, Mode::copy);
}

// Moving items into the folder they are already in changes nothing on disk, so no request is made;
// the user is told so without an error, and the icons are restored.
TEST_F(CoordinatorPasteTests, ACutOfItemsAlreadyInTheFolderOnlyClearsTheSession)
{
    auto& coordinator = startWithSettings();
    // Four spellings of one folder: plain, with a trailing slash, with "/.", and by way of
    // "other/..". A plain text comparison with the items' parent folder would recognise just the
    // first.
    const std::vector<std::string> destinations{items.string(), items.string() + "/", items.string() + "/.",
                                                (other / ".." / "items" / ".").string()};
    for (const auto& destination : destinations) {
        for (const bool quickSend : {false, true}) {
            const auto description = destination + (quickSend ? " (quick send)" : "");
            clipboard().stageCut({item("a.txt"), item("b.txt")});
            // The session was staged through storage, behind the coordinator's back. This loads
            // it, so that its in-memory count, checked below, starts at two in each round.
            testing::refreshAllAndWait(coordinator);
            // d.txt is recorded as dimmed but not staged, which shows that the restore is limited
            // to the session's items.
            recordDimmed({item("a.txt"), item("b.txt"), (other / "d.txt").string()});
            // Without this the exact comparison below would also see the notifications of earlier
            // rounds.
            fakes.notifications.posted.clear();
            coordinator.executePaste(destination, std::nullopt, std::nullopt, quickSend);

            EXPECT_TRUE(enqueued().empty()) << description;
            EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackAlreadyInDestination)) << description;
            EXPECT_FALSE(bannerIsError()) << description;
            EXPECT_EQ(notifications(), std::vector<std::string>{banner()}) << description;
            // The staged items get their icons back; others keep theirs.
            EXPECT_EQ(dimming().dimmedPaths(), std::vector<std::string>{(other / "d.txt").string()}) << description;
            // An ordinary paste ends the session, while a quick send leaves both items staged.
            // Memory and storage are checked separately, because they could disagree.
            EXPECT_EQ(coordinator.cutSession().count(), quickSend ? 2u : 0u) << description;
            EXPECT_EQ(clipboard().currentSession().count(), quickSend ? 2u : 0u) << description;
        }
    }
    // Holds over all eight rounds, four spellings each with and without quick send.
    EXPECT_TRUE(fakes.sounds.played.empty());
}

// One source outside the destination is enough to make the paste real. The request then holds the
// full list, including a.txt, which already lies in the destination.
TEST_F(CoordinatorPasteTests, ACutFromTwoFoldersOneOfThemTheDestinationMovesEverything)
{
    auto& coordinator = startWithSettings();
    clipboard().stageCut({item("a.txt"), (other / "d.txt").string()});
    recordDimmed({item("a.txt"), (other / "d.txt").string()});
    coordinator.executePaste(items, std::nullopt, std::nullopt, false);
    // The icons come back off the main loop first; the move is queued once they have.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !enqueued().empty(); }));
    // The wait ends as soon as something is queued; this adds that it was a single request and not
    // one per source folder.
    ASSERT_EQ(enqueued().size(), 1u);
    EXPECT_EQ(enqueued()[0].request.sourceURLs, (std::vector<fs::path>{item("a.txt"), other / "d.txt"}));
    EXPECT_TRUE(dimming().dimmedPaths().empty());
}

// The folder depends on what the operation had to do: a cut changes the folder that holds the
// source, while a copy only has to read the item.
TEST_F(CoordinatorPasteTests, TheFolderToAskForAfterADenial)
{
    auto& coordinator = startWithSettings();
    fs::create_directories(items / "folder/inner");
    testing::writeFile(items / "folder/inner/deep.txt", "deep");
    // Makes "other/link/b.txt" another name for "items/b.txt", so a denial can name a path that
    // differs in text from the staged one.
    fs::create_symlink(items, other / "link");
    TransferRequest cut;
    cut.mode = Mode::cut;
    cut.sourceURLs = {items / "a.txt", items / "folder", other / "link" / "b.txt", "/tmp", "/no-such-item"};
    // Same sources as the cut, so differences between the two come from the mode alone.
    TransferRequest copy = cut;
    copy.mode = Mode::copy;
    struct Case {
        std::string denied;
        // Refers to the requests declared above, which must outlive the table.
        const TransferRequest& request;
        std::string folder;
    };
    // For example, a denial on "items/folder" gives "items" for the cut, since the folder must
    // leave it, but "items/folder" for the copy. The last row also expects "folder/./inner/" to
    // come back without the dot and the trailing slash.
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
        EXPECT_EQ(coordinator.authorizationDirectory(c.denied, c.request), fs::path(c.folder)) << c.denied;
}

// A job that partly worked must report both halves without the failure hiding the success or the
// sound playing twice.
TEST_F(CoordinatorPasteTests, MixedSuccessAndFailureGiveTwoNotificationsAndOneSound)
{
    auto& coordinator = startWithSettings();
    TransferRequest request;
    request.mode = Mode::cut;
    // Names one source while three pairs are completed, so the count of 3 in the message has to
    // come from the summary and not from the request.
    request.sourceURLs = {item("a.txt")};
    TransferExecutionSummary summary;
    for (const auto* name : {"a.txt", "b.txt", "c.txt"})
        summary.completedPairs.emplace_back(item(name), (target / name).string());
    summary.failures.push_back({item("x.txt"), QuorvexError::sourceNotFound(item("x.txt")), std::nullopt});
    // What the engine left behind is what the coordinator shows afterwards.
    OperationHistoryRepository(container).append(
        FileOperationRecord(FileOperationKind::move, summary.completedPairs, target.string()), 50);
    // Stands for the item that failed and therefore stays staged.
    clipboard().stageCut({item("x.txt")});

    // The test plays the queue's part here: no transfer runs, and the coordinator learns of the
    // outcome from these two arguments.
    fakes.transferQueue.onTransferFinished(summary, request);
    const auto moved = coordinator.t(LocalizationKey::feedbackMovedSuccess, {3});
    const auto failed = coordinator.describeError(QuorvexError::sourceNotFound(item("x.txt")));
    // The order matters: success first, then the failure, which is also the text left in the
    // banner.
    EXPECT_EQ(notifications(), (std::vector<std::string>{moved, failed}));
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(banner(), failed);
    EXPECT_TRUE(bannerIsError());
    // The history record and the session were both written after start-up, so these counts show
    // that the coordinator reads them again when a job ends.
    EXPECT_EQ(coordinator.history().size(), 1u);
    EXPECT_EQ(coordinator.cutSession().count(), 1u);
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
}

TEST_F(CoordinatorPasteTests, TheOutcomeNamesCopyMoveOrUndoAndACancelBeforeAnyItemSaysNothing)
{
    auto& coordinator = startWithSettings();
    TransferExecutionSummary two;
    two.completedPairs = {MovedItemPair(item("a.txt"), (target / "a.txt").string()),
                          MovedItemPair(item("b.txt"), (target / "b.txt").string())};
    TransferRequest copy;
    copy.mode = Mode::copy;
    TransferRequest cut;
    cut.mode = Mode::cut;
    TransferRequest undo = cut;
    // An undo is a cut that also carries a record id. It must be announced as an undo, so the id
    // has to outweigh the mode.
    undo.undoRecordIDToMarkDone = Uuid::random();
    struct Case {
        const TransferRequest& request;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{copy, coordinator.t(LocalizationKey::feedbackCopiedSuccess, {2})},
                                           {cut, coordinator.t(LocalizationKey::feedbackMovedSuccess, {2})},
                                           {undo, coordinator.t(LocalizationKey::feedbackUndoSuccess, {2})}}) {
        fakes.transferQueue.onTransferFinished(two, c.request);
        EXPECT_EQ(banner(), c.text);
        EXPECT_FALSE(bannerIsError());
    }
    // One sound for each of the three finished jobs.
    EXPECT_EQ(fakes.sounds.played.size(), 3u);

    // Removes the undo message of the last round, so that an empty banner below means the
    // cancelled job said nothing.
    coordinator.setFeedbackBanner(std::nullopt);
    TransferExecutionSummary cancelled;
    cancelled.wasCancelled = true;
    // A skipped item does not count as a completed one: with no pairs and no failures there is no
    // outcome to report.
    cancelled.skippedPaths = {item("c.txt")};
    fakes.transferQueue.onTransferFinished(cancelled, cut);
    EXPECT_FALSE(coordinator.feedbackBanner());
    // Still three, so the cancelled job was silent as well.
    EXPECT_EQ(fakes.sounds.played.size(), 3u);
}

// The source folder is open to the user running the test, so its permissions give no reason for
// the denial. The error's own text is shown, where the access tests further down expect the folder
// to be named.
TEST_F(CoordinatorPasteTests, ADenialThatNoPermissionExplainsIsToldWithoutAFolderPrompt)
{
    auto& coordinator = startWithSettings();
    TransferRequest cut;
    cut.mode = Mode::cut;
    cut.sourceURLs = {items / "a.txt"};
    TransferExecutionSummary summary;
    summary.failures.push_back({item("a.txt"), QuorvexError::permissionDenied(item("a.txt")), std::nullopt});
    fakes.transferQueue.onTransferFinished(summary, cut);
    const auto text = coordinator.describeError(QuorvexError::permissionDenied(item("a.txt")));
    EXPECT_EQ(banner(), text);
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notifications(), std::vector<std::string>{text});
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    // Nothing is queued again on the coordinator's own initiative.
    EXPECT_EQ(enqueued().size(), 0u);
}

// Each report replaces the banner and adds one notification, so the banner is checked step by step
// and the notifications once at the end.
TEST_F(CoordinatorPasteTests, ErrorsAndNoticesFromTheQueueReachBannerAndNotification)
{
    auto& coordinator = startWithSettings();
    TransferRequest copy;
    copy.mode = Mode::copy;
    copy.sourceURLs = {items / "a.txt"};
    copy.destinationDirectory = target;

    fakes.transferQueue.onTransferError(QuorvexException(QuorvexError::destinationNotDirectory(item("a.txt"))), copy);
    const auto notAFolder = coordinator.describeError(QuorvexError::destinationNotDirectory(item("a.txt")));
    EXPECT_EQ(banner(), notAFolder);
    EXPECT_TRUE(bannerIsError());

    // A denial the folder's permissions do not explain (root may write anywhere) keeps its text.
    fakes.transferQueue.onTransferError(QuorvexException(QuorvexError::permissionDenied(target.string())), copy);
    // The message takes the last part of the denied path, "target", and not the full path.
    const auto denied = coordinator.t(LocalizationKey::errorPermissionNeeded, {"target"});
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_EQ(banner(), denied);

    // An exception that is not a `QuorvexException` has no localized text, so its `what()` is
    // shown unchanged.
    fakes.transferQueue.onTransferError(std::runtime_error("the disk went away"), copy);
    EXPECT_EQ(banner(), "the disk went away");

    // The second argument says whether the notice is an error; the error state left by the
    // exception before it must be reset.
    fakes.transferQueue.onStatusNotice("Ejected", false);
    EXPECT_EQ(banner(), "Ejected");
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(notifications(), (std::vector<std::string>{notAFolder, denied, "the disk went away", "Ejected"}));
    EXPECT_TRUE(fakes.sounds.played.empty());
}

// The queue can outlive the coordinator, so its callbacks must cope with the object being gone.
TEST_F(CoordinatorPasteTests, CallbacksOutliveTheCoordinatorHarmlessly)
{
    startWithSettings();
    // Destroys the coordinator while the fake queue still holds its callbacks. The two calls below
    // must then return without touching it.
    coordinator.reset();
    fakes.transferQueue.onTransferFinished(TransferExecutionSummary{}, TransferRequest{});
    fakes.transferQueue.onStatusNotice("late", true);
    EXPECT_EQ(clipboard().currentSession().count(), 0u);
}

// Each way of staging replaces the session and updates the banner, but staging sends no
// notification, and the sound can be turned off for a copy.
TEST_F(CoordinatorPasteTests, StagingFromServicesShelfAndShortcuts)
{
    auto& coordinator = startWithSettings();
    // Empty lists stage nothing and leave the banner unset, whether or not a sound is asked for.
    coordinator.stageCutFromService({});
    coordinator.stageCopyFromService({}, true);
    EXPECT_FALSE(coordinator.feedbackBanner());

    // Stands for a dimmed icon left by an earlier cut that the next staging replaces.
    recordDimmed({(other / "d.txt").string()});
    fakes.dropShelf().onCut({items / "a.txt", items / "b.txt"});
    EXPECT_EQ(coordinator.cutSession().mode, Mode::cut);
    EXPECT_EQ(coordinator.cutSession().count(), 2u);
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackCutStaged, {2}));
    // The icons of the session replaced come back.
    EXPECT_TRUE(dimming().dimmedPaths().empty());
    EXPECT_EQ(fakes.sounds.played.size(), 1u);

    // The false suppresses the sound: the count stays at one here and rises to two with the copy
    // from the shelf.
    coordinator.stageCopyFromService({items / "c.txt"}, false);
    EXPECT_EQ(coordinator.cutSession().mode, Mode::copy);
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackCopyStaged, {1}));
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    fakes.dropShelf().onCopy({items / "a.txt"});
    EXPECT_EQ(fakes.sounds.played.size(), 2u);
    EXPECT_TRUE(notifications().empty());

    // A session that cannot be written: nothing changes and nothing is said.
    coordinator.setFeedbackBanner(std::nullopt);
    // A directory in place of the session file makes the write fail even for root, whom file modes
    // would not stop. The file has to go first, as a directory cannot be created over it.
    fs::remove(container.cutSessionFileURL());
    fs::create_directories(container.cutSessionFileURL());
    // A copy of the session, so the comparison below has the state from before the failed staging.
    const auto before = coordinator.cutSession();
    coordinator.stageCutFromService({items / "b.txt"});
    EXPECT_EQ(coordinator.cutSession(), before);
    EXPECT_FALSE(coordinator.feedbackBanner());
    EXPECT_EQ(fakes.sounds.played.size(), 2u);
}

// A cut takes its items off the shelf as soon as it is queued, without waiting for the result; a
// copy leaves them there.
TEST_F(CoordinatorPasteTests, AQuickSendFromTheShelfLeavesItAtOnceForACutOnly)
{
    // Turned on to show that even then a quick send does not ask for the session to be cleared.
    settings.autoClearCutAfterPaste = true;
    startWithSettings();
    const FavoriteDestination favourite(target.string());
    clipboard().stageCut({item("c.txt")});
    fakes.dropShelf().addURLs({items / "a.txt", items / "b.txt", items / "c.txt"});
    // b.txt is passed as "items/./b.txt". The request must hold the plain path, and the shelf
    // entry must still be matched and removed, leaving c.txt.
    fakes.dropShelf().onQuickSend({items / "a.txt", items / "." / "b.txt"}, favourite, Mode::cut);
    ASSERT_EQ(enqueued().size(), 1u);
    // Refers into the queue's list, so it is used up before the second quick send adds to that
    // list.
    const auto& request = enqueued()[0].request;
    EXPECT_EQ(request.destinationDirectory, favourite.url());
    EXPECT_EQ(request.sourceURLs, (std::vector<fs::path>{item("a.txt"), item("b.txt")}));
    EXPECT_FALSE(request.clearCutSessionAfterSuccess);
    EXPECT_EQ(fakes.dropShelf().added, std::vector<fs::path>{items / "c.txt"});

    fakes.dropShelf().onQuickSend({items / "c.txt"}, favourite, Mode::copy);
    EXPECT_EQ(enqueued().size(), 2u);
    EXPECT_EQ(fakes.dropShelf().added, std::vector<fs::path>{items / "c.txt"});
    // Both items left in a single removal, and the copy caused no second one of that size.
    EXPECT_EQ(std::count(fakes.log.begin(), fakes.log.end(), "shelf.remove 2"), 1);
    // c.txt was staged before either send and still is, although the copy sent that very file.
    EXPECT_EQ(clipboard().currentSession().count(), 1u);
}

// Commands left in the shared queue run in the order they were added, in one call to
// `processPendingCommands()`.
TEST_F(CoordinatorPasteTests, CommandsPasteQuickSendAndCancelTheCut)
{
    auto& coordinator = startWithSettings();
    clipboard().stageCut({item("a.txt")});
    CommandQueueRepository(container).enqueue(A::pasteInto(target.string()));
    CommandQueueRepository(container).enqueue(A::pasteInto(target.string(), std::vector<std::string>{"b.txt"}));
    // A mixed list is not refused as a whole: the relative "c.txt" is dropped and the absolute
    // path is pasted.
    CommandQueueRepository(container).enqueue(
        A::pasteInto(target.string(), std::vector<std::string>{"c.txt", item("c.txt")}, Mode::copy));
    CommandQueueRepository(container).enqueue(A::quickSend({item("b.txt")}, target.string(), Mode::cut));
    coordinator.processPendingCommands();

    // The relative-only list would have pasted the session instead: it runs nothing.
    ASSERT_EQ(enqueued().size(), 3u);
    EXPECT_EQ(enqueued()[0].request.sourceURLs, std::vector<fs::path>{item("a.txt")});
    // A destination given by a command reaches the request with a trailing slash, so the expected
    // path needs one to compare equal.
    EXPECT_EQ(enqueued()[0].request.destinationDirectory, fs::path(target.string() + "/"));
    EXPECT_EQ(enqueued()[1].request.sourceURLs, std::vector<fs::path>{item("c.txt")});
    EXPECT_EQ(enqueued()[1].request.mode, Mode::copy);
    EXPECT_EQ(enqueued()[2].request.sourceURLs, std::vector<fs::path>{item("b.txt")});
    EXPECT_FALSE(enqueued()[2].request.clearCutSessionAfterSuccess);

    recordDimmed({item("a.txt")});
    // The session still holds a.txt, since the pastes above were only recorded. Cancelling must
    // empty it in memory and in storage and restore the icon.
    CommandQueueRepository(container).enqueue(A::cancelCut());
    coordinator.processPendingCommands();
    EXPECT_EQ(coordinator.cutSession().count(), 0u);
    EXPECT_EQ(clipboard().currentSession().count(), 0u);
    EXPECT_TRUE(dimming().dimmedPaths().empty());
}

TEST_F(CoordinatorPasteTests, RemovingOneStagedItemRestoresOnlyItsIcon)
{
    auto& coordinator = startWithSettings();
    clipboard().stageCut({item("a.txt"), item("b.txt")});
    // Lets the coordinator know both staged items before one is removed from its session.
    testing::refreshAllAndWait(coordinator);
    recordDimmed({item("a.txt"), item("b.txt")});
    coordinator.removeShelfItem(item("a.txt"));
    EXPECT_EQ(coordinator.cutSession().itemPaths(), std::set<std::string>{item("b.txt")});
    EXPECT_EQ(dimming().dimmedPaths(), std::vector<std::string>{item("b.txt")});
}

TEST_F(CoordinatorPasteTests, StartUpRestoresIconsNoLongerStagedAndQuitRestoresAllInOrder)
{
    // Staging and recording come before the start, because start-up is what compares the two
    // lists. Of d.txt, a.txt and c.txt only a.txt is staged, so only its record survives.
    clipboard().stageCut({item("a.txt")});
    recordDimmed({(other / "d.txt").string(), item("a.txt"), item("c.txt")});
    auto& coordinator = startWithSettings();
    EXPECT_EQ(dimming().dimmedPaths(), std::vector<std::string>{item("a.txt")});

    // Drops the entries from start-up, so that the log compared below holds the quit sequence
    // alone.
    fakes.log.clear();
    coordinator.restoreDimmedIconsOnQuit();
    EXPECT_TRUE(dimming().dimmedPaths().empty());
    // The order is part of the check: the event tap stops before the power hold is released.
    EXPECT_EQ(fakes.log, (testing::CallLog{"monitor.stopTap", "queue.releasePower"}));
}

// Permission checks as an unprivileged user: the coordinator is built as root, then works in a
// child that has become "nobody" and reports what it saw as text.
class CoordinatorAccessTests : public CoordinatorPasteTests {
protected:
    // Adds the file modes that the permission tests rely on to the folders made by the base
    // fixture.
    CoordinatorAccessTests()
    {
        // Another user needs to pass through each parent folder to reach the files. For "/tmp/x/y"
        // this opens "y" and "x" and stops at "/tmp", whose own mode stays as it is.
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
        // The fakes change in the child, so the parent learns of it through the returned text
        // alone. Its own state stays as it was, which is why the cases below can each expect one
        // notification without clearing anything.
        return testing::runUnprivileged(
            [&] {
                work();
                std::string text;
                // One "asked" entry per folder prompt, placed first, so an unexpected prompt
                // changes the beginning of the text.
                for (const auto& panel : fakes.prompts.openPanels)
                    text += "asked " + fs::path(panel.initialDirectory).filename().string() + "; ";
                text += "queued " + std::to_string(enqueued().size()) + "; ";
                text += (bannerIsError() ? "error: " : "banner: ") + banner() + "; ";
                text += "notified " + std::to_string(notifications().size());
                return text;
            },
            whyNot);
    }
    // Runs the paste with explicit sources and mode, so the outcome does not depend on a staged
    // session.
    std::optional<std::string> pasteUnprivileged(const std::vector<std::string>& sources, Mode mode,
                                                 std::string& whyNot, const fs::path& destination)
    {
        return asUnprivileged([&] { coordinator->executePaste(destination, sources, mode, false); }, whyNot);
    }
    // Uses the open target folder, for cases where only the source side is of interest.
    std::optional<std::string> pasteUnprivileged(const std::vector<std::string>& sources, Mode mode,
                                                 std::string& whyNot)
    {
        return pasteUnprivileged(sources, mode, whyNot, target);
    }
    // The full text expected for a refusal. As it has no "asked" part, comparing against it also
    // proves that no folder was asked for.
    [[nodiscard]] std::string refused(const std::string& text) const
    {
        return "queued 0; error: " + text + "; notified 1";
    }
    // Takes the folder's last name, such as "items", as the message shows it.
    [[nodiscard]] std::string noWrite(const char* name) const
    {
        return coordinator->t(LocalizationKey::errorNoWritePermission, {name});
    }
};

// The paste is refused before anything is queued, and the message names the one folder or file
// that stands in the way.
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
    // In the second case both source folders are closed, and "other" is named because its file
    // comes first. In the third, a.txt can be read, so the check has to go on to c.txt, whose mode
    // was just set to 0.
    const std::vector<Case> cases{
        {"a cut out of a folder closed to writing", {item("a.txt"), item("b.txt")}, Mode::cut, target,
         refused(noWrite("items"))},
        {"the first folder found is named", {(other / "d.txt").string(), item("a.txt")}, Mode::cut, target,
         refused(noWrite("other"))},
        {"a copy of an item closed to reading", {item("a.txt"), item("c.txt")}, Mode::copy, target,
         refused(coordinator.t(LocalizationKey::errorNoReadPermission, {"c.txt"}))},
        {"a copy into a folder closed to writing", {item("a.txt")}, Mode::copy, other, refused(noWrite("other"))},
    };
    for (const auto& c : cases) {
        std::string whyNot;
        const auto outcome = pasteUnprivileged(c.sources, c.mode, whyNot, c.destination);
        // No outcome means that the work could not be run as the other user, which says nothing
        // about the coordinator; the test is skipped with the reason and not failed.
        if (!outcome) GTEST_SKIP() << whyNot;
        EXPECT_EQ(*outcome, c.outcome) << c.name;
    }
}

// Here the denial comes back from a job already queued. The coordinator has to work out from the
// file modes which folder caused it.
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
        // Runs inside the child, where the permission checks see the unprivileged user. It
        // captures the requests above by reference, so they must outlive the table.
        std::function<void()> report;
        std::string outcome;
    };
    const std::vector<Case> cases{
        // The item itself may be read: its folder, which the move must change, is named.
        {"a moved item refused",
         [&] {
             TransferExecutionSummary summary;
             summary.failures.push_back({item("a.txt"), QuorvexError::permissionDenied(item("a.txt")), std::nullopt});
             fakes.transferQueue.onTransferFinished(summary, cut);
         },
         refused(noWrite("items"))},
        {"a destination refused",
         [&] {
             // The denied path is a file the copy would have created. It does not exist, so the
             // folder that would hold it, "other", is the one named.
             const auto denied = (other / "a.txt").string();
             fakes.transferQueue.onTransferError(QuorvexException(QuorvexError::permissionDenied(denied)), copy);
         },
         refused(noWrite("other"))},
    };
    for (const auto& c : cases) {
        std::string whyNot;
        const auto outcome = asUnprivileged(c.report, whyNot);
        if (!outcome) GTEST_SKIP() << whyNot;
        EXPECT_EQ(*outcome, c.outcome) << c.name;
    }
}

// The counterpart to the refused cut: the same a.txt in the same closed folder can be copied,
// because copying does not change that folder.
TEST_F(CoordinatorAccessTests, ACopyNeedsOnlyToReadItsSources)
{
    startWithSettings();
    std::string whyNot;
    const auto outcome = pasteUnprivileged({item("a.txt")}, Mode::copy, whyNot);
    if (!outcome) GTEST_SKIP() << whyNot;
    EXPECT_EQ(*outcome, "queued 1; banner: <none>; notified 0");
}

}  // namespace
}  // namespace quorvex
