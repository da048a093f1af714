#include "core/services/IdentitiesReadAhead.hpp"

#include "core/transfer/ItemIdentity.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

// Items of two folders, one missing, read on one thread and on several: each is the item itself,
// told with the folder it was read in, and only that folder's identity takes it.
TEST(IdentitiesReadAheadTest, EachItemIsReadInItsOwnFolderWhateverThreadReadsIt)
{
    TemporaryFolder folder;
    std::vector<std::string> paths;
    for (const auto* name : {"a/1", "a/2", "a/3", "b/1", "gone/1", "a/4", "a/missing", "b/2"}) {
        paths.push_back((folder / name).native());
        if (!std::string_view(name).starts_with("gone") && !std::string_view(name).ends_with("missing"))
            writeFile(folder / name, name);
    }
    const auto a = ItemIdentity::identityAt(AT_FDCWD, (folder / "a").native());
    const auto b = ItemIdentity::identityAt(AT_FDCWD, (folder / "b").native());
    ASSERT_TRUE(a && b);
    for (const std::size_t threads : {1u, 2u, 3u, 20u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        IdentitiesReadAhead ahead(
            paths.size(), [&](std::size_t index) { return std::string_view(paths[index]); }, threads);
        for (std::size_t index = 0; index < paths.size(); ++index) {
            SCOPED_TRACE(paths[index]);
            const auto read = ahead.of(index);
            if (paths[index].find("/gone/") != std::string::npos) {
                EXPECT_FALSE(read);
                continue;
            }
            ASSERT_TRUE(read);
            const bool inA = paths[index].find("/a/") != std::string::npos;
            EXPECT_TRUE(read->folder.isSameItem(inA ? *a : *b));
            EXPECT_EQ(read->identity, ItemIdentity::identityAt(AT_FDCWD, paths[index]));
            EXPECT_TRUE(ahead.of(index, inA ? a : b));
            EXPECT_FALSE(ahead.of(index, inA ? b : a));
        }
    }
}

}  // namespace
}  // namespace quorvex
