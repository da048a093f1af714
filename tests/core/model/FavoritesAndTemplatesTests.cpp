/*
 * Checks that building a favorite folder or a new-file template tidies some of the values passed
 * in, while reading one from JSON keeps them exactly as stored. The favorite tests share a fixture
 * that fixes the user name, since the default symbol depends on it. Decoding starts from a valid
 * document in which one key at a time is removed, set to null or given a wrong type. The folder
 * test works on real files, and the built-in templates are compared by position with a table of
 * exact values.
 */
#include "core/model/FavoritesAndTemplates.hpp"

#include "tests/support/RoundTrip.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::expectRoundTrip;
using testing::keysOf;
using testing::with;
using testing::without;

// USER is set before each test body runs, because a folder below /media/tester counts as external
// only when tester is the current user. Otherwise the expected symbols would depend on who runs
// the tests.
struct FavoriteDestinationTest : ::testing::Test {
    FavoriteDestinationTest() { environment.set("USER", "tester"); }
    testing::ScopedEnvironment environment;
};

// The name is taken from the last part of the standardized path unless a non-blank one was given.
// A given name loses white space at its ends only, so the double space inside one of the names
// survives.
TEST_F(FavoriteDestinationTest, InitializerStandardizesAndFillsNameAndSymbol)
{
    const std::optional<std::string> none;
    struct Case {
        const char* path;
        std::optional<std::string> name;
        std::optional<std::string> symbol;
        const char* storedPath;
        const char* storedName;
        const char* storedSymbol;
    };
    // In the first row Projects/.. cancels out and the trailing slash goes, leaving /Users/me/Work
    // and the name Work. The symbol follows the standardized path too: /mnt/usb/../../home is
    // /home and gets the plain folder. The mount roots themselves, and /mntX, which merely starts
    // with the same letters, are not external.
    const Case cases[] = {
        {"/Users/me/Projects/../Work/", none, none, "/Users/me/Work", "Work", "folder.fill"},
        {"/home/me//Music/.", "  Tunes\n", none, "/home/me/Music", "Tunes", "folder.fill"},
        {"/home/me/Music", "\t \u00A0\n", none, "/home/me/Music", "Music", "folder.fill"},
        {"/home/me/Music", "My  Music", "music.note", "/home/me/Music", "My  Music", "music.note"},
        // Only an empty symbol name is replaced; a blank one is kept.
        {"/home/me/Music", none, " ", "/home/me/Music", "Music", " "},
        {"/home/me/Music", none, "", "/home/me/Music", "Music", "folder.fill"},
        {"/", none, none, "/", "/", "folder.fill"},
        // Removable and external volumes live under /media/$USER, /run/media/$USER and /mnt.
        {"/media/tester/Backup", "  ", none, "/media/tester/Backup", "Backup", "externaldrive.fill"},
        {"/media/tester/Backup/Photos/", none, none, "/media/tester/Backup/Photos", "Photos", "externaldrive.fill"},
        {"/run/media/tester/Disk", none, none, "/run/media/tester/Disk", "Disk", "externaldrive.fill"},
        {"/mnt/usb", none, none, "/mnt/usb", "usb", "externaldrive.fill"},
        {"/mnt/usb/../../home", none, none, "/home", "home", "folder.fill"},
        {"/media/tester", none, none, "/media/tester", "tester", "folder.fill"},
        {"/mnt", none, none, "/mnt", "mnt", "folder.fill"},
        {"/media/someone/Disk", none, none, "/media/someone/Disk", "Disk", "folder.fill"},
        {"/mntX/a", none, none, "/mntX/a", "a", "folder.fill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FavoriteDestination favorite(c.path, c.name, c.symbol);
        EXPECT_EQ(favorite.path, c.storedPath);
        EXPECT_EQ(favorite.name, c.storedName);
        EXPECT_EQ(favorite.symbolName, c.storedSymbol);
    }
    // The id belongs to the entry and not to the path, so two favorites of one folder stay
    // distinct.
    EXPECT_NE(FavoriteDestination("/a").id, FavoriteDestination("/a").id);
}

TEST_F(FavoriteDestinationTest, DecodingKeepsWhatWasStored)
{
    // The initializer would have changed each value here except the id, which shows that decoding
    // skips that cleaning.
    const auto stored = Json::parse(R"({"id": "0F6A7C44-1C2B-4D5E-8F90-A1B2C3D4E5F6", "name": "",
                                        "path": "/home/me/./Work/", "symbolName": ""})");
    const auto favorite = JsonCoding::decode<FavoriteDestination>(stored);
    EXPECT_EQ(favorite.name, "");
    EXPECT_EQ(favorite.path, "/home/me/./Work/");
    EXPECT_EQ(favorite.symbolName, "");
    EXPECT_EQ(Json(favorite), stored);
    expectRoundTrip(FavoriteDestination("/media/tester/Ünïcode ✓", "Backup"));

    // The number 1 is wrong for every key because all four hold text, so one loop covers missing,
    // null and mistyped values.
    for (const auto& key : keysOf(stored)) {
        SCOPED_TRACE(key);
        EXPECT_THROW((void)JsonCoding::decode<FavoriteDestination>(without(stored, key)), DecodingError);
        EXPECT_THROW((void)JsonCoding::decode<FavoriteDestination>(with(stored, key, nullptr)), DecodingError);
        EXPECT_THROW((void)JsonCoding::decode<FavoriteDestination>(with(stored, key, 1)), DecodingError);
    }
}

TEST_F(FavoriteDestinationTest, UrlIsAFolderAndExistsOnlyForAFolder)
{
    testing::TemporaryFolder folder;
    std::filesystem::create_directory(folder / "Work");
    testing::writeFile(folder / "note.txt", "x");
    // A link that leads to a folder counts as a folder.
    std::filesystem::create_directory_symlink(folder / "Work", folder / "Link");

    const FavoriteDestination work((folder / "Work").string());
    // The stored path has no trailing slash and url() adds it. The comparison notices the slash,
    // since std::filesystem::path treats /a and /a/ as different.
    EXPECT_EQ(work.url(), std::filesystem::path(work.path + "/"));
    EXPECT_TRUE(work.exists());
    EXPECT_TRUE(FavoriteDestination((folder / "Link").string()).exists());
    // Being present is not enough: a regular file is no destination.
    EXPECT_FALSE(FavoriteDestination((folder / "note.txt").string()).exists());
    EXPECT_FALSE(FavoriteDestination((folder / "missing").string()).exists());
}

// Dots and white space are stripped from both ends of the extension, while inner ones stay, as in
// tar.gz and my ext. For ". ." the space left once the outer dots are gone must go as well, so the
// result is empty.
TEST(NewFileTemplate, InitializerTrimsTheExtensionOnly)
{
    struct Case {
        const char* given;
        const char* stored;
    };
    const Case cases[] = {{"..md ", "md"}, {" tar.gz.", "tar.gz"}, {"txt", "txt"}, {"my ext", "my ext"}, {". .", ""},
                          {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(NewFileTemplate("Name", c.given).fileExtension, c.stored);
    }

    const NewFileTemplate custom(" Notes ", "md");
    EXPECT_EQ(custom.displayName, " Notes ");
    EXPECT_EQ(custom.defaultBaseName, "Untitled");
    EXPECT_EQ(custom.initialContent, "");
    EXPECT_FALSE(custom.isBuiltIn);
    EXPECT_TRUE(custom.isEnabled);
    EXPECT_EQ(custom.symbolName, "doc.text");
    EXPECT_TRUE(Uuid::parse(custom.id).has_value());
    EXPECT_EQ(Uuid::parse(custom.id)->uuidString(), custom.id);
    EXPECT_NE(NewFileTemplate("a", "b").id, NewFileTemplate("a", "b").id);
    // An id that is passed in is used as it stands and need not be a UUID; the built-in ids, such
    // as builtin.md, are of this kind.
    EXPECT_EQ(NewFileTemplate("a", "b", "c", "d", true, false, "e", "my.id").id, "my.id");
}

TEST(NewFileTemplate, BuiltInTemplatesHaveTheirExactContent)
{
    struct Case {
        const char* id;
        const char* displayName;
        const char* extension;
        const char* baseName;
        const char* symbol;
        // Counted in bytes, since it is compared with the size of the string: "# Title" and two
        // line feeds make 9.
        std::size_t length;
    };
    const Case cases[] = {
        {"builtin.txt", "Plain Text (.txt)", "txt", "Untitled", "doc.plaintext", 0},
        {"builtin.md", "Markdown (.md)", "md", "Notes", "doc.richtext", 9},
        {"builtin.rtf", "Rich Text (.rtf)", "rtf", "Document", "doc.text.fill", 53},
        {"builtin.json", "JSON (.json)", "json", "data", "curlybraces", 7},
        {"builtin.csv", "CSV (.csv)", "csv", "table", "tablecells", 24},
        {"builtin.html", "HTML (.html)", "html", "index", "chevron.left.forwardslash.chevron.right", 125},
        {"builtin.sh", "Shell Script (.sh)", "sh", "script", "terminal", 38},
    };
    const auto& templates = NewFileTemplate::builtInDefaults();
    // Templates and rows are matched by index, so a different count must stop the test before
    // cases[i] runs past the table.
    ASSERT_EQ(templates.size(), std::size(cases));
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const auto& c = cases[i];
        const auto& t = templates[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(t.id, c.id);
        EXPECT_EQ(t.displayName, c.displayName);
        EXPECT_EQ(t.fileExtension, c.extension);
        EXPECT_EQ(t.defaultBaseName, c.baseName);
        EXPECT_EQ(t.symbolName, c.symbol);
        EXPECT_EQ(t.initialContent.size(), c.length);
        EXPECT_TRUE(t.isBuiltIn);
        EXPECT_TRUE(t.isEnabled);
    }
    EXPECT_EQ(templates[1].initialContent, "# Title\n\n");
    EXPECT_EQ(templates[2].initialContent, "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\\f0\\fs24 }");
    EXPECT_EQ(templates[3].initialContent, "{\n  \n}\n");
    EXPECT_EQ(templates[4].initialContent, "column1,column2,column3\n");
    EXPECT_EQ(templates[5].initialContent,
              "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"UTF-8\">\n  <title>Document</title>\n"
              "</head>\n<body>\n  \n</body>\n</html>\n");
    EXPECT_EQ(templates[6].initialContent, "#!/usr/bin/env zsh\nset -euo pipefail\n\n");
    EXPECT_EQ(NewFileTemplate::builtInDefaults(), templates);
}

TEST(NewFileTemplate, CodingKeepsStoredValuesAndRequiresEveryKey)
{
    for (const auto& builtIn : NewFileTemplate::builtInDefaults()) expectRoundTrip(builtIn);
    expectRoundTrip(NewFileTemplate("Übersicht", "tar.gz", "Plan", "line\n\"quoted\" \\ ✓", false, false, "doc"));

    auto enabled = NewFileTemplate::builtInDefaults()[0];
    auto disabledCopy = enabled;
    disabledCopy.isEnabled = false;
    EXPECT_NE(enabled, disabledCopy);

    // The initializer would trim this to txt, while decoding keeps the dot and the space.
    const Json stored = with(Json(enabled), "fileExtension", ".txt ");
    EXPECT_EQ(JsonCoding::decode<NewFileTemplate>(stored).fileExtension, ".txt ");
    for (const auto& key : keysOf(stored)) {
        SCOPED_TRACE(key);
        EXPECT_THROW((void)JsonCoding::decode<NewFileTemplate>(without(stored, key)), DecodingError);
        EXPECT_THROW((void)JsonCoding::decode<NewFileTemplate>(with(stored, key, nullptr)), DecodingError);
    }
    // Flags must be JSON Booleans and ids JSON text; nothing is converted from a similar value.
    EXPECT_THROW((void)JsonCoding::decode<NewFileTemplate>(with(stored, "isEnabled", "true")), DecodingError);
    EXPECT_THROW((void)JsonCoding::decode<NewFileTemplate>(with(stored, "id", 7)), DecodingError);
}

}  // namespace
}  // namespace quorvex
