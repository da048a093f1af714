#include "core/transfer/FileErrors.hpp"

#include "core/transfer/TransferValidation.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace quorvex {

static void PrintTo(const QuorvexError& error, std::ostream* out)
{
    *out << TransferValidation::describeShort(error);
}

namespace {

namespace fs = std::filesystem;

// One errno read by each rule: they part where the places they serve were specified apart.
TEST(FileErrorsTest, EachRuleReadsAnErrnoItsOwnWay)
{
    const fs::path path = "/no/such/folder/file.txt";
    const auto text = [](const char* message) { return QuorvexError::underlyingFailure(message); };
    const auto denied = QuorvexError::permissionDenied(path);
    const auto noSpace = QuorvexError::insufficientDiskSpace("/no/such/folder", 0, 0);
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
    const auto systemError = [](int number) {
        return std::make_exception_ptr(std::system_error(number, std::generic_category()));
    };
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
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(FileErrors::forMove(error, target), c.expected);
        }
    }
}

}  // namespace
}  // namespace quorvex
