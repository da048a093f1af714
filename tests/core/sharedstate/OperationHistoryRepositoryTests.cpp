#include "core/sharedstate/OperationHistoryRepository.hpp"

#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/NamedPasteboard.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ForkedChild;
using testing::IsolatedHome;
using testing::TemporaryFolder;

const Date tenOClock = *Iso8601::parse("2026-12-14T10:00:05Z");

FileOperationRecord record(FileOperationKind kind = FileOperationKind::move, bool withPair = true)
{
    std::vector<MovedItemPair> pairs;
    if (withPair) pairs.emplace_back("/from/a", "/to/a");
    return FileOperationRecord(kind, pairs, "/to", tenOClock);
}

std::vector<Uuid> idsOf(const std::vector<FileOperationRecord>& records)
{
    std::vector<Uuid> ids;
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

class OperationHistoryRepositoryTests : public testing::SharedStateFixture {
protected:
    OperationHistoryRepository history{container};
};

TEST_F(OperationHistoryRepositoryTests, AppendingKeepsTheNewestFirstWithinTheLimit)
{
    std::vector<Uuid> appended;
    for (int i = 0; i < 51; ++i) {
        const auto r = record();
        history.append(r, 50);
        appended.insert(appended.begin(), r.id);
        if (i == 0) EXPECT_EQ(history.loadAll(), std::vector<FileOperationRecord>{r});
    }
    appended.pop_back();  // the oldest went
    EXPECT_EQ(idsOf(history.loadAll()), appended);
    EXPECT_EQ(notifications->posted(), stateChangedTimes(51));

    for (const std::int64_t limit : {0, -3}) {
        history.append(record(), limit);
        EXPECT_TRUE(history.loadAll().empty()) << limit;
        EXPECT_EQ(CoordinatedJSONStore().read<Json>(container.historyFileURL()), Json::array());
    }
}

TEST_F(OperationHistoryRepositoryTests, MarkingUndoneUpdatesTheRecordAndTheMirroredFlag)
{
    const auto copy = record(FileOperationKind::copy);
    const auto move = record(FileOperationKind::move);
    history.append(copy, 50);
    history.append(move, 50);
    EXPECT_EQ(history.latestUndoable(), move);
    EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), true);

    notifications->clearPosted();
    const auto before = testing::readFile(container.historyFileURL());
    history.markUndone(Uuid::random());
    EXPECT_EQ(testing::readFile(container.historyFileURL()), before);
    EXPECT_TRUE(notifications->posted().empty());

    history.markUndone(move.id);
    EXPECT_TRUE(history.loadAll().front().isUndone);
    EXPECT_FALSE(history.latestUndoable());
    EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), false);
    EXPECT_FALSE(history.hasUndoableMove());
    EXPECT_EQ(notifications->posted(), stateChangedTimes(1));

    // With nothing undoable on file, the other program's last word decides.
    SharedStateBridge::publishHasUndoableMove(true);
    EXPECT_TRUE(history.hasUndoableMove());
    const OperationHistoryRepository unmirrored(SharedContainerStore(container.rootDirectory, true, false));
    EXPECT_FALSE(unmirrored.hasUndoableMove());
}

TEST_F(OperationHistoryRepositoryTests, ClearingLeavesAnEmptyListAndSaysSo)
{
    history.append(record(), 50);
    notifications->clearPosted();
    history.clearAll();
    EXPECT_EQ(CoordinatedJSONStore().read<Json>(container.historyFileURL()), Json::array());
    EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), false);
    EXPECT_EQ(notifications->posted(), stateChangedTimes(1));
}

TEST_F(OperationHistoryRepositoryTests, ADamagedRecordCostsOnlyItself)
{
    const auto first = record();
    const auto second = record(FileOperationKind::batchRename);
    Json stored = Json::array({Json(first), Json{{"kind", "teleport"}}, Json(second)});
    testing::writeFile(container.historyFileURL(), JsonCoding::pretty(stored));
    const auto before = testing::readFile(container.historyFileURL());

    EXPECT_EQ(history.loadAll(), (std::vector<FileOperationRecord>{first, second}));
    EXPECT_EQ(testing::readFile(container.historyFileURL()), before);  // reading never rewrites

    const auto third = record();
    history.append(third, 50);
    EXPECT_EQ(history.loadAll(), (std::vector<FileOperationRecord>{third, first, second}));
}

TEST_F(OperationHistoryRepositoryTests, TheFileIsThePrettyListWhateverTheSizeOfItsRecords)
{
    // A batch of many pairs is written pair by pair: its text must still be the document's.
    std::vector<MovedItemPair> pairs;
    for (int i = 0; i < 300; ++i) {
        const std::string name = i % 3 == 0 ? "bad\xff byte " + std::to_string(i)
                                 : i % 3 == 1 ? "quote \" and\nline " + std::to_string(i)
                                              : "plain " + std::to_string(i);
        pairs.emplace_back("/from/" + name, "/to/%" + name, i % 2 == 0);
    }
    const FileOperationRecord big(FileOperationKind::batchRename, pairs, "/to/\xfe", tenOClock, false, 12);
    const FileOperationRecord small = record(FileOperationKind::copy);
    const FileOperationRecord empty = record(FileOperationKind::createFolder, false);
    history.append(small, 50);
    history.append(big, 50);
    history.append(empty, 50);
    history.markUndone(big.id);

    auto expected = std::vector<FileOperationRecord>{empty, big, small};
    expected[1].isUndone = true;
    EXPECT_EQ(history.loadAll(), expected);
    EXPECT_EQ(testing::readFile(container.historyFileURL()), JsonCoding::pretty(Json(expected)));

    history.append(big, 1);
    EXPECT_EQ(testing::readFile(container.historyFileURL()),
              JsonCoding::pretty(Json(std::vector<FileOperationRecord>{big})));
}

TEST_F(OperationHistoryRepositoryTests, AHistoryThatIsNoJSONReadsEmptyAndIsReplaced)
{
    for (const char* damaged : {"[{ broken", "{\"not\": \"a list\"}"}) {
        testing::writeFile(container.historyFileURL(), damaged);
        EXPECT_TRUE(history.loadAll().empty()) << damaged;
        const auto r = record();
        history.append(r, 50);
        EXPECT_EQ(history.loadAll(), std::vector<FileOperationRecord>{r}) << damaged;
    }
}

// A torn or truncated history used to be read as empty and replaced by a one-record list: all
// the user could have undone was gone. Whatever cannot be read is kept aside before the write.
TEST_F(OperationHistoryRepositoryTests, ADamagedHistoryIsKeptAsideBeforeANewRecordReplacesIt)
{
    const auto first = record();
    const auto second = record(FileOperationKind::batchRename);
    const std::string whole = JsonCoding::pretty(Json(std::vector<FileOperationRecord>{first, second}));
    const auto keptAside = [&] {
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(container.rootDirectory))
            if (entry.path().filename().string().starts_with("history.json.damaged-"))
                kept.push_back(testing::readFile(entry.path()));
        return kept;
    };

    const std::string truncated = whole.substr(0, whole.size() / 2);
    testing::writeFile(container.historyFileURL(), truncated);
    EXPECT_TRUE(history.loadAll().empty());
    EXPECT_TRUE(keptAside().empty());  // reading alone changes nothing
    const auto third = record();
    history.append(third, 50);
    EXPECT_EQ(history.loadAll(), std::vector<FileOperationRecord>{third});
    EXPECT_EQ(keptAside(), std::vector<std::string>{truncated});

    // One unreadable record: the rest stays in use, and the whole file is copied aside.
    fs::remove(container.historyFileURL());
    for (const auto& entry : fs::directory_iterator(container.rootDirectory))
        if (entry.path().filename().string().starts_with("history.json.damaged-")) fs::remove(entry.path());
    Json stored = Json::array({Json(first), Json{{"kind", "teleport"}}});
    const std::string partly = JsonCoding::pretty(stored);
    testing::writeFile(container.historyFileURL(), partly);
    history.append(third, 50);
    EXPECT_EQ(history.loadAll(), (std::vector<FileOperationRecord>{third, first}));
    EXPECT_EQ(keptAside(), std::vector<std::string>{partly});
}

TEST_F(OperationHistoryRepositoryTests, AFailedWriteThrowsAndTellsNoOne)
{
    history.append(record(), 50);
    notifications->clearPosted();
    const int mirrorWrites = pasteboards->writeCount();
    {
        const AtomicFile::ScopedWriteFaults failingWrites({container.historyFileURL()});
        EXPECT_ANY_THROW(history.append(record(), 50));
        EXPECT_ANY_THROW(history.clearAll());
    }
    EXPECT_TRUE(notifications->posted().empty());
    EXPECT_EQ(pasteboards->writeCount(), mirrorWrites);
}

TEST(OperationHistoryAcrossProcesses, TwoProgramsAppendingAtOnceLoseNothing)
{
    IsolatedHome home;
    const SharedContainerStore container(home.root() / "shared", true, false);
    // Enough appends to interleave many times; each rewrites the whole history.
    constexpr int perProcess = 200;

    auto appendMany = [&](const std::string& source) {
        const OperationHistoryRepository history(container);
        for (int i = 0; i < perProcess; ++i)
            history.append(FileOperationRecord(FileOperationKind::copy,
                                               {MovedItemPair(source + std::to_string(i), "/to/x")}, "/to"),
                           2 * perProcess);
        return 0;
    };
    ForkedChild extension([&] { return appendMany("/extension/"); });
    ASSERT_TRUE(extension.started());
    appendMany("/application/");
    ASSERT_EQ(extension.wait(), 0);

    const auto records = OperationHistoryRepository(container).loadAll();
    std::set<std::string> sources;
    for (const auto& r : records) sources.insert(r.pairs.front().sourcePath);
    EXPECT_EQ(records.size(), 2u * perProcess);
    EXPECT_EQ(sources.size(), 2u * perProcess);
}

}  // namespace
}  // namespace quorvex
