#include "core/sharedstate/OperationHistoryRepository.hpp"

#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/transfer/HistoryWrite.hpp"
#include "platform/Executor.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/NamedPasteboard.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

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
        if (i == 0) {
            EXPECT_EQ(history.loadAll(), std::vector<FileOperationRecord>{r});
        }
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

// The mark of an unrecorded operation: one made but never written (its writer killed at once)
// hides nothing, neither from Undo nor from the next operation, while one that cannot be read
// hides every record.
TEST_F(OperationHistoryRepositoryTests, AMarkMadeButNeverWrittenHidesNothing)
{
    const struct {
        const char* name;
        std::string text;
        bool hidesAll;
    } cases[] = {
        {"empty", "", false},
        {"blank", std::string(159, ' ') + "\n", false},
        {"cut short", "{\"operation\": \"", true},
        {"no JSON", "\x01\x02garbage", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        history.clearAll();
        const auto older = record();
        history.append(older, 50);
        testing::writeFile(history.intentFileURL(), row.text);
        EXPECT_EQ(history.undoBarrier().has_value(), row.hidesAll);
        EXPECT_EQ(history.latestUndoable().has_value(), !row.hidesAll);

        // The next operation marks itself after the newest record, whatever stood there before.
        const auto operation = Uuid::random();
        history.beginOperation(operation);
        EXPECT_EQ(history.undoBarrier(), OperationHistoryRepository::UndoBarrier{older.id});
        history.endOperation(operation);
        EXPECT_EQ(history.latestUndoable(), older);
    }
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
        const std::string name = i % 3 == 0   ? "bad\xff byte " + std::to_string(i)
                                 : i % 3 == 1 ? "quote \" and\nline " + std::to_string(i)
                                              : "plain " + std::to_string(i);
        pairs.emplace_back("/from/" + name, "/to/%" + name, i % 2 == 0);
        if (i % 5 == 0) pairs.back().identity = RecordedIdentity{std::uint64_t(i) << 40, 18446744073709551615ULL - i};
        // Birth and change times and size, all or some, a time before 1970 among them.
        if (i % 7 == 0)
            pairs.back().identity = RecordedIdentity{7, std::uint64_t(i), 1'797'000'000'123'456'789, -i, 4096};
        if (i % 11 == 0) pairs.back().identity = RecordedIdentity{8, std::uint64_t(i), std::nullopt, i, 0};
        if (i % 13 == 0) pairs.back().identity = RecordedIdentity{9, std::uint64_t(i), i, std::nullopt, std::nullopt};
        // A file system's handle, beside change time and size or beside a birth time.
        if (i % 17 == 0)
            pairs.back().identity = RecordedIdentity{10, std::uint64_t(i), std::nullopt, i, 3, "1:0c00000005d61695"};
        if (i % 19 == 0)
            pairs.back().identity =
                RecordedIdentity{11, std::uint64_t(i), i, std::nullopt, std::nullopt, "248:00000000fb1d0001"};
    }
    // Names at the edges of what is written as it stands: printable ASCII punctuation, digits and
    // letters, and what lies just beyond (a backslash, DEL, a tab, a letter of two bytes).
    for (const std::string name :
         {"~!#$%&'()*+,-.:;<=>?@[]^_`{|} 09AZaz", "back\\slash", "del\x7f", "tab\there", "caf\xc3\xa9"})
        pairs.emplace_back("/from/" + name, "/to/" + name);
    FileOperationRecord big(FileOperationKind::batchRename, pairs, "/to/\xfe", tenOClock, false, 12);
    big.removedFolders = {{"/from/sub", 02775, 1000, 100, 1, -1}, {"/from/bad\xff", 0700, 0, 0, 2, 3}};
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

// The volume every item of a record lies on is written once for the record, not in each pair, and
// is each identity's again when read; a history that names it in each pair reads the same.
TEST_F(OperationHistoryRepositoryTests, AVolumeSharedByEveryItemIsWrittenOnceForItsRecord)
{
    const auto occurrences = [](const std::string& text, const std::string& what) {
        std::size_t count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    };
    // Identities on the volumes given in turn, the last pair without identity.
    const auto made = [](std::size_t count, const std::vector<std::optional<std::string>>& volumes) {
        std::vector<MovedItemPair> pairs;
        for (std::size_t i = 0; i < count; ++i) {
            pairs.emplace_back("/from/" + std::to_string(i), "/to/" + std::to_string(i));
            if (i + 1 == count) break;
            pairs.back().identity = RecordedIdentity{
                7, i + 1, std::int64_t(i), std::nullopt, std::nullopt, {}, volumes[i % volumes.size()]};
        }
        return FileOperationRecord(FileOperationKind::batchRename, pairs, "/to", tenOClock);
    };
    struct Case {
        const char* what;
        std::size_t pairs;
        std::vector<std::optional<std::string>> volumes;
        std::size_t written;  // how many times the file names a volume
    };
    const std::string uuid = "4f0c2a1d9e8b47c6a5d3b2e1f0a9c8b7";
    const Case cases[] = {
        {"a batch on one volume", 300, {uuid}, 1},
        {"a few items on one volume", 5, {uuid}, 1},
        {"items on two volumes", 300, {uuid, "u2"}, 299},
        {"items on a volume without UUID among them", 300, {uuid, std::nullopt}, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        history.clearAll();
        const auto written = made(c.pairs, c.volumes);
        history.append(written, 50);
        const auto text = testing::readFile(container.historyFileURL());
        EXPECT_EQ(occurrences(text, "\"volume\""), c.written);
        EXPECT_EQ(text, JsonCoding::pretty(Json(std::vector<FileOperationRecord>{written})));
        EXPECT_EQ(history.loadAll(), std::vector<FileOperationRecord>{written});

        // A history written while every identity named its volume.
        Json stored = written;
        stored.erase("volume");
        for (std::size_t i = 0; i + 1 < written.pairs.size(); ++i)
            if (written.pairs[i].identity->volume)
                stored["pairs"][i]["identity"]["volume"] = *written.pairs[i].identity->volume;
        testing::writeFile(container.historyFileURL(), JsonCoding::pretty(Json::array({stored})));
        EXPECT_EQ(history.loadAll(), std::vector<FileOperationRecord>{written});
    }
}

// A record whose text was made ahead (on another thread while its operation ran) is written as
// the record itself would be, before whatever is stored by the time it is appended.
TEST_F(OperationHistoryRepositoryTests, ARecordMadeAheadIsWrittenAsTheRecordItself)
{
    std::vector<MovedItemPair> pairs;
    for (int i = 0; i < 200; ++i) {
        pairs.emplace_back("/from/item " + std::to_string(i), "/to/\"item\" " + std::to_string(i));
        pairs.back().identity = RecordedIdentity{7, std::uint64_t(i), 1'797'000'000'123'456'789 + i, i, 4096};
    }
    const FileOperationRecord big(FileOperationKind::batchRename, pairs, "/to", tenOClock, false, 3);
    const FileOperationRecord small = record();
    auto bigAhead = history.render(big);
    auto smallAhead = history.render(small);
    const FileOperationRecord storedMeanwhile = record(FileOperationKind::copy);
    history.append(storedMeanwhile, 50);
    EXPECT_FALSE(history.hasUndoableMove());

    history.append(std::move(bigAhead), 50);
    EXPECT_TRUE(history.hasUndoableMove());
    history.append(std::move(smallAhead), 50);
    const std::vector<FileOperationRecord> expected{small, big, storedMeanwhile};
    EXPECT_EQ(history.loadAll(), expected);
    EXPECT_EQ(testing::readFile(container.historyFileURL()), JsonCoding::pretty(Json(expected)));
    EXPECT_EQ(notifications->posted(), stateChangedTimes(3));

    history.append(history.render(big), 1);
    EXPECT_EQ(testing::readFile(container.historyFileURL()),
              JsonCoding::pretty(Json(std::vector<FileOperationRecord>{big})));
    history.append(history.render(big), 0);
    EXPECT_TRUE(history.loadAll().empty());
}

// A text made on a worker is the one the caller would have made, whether a worker took it up, none
// did (the caller makes it when it takes it) or none could be asked; where none could be made the
// caller is told so, and makes it itself.
TEST_F(OperationHistoryRepositoryTests, ARecordRenderedAheadOnAWorkerIsTheRecordOrAbsent)
{
    EXPECT_FALSE(HistoryWrite::RenderingAhead().take());

    std::vector<std::function<void()>> neverRun;
    const std::vector<std::pair<const char*, Executor>> executors{
        {"a thread", threadPerWork()},
        {"no worker free", [&](std::function<void()> work) { neverRun.push_back(std::move(work)); }},
        {"no executor", [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); }},
    };
    for (const auto& [name, executor] : executors) {
        SCOPED_TRACE(name);
        HistoryWrite::RenderingAhead failing;
        failing.start(executor,
                      []() -> OperationHistoryRepository::RenderedRecord { throw std::runtime_error("no memory"); });
        EXPECT_FALSE(failing.take());

        const auto made = record();
        HistoryWrite::RenderingAhead rendering;
        rendering.start(executor, [&] { return history.render(made); });
        auto rendered = rendering.take();
        ASSERT_TRUE(rendered);
        EXPECT_FALSE(HistoryWrite::append(history, std::move(*rendered), 50, "test", "cannot record"));
        EXPECT_EQ(history.loadAll().front(), made);
    }
    // What no worker took up never runs after its owner took it.
    for (auto& work : neverRun) work();
}

// What the history's reader makes of a stored text: the records that decode when the whole text
// is parsed as one document, or none when it is no JSON.
std::vector<FileOperationRecord> parsedWhole(const std::string& text)
{
    std::vector<FileOperationRecord> records;
    Json document;
    try {
        document = JsonCoding::parse(text);
    } catch (const DecodingError&) {
        return records;
    }
    for (const auto& element : document) {
        try {
            records.push_back(JsonCoding::decode<FileOperationRecord>(element));
        } catch (const DecodingError&) {
            // left out, as the history does
        }
    }
    return records;
}

// Records other programs may have written in any valid form: a large record is read a pair at a
// time, and what is read must be what the whole document says, and a change must keep the rest.
TEST_F(OperationHistoryRepositoryTests, StoredTextReadsAsTheWholeDocumentSaysWhateverItsForm)
{
    std::vector<MovedItemPair> pairs;
    for (int i = 0; i < 200; ++i)
        pairs.emplace_back("/from/file " + std::to_string(i), "/to/file " + std::to_string(i));
    pairs[7].identity = RecordedIdentity{3, 4};
    const FileOperationRecord large(FileOperationKind::organizeFolder, pairs, "/to", tenOClock);
    const FileOperationRecord small = record(FileOperationKind::move);
    const std::string largeText = JsonCoding::pretty(Json(large));
    Json withPlaceholder = large;
    withPlaceholder["pairs"][7] = "pair 7";
    const std::string largeTemplate = JsonCoding::pretty(withPlaceholder);
    const std::string smallText = JsonCoding::pretty(Json(small));
    const std::string pair7 = JsonCoding::pretty(Json(large.pairs[7]));
    const std::string id7 = large.pairs[7].id.uuidString();

    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string pair;  // the text standing for large.pairs[7]
        std::string smallRecord = {};
    };
    // The large record with the case's text for its pair 7 (none: as this history writes it).
    const auto largeWith = [&](const std::string& pair) {
        return pair.empty() ? largeText : replaced(largeTemplate, "\"pair 7\"", pair);
    };
    const std::vector<Case> cases = {
        {"as written", ""},
        {"as written alone", pair7},
        {"on one line", JsonCoding::compact(Json(large.pairs[7]))},
        {"keys in another order",
         "{\"wasRenamedForConflict\": false, \"sourcePath\": \"/from/file 7\", \"id\": \"" + id7 +
             "\", \"identity\": {\"inode\": 4, \"device\": 3}, \"destinationPath\": \"/to/file 7\"}"},
        {"an escaped character", replaced(pair7, "/to/file 7", "/to/fil\\u0065 7")},
        {"a name in UTF-8", replaced(pair7, "/to/file 7", "/to/f\xC3\xAFle 7")},
        {"a name not in UTF-8", replaced(pair7, "\"/to/file 7\"", "\"\\u0000/to/f%FFle 7\"")},
        {"a key twice", replaced(pair7, "\"sourcePath\"", "\"sourcePath\": \"/elsewhere\", \"sourcePath\"")},
        {"a key more", replaced(pair7, "\"sourcePath\"", "\"comment\": [1, {\"a\": null}], \"sourcePath\"")},
        {"a null identity", replaced(pair7, "{\n    \"device\": 3,\n    \"inode\": 4\n  }", "null")},
        {"a number with a leading zero", replaced(pair7, ": 3", ": 03")},
        {"a number with a fraction", replaced(pair7, ": 3", ": 3.5")},
        {"a number too large", replaced(pair7, ": 3", ": 18446744073709551616")},
        {"a flag that is a number",
         replaced(pair7, "\"wasRenamedForConflict\": false", "\"wasRenamedForConflict\": 0")},
        {"an invalid UUID", replaced(pair7, id7, "not-a-uuid")},
        {"a missing key", replaced(pair7, "\"sourcePath\": \"/from/file 7\",", "")},
        {"an unclosed string", replaced(pair7, "\"/to/file 7\"", "\"/to/file 7")},
        {"a trailing comma", replaced(pair7, "false", "false,")},
        {"escaped keys in the record beside it", "",
         replaced(replaced(smallText, "\"isUndone\"", "\"isUndon\\u0065\""), "\"kind\"", "\"\\u006bind\"")},
    };
    for (const auto& c : cases) {
        fs::remove(container.historyFileURL());
        for (const auto& entry : fs::directory_iterator(container.rootDirectory))
            if (entry.path().filename().string().starts_with("history.json.damaged-")) fs::remove(entry.path());
        const std::string text =
            "[\n  " + largeWith(c.pair) + ",\n  " + (c.smallRecord.empty() ? smallText : c.smallRecord) + "\n]\n";
        testing::writeFile(container.historyFileURL(), text);
        auto expected = parsedWhole(text);
        EXPECT_EQ(history.loadAll(), expected) << c.what;

        // Marking one record changes that record alone, and what cannot be read goes as before.
        history.markUndone(small.id);
        for (auto& r : expected)
            if (r.id == small.id) r.isUndone = true;
        EXPECT_EQ(history.loadAll(), expected) << c.what;
        if (expected.size() == 2) {
            EXPECT_TRUE(testing::readFile(container.historyFileURL()).starts_with("[\n  " + largeWith(c.pair)))
                << c.what;
        }
    }
}

// A change made by another program after this one read the history is never written over.
TEST_F(OperationHistoryRepositoryTests, AChangeReadsWhatIsStoredNowNotWhatWasReadBefore)
{
    const auto first = record();
    const auto second = record();
    history.append(first, 50);
    history.append(second, 50);
    ASSERT_EQ(history.loadAll().size(), 2u);

    const auto third = record();
    testing::writeFile(container.historyFileURL(),
                       JsonCoding::pretty(Json(std::vector<FileOperationRecord>{third, first})));
    history.markUndone(first.id);
    auto undone = first;
    undone.isUndone = true;
    EXPECT_EQ(history.loadAll(), (std::vector<FileOperationRecord>{third, undone}));

    const OperationHistoryRepository elsewhere(container);
    elsewhere.markUndone(third.id);
    history.append(second, 50);
    auto thirdUndone = third;
    thirdUndone.isUndone = true;
    EXPECT_EQ(history.loadAll(), (std::vector<FileOperationRecord>{second, thirdUndone, undone}));
    EXPECT_EQ(testing::readFile(container.historyFileURL()),
              JsonCoding::pretty(Json(std::vector<FileOperationRecord>{second, thirdUndone, undone})));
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

// The history must read back what the application writes: three pastes of 110,000 items each
// once made a history above its 64 MiB read limit, and the whole of it read as empty.
TEST_F(OperationHistoryRepositoryTests, PastesOfTheLargestStagingsReadBack)
{
    std::vector<Uuid> appended;
    for (int paste = 0; paste < 3; ++paste) {
        std::vector<MovedItemPair> pairs;
        pairs.reserve(110'000);
        for (int index = 0; index < 110'000; ++index) {
            const auto name = "IMG_" + std::to_string(paste) + "_" + std::to_string(index) + ".jpeg";
            pairs.emplace_back("/home/someone/Pictures/Holiday 2026/Day " + std::to_string(index % 30) + "/" + name,
                               "/home/someone/Archive/" + name);
        }
        const FileOperationRecord moved(FileOperationKind::move, std::move(pairs), "/home/someone/Archive", tenOClock);
        history.append(moved, 50);
        appended.insert(appended.begin(), moved.id);
    }
    EXPECT_GT(fs::file_size(container.historyFileURL()), 64u * 1024 * 1024);

    const auto records = OperationHistoryRepository(container).loadAll();
    EXPECT_EQ(idsOf(records), appended);
    for (const auto& loaded : records) EXPECT_EQ(loaded.pairs.size(), 110'000u);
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

class OperationHistoryLoadTests : public ::testing::Test {
protected:
    [[nodiscard]] static FileOperationRecord moveOf(const std::string& name)
    {
        return FileOperationRecord(FileOperationKind::move, {MovedItemPair("/a/" + name, "/b/" + name)}, "/b",
                                   Dates::now(), false);
    }
    [[nodiscard]] fs::path file() const { return container.historyFileURL(); }

    IsolatedHome home;
    SharedContainerStore container{home.root() / "shared", true, false};
    OperationHistoryRepository history{container, CoordinatedJSONStore{.lockPatience = std::chrono::milliseconds(50)}};
};

TEST_F(OperationHistoryLoadTests, AnUnchangedFileIsTakenAsDecodedAndEveryChangeIsRead)
{
    history.append(moveOf("x"), 50);
    const auto first = history.load();
    ASSERT_EQ(first.records.size(), 1u);

    // Nothing changed: the records read before, not decoded again.
    const auto again = history.load();
    EXPECT_TRUE(again.remembered);
    EXPECT_EQ(again.records, first.records);

    // Another program's change of the same size, written in place and dated back: still read.
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    auto text = testing::readFile(file());
    const auto at = text.find("/a/x");
    ASSERT_NE(at, std::string::npos);
    text[at + 3] = 'y';
    {
        std::ofstream out(file(), std::ios::binary | std::ios::in);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    const auto changed = history.load();
    EXPECT_FALSE(changed.remembered);
    ASSERT_EQ(changed.records.size(), 1u);
    EXPECT_EQ(changed.records.front().pairs.front().sourcePath, "/a/y");

    history.append(moveOf("z"), 50);
    EXPECT_EQ(history.load().records.size(), 2u);
    history.clearAll();
    EXPECT_TRUE(history.load().records.empty());
}

TEST_F(OperationHistoryLoadTests, WhatCouldNotBeReadIsNeverTakenLater)
{
    // No file yet: nothing to take again.
    EXPECT_TRUE(history.load().records.empty());
    EXPECT_FALSE(history.load().remembered);

    // Another program holds the folder past the repository's patience: whatever came of the
    // read is not remembered for the file's bytes.
    history.append(moveOf("x"), 50);
    {
        const CoordinationLock held(file(), CoordinationLock::Mode::writing);
        EXPECT_TRUE(history.load().records.empty());
    }
    const auto free = history.load();
    EXPECT_FALSE(free.remembered);
    EXPECT_EQ(free.records.size(), 1u);
    EXPECT_TRUE(history.load().remembered);
}

}  // namespace
}  // namespace quorvex
