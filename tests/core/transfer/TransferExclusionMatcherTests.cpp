/*
 * Checks how a list of typed patterns becomes a yes or no for one file name. Construction trims
 * the patterns and drops blank ones; shouldExclude() then tests the last component of its argument
 * against those that remain, as a glob that ignores case or as an exact name. Tables of single
 * patterns pin down the matching rules, including Unicode equivalence, while the other tests cover
 * whole lists and paths.
 */
#include "core/transfer/TransferExclusionMatcher.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(TransferExclusionMatcher, TrimsPatternsAndDropsEmptyOnes)
{
    // The bytes around Thumbs.db are UTF-8 for an em space (U+2003) and a line separator (U+2028),
    // so trimming has to know Unicode blanks, not just ASCII ones.
    const TransferExclusionMatcher matcher({" \t*.log\n", "", "   ",
                                            "\xE2\x80\x83"
                                            "Thumbs.db\xE2\x80\xA8",
                                            "a b", "*.log"});
    // Inner blanks, case and duplicates stay as typed.
    EXPECT_EQ(matcher.normalizedPatterns(), (std::vector<std::string>{"*.log", "Thumbs.db", "a b", "*.log"}));
    EXPECT_FALSE(matcher.isEmpty());

    for (const auto& patterns : {std::vector<std::string>{}, std::vector<std::string>{" ", "\n\t", ""}}) {
        const TransferExclusionMatcher empty(patterns);
        EXPECT_TRUE(empty.isEmpty());
        EXPECT_FALSE(empty.shouldExclude("anything"));
        // No pattern is built in: even .DS_Store passes unless it is listed.
        EXPECT_FALSE(empty.shouldExclude(".DS_Store"));
    }
    EXPECT_TRUE(TransferExclusionMatcher().isEmpty());
}

TEST(TransferExclusionMatcher, MatchesNamesByGlobIgnoringCaseOrExactly)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool excluded;
    };
    // A glob must cover the whole name, and `*` also matches a leading dot. In report[1].pdf the
    // brackets are a set holding just 1, so the glob accepts report1.pdf but not the literal name.
    // A backslash makes the next character literal. Patterns with a slash match nothing here,
    // since the names tested have none.
    const Case cases[] = {
        {".DS_Store", ".DS_Store", true},
        {".DS_Store", ".ds_store", true},
        {".DS_Store", ".DS_STORE", true},
        {".DS_Store", "x.DS_Store", false},
        {".DS_Store", ".DS_Store.bak", false},
        {"*.JPG", "photo.jpg", true},
        {"*.JPG", "photo.jpeg", false},
        {"Thumbs.db", "thumbs.db", true},
        {"node_modules", "node_modules", true},
        {"node_modules", "node_modules_old", false},
        {"*", ".DS_Store", true},
        {"*", "anything at all", true},
        {"*.tmp", ".hidden.tmp", true},
        {"file?.txt", "file1.txt", true},
        {"file?.txt", "file10.txt", false},
        {"img[0-9].png", "img7.png", true},
        {"img[0-9].png", "imgA.png", false},
        {"report[1].pdf", "report[1].pdf", true},  // only the exact comparison matches this
        {"report[1].pdf", "report1.pdf", true},
        {"report[1].pdf", "report2.pdf", false},
        {"\\*star", "*star", true},
        {"\\*star", "xstar", false},
        {"build/output", "output", false},
        {"*/output", "output", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(TransferExclusionMatcher({c.pattern}).shouldExclude(c.name), c.excluded);
    }
}

TEST(TransferExclusionMatcher, TestsOnlyTheLastComponentOfAPath)
{
    const TransferExclusionMatcher matcher({"node_modules", "build/output", "*.o"});
    EXPECT_TRUE(matcher.shouldExclude(fs::path("/project/node_modules")));
    // std::filesystem gives an empty filename() for a path ending in a slash, so the folder's name
    // has to be found in spite of it.
    EXPECT_TRUE(matcher.shouldExclude(fs::path("/project/deep/node_modules/")));
    EXPECT_TRUE(matcher.shouldExclude(fs::path("/project/src/main.o")));
    EXPECT_FALSE(matcher.shouldExclude(fs::path("/project/build/output")));
    // A parent folder that matches does not exclude what lies below it; here index.js alone is
    // tested.
    EXPECT_FALSE(matcher.shouldExclude(fs::path("/project/node_modules/pkg/index.js")));
    EXPECT_FALSE(matcher.shouldExclude(fs::path("")));
    EXPECT_FALSE(matcher.shouldExclude(""));
    // An empty name is never excluded, not even by a pattern that matches everything.
    EXPECT_FALSE(TransferExclusionMatcher({"*"}).shouldExclude(""));
}

TEST(TransferExclusionMatcher, CanonicallyEquivalentNamesAreEqual)
{
    struct Case {
        const char* name;
        const char* pattern;
        const char* fileName;
        bool excluded;
    };
    // é is either one code point (C3 A9) or e followed by a combining accent (CC 81), and both
    // spellings must match. The Kelvin literal is split because a hex escape would otherwise
    // swallow the following e as another digit.
    const Case cases[] = {
        {"composed pattern, decomposed name", "Caf\xC3\xA9.txt", "Cafe\xCC\x81.txt", true},
        {"decomposed pattern, composed name", "Cafe\xCC\x81.txt", "Caf\xC3\xA9.txt", true},
        {"Kelvin sign against the letter K",
         "\xE2\x84\xAA"
         "elvin",
         "Kelvin", true},
        {"a compatibility form is not canonical", "\xEF\xAC\x81le", "file", false},  // the fi ligature
        {"another accent differs", "Caf\xC3\xA8.txt", "Cafe\xCC\x81.txt", false},
        // Undecodable bytes are compared as they are, never replaced and then found equal.
        {"different invalid bytes", "name\xFF", "name\xFE", false},
        {"the same invalid bytes", "name\xFF", "name\xFF", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TransferExclusionMatcher({c.pattern}).shouldExclude(c.fileName), c.excluded);
    }
}

TEST(TransferExclusionMatcher, TheFirstOfManyPatternsThatMatchesDecides)
{
    const TransferExclusionMatcher matcher({"*.tmp", "Thumbs.db", "cache"});
    // The three names match the first, second and third pattern in turn, so a search that stopped
    // early would fail.
    EXPECT_TRUE(matcher.shouldExclude("a.TMP"));
    EXPECT_TRUE(matcher.shouldExclude("THUMBS.DB"));
    EXPECT_TRUE(matcher.shouldExclude("Cache"));
    EXPECT_FALSE(matcher.shouldExclude("cache.db"));
    // Equality ignores the blanks and the empty entry, as both lists come down to the same three
    // patterns in the same order.
    EXPECT_EQ(matcher, TransferExclusionMatcher({" *.tmp", "Thumbs.db ", "cache", ""}));
}

}  // namespace
}  // namespace quorvex
