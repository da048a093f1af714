#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvex::FileMove {

// The one move primitive of the project: renames `source` to `destination` on one volume and
// never replaces anything standing at the destination (a symbolic link included, dangling or not).
// A symbolic link at the source is moved itself, never followed.
//
// 0 on success, or the errno:
//   EEXIST  something already stands at the destination; nothing changed
//   EXDEV   the paths are on different volumes (or, without the no-replace rename, a file has too
//           many links to be hard-linked there): the caller copies, verifies, then removes the source
//   others  as rename(2) (ENOENT, EACCES, EBUSY, EINVAL for a folder into its own subtree, ...)
//
// Where the file system has no no-replace rename (NFS, sshfs, some FUSE ones), a file is
// hard-linked into place and a folder is renamed onto an empty folder made for it at the
// destination; where hard links are missing too (FAT, exFAT), a file is renamed onto an empty file
// made for it. None ever replaces anything of the user's.
[[nodiscard]] int moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination);

// The same, with each name relative to a folder descriptor (AT_FDCWD for a path), so a link
// swapped in for a folder on the way cannot redirect the move.
[[nodiscard]] int moveNoReplaceAt(int sourceFolder, const char* sourceName, int destinationFolder,
                                  const char* destinationName);

// The empty files and folders that claim a name where the no-replace rename is missing, made on
// this thread while the object lives, are dated `seconds` (since the epoch): a run gives
// its own a date no user's file has, so that its recovery can tell them after a kill.
class ScopedPlaceholderDate {
public:
    explicit ScopedPlaceholderDate(std::int64_t seconds);
    ~ScopedPlaceholderDate();
    ScopedPlaceholderDate(const ScopedPlaceholderDate&) = delete;
    ScopedPlaceholderDate& operator=(const ScopedPlaceholderDate&) = delete;

private:
    std::optional<std::int64_t> previous_;
};

// Test seam: every move takes the way of a file system that has no no-replace rename (some FUSE
// and network ones), which no test machine offers. Process-wide while the object lives.
class ScopedWithoutNoReplaceRename {
public:
    ScopedWithoutNoReplaceRename();
    ~ScopedWithoutNoReplaceRename();
    ScopedWithoutNoReplaceRename(const ScopedWithoutNoReplaceRename&) = delete;
    ScopedWithoutNoReplaceRename& operator=(const ScopedWithoutNoReplaceRename&) = delete;
};

}  // namespace quorvex::FileMove
