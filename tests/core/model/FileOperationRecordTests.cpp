/*
 * Specifies how a finished file operation is recorded, stored as JSON and judged afterwards.
 * Constructing a pair or a record standardizes its own paths, whereas decoding keeps them as
 * stored, so the helpers can build both sorts. The coding tests check the exact wire form, then
 * damage a valid document in one place at a time and separate required keys from optional ones.
 * The remaining tests ask whether an item is still the recorded one, which pairs stand for folders
 * that were made, and whether the operation can be undone.
 */
#include "core/model/FileOperationRecord.hpp"

#include "tests/support/RawValueExpectations.hpp"
#include "tests/support/RoundTrip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quorvex {
namespace {

using K = FileOperationKind;
using testing::expectRoundTrip;
using testing::keysOf;
using testing::with;
using testing::without;

// A fixed instant keeps the records reproducible. It falls on a whole second because the wire test
// below compares it with a timestamp text that has no fraction.
const Date finishedAt = Dates::fromSecondsSince1970(1'797'000'000);

// Fills the fields one by one because the two-path constructor would standardize them. The result
// is like a decoded pair, with dots and double slashes intact.
MovedItemPair storedPair(std::string source, std::string destination)
{
    MovedItemPair pair;
    pair.id = Uuid::random();
    pair.sourcePath = std::move(source);
    pair.destinationPath = std::move(destination);
    return pair;
}

// The pair a move or an organize records for a folder it made.
MovedItemPair madeFolder(const std::string& path, std::uint64_t device, std::uint64_t inode)
{
    MovedItemPair pair(path, path);
    pair.identity = RecordedIdentity{device, inode};
    return pair;
}

// Destination and time are the same in every record made here, so the tests vary only the kind,
// the pairs and the undone flag.
FileOperationRecord record(K kind, std::vector<MovedItemPair> pairs, bool isUndone = false)
{
    return FileOperationRecord(kind, std::move(pairs), "/dest", finishedAt, isUndone);
}

TEST(FileOperationKind, RawValuesAreTheCaseNames)
{
    testing::expectRawValues<K>({{K::move, "move"},
                                 {K::copy, "copy"},
                                 {K::createFile, "createFile"},
                                 {K::createFolder, "createFolder"},
                                 {K::permanentDelete, "permanentDelete"},
                                 {K::batchRename, "batchRename"},
                                 {K::organizeFolder, "organizeFolder"}});
    // Near misses must not match: names are case-sensitive, and a shortened form such as organize
    // is not accepted.
    testing::expectNoCase<K>({"Move", "rename", "organize", ""});
}

TEST(FileOperationRecordCoding, RecordsRoundTripUnchanged)
{
    // The extreme numbers guard against a detour through other types: the largest int64 cannot be
    // held exactly by a double, and the largest uint64 inode does not fit a signed 64-bit integer.
    const FileOperationRecord records[] = {
        FileOperationRecord(K::move,
                            {MovedItemPair("/a/x.txt", "/dest/x.txt"), MovedItemPair("/a/y", "/dest/y 2", true)},
                            "/dest", finishedAt, false, 3),
        FileOperationRecord(K::permanentDelete, {MovedItemPair("/a/gone", "/a/gone")}, "/a", finishedAt, false,
                            std::numeric_limits<std::int64_t>::max()),
        FileOperationRecord(K::organizeFolder, {}, "/Downloads", finishedAt, true, 0),
        FileOperationRecord(K::organizeFolder,
                            {madeFolder("/d/Images", 64769, std::numeric_limits<std::uint64_t>::max()),
                             MovedItemPair("/d/x.jpg", "/d/Images/x.jpg")},
                            "/d", finishedAt, false, 0),
        // Decoded values are kept as stored, standard or not.
        [] {
            auto stored = record(K::batchRename, {storedPair("/a/./b/../c.txt", "/d//e.txt")});
            stored.destinationDirectory = "/d/./";
            return stored;
        }(),
    };
    for (const auto& each : records) expectRoundTrip(each);
}

TEST(FileOperationRecordCoding, WritesTheWireKeysAndValues)
{
    const auto pairId = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    const auto recordId = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    const FileOperationRecord written(K::createFolder, {MovedItemPair("/w/New", "/w/New", false, pairId)}, "/w",
                                      finishedAt, false, 2, recordId);
    // The comparison is exact, so it also proves that a pair without an identity and a record
    // without removed folders write no key for them.
    const Json expected = Json::parse(R"({
        "id": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "kind": "createFolder", "destinationDirectory": "/w",
        "timestamp": "2026-12-11T14:40:00Z", "isUndone": false, "skippedCount": 2,
        "pairs": [{"id": "11111111-2222-4333-8444-555555555555", "sourcePath": "/w/New",
                   "destinationPath": "/w/New", "wasRenamedForConflict": false}]
    })");
    EXPECT_EQ(Json(written), expected);
    EXPECT_EQ(JsonCoding::decode<FileOperationRecord>(expected), written);
}

TEST(FileOperationRecordCoding, EveryKeyIsRequiredAndMustDecode)
{
    // This pair has no identity and the record no removed folders, so the keys found by keysOf
    // below are exactly the required ones. An optional key in the document would break the loops,
    // because leaving it out is allowed.
    const Json pair = MovedItemPair("/a/x", "/b/x");
    const Json document = with(Json(record(K::move, {})), "pairs", Json::array({pair}));
    // The undamaged document must decode first; otherwise each case below could fail for a reason
    // other than its own change.
    ASSERT_NO_THROW((void)JsonCoding::decode<FileOperationRecord>(document));

    std::vector<std::pair<std::string, Json>> cases = {
        {"kind outside the seven", with(document, "kind", "rename")},
        {"kind in other case", with(document, "kind", "Move")},
        {"skippedCount with a fraction", with(document, "skippedCount", 1.5)},
        {"skippedCount as Boolean", with(document, "skippedCount", true)},
        {"skippedCount as text", with(document, "skippedCount", "1")},
        {"isUndone as number", with(document, "isUndone", 0)},
        {"timestamp not ISO-8601", with(document, "timestamp", "12/11/2026")},
        {"pairs not an array", with(document, "pairs", pair)},
        {"pair renamed flag as text",
         with(document, "pairs", Json::array({with(pair, "wasRenamedForConflict", "no")}))},
    };
    for (const auto& key : keysOf(document)) {
        cases.emplace_back("without " + key, without(document, key));
        cases.emplace_back("null " + key, with(document, key, nullptr));
    }
    for (const auto& key : keysOf(pair)) {
        // A good pair comes first here, which shows that one bad entry later in the list rejects
        // the whole record.
        cases.emplace_back("pair without " + key, with(document, "pairs", Json::array({pair, without(pair, key)})));
        cases.emplace_back("pair with null " + key, with(document, "pairs", Json::array({with(pair, key, nullptr)})));
    }
    for (const auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)JsonCoding::decode<FileOperationRecord>(json), DecodingError);
    }
}

// An identity may be missing or null, and both read as none. Once it is present it is decoded
// strictly: a partial or mistyped one, or a negative device, fails the pair instead of being
// dropped.
TEST(FileOperationRecordCoding, AMadeFoldersIdentityIsOptionalAndOnceThereMustDecode)
{
    const Json pair = madeFolder("/w/Group", 2049, 7340033);
    EXPECT_EQ(pair.at("identity"), Json::parse(R"({"device": 2049, "inode": 7340033})"));
    // Written before identities were kept: read as none.
    EXPECT_EQ(JsonCoding::decode<MovedItemPair>(without(pair, "identity")).identity, std::nullopt);
    EXPECT_EQ(JsonCoding::decode<MovedItemPair>(with(pair, "identity", nullptr)).identity, std::nullopt);
    for (const auto& bad :
         {with(pair, "identity", Json::parse(R"({"device": 1})")),
          with(pair, "identity", Json::parse(R"({"device": 1, "inode": "2"})")),
          with(pair, "identity", Json::parse(R"({"device": -1, "inode": 2})")), with(pair, "identity", "1:2")})
        EXPECT_THROW((void)JsonCoding::decode<MovedItemPair>(bad), DecodingError) << bad;
}

TEST(FileOperationRecordCoding, IdentityTimesSizeAndRemovedFoldersAreOptionalAndRoundTrip)
{
    MovedItemPair pair("/w/sub/x.txt", "/w/x.txt");
    // The values are device, inode, birth time, change time and size, as the JSON below shows. The
    // times are far above 2^53, so their last digits could change if they passed through a double.
    pair.identity = RecordedIdentity{2049, 7340033, 1'797'000'000'123'456'789, 1'797'000'001'000'000'001, 42};
    FileOperationRecord flattened(K::move, {pair}, "/w", finishedAt);
    // The mode is octal here but decimal in the JSON: 02775 is 1024 + 448 + 56 + 5 = 1533. The
    // modification time of -5 checks that times are signed.
    flattened.removedFolders = {{"/w/sub", 02775, 1000, 100, 1'700'000'000'000'000'001, -5}};
    expectRoundTrip(flattened);
    // The mount of an item on a volume that numbers its items anew at every mount.
    auto onFuse = pair;
    onFuse.identity->mount = 2'147'493'346;
    expectRoundTrip(FileOperationRecord(K::move, {onFuse}, "/w", finishedAt));
    const Json document = flattened;
    EXPECT_EQ(document.at("removedFolders"),
              Json::parse(R"([{"accessTime": 1700000000000000001, "group": 100, "mode": 1533,
                               "modificationTime": -5, "owner": 1000, "path": "/w/sub"}])"));
    EXPECT_EQ(document.at("pairs")[0].at("identity"),
              Json::parse(R"({"birthTime": 1797000000123456789, "changeTime": 1797000001000000001,
                              "device": 2049, "inode": 7340033, "size": 42})"));

    // Written before these were kept: read as none.
    const auto old = JsonCoding::decode<FileOperationRecord>(without(document, "removedFolders"));
    EXPECT_TRUE(old.removedFolders.empty());
    // An empty list is left out of the document, so reading a missing key as an empty list loses
    // nothing.
    EXPECT_FALSE(Json(FileOperationRecord(K::move, {pair}, "/w", finishedAt)).contains("removedFolders"));
    EXPECT_EQ(JsonCoding::decode<RecordedIdentity>(Json::parse(R"({"device": 1, "inode": 2})")),
              (RecordedIdentity{1, 2, std::nullopt, std::nullopt, std::nullopt}));
    // Being optional does not make a value lenient: a birth time as text and a negative size are
    // errors, although both keys could be absent.
    for (const auto& bad : {Json::parse(R"({"device": 1, "inode": 2, "birthTime": "now"})"),
                            Json::parse(R"({"device": 1, "inode": 2, "size": -1})")})
        EXPECT_THROW((void)JsonCoding::decode<RecordedIdentity>(bad), DecodingError) << bad;
    EXPECT_THROW((void)JsonCoding::decode<FileOperationRecord>(
                     with(document, "removedFolders", Json::parse(R"([{"path": "/w"}])"))),
                 DecodingError);
}

// The recorded identity is compared with the one read now, and the strongest evidence both sides
// hold decides. With device and inode unchanged that is the handle, then the birth time; only
// without either do change time and size have to match. So an equal handle outweighs a new birth
// time, and an equal birth time outweighs later edits.
TEST(RecordedIdentity, TheSameItemHasItsPlaceAndItsBirthOrElseItsChangeAndSize)
{
    // The fields after device and inode are birth time, change time and size; unborn differs from
    // born only in lacking the birth time.
    const RecordedIdentity born{1, 2, 100, 500, 10};
    const RecordedIdentity unborn{1, 2, std::nullopt, 500, 10};
    // Stands for an old record that kept nothing but device and inode, so a match of those two has
    // to be enough.
    const RecordedIdentity placeOnly{1, 2, std::nullopt, std::nullopt, std::nullopt};
    // The sixth value is the handle. Some rows below add the UUID of the file system as the
    // seventh and the mount as the eighth.
    const RecordedIdentity handled{1, 2, std::nullopt, 500, 10, "1:0c000000aa"};
    struct Case {
        const char* title;
        RecordedIdentity recorded;
        RecordedIdentity now;
        bool same;
    };
    // A changed device is accepted only when both sides name the same file system, here u1, and
    // either the handle agrees or the birth time does with nothing changed since. Equal change
    // time and size alone are too weak for that. Another file system's UUID rules out a match even
    // if all other values are equal. When the mount differs, as 77 and 78 do, inode and handle are
    // ignored, and size and change time decide. A folder has neither, so two folders match there,
    // while a file in a folder's place does not.
    const Case cases[] = {
        {"unchanged", born, born, true},
        {"another inode", born, {1, 3, 100, 500, 10}, false},
        {"another volume", born, {9, 2, 100, 500, 10}, false},
        {"the inode born anew", born, {1, 2, 101, 500, 10}, false},
        {"written since: the birth time decides", born, {1, 2, 100, 900, 99}, true},
        {"no birth time: change time", unborn, {1, 2, std::nullopt, 501, 10}, false},
        {"no birth time: size", unborn, {1, 2, std::nullopt, 500, 11}, false},
        {"no birth time: unchanged", unborn, {1, 2, std::nullopt, 500, 10}, true},
        {"recorded with a birth time, none readable now", born, {1, 2, std::nullopt, 500, 10}, true},
        {"an old record knows the place alone", placeOnly, {1, 2, 7, 8, 9}, true},
        {"an old record, another inode", placeOnly, {1, 4, 7, 8, 9}, false},
        {"a handle: edited since, the same", handled, {1, 2, std::nullopt, 900, 12, "1:0c000000aa"}, true},
        {"a handle: the inode given out again", handled, {1, 2, std::nullopt, 500, 10, "1:0c000000bb"}, false},
        {"a handle: copied up with a new birth time",
         {1, 2, 100, 500, 10, "248:ff"},
         {1, 2, 300, 700, 10, "248:ff"},
         true},
        {"a handle recorded, none readable now: change time and size", handled, {1, 2, std::nullopt, 501, 10}, false},
        {"a folder: birth time alone",
         {1, 2, 100, std::nullopt, std::nullopt},
         {1, 2, 100, std::nullopt, std::nullopt},
         true},
        {"plugged back under another device: the handle",
         {1, 2, std::nullopt, 500, 10, "1:aa", "u1"},
         {7, 2, std::nullopt, 900, 12, "1:aa", "u1"},
         true},
        {"plugged back under another device: the birth time",
         {1, 2, 100, 500, 10, {}, "u1"},
         {7, 2, 100, 500, 10, {}, "u1"},
         true},
        {"plugged back: another inode given out with the same handle",
         {1, 2, std::nullopt, 500, 10, "1:aa", "u1"},
         {7, 2, std::nullopt, 500, 10, "1:bb", "u1"},
         false},
        {"another device of the same file system, told by change time alone",
         {1, 2, std::nullopt, 500, 10, {}, "u1"},
         {7, 2, std::nullopt, 500, 10, {}, "u1"},
         false},
        {"another file system that took the device number",
         {1, 2, 100, 500, 10, "1:aa", "u1"},
         {1, 2, 100, 500, 10, "1:aa", "u2"},
         false},
        {"another device, no file system's UUID", {1, 2, 100, 500, 10, {}, {}}, {7, 2, 100, 500, 10, {}, "u1"}, false},
        {"an overlay plugged back: a folder by its handle, whatever its number",
         {1, 2, 100, std::nullopt, std::nullopt, "248:aa", "u1"},
         {7, 5, 100, std::nullopt, std::nullopt, "248:aa", "u1"},
         true},
        {"an overlay plugged back: a copied-up file by another handle, unchanged since",
         {1, 2, 100, 500, 10, "248:aa", "u1"},
         {7, 9, 100, 500, 10, "248:bb", "u1"},
         true},
        {"an overlay plugged back: another handle, changed since",
         {1, 2, 100, 500, 10, "248:aa", "u1"},
         {7, 9, 100, 501, 10, "248:bb", "u1"},
         false},
        {"FUSE, the same mount: another number",
         {1, 2, std::nullopt, 500, 10, "129:0a", {}, 77},
         {1, 3, std::nullopt, 500, 10, "129:0b", {}, 77},
         false},
        {"FUSE, another mount: size and change time",
         {1, 2, std::nullopt, 500, 10, "129:0a", {}, 77},
         {7, 9, std::nullopt, 500, 10, "129:0c", {}, 78},
         true},
        {"FUSE, another mount: another size",
         {1, 2, std::nullopt, 500, 10, "129:0a", {}, 77},
         {7, 9, std::nullopt, 500, 11, "129:0c", {}, 78},
         false},
        {"FUSE, another mount: another change time",
         {1, 2, std::nullopt, 500, 10, "129:0a", {}, 77},
         {7, 9, std::nullopt, 502, 10, "129:0c", {}, 78},
         false},
        {"FUSE, another mount: a folder by its place",
         {1, 2, std::nullopt, std::nullopt, std::nullopt, "129:0a", {}, 77},
         {7, 9, std::nullopt, std::nullopt, std::nullopt, "129:0c", {}, 78},
         true},
        {"FUSE, another mount: a file where a folder was",
         {1, 2, std::nullopt, std::nullopt, std::nullopt, "129:0a", {}, 77},
         {7, 9, std::nullopt, 500, 10, "129:0c", {}, 78},
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.recorded.isSameItem(c.now), c.same) << c.title;
    EXPECT_EQ(born.placeOnly(), placeOnly);
}

// A pair with equal paths is a marker only in a move or an organize. There the three pairs count
// as two items; in the other kinds tested, the same pair is an item of its own and the count stays
// three.
TEST(FileOperationRecord, AMadeFolderIsMarkedInMovesAndOrganizingAndCountsAsNoItem)
{
    const auto marker = MovedItemPair("/w/Group", "/w/Group");
    const std::vector<MovedItemPair> pairs{marker, MovedItemPair("/w/a", "/w/Group/a"),
                                           MovedItemPair("/w/b", "/w/Group/b")};
    struct Case {
        K kind;
        std::size_t items;
    };
    // Elsewhere one path on both sides is the item itself: a new folder, a deleted file.
    const Case cases[] = {
        {K::move, 2}, {K::organizeFolder, 2}, {K::createFolder, 3}, {K::permanentDelete, 3}, {K::batchRename, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.kind)));
        const auto made = record(c.kind, pairs);
        EXPECT_EQ(made.itemCount(), c.items);
        // An expected count of 2 doubles as the sign that the marker is recognized for this kind.
        EXPECT_EQ(made.isMadeFolderMarker(marker), c.items == 2);
        EXPECT_FALSE(made.isMadeFolderMarker(pairs[1]));
    }
}

TEST(MovedItemPair, InitializerStandardizesBothPathsAndDecodingDoesNot)
{
    const MovedItemPair made("/a/./b/../c.txt", "/d//e.txt");
    EXPECT_EQ(made.sourcePath, "/a/c.txt");
    EXPECT_EQ(made.destinationPath, "/d/e.txt");
    EXPECT_FALSE(made.wasRenamedForConflict);
    // The name comes from the destination, so it is the one the item has after the operation.
    EXPECT_EQ(made.fileName(), "e.txt");

    const auto decoded = JsonCoding::decode<MovedItemPair>(with(Json(made), "sourcePath", "/a/./b/../c.txt"));
    EXPECT_EQ(decoded.sourcePath, "/a/./b/../c.txt");
    EXPECT_NE(MovedItemPair("/a", "/b").id, MovedItemPair("/a", "/b").id);
}

TEST(FileOperationRecord, InitializerStandardizesTheDestinationAndKeepsThePairs)
{
    // The record standardizes its own destination but leaves the pairs it is given alone. Only a
    // pair with non-standard paths can show the difference.
    const auto pair = storedPair("/x/../y", "/z/./y");
    const FileOperationRecord made(K::move, {pair}, "/dest/sub/../");
    EXPECT_EQ(made.destinationDirectory, "/dest");
    ASSERT_EQ(made.pairs.size(), 1u);
    EXPECT_EQ(made.pairs[0], pair);
    EXPECT_FALSE(made.isUndone);
    EXPECT_EQ(made.skippedCount, 0);
}

// Undo needs three things at once: one of the three kinds, at least one pair, and a record not yet
// undone. Each refused row breaks exactly one of these conditions.
TEST(FileOperationRecord, OnlyMovesRenamesAndOrganizingCanBeUndoneOnce)
{
    const auto pair = MovedItemPair("/a/x", "/b/x");
    struct Case {
        K kind;
        bool hasPairs;
        bool isUndone;
        bool canUndo;
    };
    const Case cases[] = {
        {K::move, true, false, true},           {K::batchRename, true, false, true},
        {K::organizeFolder, true, false, true}, {K::move, false, false, false},
        {K::batchRename, true, true, false},    {K::organizeFolder, true, true, false},
        {K::copy, true, false, false},          {K::createFile, true, false, false},
        {K::createFolder, true, false, false},  {K::permanentDelete, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.kind)) + (c.hasPairs ? " with pairs" : " empty") +
                     (c.isUndone ? " undone" : ""));
        const auto pairs = c.hasPairs ? std::vector<MovedItemPair>{pair} : std::vector<MovedItemPair>{};
        EXPECT_EQ(record(c.kind, pairs, c.isUndone).canUndo(), c.canUndo);
    }
}

TEST(FileOperationRecord, EqualityCoversTheUndoneFlag)
{
    const auto original = record(K::move, {MovedItemPair("/a/x", "/b/x")});
    // The copy takes over the id and all other fields, so the flag is the only thing that can make
    // the two differ.
    auto undone = original;
    EXPECT_EQ(original, undone);
    undone.isUndone = true;
    EXPECT_NE(original, undone);
}

}  // namespace
}  // namespace quorvex
