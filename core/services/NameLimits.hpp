#pragma once

#include "core/base/QuorvexError.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// The words for a name or path the file system can't take, shared by every service that makes a
// name of its own (a numbered duplicate, a "_clean" copy, a merged PDF, a manifest), so a user is
// told what is wrong instead of a generic failure.
namespace NameLimits {

inline constexpr std::string_view nameTooLong = "The name would be too long";
inline constexpr std::string_view pathTooLong = "Path too long";

// More bytes than one name may have (255).
[[nodiscard]] bool isTooLong(std::string_view name);

// Why `name` can't stand as one new item in a folder: too long (more than 255 bytes), or not a
// name at all ("Invalid file name"); absent when it can.
[[nodiscard]] std::optional<std::string> problemWith(std::string_view name);

// Throws underlyingFailure with the problem of `name`, if it has one.
void require(std::string_view name);

// The text for the errno of a call that named one item in a pinned folder: for ENAMETOOLONG that
// name is too long, else the system's text.
[[nodiscard]] std::string describe(int error);

}  // namespace NameLimits

}  // namespace quorvex
