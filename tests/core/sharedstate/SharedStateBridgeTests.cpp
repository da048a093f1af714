#include "core/sharedstate/SharedStateBridge.hpp"

#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/NamedPasteboard.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FakeNamedPasteboardStore.hpp"
#include "tests/support/LogLines.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>

namespace quorvex {
namespace {

using testing::ForkedChild;
using testing::IsolatedHome;

const Date tenOClock = *Iso8601::parse("2026-12-14T10:00:05Z");

PendingFinderCommand command(int number)
{
    return PendingFinderCommand(FinderCommandAction::cutItems({"/item/" + std::to_string(number)}), tenOClock);
}

class SharedStateBridgeTests : public ::testing::Test {
protected:
    std::shared_ptr<FakeNamedPasteboardStore> pasteboards = std::make_shared<FakeNamedPasteboardStore>();
    ScopedPasteboardStore scoped{pasteboards};

    std::optional<Json> envelope(std::string_view suffix) const
    {
        const auto text = pasteboards->string(SharedStateBridge::pasteboardName(suffix));
        if (!text) return std::nullopt;
        return JsonCoding::parse(*text);
    }
};

TEST_F(SharedStateBridgeTests, PendingCommandsAreUniqueByIDAndOnlyTheNewest25Stay)
{
    const auto first = command(0);
    SharedStateBridge::enqueueCommand(first);
    const int writes = pasteboards->writeCount();
    SharedStateBridge::enqueueCommand(first);
    EXPECT_EQ(envelope(SharedStateBridge::pendingCommandsSuffix)->at("payload").size(), 1u);
    // A repeat changes nothing but is still written back, stamped anew.
    EXPECT_EQ(pasteboards->writeCount(), writes + 1);

    std::vector<PendingFinderCommand> sent{first};
    for (int i = 1; i <= 25; ++i) {
        sent.push_back(command(i));
        SharedStateBridge::enqueueCommand(sent.back());
    }
    const std::vector<PendingFinderCommand> newest(sent.begin() + 1, sent.end());
    EXPECT_EQ(SharedStateBridge::dequeueCommands(), newest);

    // An emptied list stays behind as an envelope; a second drain writes nothing.
    EXPECT_EQ(envelope(SharedStateBridge::pendingCommandsSuffix)->at("payload"), Json::array());
    const int writesBeforeDrain = pasteboards->writeCount();
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
    EXPECT_EQ(pasteboards->writeCount(), writesBeforeDrain);
}

TEST_F(SharedStateBridgeTests, EachValueHasItsOwnPasteboardOfTheIPCNamespace)
{
    // The other program finds the values only under these exact names.
    const auto ipc = QuorvexIdentifiers::ipcNamespace();
    SharedStateBridge::enqueueCommand(command(1));
    SharedStateBridge::publishSession(CutSession{TransferOperationMode::cut, {}, tenOClock});
    SharedStateBridge::publishSettings(AppSettings{}, tenOClock);
    SharedStateBridge::publishHasUndoableMove(true);
    for (const auto* suffix : {".pending_commands.v1", ".cut_session.v1", ".settings.v1", ".undo_flag.v1"}) {
        const auto text = pasteboards->string(ipc + suffix);
        ASSERT_TRUE(text) << suffix;
        const auto json = JsonCoding::parse(*text);
        EXPECT_TRUE(json.contains("updatedAt") && json.contains("payload")) << *text;
    }
}

TEST_F(SharedStateBridgeTests, DrainingAMissingListTouchesNothing)
{
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
    EXPECT_EQ(pasteboards->writeCount(), 0);
    EXPECT_FALSE(pasteboards->string(SharedStateBridge::pasteboardName(SharedStateBridge::pendingCommandsSuffix)));
}

TEST_F(SharedStateBridgeTests, CommandsThatCannotBeTakenOffTheListStayForTheNextDrain)
{
    const auto waiting = command(1);
    SharedStateBridge::enqueueCommand(waiting);
    pasteboards->setFailWrites(true);
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
    pasteboards->setFailWrites(false);
    EXPECT_EQ(SharedStateBridge::dequeueCommands(), std::vector<PendingFinderCommand>{waiting});
}

// The application takes the whole list; what it could not run goes back ahead of what the
// extension added since, so the order in which they were sent holds.
TEST_F(SharedStateBridgeTests, CommandsTakenButNotRunGoBackAheadOfNewerOnes)
{
    const std::vector<PendingFinderCommand> sent{command(0), command(1), command(2)};
    SharedStateBridge::enqueueCommand(sent[0]);
    SharedStateBridge::enqueueCommand(sent[1]);
    const auto taken = SharedStateBridge::dequeueCommands();
    SharedStateBridge::enqueueCommand(sent[2]);

    SharedStateBridge::returnCommands(taken);
    SharedStateBridge::returnCommands({sent[2]});
    EXPECT_EQ(SharedStateBridge::dequeueCommands(), sent);
    SharedStateBridge::returnCommands({});
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
}

// Nothing goes on a pasteboard that its readers would refuse as too long: a session of 110,000
// items once replaced the mirror by a text no reader took, and a long command the whole list.
TEST_F(SharedStateBridgeTests, AValueLongerThanItsReadersTakeLeavesNoCopyBehind)
{
    const auto longPath = [](int index) {
        return "/home/someone/Pictures/Holiday 2026/Day " + std::to_string(index % 30) + "/IMG_" +
               std::to_string(index) + ".jpeg";
    };
    CutSession small;
    small.items.emplace_back("/home/someone/one.txt");
    SharedStateBridge::publishSession(small);
    CutSession large;
    for (int index = 0; index < 110'000; ++index) large.items.emplace_back(longPath(index));
    SharedStateBridge::publishSession(large);
    // An older copy could be taken for the newer one: there is none.
    EXPECT_FALSE(SharedStateBridge::readSession());
    EXPECT_FALSE(pasteboards->string(SharedStateBridge::pasteboardName(SharedStateBridge::cutSessionSuffix)));

    const auto waiting = command(0);
    SharedStateBridge::enqueueCommand(waiting);
    std::vector<std::string> paths;
    for (int index = 0; index < 300'000; ++index) paths.push_back(longPath(index));
    const PendingFinderCommand tooLong(FinderCommandAction::cutItems(paths), tenOClock);
    SharedStateBridge::enqueueCommand(tooLong);
    const auto text = pasteboards->string(SharedStateBridge::pasteboardName(SharedStateBridge::pendingCommandsSuffix));
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), NamedPasteboardStore::maximumTextBytes);
    EXPECT_EQ(SharedStateBridge::dequeueCommands(), std::vector<PendingFinderCommand>{waiting});
}

TEST_F(SharedStateBridgeTests, ValuesTravelInCompactEnvelopesWithTheirStamps)
{
    CutSession session;
    session.mode = TransferOperationMode::copy;
    session.items = {CutItem("/Users/a/x", std::nullopt, false, tenOClock)};
    session.updatedAt = tenOClock;
    SharedStateBridge::publishSession(session);
    const auto name = QuorvexIdentifiers::ipcNamespace() + ".cut_session.v1";
    const auto text = *pasteboards->string(name);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(JsonCoding::parse(text).at("updatedAt"), "2026-12-14T10:00:05Z");  // the session's own time
    EXPECT_EQ(SharedStateBridge::readSession(), session);

    AppSettings settings;
    settings.maxHistoryEntries = 7;
    SharedStateBridge::publishSettings(settings, tenOClock + std::chrono::milliseconds(400));
    EXPECT_EQ(SharedStateBridge::readSettings(), (SharedStateBridge::MirroredSettings{settings, tenOClock}));

    const auto before = Dates::wholeSeconds(Dates::now());
    SharedStateBridge::publishHasUndoableMove(true);
    EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), true);
    EXPECT_GE(*Iso8601::parse(envelope(SharedStateBridge::undoFlagSuffix)->at("updatedAt").get<std::string>()), before);
    SharedStateBridge::publishHasUndoableMove(false);
    EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), false);
}

TEST_F(SharedStateBridgeTests, AnythingButAWellFormedEnvelopeReadsAsAbsent)
{
    const std::vector<std::string> texts{
        "not json",
        "{}",
        R"({"payload":true})",
        R"({"updatedAt":"2026-12-14T10:00:05Z"})",
        R"({"updatedAt":"yesterday","payload":true})",
        R"({"updatedAt":"2026-12-14T10:00:05Z","payload":null})",
        R"({"updatedAt":"2026-12-14T10:00:05Z","payload":"yes"})",
        R"({"updatedAt":"2026-12-14T10:00:05Z","payload":{"mode":"move"}})",
    };
    for (const auto& text : texts) {
        for (auto suffix : {SharedStateBridge::undoFlagSuffix, SharedStateBridge::cutSessionSuffix,
                            SharedStateBridge::settingsSuffix, SharedStateBridge::pendingCommandsSuffix})
            pasteboards->setString(SharedStateBridge::pasteboardName(suffix), text);
        EXPECT_FALSE(SharedStateBridge::readHasUndoableMove()) << text;
        EXPECT_FALSE(SharedStateBridge::readSession()) << text;
        if (text.find("\"payload\":{") == std::string::npos) {
            EXPECT_FALSE(SharedStateBridge::readSettings()) << text;
        }
        EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty()) << text;
    }
    // An unknown key beside the two is no reason to refuse.
    pasteboards->setString(SharedStateBridge::pasteboardName(SharedStateBridge::undoFlagSuffix),
                           R"({"updatedAt":"2026-12-14T10:00:05Z","payload":true,"extra":1})");
    EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), true);
}

// A session read from the mirror is the one its memo remembers while a reader holds it, and the
// memo keeps no copy of its own once none does: a session of many thousands of items is held once.
TEST_F(SharedStateBridgeTests, AReadSessionIsSharedWhileHeldAndNotKeptByTheMemo)
{
    const CutSession session{TransferOperationMode::cut, {CutItem("/a/x", "x", false, tenOClock)}, tenOClock};
    SharedStateBridge::publishSession(session);
    auto first = SharedStateBridge::readSharedSession();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, session);
    EXPECT_EQ(SharedStateBridge::readSharedSession().get(), first.get());
    EXPECT_EQ(SharedStateBridge::readSession(), session);
    const std::weak_ptr<const CutSession> held = first;
    first.reset();
    EXPECT_TRUE(held.expired());
}

TEST_F(SharedStateBridgeTests, AFailedWriteLeavesTheEarlierValue)
{
    SharedStateBridge::publishHasUndoableMove(true);
    pasteboards->setFailWrites(true);
    SharedStateBridge::publishHasUndoableMove(false);
    EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), true);
}

TEST(SharedStateBridgeAcrossProcesses, NoCommandIsLostWhileOneProgramAddsAndTheOtherTakes)
{
    IsolatedHome home;
    constexpr int count = 20;
    std::vector<PendingFinderCommand> sent;
    for (int i = 0; i < count; ++i) sent.push_back(command(i));

    ForkedChild extension([&] {
        for (const auto& c : sent) SharedStateBridge::enqueueCommand(c);
        return 0;
    });
    ASSERT_TRUE(extension.started());
    std::vector<PendingFinderCommand> taken;
    for (int round = 0; round < 200; ++round)
        for (auto& c : SharedStateBridge::dequeueCommands()) taken.push_back(std::move(c));
    ASSERT_EQ(extension.wait(), 0);
    for (auto& c : SharedStateBridge::dequeueCommands()) taken.push_back(std::move(c));

    // Each drain takes commands oldest first, so the whole stream comes out in sending order.
    EXPECT_EQ(taken, sent);
}

// The application's drain never waits for the extension: while another process holds the list,
// it reads and takes nothing and leaves it whole; once it lets go, the list is read, and its
// commands leave it only when taken off by id, those added since staying.
TEST(SharedStateBridgeAcrossProcesses, TheDrainThatMustNotWaitLeavesALockedListAsItIs)
{
    IsolatedHome home;
    const std::vector<PendingFinderCommand> sent{command(1), command(2)};
    for (const auto& queued : sent) SharedStateBridge::enqueueCommand(queued);
    const auto list =
        RuntimeDirectory::subfolder("pasteboards") /
        RuntimeDirectory::fileName(SharedStateBridge::pasteboardName(SharedStateBridge::pendingCommandsSuffix));
    {
        testing::LockHeldElsewhere extension(list);
        ASSERT_TRUE(extension.isHeld());
        EXPECT_EQ(SharedStateBridge::pendingCommandsWithoutWaiting(), std::nullopt);
        EXPECT_EQ(SharedStateBridge::removeCommandsWithoutWaiting({sent[0].id}), std::nullopt);
        EXPECT_TRUE(extension.letGo()) << "the drain waited for the other process to let go";
    }
    EXPECT_EQ(SharedStateBridge::pendingCommandsWithoutWaiting(), sent);
    // Reading takes nothing off: a drain killed after it loses no command.
    EXPECT_EQ(SharedStateBridge::pendingCommandsWithoutWaiting(), sent);

    const auto addedSince = command(3);
    SharedStateBridge::enqueueCommand(addedSince);
    EXPECT_EQ(SharedStateBridge::removeCommandsWithoutWaiting({sent[1].id, sent[0].id}), true);
    EXPECT_EQ(SharedStateBridge::pendingCommandsWithoutWaiting(), std::vector<PendingFinderCommand>{addedSince});
    // Ids no longer there (taken off before a kill, say) change nothing.
    EXPECT_EQ(SharedStateBridge::removeCommandsWithoutWaiting({sent[0].id}), true);
    EXPECT_EQ(SharedStateBridge::pendingCommandsWithoutWaiting(), std::vector<PendingFinderCommand>{addedSince});
}

// Publishing never waits on a pasteboard another process keeps locked: the values land, in the
// order they were published, once it lets go, and nothing published is lost.
TEST(SharedStateBridgeAcrossProcesses, APublishDoesNotWaitForALockedMirrorAndLandsAfter)
{
    IsolatedHome home;
    SharedStateBridge::publishHasUndoableMove(false);
    const auto flag = RuntimeDirectory::subfolder("pasteboards") /
                      RuntimeDirectory::fileName(SharedStateBridge::pasteboardName(SharedStateBridge::undoFlagSuffix));
    {
        testing::LockHeldElsewhere extension(flag);
        ASSERT_TRUE(extension.isHeld());
        const auto started = std::chrono::steady_clock::now();
        SharedStateBridge::publishHasUndoableMove(true);
        SharedStateBridge::publishSettings(AppSettings{}, tenOClock);
        SharedStateBridge::publishHasUndoableMove(false);
        SharedStateBridge::publishHasUndoableMove(true);
        // Three waits for the lock would take three times its patience.
        EXPECT_LT(std::chrono::steady_clock::now() - started, CoordinationLock::defaultPatience);
        EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), false);
        EXPECT_TRUE(extension.letGo());
    }
    EXPECT_TRUE(testing::eventually([] { return SharedStateBridge::readHasUndoableMove() == true; }));
    EXPECT_TRUE(testing::eventually([] { return SharedStateBridge::readSettings().has_value(); }));
    EXPECT_EQ(SharedStateBridge::readSettings()->updatedAt, tenOClock);
}

// A program that keeps the pasteboards locked past the worker's patience costs nothing published:
// the newest session and flag land once it lets go, and the wait that ran out is logged once.
TEST(SharedStateBridgeAcrossProcesses, ValuesPublishedWhileALockIsKeptPastThePatienceLandAfterwards)
{
    IsolatedHome home;
    testing::LogLines log;
    const auto session = [](int seconds) {
        return CutSession{TransferOperationMode::cut, {}, tenOClock + std::chrono::seconds(seconds)};
    };
    SharedStateBridge::publishSession(session(0));
    SharedStateBridge::publishHasUndoableMove(false);
    const auto pasteboards = RuntimeDirectory::subfolder("pasteboards");
    {
        testing::LockHeldElsewhere extension(pasteboards / "any");
        ASSERT_TRUE(extension.isHeld());
        SharedStateBridge::publishSession(session(1));
        SharedStateBridge::publishHasUndoableMove(true);
        // The worker's wait runs out while the lock is kept; what comes after replaces what waits.
        ASSERT_TRUE(testing::eventually([&] { return log.contain("not written yet"); }));
        SharedStateBridge::publishSession(session(2));
        SharedStateBridge::publishHasUndoableMove(false);
        SharedStateBridge::publishHasUndoableMove(true);
        EXPECT_EQ(SharedStateBridge::readSession(), session(0));
        EXPECT_TRUE(extension.letGo());
    }
    EXPECT_TRUE(testing::eventually([&] { return SharedStateBridge::readSession() == session(2); }));
    EXPECT_TRUE(testing::eventually([] { return SharedStateBridge::readHasUndoableMove() == true; }));
    EXPECT_EQ(log.count("not written yet"), 1u) << log.text();
}

}  // namespace
}  // namespace quorvex
