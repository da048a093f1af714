/*
 * Checks opening a path as a regular file, with links followed and everything else refused by a
 * result instead of an exception. An opened file offers its status, its descriptor and a pinned
 * path, all of which stay with that file even if its name is later given to another.
 */
#include "platform/RegularFile.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Special files are refused before anything blocks: a FIFO without a writer would hang an open
// for reading, a device would be read for ever.
TEST(RegularFile, OpensOnlyRegularFilesAndNeverWaitsOnSpecialOnes)
{
    TemporaryFolder folder;
    const fs::path root = folder.path();
    std::ofstream(root / "photo.jpg") << "pixels";
    fs::create_symlink(root / "photo.jpg", root / "link to photo");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_symlink(root / "pipe", root / "link to pipe");
    fs::create_symlink("/dev/zero", root / "link to zero");
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "nowhere", root / "dangling");

    // Two kinds of failure are kept apart: something that exists but is not a regular file gives
    // EINVAL and sets the flag, while a missing path or dangling link gives ENOENT without it.
    const struct {
        fs::path path;
        bool opens;
        bool notRegular;
        int error;
    } cases[] = {
        {root / "photo.jpg", true, false, 0},     {root / "link to photo", true, false, 0},
        {root / "pipe", false, true, EINVAL},     {root / "link to pipe", false, true, EINVAL},
        {"/dev/zero", false, true, EINVAL},       {root / "link to zero", false, true, EINVAL},
        {root / "folder", false, true, EINVAL},   {root / "dangling", false, false, ENOENT},
        {root / "missing", false, false, ENOENT},
    };
    for (const auto& c : cases) {
        const RegularFile file = RegularFile::open(c.path);
        EXPECT_EQ(file.isOpen(), c.opens) << c.path;
        EXPECT_EQ(file.isNotRegularFile(), c.notRegular) << c.path;
        EXPECT_EQ(file.error(), c.error) << c.path;
    }
}

TEST(RegularFile, ReadsThroughItsDescriptorAndItsPinnedPath)
{
    TemporaryFolder folder;
    const fs::path path = folder.path() / "notes.txt";
    std::ofstream(path) << "first";
    const RegularFile file = RegularFile::open(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.status().st_size, 5);

    // The pinned path keeps naming the file that was opened after another takes its name.
    fs::rename(path, folder.path() / "moved.txt");
    std::ofstream(path) << "second file";
    std::string text;
    // Had the path been looked up by name again, this would read "second", the first word of the
    // new file.
    std::ifstream(file.pinnedPath()) >> text;
    EXPECT_EQ(text, "first");
    char buffer[16] = {};
    // The count tells the files apart: "first" has 5 bytes and "second file" has 11, and the
    // buffer has room for either.
    EXPECT_EQ(::pread(file.descriptor(), buffer, sizeof buffer, 0), 5);
}

}  // namespace
}  // namespace quorvex
