#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::RuntimeDirectory {

// The per-user runtime folder of our programs: "$XDG_RUNTIME_DIR/quorvex", or, when that
// variable is unset, "<temporary folder>/quorvex-runtime-<uid>". Created 0700 when missing and
// checked on every call: it must be a real folder owned by this user and open to no one else (a
// folder of ours with wider permissions is narrowed). Whatever else stands at its name (a file, a
// FIFO, a link, a folder of another user in the session's folder) is set aside like a damaged file
// and a fresh folder made. When another user holds the name in the shared temporary folder, the
// folder is "<that name>-XXXXXX" made by mkdtemp, found again by every program of ours through
// "quorvex/runtime-folder-<host>" in the user's cache folder. Read anew on every call, so tests
// redirect it. Throws std::system_error only when no folder can be made at all.
[[nodiscard]] std::filesystem::path path();

// A private sub-folder of path() (created 0700, checked and cleared the same way).
[[nodiscard]] std::filesystem::path subfolder(const char* name);

// The file name that stands for an arbitrary name inside a runtime sub-folder: characters other
// than letters, digits, ".", "_" and "-" (and a leading ".") are percent-encoded, and a name too
// long for the file system is shortened and given a hash of the whole.
[[nodiscard]] std::string fileName(std::string_view name);

}  // namespace quorvex::RuntimeDirectory
