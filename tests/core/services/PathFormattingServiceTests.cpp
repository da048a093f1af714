/*
 * Checks the text that paths become when they are copied: plain path, shell word, file URL or bare
 * name. A table sends each path through format once per format, and further tests cover lists and
 * folders. The table's paths need not exist, since format works from the spelling; the folder test
 * builds real folders and a link, because the disk decides whether a URL ends in a slash.
 */
#include "core/services/PathFormattingService.hpp"

#include "tests/support/RawValueExpectations.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(PathCopyFormat, RawValuesAreTheCaseNamesInOrder)
{
    testing::expectRawValues<PathCopyFormat>({
        {PathCopyFormat::posixPath, "posixPath"},
        {PathCopyFormat::shellEscapedPath, "shellEscapedPath"},
        {PathCopyFormat::fileURL, "fileURL"},
        {PathCopyFormat::fileNameOnly, "fileNameOnly"},
    });
    // The lookup is exact: "PosixPath" differs from a real name by one capital letter and still
    // matches nothing, and neither does the empty text.
    testing::expectNoCase<PathCopyFormat>({"PosixPath", "url", ""});
}

// Files that do not exist are written as files; folders are looked up on the disk.
TEST(PathFormattingService, EachFormatWritesOneLinePerItem)
{
    struct Case {
        std::string path;
        std::string posix, shell, url, name;
    };
    // Each row holds the input, then the four results in the order of the fields. For /tmp/it's
    // the shell form closes its quote, adds an escaped one and opens again: '/tmp/it' then \' then
    // 's'. The doubled backslashes belong to the C++ literal.
    const Case cases[] = {
        {"/Users/me/notes.txt", "/Users/me/notes.txt", "/Users/me/notes.txt", "file:///Users/me/notes.txt",
         "notes.txt"},
        {"/Users/me/My File.txt", "/Users/me/My File.txt", "'/Users/me/My File.txt'", "file:///Users/me/My%20File.txt",
         "My File.txt"},
        {"/tmp/it's", "/tmp/it's", "'/tmp/it'\\''s'", "file:///tmp/it's", "it's"},
        {"/Users/me/Résumé.pdf", "/Users/me/Résumé.pdf", "/Users/me/Résumé.pdf",
         "file:///Users/me/R%C3%A9sum%C3%A9.pdf", "Résumé.pdf"},
        {"/data/日本語/файл_1-2+3@host:x", "/data/日本語/файл_1-2+3@host:x", "/data/日本語/файл_1-2+3@host:x",
         "file:///data/%E6%97%A5%E6%9C%AC%E8%AA%9E/%D1%84%D0%B0%D0%B9%D0%BB_1-2+3@host:x", "файл_1-2+3@host:x"},
        {"/a/b/../c/./d.txt", "/a/c/d.txt", "/a/c/d.txt", "file:///a/c/d.txt", "d.txt"},
        {"/q/x?y#z%w;v", "/q/x?y#z%w;v", "'/q/x?y#z%w;v'", "file:///q/x%3Fy%23z%25w%3Bv", "x?y#z%w;v"},
        {"/q/$HOME `x` *", "/q/$HOME `x` *", "'/q/$HOME `x` *'", "file:///q/$HOME%20%60x%60%20*", "$HOME `x` *"},
        {"/q/new\nline", "/q/new\nline", "'/q/new\nline'", "file:///q/new%0Aline", "new\nline"},
        // A name that is no UTF-8 is quoted; its bytes are kept.
        {"/q/caf\xE9", "/q/caf\xE9", "'/q/caf\xE9'", "file:///q/caf%E9", "caf\xE9"},
    };
    const PathFormattingService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(service.format({c.path}, PathCopyFormat::posixPath), c.posix);
        EXPECT_EQ(service.format({c.path}, PathCopyFormat::shellEscapedPath), c.shell);
        EXPECT_EQ(service.format({c.path}, PathCopyFormat::fileURL), c.url);
        EXPECT_EQ(service.format({c.path}, PathCopyFormat::fileNameOnly), c.name);
    }
}

TEST(PathFormattingService, LinesAreJoinedWithoutAFinalLineFeed)
{
    const PathFormattingService service;
    const std::vector<fs::path> two{"/a/one.txt", "/b/two words.txt"};
    EXPECT_EQ(service.format(two, PathCopyFormat::posixPath), "/a/one.txt\n/b/two words.txt");
    // Quoting is decided line by line: the path with a space gets quotes, its neighbour stays
    // bare.
    EXPECT_EQ(service.format(two, PathCopyFormat::shellEscapedPath), "/a/one.txt\n'/b/two words.txt'");
    EXPECT_EQ(service.format(two, PathCopyFormat::fileNameOnly), "one.txt\ntwo words.txt");
    for (const auto format : allCases<PathCopyFormat>()) EXPECT_EQ(service.format({}, format), "");
}

TEST(PathFormattingService, AFolderIsAFolderURLButAPlainPath)
{
    testing::TemporaryFolder folder;
    std::filesystem::create_directory(folder / "My Folder");
    std::filesystem::create_directory_symlink(folder / "My Folder", folder / "link");
    const PathFormattingService service;
    // The folder's path enters the expected URL unescaped, so it must hold no character that a URL
    // would escape.
    const auto base = "file://" + folder.path().string();
    EXPECT_EQ(service.format({folder / "My Folder/"}, PathCopyFormat::fileURL), base + "/My%20Folder/");
    // A link to a folder gets the closing slash as well, but keeps its own name instead of the
    // target's.
    EXPECT_EQ(service.format({folder / "link"}, PathCopyFormat::fileURL), base + "/link/");
    EXPECT_EQ(service.format({folder / "My Folder/"}, PathCopyFormat::posixPath), (folder / "My Folder").string());
    EXPECT_EQ(service.format({folder / "My Folder/"}, PathCopyFormat::fileNameOnly), "My Folder");
    // The root is already a slash, so no second one is added.
    EXPECT_EQ(service.format({"/"}, PathCopyFormat::fileURL), "file:///");
    EXPECT_EQ(service.format({"/"}, PathCopyFormat::posixPath), "/");
}

}  // namespace
}  // namespace quorvex
