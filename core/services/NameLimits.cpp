#include "core/services/NameLimits.hpp"

#include "core/base/FilePath.hpp"

#include <cerrno>
#include <system_error>

namespace quorvex::NameLimits {

namespace {

constexpr std::size_t maximumNameBytes = 255;

}  // namespace

bool isTooLong(std::string_view name) { return name.size() > maximumNameBytes; }

std::optional<std::string> problemWith(std::string_view name)
{
    if (isTooLong(name)) return std::string(nameTooLong);
    if (!FilePath::isValidFileName(name)) return "Invalid file name";
    return std::nullopt;
}

void require(std::string_view name)
{
    if (auto problem = problemWith(name)) throwError(QuorvexError::underlyingFailure(std::move(*problem)));
}

std::string describe(int error)
{
    return error == ENAMETOOLONG ? std::string(nameTooLong) : std::generic_category().message(error);
}

}  // namespace quorvex::NameLimits
