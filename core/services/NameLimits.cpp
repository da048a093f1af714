/*
 * Checks a name before an item is made under it, and turns the errno of a failed call into an
 * error that says what was wrong. The first check needs just the text, while errorFor goes by the
 * errno and the path's length.
 */
#include "core/services/NameLimits.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/FileErrors.hpp"

#include <cerrno>
#include <climits>

namespace quorvex::NameLimits {

namespace {

constexpr std::size_t maximumNameBytes = 255;

}  // namespace

bool isTooLong(std::string_view name) { return name.size() > maximumNameBytes; }

std::optional<QuorvexError> problemWith(std::string_view name)
{
    // A long text with a slash in it is no name at all, whatever its length.
    if (isTooLong(name) && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos)
        return QuorvexError::nameTooLong(std::string(name));
    if (!FilePath::isValidFileName(name)) return QuorvexError::invalidName(std::string(name));
    return std::nullopt;
}

void require(std::string_view name)
{
    if (auto problem = problemWith(name)) throwError(std::move(*problem));
}

QuorvexError errorFor(int error, const std::string& path)
{
    if (error == EROFS) return QuorvexError::readOnlyVolume(path);
    if (error != ENAMETOOLONG) return FileErrors::fromErrno(error, path);
    // PATH_MAX counts the closing NUL: with 4096, a path of 4096 bytes is too long itself, while
    // at 4095 the blame falls on its last component.
    if (path.size() >= PATH_MAX) return QuorvexError::pathTooLong(path);
    return QuorvexError::nameTooLong(FilePath::lastComponent(path));
}

}  // namespace quorvex::NameLimits
