/*
 * Drives an ExtensionActionDispatcher through menu payloads and checks where each one ends up: the
 * cut session, the command queue on disk, the clipboard, an opened URL or a callback. The fixture
 * replaces the dispatcher's hooks with lambdas that write into its own members, so nothing leaves
 * the process through them. Session and queue are read back through fresh services on the same
 * container, so the tests see stored state and not the dispatcher's memory. Reading the queue
 * empties it, so an assertion on it covers what was sent since the previous read.
 */
#include "extension/ExtensionActionDispatcher.hpp"

#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "tests/support/SharedStateFixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using Case = MenuActionPayload::Case;
using Paths = FinderCommandAction::Paths;

struct OpenedURL {
    std::string url;
    bool activate = false;
};

// GoogleTest builds a new fixture for each test, so the recorded vectors start empty. Within one
// test they only grow, which is why later assertions count from earlier entries.
class ExtensionActionDispatcherTest : public SharedStateFixture {
protected:
    IsolatedHome home;
    std::vector<fs::path> selection;
    std::vector<std::string> clipboard;
    std::vector<OpenedURL> opened;
    std::vector<std::string> events;  // callbacks and sends, in order
    bool applicationRunning = true;

    // The hooks capture this, so a dispatcher made here must not outlive the fixture. The store is
    // a parameter so that a test can build a second dispatcher on another container that still
    // records into the same vectors.
    ExtensionActionDispatcher makeDispatcher(const SharedContainerStore& store)
    {
        ExtensionActionDispatcher::Hooks hooks;
        // The selection and the running flag are read when the dispatcher asks, not when it is
        // built, so a test can change either between two execute calls.
        hooks.currentSelection = [this] { return selection; };
        hooks.setClipboardText = [this](const std::string& text) { clipboard.push_back(text); };
        hooks.openURL = [this](const std::string& url, bool activate) {
            opened.push_back({url, activate});
            events.emplace_back("url");
        };
        hooks.isApplicationRunning = [this] { return applicationRunning; };
        return ExtensionActionDispatcher(
            store, [this] { events.emplace_back("mutated"); },
            [this] {
                // Counted without taking them, so the test still sees every command after.
                const auto files = std::count_if(fs::directory_iterator(container.commandsDirectoryURL()), {},
                                                 [](const auto& entry) { return entry.path().extension() == ".json"; });
                // The file count goes into the event text to prove order: a command written before
                // the callback would raise the number. The count always looks at the fixture's
                // container, whichever store was passed in.
                events.push_back("pasteDispatched with " + std::to_string(files) + " queued");
            },
            std::move(hooks));
    }
    // Declared last because members are initialised in declaration order, so the vectors and the
    // flag that the hooks refer to exist before the dispatcher does.
    ExtensionActionDispatcher dispatcher = makeDispatcher(container);

    // Every queued command (taken from the queue).
    [[nodiscard]] std::vector<FinderCommandAction> queued() const
    {
        // dequeueAll removes what it returns, so a second call gives only commands sent in
        // between. Call it once per check, and after any assertion that depends on the number of
        // queued files.
        std::vector<FinderCommandAction> actions;
        for (const auto& command : CommandQueueRepository(container).dequeueAll()) actions.push_back(command.action);
        return actions;
    }
    [[nodiscard]] CutSession session() const { return CutClipboardService(container).currentSession(); }
    fs::path file(const char* name) const
    {
        // The file's content is its own name. The temporary stream closes at the end of its
        // statement, so the file is complete on disk before the path is returned.
        const fs::path path = folder / name;
        std::ofstream(path) << name;
        return path;
    }
};

TEST_F(ExtensionActionDispatcherTest, CutStagesItselfThenQueuesTheCommandWithoutAURL)
{
    const auto a = file("a.txt");
    // The path goes in as folder/./a.txt and is expected back as folder/a.txt in both the session
    // and the command, so the "." part must be dropped before either is written.
    dispatcher.execute(MenuActionPayload::withURLs(Case::cut, {folder / "." / "a.txt"}));
    EXPECT_EQ(session().itemPaths(), (std::set<std::string>{a.native()}));
    EXPECT_EQ(queued(), (std::vector{FinderCommandAction::cutItems({a.native()})}));
    // The single entry also shows that no "url" event happened: the application counts as running
    // and the queue is writable, so the queue alone is enough.
    EXPECT_EQ(events, (std::vector<std::string>{"mutated"}));
    EXPECT_TRUE(opened.empty());
}

TEST_F(ExtensionActionDispatcherTest, StagingWithoutURLsTakesTheSelectionAndWithoutOneDoesNothing)
{
    dispatcher.execute(MenuActionPayload::withURLs(Case::copy, {}));
    EXPECT_TRUE(session().isEmpty());
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(events.empty());

    // With an empty URL list the dispatcher falls back to the Finder selection, which now holds
    // two files.
    selection = {file("a.txt"), file("b.txt")};
    dispatcher.execute(MenuActionPayload::withURLs(Case::copy, {}));
    // Appending extends the session, 2 + 1 = 3 items, while its command carries only the added
    // c.txt and not the whole session.
    dispatcher.execute(MenuActionPayload::withURLs(Case::appendCopy, {file("c.txt")}));
    EXPECT_EQ(session().mode, TransferOperationMode::copy);
    EXPECT_EQ(session().count(), 3U);
    EXPECT_EQ(queued(), (std::vector{FinderCommandAction::copyItems({selection[0].native(), selection[1].native()}),
                                     FinderCommandAction::appendCopyItems({(folder / "c.txt").native()})}));
}

TEST_F(ExtensionActionDispatcherTest, AFailedSessionWriteStillSendsTheCommand)
{
    // Opening a directory for writing as a file fails, so the session cannot be saved here. The
    // command and the "mutated" callback are still expected.
    fs::create_directories(container.cutSessionFileURL());  // a folder where the file must go
    const auto a = file("a.txt");
    dispatcher.execute(MenuActionPayload::withURLs(Case::cut, {a}));
    EXPECT_EQ(queued(), (std::vector{FinderCommandAction::cutItems({a.native()})}));
    EXPECT_EQ(events, (std::vector<std::string>{"mutated"}));
}

TEST_F(ExtensionActionDispatcherTest, PasteSendsTheSessionAndMarksAMoveBeforeSendingIt)
{
    // Nothing has been staged yet, so there are no sources to send and paste must stay silent.
    dispatcher.execute(MenuActionPayload::withURL(Case::paste, folder.path()));
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(events.empty());

    const auto a = file("a.txt");
    CutClipboardService(container).stage({a}, TransferOperationMode::copy);
    // The trailing slash is expected to be gone in the command, dest/ becoming dest. The folder is
    // never created, so the dispatcher must not depend on its existence.
    dispatcher.execute(MenuActionPayload::withURL(Case::paste, folder / "dest/"));
    EXPECT_EQ(queued(), (std::vector{FinderCommandAction::pasteInto((folder / "dest").native(), Paths{a.native()},
                                                                    TransferOperationMode::copy)}));
    // Pasting a copy session raises neither callback; the dispatch mark is for moves.
    EXPECT_TRUE(events.empty());

    CutClipboardService(container).stage({a}, TransferOperationMode::cut);
    dispatcher.execute(MenuActionPayload::withURL(Case::paste, folder / "dest"));
    // The copy command was taken from the queue above, so 0 means the callback ran before the
    // move's command was written.
    EXPECT_EQ(events, (std::vector<std::string>{"pasteDispatched with 0 queued"}));
    EXPECT_EQ(queued(), (std::vector{FinderCommandAction::pasteInto((folder / "dest").native(), Paths{a.native()},
                                                                    TransferOperationMode::cut)}));
}

TEST_F(ExtensionActionDispatcherTest, QuickSendMarksAMoveOnlyWhenItMoves)
{
    const auto a = file("a.txt");
    dispatcher.execute(MenuActionPayload::quickSend({a}, folder / "to/", TransferOperationMode::copy));
    EXPECT_TRUE(events.empty());
    dispatcher.execute(MenuActionPayload::quickSend({a}, folder / "to/", TransferOperationMode::cut));
    // Here the queue was not read in between, so the 1 is the earlier copy. Had the move been
    // written first, the text would say 2.
    EXPECT_EQ(events, std::vector<std::string>{"pasteDispatched with 1 queued"});
    // Without items nothing is marked and nothing is queued: the event count stays at 1 and the
    // queue below holds just the two earlier commands.
    dispatcher.execute(MenuActionPayload::quickSend({}, folder / "to/", TransferOperationMode::cut));
    EXPECT_EQ(events.size(), 1U);
    EXPECT_EQ(queued(),
              (std::vector{
                  FinderCommandAction::quickSend({a.native()}, (folder / "to").native(), TransferOperationMode::copy),
                  FinderCommandAction::quickSend({a.native()}, (folder / "to").native(), TransferOperationMode::cut)}));
}

TEST_F(ExtensionActionDispatcherTest, EveryOtherActionBecomesItsCommand)
{
    const auto a = file("a.txt");
    const std::string path = a.native();
    const fs::path here = folder.path();
    const std::string dir = here.native();
    // Pairs a payload with the command it must queue; nullopt means the queue must stay empty.
    // That covers an empty delete, which has nothing to act on, and copyPath, which is handled
    // through the clipboard hook.
    const std::vector<std::pair<MenuActionPayload, std::optional<FinderCommandAction>>> cases = {
        {MenuActionPayload::createNewFile(here, "builtin.txt"), FinderCommandAction::createNewFile(dir, "builtin.txt")},
        {MenuActionPayload::withURL(Case::createNewFolder, here), FinderCommandAction::createNewFolder(dir)},
        {MenuActionPayload::withURLs(Case::permanentDelete, {a}), FinderCommandAction::permanentDelete({path})},
        {MenuActionPayload::withURLs(Case::permanentDelete, {}), std::nullopt},
        {MenuActionPayload::withURLs(Case::inspectChecksum, {a}), FinderCommandAction::inspectChecksum({path})},
        {MenuActionPayload::copyChecksum(a, ChecksumAlgorithm::md5), FinderCommandAction::copyChecksum(path, "md5")},
        {MenuActionPayload::copyChecksum(a, ChecksumAlgorithm::sha256),
         FinderCommandAction::copyChecksum(path, "sha256")},
        {MenuActionPayload::withURL(Case::verifyChecksumAgainstClipboard, a),
         FinderCommandAction::verifyChecksumAgainstClipboard(path)},
        {MenuActionPayload::withURLs(Case::groupIntoFolder, {a}), FinderCommandAction::groupIntoFolder({path})},
        {MenuActionPayload::withURL(Case::flattenFolder, here), FinderCommandAction::flattenFolder(dir)},
        {MenuActionPayload::withURL(Case::openInTerminal, here), FinderCommandAction::openInTerminal(dir)},
        {MenuActionPayload::withURL(Case::toggleFavoriteDestination, here),
         FinderCommandAction::toggleFavoriteDestination(dir)},
        {MenuActionPayload::withURLs(Case::addToDropShelf, {a}), FinderCommandAction::addToDropShelf({path})},
        {MenuActionPayload::withURLs(Case::openExifCleaner, {a}), FinderCommandAction::openExifCleaner({path})},
        {MenuActionPayload::withURLs(Case::openImageConverter, {a}), FinderCommandAction::openImageConverter({path})},
        {MenuActionPayload::withURLs(Case::mergeToPDF, {a}), FinderCommandAction::mergeToPDF({path})},
        {MenuActionPayload::withURLs(Case::openBatchRename, {a}), FinderCommandAction::openBatchRename({path})},
        {MenuActionPayload::withURL(Case::openFolderOrganizer, here), FinderCommandAction::openFolderOrganizer(dir)},
        {MenuActionPayload::plain(Case::undoLastMove), FinderCommandAction::undoLastMove()},
        {MenuActionPayload::plain(Case::openSettings), FinderCommandAction::openMainWindow()},
        {MenuActionPayload::copyPath({a}, PathCopyFormat::fileNameOnly), std::nullopt},
    };
    for (const auto& [payload, expected] : cases) {
        dispatcher.execute(payload);
        // Emptying the queue in each round keeps one row's command from showing up in the next
        // row's check.
        const auto sent = queued();
        if (expected) {
            // The number printed on failure is the payload's kind, which tells the rows apart.
            EXPECT_EQ(sent, std::vector{*expected}) << static_cast<int>(payload.kind);
        } else {
            EXPECT_TRUE(sent.empty()) << static_cast<int>(payload.kind);
        }
    }
    // Checked over the whole table: copyPath is the one row that writes text through the hook. The
    // copyChecksum rows only send a command.
    EXPECT_EQ(clipboard, std::vector<std::string>{"a.txt"});
}

TEST_F(ExtensionActionDispatcherTest, CancelClearsTheSessionItself)
{
    // Staged through a separate service, so the dispatcher has to clear the stored session and not
    // just something it remembers. The command is still queued as well.
    CutClipboardService(container).stage({file("a.txt")}, TransferOperationMode::cut);
    dispatcher.execute(MenuActionPayload::plain(Case::cancelCut));
    EXPECT_TRUE(session().isEmpty());
    EXPECT_EQ(events, std::vector<std::string>{"mutated"});
    EXPECT_EQ(queued(), std::vector{FinderCommandAction::cancelCut()});
}

TEST_F(ExtensionActionDispatcherTest, AURLGoesOutWhenTheApplicationMustComeOrCannotReadTheQueue)
{
    // Activating actions always open a URL, carrying the command inline.
    dispatcher.execute(MenuActionPayload::plain(Case::openSettings));
    // ASSERT rather than EXPECT, because the next lines index into the vector and would read past
    // its end if no URL had been opened.
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_TRUE(opened[0].activate);
    const auto decoded = FinderCommandURLCodec::decode(opened[0].url);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->action, FinderCommandAction::openMainWindow());

    // Not running: a quiet command goes by URL too, without bringing the application forward.
    applicationRunning = false;
    dispatcher.execute(MenuActionPayload::plain(Case::undoLastMove));
    ASSERT_EQ(opened.size(), 2U);
    EXPECT_FALSE(opened[1].activate);

    // A folder that is not the app group's: always by URL.
    applicationRunning = true;
    // This dispatcher records into the same opened vector, so its URL is the third one even though
    // the application counts as running again.
    auto elsewhere = makeDispatcher(SharedContainerStore(folder / "shared", false, true));
    elsewhere.execute(MenuActionPayload::plain(Case::undoLastMove));
    EXPECT_EQ(opened.size(), 3U);

    // The queue cannot be written: the URL carries the command that was not queued.
    fs::remove_all(container.rootDirectory / "commands");
    // A plain file now sits where the queue's directory was, so no command file can be created
    // inside it. The directory has to be removed first, since a stream cannot open a directory for
    // writing. This step comes last because the container's queue is unusable afterwards.
    std::ofstream(container.rootDirectory / "commands") << "in the way";
    dispatcher.execute(MenuActionPayload::plain(Case::undoLastMove));
    ASSERT_EQ(opened.size(), 4U);
    EXPECT_EQ(FinderCommandURLCodec::decode(opened[3].url)->action, FinderCommandAction::undoLastMove());
}

TEST_F(ExtensionActionDispatcherTest, ACommandTooLongForAURLWaitsOnTheMirrorBehindAWakeURL)
{
    Paths paths;
    std::vector<fs::path> urls;
    // The names alone add up to 10 × 45 + 50 × 46 = 2750 characters, before the folder part of
    // each path. The files are not created; only their paths matter here.
    for (int index = 0; index < 60; ++index) {
        urls.push_back(folder / ("a-rather-long-file-name-to-fill-the-url-" + std::to_string(index) + ".txt"));
        paths.push_back(urls.back().native());
    }
    dispatcher.execute(MenuActionPayload::withURLs(Case::openBatchRename, urls));
    ASSERT_EQ(opened.size(), 1U);
    // Reads the mirror and not the container's queue. Exactly one command must wait there, with
    // all 60 paths intact.
    const auto mirrored = SharedStateBridge::dequeueCommands();
    ASSERT_EQ(mirrored.size(), 1U);
    EXPECT_EQ(mirrored[0].action, FinderCommandAction::openBatchRename(paths));
    // The wake URL is built from the waiting command's id, which ties the two together. It must
    // not decode as a command, because the URL carries no action of its own.
    EXPECT_EQ(opened[0].url, FinderCommandURLCodec::makeMailboxWakeURL(mirrored[0].id));
    EXPECT_FALSE(FinderCommandURLCodec::decode(opened[0].url));
}

}  // namespace
}  // namespace quorvex::testing
