#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/model/FileOperationRecord.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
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

// The mount id that is never given out again (STATX_MNT_ID_UNIQUE, Linux 6.8), which the C
// library's headers may not name yet. Asked for, it comes in stx_mnt_id in place of STATX_MNT_ID's.
constexpr unsigned uniqueMountIdMask = 0x00004000U;

// What statx is asked for to learn an identity, and the identity it gives without its handle. The
// mount comes with it, so that knowing the volume costs no query of its own.
constexpr unsigned identityMask =
    STATX_TYPE | STATX_INO | STATX_CTIME | STATX_SIZE | STATX_BTIME | STATX_MNT_ID | uniqueMountIdMask;

// The mount of an item read with identityMask, by its unique id where the system gives one, else
// by its plain one (tagged apart: the two count separately); 0 when the system tells neither.
[[nodiscard]] std::uint64_t mountOf(const struct statx& status);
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
