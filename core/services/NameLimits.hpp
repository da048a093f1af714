#pragma once

#include "core/base/QuorvexError.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// What is wrong with a name or path the file system can't take, shared by every service that makes
// a name of its own (a numbered duplicate, a "_clean" copy, a merged PDF, a manifest, a category
// folder), so a user is told what is wrong instead of a generic failure.
namespace NameLimits {

// More bytes than one name may have (255).
[[nodiscard]] bool isTooLong(std::string_view name);

// Why `name` can't stand as one new item in a folder: nameTooLong beyond 255 bytes, invalidName for
// one that is no single name (empty, ".", "..", a slash or a NUL in it); absent when it can.
[[nodiscard]] std::optional<QuorvexError> problemWith(std::string_view name);

// Throws the problem of `name`, if it has one.
void require(std::string_view name);

// The error of a failed call on `path`: for ENAMETOOLONG its name (a numbered one, mostly) or, for
// a path beyond what the system takes, its path is too long; for EROFS a read-only volume; else
// the file errors' reading of the errno.
[[nodiscard]] QuorvexError errorFor(int error, const std::string& path);

}  // namespace NameLimits

}  // namespace quorvex
