#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::RuntimeDirectory {

// The per-user runtime folder of our programs, always a folder of this user that no other user
// can move or take: "$XDG_RUNTIME_DIR/quorvex" when the session's folder is this user's (or
// root's) and closed to others or sticky, else "<temporary folder>/quorvex-runtime-<uid>". Created
// 0700 when missing and checked on every call: it must be a real folder owned by this user, open
// to no one else (a folder of ours with wider permissions is narrowed) and able to take new
// entries. Whatever else stands at its name in a folder of ours alone (a file, a FIFO, a link, a
// folder of another user) is set aside like a damaged file and a fresh folder made. When another
// user holds the name in the shared temporary folder, the folder is "<that name>-XXXXXX" made by
// mkdtemp, found again by every program of ours through "quorvex/runtime-folder-<host>" in the
// user's cache folder. When none of these can be had (a session folder that is a file, read-only,
// full, another user's; a cache folder that cannot be written), it is the same private folder
// "quorvex/runtime-<host>" in the user's cache or data folder, and the reason is logged
// once. Read anew on every call, so tests redirect it. Throws std::system_error only when no
// folder can be made at all.
[[nodiscard]] std::filesystem::path path();

// A private sub-folder of path() (created 0700, checked and cleared the same way).
[[nodiscard]] std::filesystem::path subfolder(const char* name);

// This machine's name as a file name, for what a home shared by several machines keeps per machine.
[[nodiscard]] std::string machineName();

// The file name that stands for an arbitrary name inside a runtime sub-folder: characters other
// than letters, digits, ".", "_" and "-" (and a leading ".") are percent-encoded, and a name too
// long for the file system is shortened and given a hash of the whole.
[[nodiscard]] std::string fileName(std::string_view name);

}  // namespace quorvex::RuntimeDirectory
