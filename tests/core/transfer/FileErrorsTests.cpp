/*
 * Pins down how a failure caught during a file transfer becomes a QuorvexError, and which failures
 * count as a rename between two volumes. Most tests fill a table with raw errnos or stored
 * exceptions, rethrow the stored ones so that the reader sees their real type, and compare the
 * outcome with an expected QuorvexError. The same errno can give different results by reader, so
 * the first test runs all three side by side. Free space and cross-device checks also use real
 * folders and a scratch volume, because made-up paths have neither a mount point nor a real rename
 * error.
 */
#include "core/transfer/FileErrors.hpp"

#include "core/transfer/TransferValidation.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <ios>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace quorvex {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// QuorvexError, outside the unnamed one below. A failed comparison then prints the short
// description instead of raw bytes.
static void PrintTo(const QuorvexError& error, std::ostream* out) { *out << TransferValidation::describeShort(error); }

namespace {

namespace fs = std::filesystem;

// One errno read by each rule: they part where the places they serve were specified apart.
TEST(FileErrorsTest, EachRuleReadsAnErrnoItsOwnWay)
{
    // The folder must not exist: the ENOSPC row expects zero free bytes, which is what comes back
    // when there is no volume to examine.
    const fs::path path = "/no/such/folder/file.txt";
    const auto text = [](const char* message) { return QuorvexError::underlyingFailure(message); };
    const auto denied = QuorvexError::permissionDenied(path);
    const auto noSpace = QuorvexError::insufficientDiskSpace("/no/such/folder", 0, 0);
    // Each row holds one errno and what the three readers make of it. EROFS parts them most:
    // fromErrno gives the system's text with the file name, fromException the read-only volume
    // case, and forMove the bare text.
    const struct {
        int error;
        QuorvexError fromErrno;
        QuorvexError fromException;
        QuorvexError forMove;
    } cases[] = {
        {EACCES, denied, denied, denied},
        {EROFS, text("Read-only file system (file.txt)"), QuorvexError::readOnlyVolume(path),
         text("Read-only file system")},
        {ENOSPC, noSpace, noSpace, text("No space left on device")},
        {ENOENT, text("No such file or directory (file.txt)"), text("No such file or directory (file.txt)"),
         text("No such file or directory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // One exception object feeds both exception readers, so a difference between their results
        // comes from their rules and not from the input.
        const std::system_error error(c.error, std::generic_category());
        EXPECT_EQ(FileErrors::fromErrno(c.error, path), c.fromErrno);
        EXPECT_EQ(FileErrors::fromException(error, path), c.fromException);
        EXPECT_EQ(FileErrors::forMove(error, path), c.forMove);
    }
}

// For a move only a refusal for rights has a case of its own; everything else keeps the system's text.
TEST(FileErrorsTest, AMovedItemsFailureFollowsTheMoveServicesOwnRules)
{
    const fs::path target = "/into/file.txt";
    // Stored as exception_ptr, exceptions of unrelated types fit in one table column and keep
    // their dynamic type until they are rethrown.
    const auto systemError = [](int number) {
        return std::make_exception_ptr(std::system_error(number, std::generic_category()));
    };
    // The EPERM row carries "/from/file.txt" in its exception, yet the expected refusal names
    // "/into/file.txt": forMove takes the path from its argument, not from the exception.
    const struct {
        const char* name;
        std::exception_ptr error;
        QuorvexError expected;
    } cases[] = {
        {"own error", std::make_exception_ptr(QuorvexException(QuorvexError::emptyCutQueue())),
         QuorvexError::emptyCutQueue()},
        {"EACCES", systemError(EACCES), QuorvexError::permissionDenied(target)},
        {"EPERM naming the source",
         std::make_exception_ptr(
             fs::filesystem_error("move", "/from/file.txt", std::error_code(EPERM, std::generic_category()))),
         QuorvexError::permissionDenied(target)},
        {"EROFS", systemError(EROFS), QuorvexError::underlyingFailure("Read-only file system")},
        {"ENOSPC", systemError(ENOSPC), QuorvexError::underlyingFailure("No space left on device")},
        {"EEXIST", systemError(EEXIST), QuorvexError::underlyingFailure("File exists")},
        {"other exception", std::make_exception_ptr(std::runtime_error("disk on fire")),
         QuorvexError::underlyingFailure("disk on fire")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Catching by reference to the base class hands forMove the original object, so it can
            // still tell a QuorvexException from a system_error or a plain runtime_error.
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(FileErrors::forMove(error, target), c.expected);
        }
    }
}

TEST(FileErrorsTest, AnErrnoNamesThePathOrItsFolder)
{
    testing::TemporaryFolder folder;
    const fs::path path = folder / "sub folder" / "file.txt";
    // Just the parent is made. The volume lookup below needs an existing folder, while the file
    // itself may be absent.
    fs::create_directories(path.parent_path());
    // A refusal for rights carries the full path, whereas the plain text for ENOENT below adds no
    // more than the last component, "file.txt".
    EXPECT_EQ(FileErrors::fromErrno(EPERM, path), QuorvexError::permissionDenied(path.string()));
    EXPECT_EQ(FileErrors::fromErrno(EACCES, path), QuorvexError::permissionDenied(path.string()));
    EXPECT_EQ(FileErrors::fromErrno(ENOENT, path),
              QuorvexError::underlyingFailure("No such file or directory (file.txt)"));
    const auto space = FileErrors::fromErrno(ENOSPC, path);
    // Fatal on purpose: the lines below dereference the pointer from as(), which needs this case
    // to be the one held.
    ASSERT_TRUE(space.is<QuorvexError::InsufficientDiskSpace>());
    // The volume is named: the folder being written often bears the source folder's name.
    EXPECT_EQ(space.as<QuorvexError::InsufficientDiskSpace>()->path, Volumes::volumeOf(path.parent_path())->mountPoint);
    // An errno does not say how much room was wanted, so the required size is reported as 0.
    EXPECT_EQ(space.as<QuorvexError::InsufficientDiskSpace>()->requiredBytes, 0);
    EXPECT_GT(space.as<QuorvexError::InsufficientDiskSpace>()->availableBytes, 0);
    // A folder that cannot be examined reports no free bytes rather than failing.
    EXPECT_EQ(FileErrors::fromErrno(ENOSPC, "/no/such/folder/file"),
              QuorvexError::insufficientDiskSpace("/no/such/folder", 0, 0));
}

TEST(FileErrorsTest, AnyExceptionMapsToItsCase)
{
    testing::TemporaryFolder folder;
    const auto code = [](int error) { return std::error_code(error, std::generic_category()); };
    // Builds an exception that carries another. The inner one must be in flight when
    // throw_with_nested runs, since that call captures the exception being handled; the outermost
    // handler then stores the pair.
    const auto nested = [](const std::exception& outer, const std::system_error& inner) -> std::exception_ptr {
        try {
            try {
                throw inner;
            } catch (...) {
                std::throw_with_nested(outer);
            }
        } catch (...) {
            return std::current_exception();
        }
    };
    // The fallback path counts when the exception names none: a filesystem_error for "/named/file"
    // keeps that path, while a bare system_error ends up with "/fallback/item".
    const auto mapped = [](const std::exception_ptr& error, const std::string& fallback) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            return FileErrors::fromException(thrown, fallback);
        }
    };
    // Taking the argument by value with its deduced type keeps the concrete class, which
    // make_exception_ptr would lose if it were given a base reference.
    const auto make = [](auto error) { return std::make_exception_ptr(error); };

    const struct {
        const char* name;
        std::exception_ptr error;
        QuorvexError expected;
    } cases[] = {
        {"own error", make(QuorvexException(QuorvexError::emptyCutQueue())), QuorvexError::emptyCutQueue()},
        {"file error names its path", make(fs::filesystem_error("open", "/named/file", code(EACCES))),
         QuorvexError::permissionDenied("/named/file")},
        {"EPERM", make(std::system_error(code(EPERM))), QuorvexError::permissionDenied("/fallback/item")},
        {"EROFS", make(std::system_error(code(EROFS))), QuorvexError::readOnlyVolume("/fallback/item")},
        {"nested EROFS", nested(std::runtime_error("copy failed"), std::system_error(code(EROFS))),
         QuorvexError::readOnlyVolume("/fallback/item")},
        {"nested permission before own read-only",
         nested(std::system_error(code(EROFS)), std::system_error(code(EACCES))),
         QuorvexError::permissionDenied("/fallback/item")},
        {"ENOSPC without a volume", make(std::system_error(code(ENOSPC))),
         QuorvexError::insufficientDiskSpace("/Volumes/Disk/dir", 0, 0)},
        {"no such file", make(std::system_error(code(ENOENT))),
         QuorvexError::underlyingFailure("No such file or directory (item)")},
        {"not a file error", make(std::runtime_error("something broke")),
         QuorvexError::underlyingFailure("something broke")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The disk space row expects the folder of the failed path, so it needs a fallback of its
        // own: "/Volumes/Disk/dir/file.bin" gives "/Volumes/Disk/dir".
        const std::string fallback =
            std::string(c.name) == "ENOSPC without a volume" ? "/Volumes/Disk/dir/file.bin" : "/fallback/item";
        EXPECT_EQ(mapped(c.error, fallback), c.expected);
    }
    EXPECT_EQ(
        TransferValidation::describeShort(mapped(make(std::system_error(code(ENOSPC))), "/Volumes/Disk/dir/file.bin")),
        "Insufficient space on dir");  // no volume to name there

    // The free bytes are those of the folder's own volume (other tests may be writing to it).
    const auto space = mapped(make(fs::filesystem_error("write", folder / "file.bin", code(ENOSPC))), "/fallback/item");
    ASSERT_TRUE(space.is<QuorvexError::InsufficientDiskSpace>());
    // The filesystem_error names a file in the temporary folder, so the mount point is that of
    // this folder and the fallback plays no part.
    EXPECT_EQ(space.as<QuorvexError::InsufficientDiskSpace>()->path, Volumes::volumeOf(folder.path())->mountPoint);
    EXPECT_EQ(space.as<QuorvexError::InsufficientDiskSpace>()->requiredBytes, 0);
    EXPECT_GT(space.as<QuorvexError::InsufficientDiskSpace>()->availableBytes, 0);
}

TEST(FileErrorsTest, ACrossDeviceRenameIsKnownByItsCodeNestedOrNot)
{
    const auto check = [](const std::exception& error) { return FileErrors::isCrossDevice(error); };
    EXPECT_TRUE(check(std::system_error(std::error_code(EXDEV, std::generic_category()))));
    EXPECT_TRUE(check(fs::filesystem_error("rename", "/a", "/b", std::error_code(EXDEV, std::system_category()))));
    // The same number in a category that is not about errnos does not make an unnested error a
    // cross-device one.
    EXPECT_FALSE(check(std::system_error(std::error_code(EXDEV, std::iostream_category()))));
    EXPECT_FALSE(check(std::system_error(std::error_code(ENOENT, std::generic_category()))));
    // EXDEV is 18 on Linux, but a number in the message text is not a code.
    EXPECT_FALSE(check(std::runtime_error("18")));
    // A nested error counts by its code alone, whatever its category.
    try {
        try {
            throw std::system_error(std::error_code(EXDEV, std::iostream_category()));
        } catch (...) {
            // The outer runtime_error has no code at all, so the answer can come from nothing but
            // the nested error.
            std::throw_with_nested(std::runtime_error("move failed"));
        }
    } catch (const std::exception& error) {
        EXPECT_TRUE(check(error));
    }

    testing::TemporaryFolder folder;
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "other", 1 << 20, whyNot);
    // Without a second volume there is nothing to rename across, so the test ends here with the
    // reason.
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    testing::writeFile(folder / "file", "x");
    try {
        // A real rename between two mounted file systems shows that the exception thrown by the
        // standard library is recognised, not just the hand-made ones above.
        fs::rename(folder / "file", volume->path() / "file");
        ADD_FAILURE() << "renamed across volumes";
    } catch (const fs::filesystem_error& error) {
        EXPECT_TRUE(check(error));
    }
    // The volume lies inside the temporary folder, so it is given up while that folder still
    // exists.
    volume.reset();
}

}  // namespace
}  // namespace quorvex
