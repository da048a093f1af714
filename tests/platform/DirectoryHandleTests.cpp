#include "platform/DirectoryHandle.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// The missing folders of a path are made one in another and the last is held open; the part that
// exists is reached as the path reaches it, through a link the user's path holds too.
TEST(DirectoryHandleTest, MakeFoldersMakesWhatIsMissingBelowWhatExists)
{
    TemporaryFolder folder;
    fs::create_directories(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "linked");
    struct Case {
        const char* name;
        fs::path path;
        fs::path madeAt;
    };
    const Case cases[] = {
        {"all there", folder / "real", folder / "real"},
        {"three missing", folder / "real/a/b/c", folder / "real/a/b/c"},
        {"reached through a link on the way", folder / "linked/d/e", folder / "real/d/e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = DirectoryHandle::makeFolders(c.path, 0755);
        ASSERT_TRUE(made.isOpen()) << made.error();
        EXPECT_TRUE(fs::is_directory(c.madeAt));
        EXPECT_EQ(fs::canonical(pinnedPath(made.descriptor())), fs::canonical(c.madeAt));
    }
    testing::writeFile(folder / "file", "a file");
    EXPECT_EQ(DirectoryHandle::makeFolders(folder / "file/x", 0755).error(), ENOTDIR);
}

}  // namespace
}  // namespace quorvex
