/*
 * Checks the session that holds items staged for cutting or copying, and its JSON form. Items come
 * about in two ways: the CutItem initializer standardizes the path and fills in a missing name,
 * while decoding keeps what was stored. Several tests depend on that difference, and storedItem()
 * imitates the second way. Absent session keys fall back to defaults, but an item must be
 * complete, and one bad item rejects the entire session.
 */
#include "core/model/CutSession.hpp"

#include "tests/support/RawValueExpectations.hpp"
#include "tests/support/RoundTrip.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::expectRoundTrip;
using testing::keysOf;
using testing::with;
using testing::without;

// Equals 2026-12-11T14:40:00Z. writtenAt is 123 seconds later, 14:42:03, and both texts appear in
// the JSON below, so the numbers and the texts must be changed together.
const Date stagedAt = Dates::fromSecondsSince1970(1'797'000'000);
const Date writtenAt = Dates::fromSecondsSince1970(1'797'000'123);
const Uuid itemId = *Uuid::parse("0F6A7C44-1C2B-4D5E-8F90-A1B2C3D4E5F6");

// Assigns the fields one by one, bypassing the initializer, so a path such as "/home/me/./odd/"
// stays exactly as written.
CutItem storedItem(std::string path, std::string fileName, bool isDirectory = false)
{
    CutItem item;
    item.id = Uuid::random();
    item.path = std::move(path);
    item.fileName = std::move(fileName);
    item.isDirectory = isDirectory;
    item.cutAt = stagedAt;
    return item;
}

TEST(TransferOperationMode, RawValuesAreExactAndCaseSensitive)
{
    testing::expectRawValues<TransferOperationMode>(
        {{TransferOperationMode::cut, "cut"}, {TransferOperationMode::copy, "copy"}});
    testing::expectNoCase<TransferOperationMode>({"move", "Cut", "COPY", ""});
}

TEST(CutSessionCoding, RecordsRoundTripUnchanged)
{
    // Covers a session without items as well as one that mixes files, a folder, a non-standard
    // path, non-ASCII characters and an empty name.
    const CutSession sessions[] = {
        {TransferOperationMode::copy, {}, writtenAt},
        {TransferOperationMode::cut,
         {CutItem("/home/me/report.pdf", std::nullopt, false, stagedAt),
          CutItem("/home/me/Photos", std::nullopt, true, stagedAt),
          // Decoded items keep what was stored, even a path the initializer would have changed.
          storedItem("/home/me/./odd/", "shown name"), storedItem("/home/me/Résumé ✓.txt", "")},
         writtenAt},
    };
    for (const auto& session : sessions) expectRoundTrip(session);
}

TEST(CutSessionCoding, WritesTheWireKeysAndValues)
{
    // Both dates and the id are given explicitly, since an id made up by the initializer would
    // differ on each run and could not be compared with fixed text.
    const CutSession session{
        TransferOperationMode::copy, {CutItem("/home/me/a.txt", "a.txt", false, stagedAt, itemId)}, writtenAt};
    const Json expected = Json::parse(R"({
        "mode": "copy",
        "updatedAt": "2026-12-11T14:42:03Z",
        "items": [{"id": "0F6A7C44-1C2B-4D5E-8F90-A1B2C3D4E5F6", "path": "/home/me/a.txt",
                   "fileName": "a.txt", "isDirectory": false, "cutAt": "2026-12-11T14:40:00Z"}]
    })");
    // Compares parsed values, so the layout of the text above does not matter. The line after it
    // checks the opposite direction with the same document.
    EXPECT_EQ(Json(session), expected);
    EXPECT_EQ(JsonCoding::decode<CutSession>(expected), session);
}

TEST(CutSessionCoding, MissingOrNullSessionKeysTakeTheirDefaults)
{
    struct Case {
        const char* text;
        TransferOperationMode mode;
        std::size_t count;
        bool updatedNow;
    };
    const Case cases[] = {
        {"{}", TransferOperationMode::cut, 0, true},
        {R"({"mode": null, "items": null, "updatedAt": null})", TransferOperationMode::cut, 0, true},
        {R"({"mode": "copy"})", TransferOperationMode::copy, 0, true},
        {R"({"items": [], "updatedAt": "2026-12-11T14:42:03Z"})", TransferOperationMode::cut, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A missing updatedAt becomes the time of decoding. That moment cannot be known exactly,
        // so it is enclosed between two clock readings; the bounds are inclusive because the clock
        // may not advance between them.
        const auto before = Dates::now();
        const auto session = JsonCoding::decode<CutSession>(std::string_view(c.text));
        const auto after = Dates::now();
        EXPECT_EQ(session.mode, c.mode);
        EXPECT_EQ(session.count(), c.count);
        if (c.updatedNow) {
            EXPECT_GE(session.updatedAt, before);
            EXPECT_LE(session.updatedAt, after);
        } else {
            EXPECT_EQ(session.updatedAt, writtenAt);
        }
    }
}

TEST(CutSessionCoding, AnyValueThatDoesNotDecodeFailsTheWholeSession)
{
    const Json item = CutItem("/home/me/a.txt", std::nullopt, false, stagedAt);
    // A complete session from which each case below departs in one place. The explicit Json::array
    // keeps the single item wrapped in a list.
    const Json session = Json{{"mode", "cut"}, {"items", Json::array({item})}, {"updatedAt", "2026-12-11T14:42:03Z"}};
    std::vector<std::pair<std::string, Json>> cases = {
        {"mode move", with(session, "mode", "move")},
        {"mode Cut", with(session, "mode", "Cut")},
        {"mode number", with(session, "mode", 1)},
        {"items not an array", with(session, "items", "a.txt")},
        {"updatedAt not a date", with(session, "updatedAt", "yesterday")},
        {"not an object", Json::array()},
        {"null item", with(session, "items", Json::array({nullptr}))},
        {"isDirectory as text", with(session, "items", Json::array({with(item, "isDirectory", "false")}))},
        {"id not a UUID", with(session, "items", Json::array({with(item, "id", "42")}))},
    };
    // Unlike the keys of the session, those of an item have no defaults, so both a missing and a
    // null one must fail. In the first case an intact item precedes the broken one, which shows
    // that the good part is not salvaged.
    for (const auto& key : keysOf(item)) {
        cases.emplace_back("item without " + key, with(session, "items", Json::array({item, without(item, key)})));
        cases.emplace_back("item with null " + key, with(session, "items", Json::array({with(item, key, nullptr)})));
    }
    for (const auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)JsonCoding::decode<CutSession>(json), DecodingError);
    }
}

TEST(CutItem, InitializerStandardizesThePathAndNamesTheItem)
{
    struct Case {
        const char* path;
        std::optional<std::string> fileName;
        const char* storedPath;
        const char* storedName;
    };
    // "b/.." cancels out, doubled slashes and "." disappear, and the trailing slash is dropped, so
    // "/Users/a/b/../c/" is stored as "/Users/a/c". Without a given name the last component, here
    // "c", is used; the root has none and is named "/".
    const Case cases[] = {
        {"/Users/a/b/../c/", std::nullopt, "/Users/a/c", "c"},
        {"/Users/a/b/../c/", "x", "/Users/a/c", "x"},
        {"/Users//a/./c.txt", std::nullopt, "/Users/a/c.txt", "c.txt"},
        // A given name is kept as it is, even blank.
        {"/Users/a/c", " ", "/Users/a/c", " "},
        {"/", std::nullopt, "/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CutItem item(c.path, c.fileName);
        EXPECT_EQ(item.path, c.storedPath);
        EXPECT_EQ(item.fileName, c.storedName);
        EXPECT_FALSE(item.isDirectory);
    }
    // Without an id argument each item gets a new one, even for the same path.
    EXPECT_NE(CutItem("/a").id, CutItem("/a").id);
}

TEST(CutItem, EqualityIncludesTheId)
{
    const CutItem item("/a/b", std::nullopt, false, stagedAt);
    auto same = item;
    EXPECT_EQ(item, same);
    same.id = Uuid::random();
    EXPECT_NE(item, same);
}

TEST(CutItem, UrlOfAFolderEndsWithASlash)
{
    // The slash is added by url() for folders and is not part of the stored path. The comparison
    // notices it, because std::filesystem::path treats "/a/Folder/" and "/a/Folder" as different.
    EXPECT_EQ(CutItem("/a/Folder", std::nullopt, true).url(), std::filesystem::path("/a/Folder/"));
    EXPECT_EQ(CutItem("/a/file.txt", std::nullopt, false).url(), std::filesystem::path("/a/file.txt"));
}

TEST(CutSession, ContainsComparesTheStandardizedPathWithStoredPaths)
{
    // The first and last items have the same path but are separate entries, so count() gives 3
    // while the set from itemPaths() holds 2.
    const CutSession session{TransferOperationMode::cut,
                             {CutItem("/Users/a/c"), storedItem("/Users/a/./d", "d"), CutItem("/Users/a/c")},
                             writtenAt};
    EXPECT_EQ(session.count(), 3u);
    EXPECT_FALSE(session.isEmpty());
    EXPECT_TRUE(CutSession{}.isEmpty());
    EXPECT_EQ(session.itemPaths(), (std::set<std::string>{"/Users/a/c", "/Users/a/./d"}));

    struct Case {
        const char* url;
        bool contained;
    };
    // Only the path asked for is standardized, then compared exactly, letter case included.
    // "/Users/a/c/" becomes "/Users/a/c" and matches, but "/Users/a/./d" becomes "/Users/a/d",
    // which differs from the stored "/Users/a/./d".
    const Case cases[] = {
        {"/Users/a/./c", true},
        {"/Users/a/c/", true},
        {"/Users/a/C", false},
        // Stored paths are not standardized again, so a non-standard one never matches.
        {"/Users/a/./d", false},
        {"/Users/a/d", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(session.contains(c.url), c.contained);
    }
}

}  // namespace
}  // namespace quorvex
