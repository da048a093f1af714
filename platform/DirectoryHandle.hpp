#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// A folder pinned by an open descriptor (O_DIRECTORY, never through a symbolic link at its own
// name unless asked). Everything made below it is made relative to the descriptor, and a path
// below it is resolved by the kernel without following any symbolic link and without leaving
// the folder: a link swapped in for one of its subfolders, even during a copy, makes the call
// fail (ELOOP or EXDEV) instead of writing elsewhere.
//
// Calls mirror the system calls: a descriptor, or 0, or -1 / the errno; EINTR is retried.
class DirectoryHandle {
public:
    DirectoryHandle() = default;
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    // The folder at `path`. A symbolic link standing at its last component is refused (ELOOP)
    // unless `followLink`: the folder a user picked may be reached through a link, a folder the
    // transfer writes into may not.
    [[nodiscard]] static DirectoryHandle open(const std::filesystem::path& path, bool followLink = false);

    // The folder at `path` (an absolute one), made first with every missing folder above it
    // (`mode`). The part of the path that exists is reached as `open(path, true)` reaches it; each
    // missing folder is made in the one above it, held open, and entered never through a link,
    // so that a link put in place of a folder just made is refused (ELOOP) instead of followed.
    [[nodiscard]] static DirectoryHandle makeFolders(const std::filesystem::path& path, mode_t mode);

    [[nodiscard]] bool isOpen() const { return descriptor_ >= 0; }
    [[nodiscard]] int descriptor() const { return descriptor_; }
    // The errno of the open that failed; 0 when open.
    [[nodiscard]] int error() const { return error_; }

    // The folder at `relative` below this one ("" or "." is this folder again).
    [[nodiscard]] DirectoryHandle openBeneath(std::string_view relative) const;

    // open(2) of `relative` below this folder with `flags` (O_CLOEXEC added); a symbolic link at
    // the last component is never followed either.
    [[nodiscard]] int openFile(std::string_view relative, int flags, mode_t mode = 0) const;

    // mkdir(2) of `relative`; 0 or the errno (EEXIST when anything stands there, a link included).
    [[nodiscard]] int makeDirectory(std::string_view relative, mode_t mode) const;

    // symlink(2): a new link at `relative` holding `text`; never replaces.
    [[nodiscard]] int makeSymbolicLink(const std::string& text, std::string_view relative) const;

    // lstat(2) of `relative`; 0 or the errno.
    [[nodiscard]] int statusOf(std::string_view relative, struct stat& status) const;

    // link(2): a new name `relative` for the file at `existing`, both below this folder; never
    // replaces (EEXIST).
    [[nodiscard]] int makeHardLink(std::string_view existing, std::string_view relative) const;

    // unlink(2) of a file or link at `relative`; 0 or the errno.
    [[nodiscard]] int removeFile(std::string_view relative) const;

    // The names of the entries in this folder ("." and ".." left out); empty when it can't be
    // listed.
    [[nodiscard]] std::vector<std::string> names() const;

private:
    explicit DirectoryHandle(int descriptor, int error) : descriptor_(descriptor), error_(error) {}

    int descriptor_ = -1;
    int error_ = EBADF;  // a handle that was never opened
};

// A path naming `name` in the folder open as `descriptor` (the open file itself when `name` is
// empty): "/proc/self/fd/N[/name]", for calls and libraries that take only paths. It reaches that
// very folder or file whatever its path has become.
[[nodiscard]] std::string pinnedPath(int descriptor, std::string_view name = {});

// The folder part and the last name of a relative path ("a/b/c" → "a/b", "c"; "c" → "", "c").
struct SplitRelativePath {
    std::string_view folder;
    std::string_view name;
};
[[nodiscard]] SplitRelativePath splitRelativePath(std::string_view relative);

}  // namespace quorvex
