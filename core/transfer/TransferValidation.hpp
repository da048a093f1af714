#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/model/TransferOperationMode.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace quorvex {

// The checks and short failure texts that every part of the transfer engine
// shares. Nothing here keeps state.
namespace TransferValidation {

// lstat says the path is a symbolic link; false when lstat fails.
[[nodiscard]] bool isSymbolicLink(const std::filesystem::path& url);

// The volume holding the path is mounted read-only; false when that cannot be told.
[[nodiscard]] bool isReadOnlyVolume(const std::filesystem::path& url);

// Nothing when the item can be read: a link's target can be read, a folder can be listed, a
// cloud-only file's folder can be listed and the file is readable, a file can be opened.
// Otherwise permissionDenied with the item's path, or the mapped error of a failed listing.
[[nodiscard]] std::optional<QuorvexError> verifySourceReadable(const std::filesystem::path& url, bool isDirectory,
                                                               bool isSymlink);

// Nothing when the top-level item may be transferred into the folder, else the first failing
// check, in this order: the source exists (a dangling link does); a cut does not stay in its own
// folder; a folder does not go into itself; the destination's volume is writable; the
// destination is writable; the source is readable; a cut's source folder is writable.
// Paths are compared and reported standardized.
[[nodiscard]] std::optional<QuorvexError> validate(const std::filesystem::path& source,
                                                   const std::filesystem::path& destinationDirectory,
                                                   TransferOperationMode mode);

// The short fixed English text the transfer lists show for a failed file.
[[nodiscard]] std::string describeShort(const QuorvexError& error);

// Moves an item that a conflict answer replaces into the Trash. Never deletes it: when the Trash
// refuses, the item stays and this throws QuorvexException with notTrashed (the reason is logged).
void trashOrRemoveExisting(const std::filesystem::path& url);

}  // namespace TransferValidation

}  // namespace quorvex
