/*
 * Checks how path text is tidied, cut down to its last component, given a closing slash, and
 * judged as a name for one entry in a folder. Expected values are literal strings, except where a
 * relative path is resolved against the process's current directory.
 */
#include "core/base/FilePath.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(FilePath, StandardizesLexically)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/Users/a/b/../c/", "/Users/a/c"},
        {"/Users/a/./c", "/Users/a/c"},
        {"/a//b///", "/a/b"},
        {"/", "/"},
        {"/..", "/"},
        {"/../x", "/x"},
        {"/a/b/..", "/a"},
        {"/a b/c\nd", "/a b/c\nd"},
        // Paths that look nearly standard, on either side of the quick check.
        {"//a", "/a"},
        {"/a/.", "/a"},
        {"/a/./", "/a"},
        {"/a/...", "/a/..."},
        {"/.a/..b/c.", "/.a/..b/c."},
        {"/a/../../b", "/b"},
        {"/a/b/./c/../d", "/a/b/d"},
        {"/x", "/x"},
        {"/a/b", "/a/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(FilePath::standardized(c.in), c.out) << c.in;
    // The relative path is anchored at the current directory and x/.. cancels out. The expected
    // side goes through standardized too, so the directory's own spelling cannot make the two
    // differ.
    EXPECT_EQ(FilePath::standardized("relative/x/.."),
              FilePath::standardized(std::filesystem::current_path().string() + "/relative"));
}

TEST(FilePath, LastComponentAndFolderForm)
{
    EXPECT_EQ(FilePath::lastComponent("/Users/a/c"), "c");
    EXPECT_EQ(FilePath::lastComponent("/Users/a/c/"), "c");
    EXPECT_EQ(FilePath::lastComponent("/"), "/");
    EXPECT_EQ(FilePath::withTrailingSlash("/a"), "/a/");
    EXPECT_EQ(FilePath::withTrailingSlash("/a/"), "/a/");
}

TEST(FilePath, NamesThatCanOnlyBeOneItemInAFolder)
{
    // The name is a std::string because "a\0b" needs its explicit length of 3 to keep the NUL.
    // Bytes need not be UTF-8, and 255 of them pass where 256 do not.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"Screenshots", true},
        {".hidden", true},
        {"...", true},
        {"caf\xE9", true},
        {std::string(255, 'a'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"/", false},
        {"../escape", false},
        {"/etc", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
        {std::string(256, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(FilePath::isValidFileName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace quorvex
