// File names that are not UTF-8, carried through every JSON the programs share.

#include "core/base/FilePath.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/FileMoveService.hpp"
#include "platform/NamedPasteboard.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::readFile;
using testing::writeFile;

// A Latin-1 name followed by every byte from 0x80 to 0xFF.
std::string oddName()
{
    // The space ends the hex escape, which would otherwise take in any hex digits after it. It
    // also leaves 0xE9, in UTF-8 the lead byte of a three-byte sequence, without its continuation
    // bytes.
    std::string name = "caf\xE9 ";
    // The counter is an int because an unsigned char is always <= 0xFF, so the loop would never
    // end.
    for (int byte = 0x80; byte <= 0xFF; ++byte) name += static_cast<char>(byte);
    return name + ".txt";
}

// Expected paths go through the same standardizing as the stored ones. native() hands over the
// bytes of the name unconverted.
std::string standardized(const fs::path& path) { return FilePath::standardized(path.native()); }

// Keeps the order of the items, so comparing two lists also checks that staging order survives.
std::vector<std::string> pathsOf(const CutSession& session)
{
    std::vector<std::string> paths;
    for (const auto& item : session.items) paths.push_back(item.path);
    return paths;
}

// Members are constructed in the order they are declared: clipboard and history have to stand
// before service, which is built from them.
class NonUtf8PathTests : public testing::SharedStateFixture {
protected:
    IsolatedHome home;
    CutClipboardService clipboard{container};
    OperationHistoryRepository history{container};
    FileMoveService service{clipboard, history, SecurityBookmarkManager(container)};
};

TEST_F(NonUtf8PathTests, AStagedItemMovesAndItsHistoryRecordUndoesTheMove)
{
    const auto odd = folder / "from" / oddName();
    const auto plain = folder / "from/plain.txt";
    const auto destination = folder / "Ziel\xFC";
    writeFile(odd, "odd");
    writeFile(plain, "plain");
    fs::create_directories(destination);

    const std::vector<std::string> staged{standardized(odd), standardized(plain)};
    // One staging is read four ways: the returned session, the file on disk, the bridge's copy and
    // the clipboard service. Each has to give the same bytes in the same order, odd name first.
    EXPECT_EQ(pathsOf(clipboard.stageCut({odd, plain})), staged);
    EXPECT_EQ(pathsOf(*CoordinatedJSONStore().read<CutSession>(container.cutSessionFileURL())), staged);
    EXPECT_EQ(pathsOf(*SharedStateBridge::readSession()), staged);
    const auto session = clipboard.currentSession();
    EXPECT_EQ(pathsOf(session), staged);
    EXPECT_EQ(session.items.front().fileName, oddName());

    const auto report = service.pasteCutItems(destination, ConflictResolutionStrategy::autoRename, true);
    // Stops here unless both items moved, since the checks below count on two pairs.
    ASSERT_EQ(report.movedCount(), 2);
    EXPECT_FALSE(report.hasFailures());
    EXPECT_FALSE(report.sessionUpdateError);
    EXPECT_TRUE(clipboard.currentSession().isEmpty());
    EXPECT_EQ(readFile(destination / oddName()), "odd");

    const auto undoable = history.latestUndoable();
    ASSERT_TRUE(undoable);
    ASSERT_TRUE(report.record);
    EXPECT_EQ(undoable->id, report.record->id);
    EXPECT_EQ(undoable->destinationDirectory, standardized(destination));
    EXPECT_EQ(undoable->pairs, report.record->pairs);
    // Guards the indexing below. Pairs follow staging order, so pairs[0] is the odd name.
    ASSERT_EQ(undoable->pairs.size(), 2u);
    EXPECT_EQ(undoable->pairs[0].sourcePath, standardized(odd));
    EXPECT_EQ(undoable->pairs[0].destinationPath, standardized(destination / oddName()));
    EXPECT_TRUE(history.hasUndoableMove());

    // Moving back by the stored pairs puts every item at the exact path it came from.
    for (const auto& pair : undoable->pairs) {
        // Only the folder is passed, so the item keeps the name it has in destinationPath. That
        // restores the source path because the paste renamed nothing. With skip, an occupied place
        // would show as a count of 0.
        const auto back = service.moveItems({pair.destinationPath}, fs::path(pair.sourcePath).parent_path(),
                                            ConflictResolutionStrategy::skip);
        EXPECT_EQ(back.movedCount(), 1) << pair.sourcePath;
    }
    EXPECT_EQ(readFile(odd), "odd");
    EXPECT_EQ(readFile(plain), "plain");
}

TEST_F(NonUtf8PathTests, ACommandArrivesIdenticalByEveryRoute)
{
    // The second path ends in the first two bytes of a three-byte sequence, and its plain percent
    // sign must not be read as the start of an escape.
    const auto action = FinderCommandAction::pasteInto(
        "/x/Ziel\xFC", FinderCommandAction::Paths{"/x/" + oddName(), "/x/100% \xE2\x82"}, TransferOperationMode::cut);

    const CommandQueueRepository queue(container);
    auto queued = queue.enqueue(action);
    // The queue gives times back in whole seconds, so the expected command is brought to the same
    // precision before comparing.
    queued.createdAt = Dates::wholeSeconds(queued.createdAt);
    EXPECT_EQ(queue.dequeueAll(), std::vector<PendingFinderCommand>{queued});

    // A fixed time without a fraction needs no such adjustment, and the same command serves both
    // the URL and the mirror.
    const PendingFinderCommand sent(action, *Iso8601::parse("2026-12-14T08:15:32Z"));
    const auto url = FinderCommandURLCodec::encode(sent);
    ASSERT_TRUE(url);
    EXPECT_EQ(FinderCommandURLCodec::decode(*url), sent);

    // The mirror on the runtime folder's own pasteboards.
    const ScopedPasteboardStore runtimeFolder(std::make_shared<RuntimeFolderPasteboardStore>());
    SharedStateBridge::enqueueCommand(sent);
    EXPECT_EQ(SharedStateBridge::dequeueCommands(), std::vector<PendingFinderCommand>{sent});
}

}  // namespace
}  // namespace quorvex
