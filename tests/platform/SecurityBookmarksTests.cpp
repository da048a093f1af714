/*
 * Checks bookmarks, which are strings that record a folder's path, its identity and whether they
 * are scoped. Resolving one gives back the recorded path with a flag saying that the folder there
 * is no longer the same, or no value if the data is not acceptable. Access to a path is counted
 * separately, with no bookmark involved, in a count that belongs to the process.
 */
#include "platform/SecurityBookmarks.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

TEST(SecurityBookmarksTests, ResolvesToThePathAndReportsWhenTheFolderIsNoLongerTheSame)
{
    TemporaryFolder temporary;
    // A line break also separates the header from the path in the bookmark's data, so the path
    // must be read to the end and not cut at its own break.
    const auto folder = temporary / "Granted\nwith a line break";
    fs::create_directory(folder);
    const auto bookmark = SecurityBookmarks::create(folder, true);

    EXPECT_EQ(SecurityBookmarks::resolve(bookmark, true), (SecurityBookmarks::Resolution{folder, false}));

    fs::rename(folder, temporary / "moved away");
    // The bookmark does not follow the folder to its new name: it yields the old path, marked as
    // stale.
    EXPECT_EQ(SecurityBookmarks::resolve(bookmark, true), (SecurityBookmarks::Resolution{folder, true}));

    // A new folder under the old name is another folder.
    fs::create_directory(folder);
    // The moved folder still exists, so the new one cannot have been given its inode number.
    EXPECT_EQ(SecurityBookmarks::resolve(bookmark, true), (SecurityBookmarks::Resolution{folder, true}));
}

TEST(SecurityBookmarksTests, ScopedResolutionNeedsAScopedBookmark)
{
    TemporaryFolder temporary;
    const auto plain = SecurityBookmarks::create(temporary.path(), false);
    const auto scoped = SecurityBookmarks::create(temporary.path(), true);
    // The rule works one way only: a scoped bookmark also resolves without scope.
    EXPECT_FALSE(SecurityBookmarks::resolve(plain, true));
    EXPECT_TRUE(SecurityBookmarks::resolve(plain, false));
    EXPECT_TRUE(SecurityBookmarks::resolve(scoped, true));
    EXPECT_TRUE(SecurityBookmarks::resolve(scoped, false));
}

TEST(SecurityBookmarksTests, OnlyExistingItemsCanBeBookmarkedAndOnlyOurDataResolves)
{
    TemporaryFolder temporary;
    EXPECT_THROW((void)SecurityBookmarks::create(temporary / "missing", true), std::system_error);

    const std::vector<std::string> notBookmarks{
        "",
        "/just/a/path",
        "quorvex-bookmark 1 1 2 3",            // no path line
        "quorvex-bookmark 1 1 2 3\nrelative",  // paths are absolute
        "quorvex-bookmark 1 2 2 3\n/a",        // the scope flag is 0 or 1
        "quorvex-bookmark 1 1 2 3 4\n/a",
        "quorvex-bookmark 2 1 2 3\n/a",
    };
    // Resolving without scope makes sure that the refusal comes from the data's form and not from
    // a missing scope.
    for (const auto& data : notBookmarks) EXPECT_FALSE(SecurityBookmarks::resolve(data, false)) << data;
}

TEST(SecurityBookmarksTests, AccessIsCountedPerPathAndOnlyForExistingOnes)
{
    TemporaryFolder temporary;
    const auto folder = temporary.path();
    EXPECT_FALSE(SecurityBookmarks::startAccessing(temporary / "missing"));
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(temporary / "missing"), 0);

    EXPECT_TRUE(SecurityBookmarks::startAccessing(folder));
    // The trailing slash names the same folder, so both starts add to one count.
    EXPECT_TRUE(SecurityBookmarks::startAccessing(folder.string() + "/"));
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(folder), 2);
    SecurityBookmarks::stopAccessing(folder);
    SecurityBookmarks::stopAccessing(folder);
    SecurityBookmarks::stopAccessing(folder);  // one too many: ignored, never below zero
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(folder), 0);
    EXPECT_TRUE(SecurityBookmarks::startAccessing(folder));
    // Had the extra stop been stored as -1, this start would only bring the count back to 0.
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(folder), 1);
    SecurityBookmarks::stopAccessing(folder);
}

}  // namespace
}  // namespace quorvex
