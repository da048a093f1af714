/*
 * Turns errno values and caught exceptions into QuorvexError values, keeping no state between
 * calls. For a general exception, the error's own errno and one nested directly inside it are
 * gathered first, then ranked together by one list of rules. What no rule claims goes on to the
 * plain errno reading, which hands a full disk to the function that looks up the volume. Moves
 * take a shorter route that never looks at a nested error.
 */
#include "core/transfer/FileErrors.hpp"

#include "core/base/FilePath.hpp"
#include "platform/FileCopy.hpp"
#include "platform/Volumes.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace quorvex::FileErrors {

namespace fs = std::filesystem;

namespace {

bool isPosix(const std::error_code& code)
{
    // In another category the same number means something else: a stream failure carries
    // io_errc::stream, which is 1, and would otherwise read as EPERM on Linux.
    return code.category() == std::generic_category() || code.category() == std::system_category();
}

// The errno of the error an exception was thrown with inside this one (std::throw_with_nested).
std::optional<std::error_code> nestedErrorCode(const std::exception& error)
{
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    // rethrow_nested ends the process through std::terminate when nothing was captured, so an
    // empty pointer has to leave here.
    if (nested == nullptr || nested->nested_ptr() == nullptr) return std::nullopt;
    try {
        nested->rethrow_nested();
    } catch (const std::system_error& inner) {
        return inner.code();
    } catch (...) {
        // Not a system error: there is no errno to take.
    }
    return std::nullopt;
}

// The rules of fromException in their order; both the error's own errno and a nested one take
// part in each.
std::optional<QuorvexError> mapErrorNumbers(std::optional<int> own, std::optional<int> underlying,
                                            const std::string& path)
{
    // An empty optional equals no number, so an absent errno needs no check of its own.
    const auto matches = [&](int code) { return own == code || underlying == code; };
    // Rank goes by rule, not by which error held the number: an own EIO with a nested EACCES gives
    // permissionDenied.
    if (matches(EACCES) || matches(EPERM)) return QuorvexError::permissionDenied(path);
    if (matches(EROFS)) return QuorvexError::readOnlyVolume(path);
    if (matches(ENOSPC)) return fromErrno(ENOSPC, path);
    // A nested number outside the rules above is dropped; with no own errno the caller falls back
    // to the exception's text.
    if (own) return fromErrno(*own, path);
    return std::nullopt;
}

}  // namespace

QuorvexError insufficientSpace(const fs::path& folder, std::int64_t requiredBytes)
{
    // The volume is what is full, not the folder being written (often named as the source is).
    const auto volume = Volumes::volumeOf(folder);
    const std::string place = volume ? volume->mountPoint : folder.string();
    // Free space that cannot be read is reported as 0.
    return QuorvexError::insufficientDiskSpace(place, requiredBytes, FileCopy::availableBytes(folder).value_or(0));
}

QuorvexError fromErrno(int error, const fs::path& path)
{
    if (error == EPERM || error == EACCES) return QuorvexError::permissionDenied(path.string());
    if (error == ENOSPC) return insufficientSpace(path.parent_path(), 0);
    return QuorvexError::underlyingFailure(std::generic_category().message(error) + " (" +
                                           FilePath::lastComponent(path.string()) + ")");
}

QuorvexError specialFileNotCopied(const std::string& path, mode_t mode)
{
    const mode_t type = mode & S_IFMT;
    // Whatever is neither pipe nor socket counts as a device, even a regular file, so callers must
    // sort those out first.
    const auto kind = type == S_IFIFO    ? SpecialFileKind::namedPipe
                      : type == S_IFSOCK ? SpecialFileKind::socket
                                         : SpecialFileKind::device;
    return QuorvexError::specialFileNotCopied(path, kind);
}

QuorvexError fromException(const std::exception& error, const std::string& fallbackPath)
{
    if (const auto* own = dynamic_cast<const QuorvexException*>(&error)) return own->error();

    std::string path = fallbackPath;
    if (const auto* fileError = dynamic_cast<const fs::filesystem_error*>(&error);
        fileError && !fileError->path1().empty())
        path = fileError->path1().native();

    std::optional<int> ownNumber;
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error);
        systemError && isPosix(systemError->code()))
        ownNumber = systemError->code().value();
    std::optional<int> underlyingNumber;
    if (const auto nested = nestedErrorCode(error); nested && isPosix(*nested)) underlyingNumber = nested->value();

    if (auto mapped = mapErrorNumbers(ownNumber, underlyingNumber, path)) return *mapped;
    return QuorvexError::underlyingFailure(error.what());
}

QuorvexError forMove(const std::exception& error, const fs::path& target)
{
    if (const auto* own = dynamic_cast<const QuorvexException*>(&error)) return own->error();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const int number = system->code().value();
        if (isPosix(system->code()) && (number == EPERM || number == EACCES))
            return QuorvexError::permissionDenied(target.native());
        // The code's message, not what(), since a filesystem_error's what() may add its paths.
        return QuorvexError::underlyingFailure(system->code().message());
    }
    return QuorvexError::underlyingFailure(error.what());
}

bool isCrossDevice(const std::exception& error)
{
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error);
        systemError && isPosix(systemError->code()) && systemError->code().value() == EXDEV)
        return true;
    // Reached also when the own errno is a different one: EIO outside with EXDEV inside still
    // gives true.
    const auto nested = nestedErrorCode(error);
    return nested && nested->value() == EXDEV;
}

}  // namespace quorvex::FileErrors
