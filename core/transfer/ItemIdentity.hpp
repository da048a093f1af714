#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/model/FileOperationRecord.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

namespace quorvex {

class DirectoryHandle;

// The identity an operation records of an item it leaves somewhere (RecordedIdentity), read the
// one way every operation and its undo read it: the transfer engine for what a paste placed, the
// file services for what they rearrange.
namespace ItemIdentity {

// The identity of the item at `name` in `folder` (AT_FDCWD with a path; "" for the open folder
// itself), never through a link at that name; absent when nothing can be looked at there. The
// birth time where the file system keeps one; change time and size for anything but a folder.
[[nodiscard]] std::optional<RecordedIdentity> identityAt(int folder, const std::string& name);

// The same of an open folder.
[[nodiscard]] std::optional<RecordedIdentity> identityOf(const DirectoryHandle& folder);

// What statx is asked for to learn an identity, and the identity it gives without its handle.
constexpr unsigned identityMask = STATX_TYPE | STATX_INO | STATX_CTIME | STATX_SIZE | STATX_BTIME | STATX_MNT_ID;
[[nodiscard]] RecordedIdentity identityOf(const struct statx& status);

// Whether the item read as `status` at `name` in `folder` (as for identityAt) is told only by its
// handle: on a volume without birth times, and on an overlay.
[[nodiscard]] bool needsHandle(const struct statx& status, int folder, const std::string& name);

// The whole identity of the item read as `status` at `name` in `folder`: with its handle where
// that is needed.
[[nodiscard]] RecordedIdentity identityOf(const struct statx& status, int folder, const std::string& name);

// The failure of an item an undo leaves alone because another item has taken its place since an
// operation put it at `currentPath`.
[[nodiscard]] QuorvexError changedSince(const std::string& currentPath);

}  // namespace ItemIdentity

}  // namespace quorvex
