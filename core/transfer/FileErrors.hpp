#pragma once

#include "core/base/QuorvexError.hpp"

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace quorvex {

// Every reading of a system error (errno, std::system_error, filesystem_error, one nested with
// std::throw_with_nested) as a QuorvexError. The three rules differ on purpose; each serves the
// place whose texts and cases were specified with it:
// - fromErrno: a failed file call of the copy itself (the copier, the folder scan, the folder
//   copy's exclusive creates). EPERM/EACCES → permissionDenied of the path; ENOSPC →
//   insufficientSpace of the path's folder; anything else
//   underlyingFailure "<system text> (<name>)".
// - fromException: whatever else the engine catches (items, links, folders, history and cut
//   session writes). A QuorvexException keeps its error; the error's own errno and one nested
//   in it both count, EACCES/EPERM before EROFS → readOnlyVolume before ENOSPC, and the rest
//   reads as fromErrno. The path is a filesystem_error's first one, else the fallback; an error
//   without an errno keeps its text.
// - forMove: the move service's failures of one item. A QuorvexException keeps its error; a
//   refusal for rights (EPERM/EACCES) is permissionDenied naming the target, wherever it
//   happened; anything else keeps the system's bare text, without a name.
namespace FileErrors {

[[nodiscard]] QuorvexError fromErrno(int error, const std::filesystem::path& path);

// A pipe, socket or device node (by its mode) at `path`, which is not copied.
[[nodiscard]] QuorvexError specialFileNotCopied(const std::string& path, mode_t mode);

// insufficientDiskSpace naming the volume that holds `folder` (its mount point), with the bytes
// free there now; `requiredBytes` 0 when what was needed is not known.
[[nodiscard]] QuorvexError insufficientSpace(const std::filesystem::path& folder, std::int64_t requiredBytes);

[[nodiscard]] QuorvexError fromException(const std::exception& error, const std::string& fallbackPath);

[[nodiscard]] QuorvexError forMove(const std::exception& error, const std::filesystem::path& target);

// A rename failed because source and destination lie on different devices (EXDEV), in the error
// itself or one nested in it (whatever the nested one's category).
[[nodiscard]] bool isCrossDevice(const std::exception& error);

}  // namespace FileErrors

}  // namespace quorvex
