/*
 * Fixes the JSON form of the commands and the rules for reading them. An action is written as an
 * object with one key, the case name, whose value is an object with the values of that case. One
 * table pairs the cases with their wire text and drives the encoding, decoding and round-trip
 * checks. The later tests separate what decoding tolerates, such as unknown keys, from what it
 * rejects, and then check the envelope that adds an id and a creation time to an action.
 */
#include "core/model/FinderCommand.hpp"
#include "tests/support/RoundTrip.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvex {
namespace {

using A = FinderCommandAction;
using M = TransferOperationMode;
using testing::expectRoundTrip;
using testing::with;
using testing::without;

struct ActionCase {
    A action;
    const char* json;
};

// Every case with its wire form.
const std::vector<ActionCase>& everyCase()
{
    // A new case needs a row here, or the count at the end of the test that walks this table
    // fails. The list is built on the first call and lives until the program ends, so returning a
    // reference to it is valid.
    static const std::vector<ActionCase> cases = {
        {A::cutItems({"/a/x", "/a/y"}), R"({"cutItems": {"paths": ["/a/x", "/a/y"]}})"},
        {A::copyItems({"/a/x"}), R"({"copyItems": {"paths": ["/a/x"]}})"},
        {A::appendCutItems({"/a/x"}), R"({"appendCutItems": {"paths": ["/a/x"]}})"},
        {A::appendCopyItems({}), R"({"appendCopyItems": {"paths": []}})"},
        {A::pasteInto("/dest", std::vector<std::string>{"/a/x"}, M::copy),
         R"({"pasteInto": {"destinationDirectoryPath": "/dest", "sourcePaths": ["/a/x"], "mode": "copy"}})"},
        {A::cancelCut(), R"({"cancelCut": {}})"},
        {A::createNewFile("/dest", "builtin.md"),
         R"({"createNewFile": {"directoryPath": "/dest", "templateId": "builtin.md"}})"},
        {A::createNewFolder("/dest"), R"({"createNewFolder": {"directoryPath": "/dest"}})"},
        {A::permanentDelete({"/a/x"}), R"({"permanentDelete": {"paths": ["/a/x"]}})"},
        {A::undoLastMove(), R"({"undoLastMove": {}})"},
        {A::openMainWindow(), R"({"openMainWindow": {}})"},
        {A::inspectChecksum({"/a/x"}), R"({"inspectChecksum": {"paths": ["/a/x"]}})"},
        {A::copyChecksum("/a/x", "sha256"), R"({"copyChecksum": {"path": "/a/x", "algorithm": "sha256"}})"},
        {A::verifyChecksumAgainstClipboard("/a/x"), R"({"verifyChecksumAgainstClipboard": {"path": "/a/x"}})"},
        {A::groupIntoFolder({"/a/x", "/a/y"}), R"({"groupIntoFolder": {"paths": ["/a/x", "/a/y"]}})"},
        {A::flattenFolder("/a"), R"({"flattenFolder": {"directoryPath": "/a"}})"},
        {A::openInTerminal("/a"), R"({"openInTerminal": {"directoryPath": "/a"}})"},
        {A::quickSend({"/a/x"}, "/fav", M::cut),
         R"({"quickSend": {"sourcePaths": ["/a/x"], "destinationDirectoryPath": "/fav", "mode": "cut"}})"},
        {A::toggleFavoriteDestination("/fav"), R"({"toggleFavoriteDestination": {"path": "/fav"}})"},
        {A::addToDropShelf({"/a/x"}), R"({"addToDropShelf": {"paths": ["/a/x"]}})"},
        {A::openExifCleaner({"/a/p.jpg"}), R"({"openExifCleaner": {"paths": ["/a/p.jpg"]}})"},
        {A::openImageConverter({"/a/p.jpg"}), R"({"openImageConverter": {"paths": ["/a/p.jpg"]}})"},
        {A::mergeToPDF({"/a/1.pdf", "/a/2.png"}), R"({"mergeToPDF": {"paths": ["/a/1.pdf", "/a/2.png"]}})"},
        {A::openBatchRename({"/a/x"}), R"({"openBatchRename": {"paths": ["/a/x"]}})"},
        {A::openFolderOrganizer("/a"), R"({"openFolderOrganizer": {"directoryPath": "/a"}})"},
    };
    return cases;
}

A decodeAction(std::string_view text) { return JsonCoding::decode<A>(text); }

// Tells a wrong number of case names from other decoding errors by comparing the exact message. An
// exception of another type is not caught here and fails the calling test.
void expectInvalidKeys(const Json& json)
{
    try {
        (void)JsonCoding::decode<A>(json);
        ADD_FAILURE() << "decoded " << json.dump();
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
}

TEST(FinderCommandActionCoding, EveryCaseIsOneKeyObjectAndReadsBack)
{
    // Collects the variant index of each row. Being a set, it counts a case once however many rows
    // it has, so a repeated row cannot hide a missing one.
    std::set<std::size_t> covered;
    for (const auto& c : everyCase()) {
        SCOPED_TRACE(c.json);
        covered.insert(c.action.value.index());
        const Json encoded = c.action;
        EXPECT_EQ(encoded, Json::parse(c.json));
        // Exactly one entry must exist before begin() is used below.
        ASSERT_EQ(encoded.size(), 1u);
        EXPECT_EQ(encoded.begin().key(), c.action.caseName());
        EXPECT_TRUE(encoded.begin()->is_object());
        EXPECT_EQ(decodeAction(c.json), c.action);
        expectRoundTrip(c.action);
    }
    EXPECT_EQ(covered.size(), std::variant_size_v<A::Case>) << "a case has no row in the table";
}

TEST(FinderCommandActionCoding, EqualityComparesCaseAndValues)
{
    // Order within a list counts, and so does the case: a cut and a copy of the same path differ.
    // For pasteInto an absent list is not the same as an empty one.
    EXPECT_EQ(A::cutItems({"/a", "/b"}), A::cutItems({"/a", "/b"}));
    EXPECT_NE(A::cutItems({"/a", "/b"}), A::cutItems({"/b", "/a"}));
    EXPECT_NE(A::cutItems({"/a"}), A::copyItems({"/a"}));
    EXPECT_NE(A::pasteInto("/d"), A::pasteInto("/d", std::vector<std::string>{}));
    EXPECT_NE(A::pasteInto("/d"), A::pasteInto("/d", std::nullopt, M::cut));
}

TEST(FinderCommandActionCoding, PasteIntoLeavesAbsentValuesOutAndReadsNullAsAbsent)
{
    EXPECT_EQ(Json(A::pasteInto("/dest")), Json::parse(R"({"pasteInto": {"destinationDirectoryPath": "/dest"}})"));
    // A present but empty list is written, not left out.
    EXPECT_EQ(Json(A::pasteInto("/dest", std::vector<std::string>{})),
              Json::parse(R"({"pasteInto": {"destinationDirectoryPath": "/dest", "sourcePaths": []}})"));
    // Each optional value is left out on its own, so a mode can be written without any sources.
    EXPECT_EQ(Json(A::pasteInto("/dest", std::nullopt, M::cut)),
              Json::parse(R"({"pasteInto": {"destinationDirectoryPath": "/dest", "mode": "cut"}})"));

    const auto read =
        decodeAction(R"({"pasteInto": {"destinationDirectoryPath": "/dest", "sourcePaths": null, "mode": null}})");
    EXPECT_EQ(read, A::pasteInto("/dest"));
    ASSERT_TRUE(read.is<A::PasteInto>());
    EXPECT_FALSE(read.as<A::PasteInto>()->sourcePaths.has_value());
    EXPECT_FALSE(read.as<A::PasteInto>()->mode.has_value());
}

// The value of such a case has to be an object, but whatever is in it is ignored. Null, which
// means absent for an optional value, is not accepted in place of the object.
TEST(FinderCommandActionCoding, CasesWithoutValuesAcceptAnyObjectAndNothingElse)
{
    const char* accepted[] = {
        R"({"cancelCut": {}})",
        R"({"cancelCut": {}, "unrelated": 1})",
        R"({"cancelCut": {"paths": ["/a"], "x": null}})",
    };
    for (const auto* text : accepted) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decodeAction(text), A::cancelCut());
    }
    const char* rejected[] = {
        R"({"cancelCut": null})",  R"({"cancelCut": true})",   R"({"cancelCut": "cancelCut"})",
        R"({"undoLastMove": []})", R"({"openMainWindow": 0})",
    };
    for (const auto* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)decodeAction(text), DecodingError);
    }
}

// Only keys that name a case are counted, and the count must be one. Names match by exact
// spelling, so CancelCut and cutitems count as nothing and give the same error as an empty object.
TEST(FinderCommandActionCoding, ExactlyOneCaseNameMustBePresent)
{
    const char* texts[] = {
        R"({"cutItems": {"paths": []}, "copyItems": {"paths": []}})",
        R"({})",
        R"({"CancelCut": {}})",
        R"({"cutitems": {"paths": []}})",
        R"({"unrelated": {}})",
    };
    for (const auto* text : texts) {
        SCOPED_TRACE(text);
        expectInvalidKeys(Json::parse(text));
    }
    // Keys that name no case are ignored next to the one that does.
    EXPECT_EQ(decodeAction(R"({"CutItems": {}, "cutItems": {"paths": ["/a"]}, "v": 2})"), A::cutItems({"/a"}));
    // Anything other than an object is rejected as well, even if it contains a valid case name;
    // the message is not compared here.
    EXPECT_THROW((void)decodeAction(R"(["cancelCut"])"), DecodingError);
    EXPECT_THROW((void)decodeAction(R"("cancelCut")"), DecodingError);
}

TEST(FinderCommandActionCoding, RequiredValuesMustBePresentAndOfTheirType)
{
    // The mode is required for quickSend but optional for pasteInto, where it still has to be a
    // known name once it is there: Copy fails because of its capital letter. One number among the
    // paths spoils the list, and a single path as text is not taken for a list of one.
    const char* rejected[] = {
        R"({"quickSend": {"sourcePaths": ["/a"], "destinationDirectoryPath": "/d"}})",
        R"({"quickSend": {"sourcePaths": ["/a"], "destinationDirectoryPath": "/d", "mode": null}})",
        R"({"quickSend": {"sourcePaths": ["/a"], "destinationDirectoryPath": "/d", "mode": "move"}})",
        R"({"pasteInto": {"sourcePaths": ["/a"]}})",
        R"({"pasteInto": {"destinationDirectoryPath": "/d", "mode": "Copy"}})",
        R"({"pasteInto": {"destinationDirectoryPath": "/d", "sourcePaths": "/a"}})",
        R"({"cutItems": {}})",
        R"({"cutItems": {"paths": null}})",
        R"({"cutItems": {"paths": ["/a", 3]}})",
        R"({"cutItems": {"paths": "/a"}})",
        R"({"createNewFile": {"directoryPath": "/d"}})",
        R"({"copyChecksum": {"path": "/a", "algorithm": 256}})",
        R"({"flattenFolder": {"path": "/a"}})",
    };
    for (const auto* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)decodeAction(text), DecodingError);
    }
}

// Decoding checks the shape alone. Relative or empty paths, unknown algorithms and unknown
// template ids pass, so a successful decode says nothing about whether the command can be carried
// out.
TEST(FinderCommandActionCoding, ValuesAreNotCheckedBeyondTheirType)
{
    EXPECT_EQ(decodeAction(R"({"pasteInto": {"destinationDirectoryPath": "/d"}})"), A::pasteInto("/d"));
    EXPECT_EQ(decodeAction(R"({"cutItems": {"paths": [], "mode": "nonsense"}})"), A::cutItems({}));
    EXPECT_EQ(decodeAction(R"({"copyChecksum": {"path": "relative/x", "algorithm": "crc32"}})"),
              A::copyChecksum("relative/x", "crc32"));
    EXPECT_EQ(decodeAction(R"({"createNewFile": {"directoryPath": "", "templateId": "missing"}})"),
              A::createNewFile("", "missing"));
}

TEST(PendingFinderCommand, RoundTripsAndRequiresEveryKey)
{
    const Date createdAt = Dates::fromSecondsSince1970(1'797'000'000);
    const PendingFinderCommand command(A::pasteInto("/d", std::vector<std::string>{"/a"}), createdAt);
    expectRoundTrip(command);

    const Json document = command;
    EXPECT_EQ(document["createdAt"], "2026-12-11T14:40:00Z");
    EXPECT_EQ(document["id"], command.id.uuidString());
    // The action is nested in the same one-key form it has on its own.
    EXPECT_EQ(document["action"], Json(command.action));

    // The last two rows show that an error inside the nested action fails the whole command.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"without id", without(document, "id")},
        {"without action", without(document, "action")},
        {"without createdAt", without(document, "createdAt")},
        {"null createdAt", with(document, "createdAt", nullptr)},
        {"id not a UUID", with(document, "id", "command-1")},
        {"action with two cases", with(document, "action", Json::parse(R"({"cancelCut": {}, "undoLastMove": {}})"))},
        {"action with a bad value", with(document, "action", Json::parse(R"({"cutItems": {"paths": [1]}})"))},
    };
    for (const auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)JsonCoding::decode<PendingFinderCommand>(json), DecodingError);
    }
}

TEST(PendingFinderCommand, NewCommandsGetTheirOwnIdAndTheCurrentTime)
{
    // Read before the commands are built, so that together with the later reading it encloses the
    // creation time. Both bounds are inclusive because the clock may return the same value twice.
    const auto before = Dates::now();
    const PendingFinderCommand first(A::cancelCut());
    const PendingFinderCommand second(A::cancelCut());
    EXPECT_NE(first.id, second.id);
    EXPECT_GE(first.createdAt, before);
    EXPECT_LE(first.createdAt, Dates::now());
}

}  // namespace
}  // namespace quorvex
