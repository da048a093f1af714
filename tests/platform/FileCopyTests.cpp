/*
 * Checks the descriptor-level calls of FileCopy on real files: each test builds its own temporary
 * folder, opens files through FileCopy, and compares return values, errno and the resulting
 * contents. Errors that a real disk rarely gives are injected through ScopedFaults, whose lifetime
 * bounds both the faults and what was learned from them. Tests that depend on the file system
 * mount a scratch volume or probe the call first, and give up with a reason where the machine
 * can't provide it. Descriptors are plain ints, so the tests close them by hand.
 */
#include "platform/FileCopy.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

constexpr std::int64_t MiB = 1024 * 1024;

// Uses lstat, so a symbolic link is described itself and not its target. A failed call marks the
// test as failed but still returns, with the zeroed structure.
struct stat statusOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The file's first extent is shared with another file (a clone), as the file system reports it.
bool firstExtentIsShared(const fs::path& path)
{
    // False also covers a file that can't be opened or mapped, so only a true result says anything
    // about sharing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel writes the extents straight after the header, so one buffer holds the header and
    // room for one extent. Zeroing it also sets the start of the range to offset 0.
    alignas(fiemap) char storage[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(storage);
    map->fm_length = ~0ull;
    // Flushes the file first, as data still waiting to be written may have no final extent to
    // report.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    // The order matters: the extent's flags mean something only once the call succeeded and filled
    // in one extent.
    const bool shared = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1 &&
                        (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
    ::close(fd);
    return shared;
}

TEST(FileCopyTest, ExclusiveCreationNeverReplacesAndSourcesNeedNotBeFollowed)
{
    TemporaryFolder folder;
    testing::writeFile(folder / "target.txt", "precious");
    fs::create_symlink(folder / "target.txt", folder / "link");
    errno = 0;
    EXPECT_EQ(FileCopy::createExclusive(folder / "link", 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(FileCopy::createExclusive(folder / "target.txt", 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testing::readFile(folder / "target.txt"), "precious");

    // The link's target exists and is readable, so ELOOP can only come from refusing to follow the
    // link.
    EXPECT_EQ(FileCopy::openForReading(folder / "link", false), -1);
    EXPECT_EQ(errno, ELOOP);
    const int followed = FileCopy::openForReading(folder / "link");
    EXPECT_GE(followed, 0);
    ::close(followed);
}

// A refusal that holds for every file of the two volumes is remembered for that pair, so later
// files cost no attempt; a failure of one file is not.
TEST(FileCopyTest, CloneRefusedByTheVolumesIsNotTriedAgain)
{
    TemporaryFolder folder;
    testing::writeFile(folder / "source.txt", "contents");
    const auto volume = statusOf(folder / "source.txt").st_dev;
    const struct {
        int error;
        bool remembered;
    } cases[] = {
        {EOPNOTSUPP, true}, {EXDEV, true}, {EINVAL, true}, {ENOTTY, true}, {EIO, false}, {ENOSPC, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::strerror(item.error));
        // Made anew for each case: a refusal remembered from EOPNOTSUPP would otherwise leave the
        // EXDEV case with 0 clone calls instead of 1.
        FileCopy::ScopedFaults faults({{FileCopy::Call::clone, item.error}});
        for (const char* name : {"first", "second", "third"}) {
            const int source = FileCopy::openForReading(folder / "source.txt");
            const int destination = FileCopy::createExclusive(folder / name, 0644);
            ASSERT_GE(source, 0);
            ASSERT_GE(destination, 0);
            // The caller sees the same error all three times, even when the second and third
            // answers come from memory.
            EXPECT_EQ(FileCopy::cloneContents(source, volume, destination, volume), item.error);
            ::close(source);
            ::close(destination);
            // The next case uses the same three names, and exclusive creation would fail on a
            // leftover file.
            fs::remove(folder / name);
        }
        // Three files are tried: EXDEV reaches the clone call once and is then remembered, while
        // EIO reaches it 3 times.
        EXPECT_EQ(faults.calls(FileCopy::Call::clone), item.remembered ? 1 : 3);
        EXPECT_EQ(FileCopy::mayClone(volume, volume), !item.remembered);
        // Other pairs of volumes are still tried.
        EXPECT_TRUE(FileCopy::mayClone(volume, volume + 1));
    }
    // What a fault set taught is forgotten with it.
    FileCopy::ScopedFaults none({});
    // The folder and source.txt lie on the same volume, so this asks about the very pair that was
    // refused in the loop.
    EXPECT_TRUE(FileCopy::mayClone(volume, statusOf(folder.path()).st_dev));
}

TEST(FileCopyTest, ClonesShareTheBlocksOnACopyOnWriteVolume)
{
    TemporaryFolder folder;
    std::string whyNot;
    auto volume = testing::ScratchVolume::loopImage(folder.path(), "btrfs", 160 * MiB, whyNot);
    if (!volume) volume = testing::ScratchVolume::loopImage(folder.path(), "xfs", 320 * MiB, whyNot);
    // This has to leave the test, since the lines below dereference volume.
    if (!volume) QUORVEX_CANNOT_RUN_HERE(std::string("no copy-on-write volume to test on: ") + whyNot);
    const auto root = volume->path();
    testing::writeFile(root / "source.bin", std::string(3 * MiB, 'q'));
    const int source = FileCopy::openForReading(root / "source.bin");
    const int destination = FileCopy::createExclusive(root / "clone.bin", 0644);
    ASSERT_GE(source, 0);
    ASSERT_GE(destination, 0);
    const auto device = statusOf(root / "source.bin").st_dev;
    EXPECT_EQ(FileCopy::cloneContents(source, device, destination, device), 0);
    ::close(source);
    ::close(destination);
    EXPECT_EQ(testing::readFile(root / "clone.bin"), testing::readFile(root / "source.bin"));
    // Equal contents would also result from an ordinary copy; the shared extent is what proves a
    // clone.
    EXPECT_TRUE(firstExtentIsShared(root / "clone.bin"));
    volume.reset();
}

TEST(FileCopyTest, CopyRangeMovesBothOffsets)
{
    TemporaryFolder folder;
    testing::writeFile(folder / "source.txt", "0123456789");
    const int source = FileCopy::openForReading(folder / "source.txt");
    const int destination = FileCopy::createExclusive(folder / "copy.txt", 0644);
    ASSERT_GE(source, 0);
    ASSERT_GE(destination, 0);
    ssize_t copied = FileCopy::copyRange(source, destination, 4);
    // errno is looked at only after a failure. These three values mean that the kernel or file
    // system doesn't offer the call, while other errors fail the test below.
    if (copied < 0 && (errno == ENOSYS || errno == EOPNOTSUPP || errno == EXDEV))
        QUORVEX_CANNOT_RUN_HERE("no copy_file_range here");
    EXPECT_EQ(copied, 4);
    char rest[16] = {};
    // After 4 of the 10 bytes, 6 are left, which shows that the source offset moved. Had the
    // destination offset stayed at 0, the write below would leave "456789" in the copy.
    EXPECT_EQ(FileCopy::read(source, rest, sizeof rest), 6);
    EXPECT_EQ(FileCopy::write(destination, rest, 6), 6);
    // Both offsets are now at 10, and a copy from the end of the source reports 0, not an error.
    EXPECT_EQ(FileCopy::copyRange(source, destination, 4), 0);
    ::close(source);
    ::close(destination);
    EXPECT_EQ(testing::readFile(folder / "copy.txt"), "0123456789");
}

TEST(FileCopyTest, AvailableBytesOfASmallVolume)
{
    TemporaryFolder folder;
    EXPECT_EQ(FileCopy::availableBytes(folder / "no such folder"), std::nullopt);
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "small", 4 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(FileCopy::availableBytes(volume->path()), 4 * MiB);
    testing::writeFile(volume->path() / "file", std::string(MiB, 'x'));
    // The path may name a file as well as a folder. The 1 MiB just written is taken from the
    // volume's 4 MiB, leaving 3 MiB.
    EXPECT_EQ(FileCopy::availableBytes(volume->path() / "file"), 3 * MiB);
    volume.reset();
}

TEST(FileCopyTest, FaultsHitOnlyTheChosenCalls)
{
    TemporaryFolder folder;
    testing::writeFile(folder / "a.txt", "a");
    testing::writeFile(folder / "b.txt", "b");
    // The two ones let one matching open pass and then fail one. Only opens of b.txt count: if
    // a.txt used up the pass, the first open of b.txt would already fail.
    FileCopy::ScopedFaults faults({{FileCopy::Call::open, EACCES, folder / "b.txt", 1, 1}});
    const auto opens = [&](const fs::path& path) {
        const int fd = FileCopy::openForReading(path);
        if (fd >= 0) ::close(fd);
        // close runs only after a successful open, so errno is still the one the failed open left.
        return fd >= 0 ? 0 : errno;
    };
    EXPECT_EQ(opens(folder / "a.txt"), 0);
    EXPECT_EQ(opens(folder / "b.txt"), 0);       // skipped
    EXPECT_EQ(opens(folder / "b.txt"), EACCES);  // failed
    EXPECT_EQ(opens(folder / "b.txt"), 0);       // count used up
    EXPECT_EQ(faults.injectedCount(FileCopy::Call::open), 1);
}

}  // namespace
}  // namespace quorvex
