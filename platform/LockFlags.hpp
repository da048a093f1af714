#pragma once

#include <string_view>

namespace quorvex::LockFlags {

// The inode flags that lock an item: immutable (no change, no delete, no rename) and append-only
// (no delete either). statx reports them as STATX_ATTR_IMMUTABLE and STATX_ATTR_APPEND. Clearing
// them takes CAP_LINUX_IMMUTABLE, which a user usually lacks.
inline constexpr unsigned immutable = 0x00000010;   // FS_IMMUTABLE_FL
inline constexpr unsigned appendOnly = 0x00000020;  // FS_APPEND_FL
inline constexpr unsigned lockMask = immutable | appendOnly;

// Calls mirror the system calls: 0 or the errno. `name` is a regular file or a folder in the
// folder open at `folder` (a link standing there is never followed: ELOOP); "" is `folder`
// itself. Other kinds of items are not opened (EINVAL): opening a device may act on it. File
// systems without these flags answer ENOTTY or EOPNOTSUPP.
[[nodiscard]] int flagsAt(int folder, std::string_view name, unsigned& flags);
[[nodiscard]] int setFlagsAt(int folder, std::string_view name, unsigned flags);

// Clears both lock flags, leaving every other flag; `wasLocked` tells whether any was set.
[[nodiscard]] int unlockAt(int folder, std::string_view name, bool& wasLocked);

}  // namespace quorvex::LockFlags
