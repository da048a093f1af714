/*
 * Checks two path comparisons that differ only when path and folder are equal: isAtOrBelow is then
 * true and isBelow false. Both work on the text of the paths.
 */
#include "platform/LexicalPath.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(LexicalPath, AtOrBelowAFolderGoesByWholeComponents)
{
    struct Case {
        const char* path;
        const char* folder;
        bool atOrBelow;
        bool below;
    };
    // "/ab" starts with the text "/a" but is no part of that folder. The root already ends in a
    // slash, so "/a" must count as below it, while a relative path does not.
    const Case cases[] = {
        {"/a", "/a", true, false},
        {"/a/b", "/a", true, true},
        {"/a/b/c", "/a", true, true},
        {"/ab", "/a", false, false},
        {"/a", "/a/b", false, false},
        {"/", "/", true, false},
        {"/a", "/", true, true},
        {"/", "/a", false, false},
        {"relative/a", "/", false, false},
        {"/home/user/Documents", "/home/user/Doc", false, false},
        {"/home/user/Doc/x", "/home/user/Doc", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(LexicalPath::isAtOrBelow(c.path, c.folder), c.atOrBelow);
        EXPECT_EQ(LexicalPath::isBelow(c.path, c.folder), c.below);
    }
}

}  // namespace
}  // namespace quorvex
