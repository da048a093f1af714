#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quorvex::DamagedFile {

// Moves a damaged file of ours out of the way before anything is written in its place, as
// "<name>.damaged-<UTC time>" beside it (the newest `copiesKept` kept), and logs where it went
// under `logCategory`. `keepingOriginal` copies instead, for a file whose readable part is still
// in use. Never throws: a file that cannot be moved is logged and left; one that is gone already
// (another reader kept it aside first) is logged as such.
void setAside(const std::filesystem::path& file, std::string_view logCategory, std::string_view why,
              bool keepingOriginal = false);

// The same for the entry that `seen` (lstat) describes, which may be any kind of file: it is moved
// only while it still stands at `file`, so what another process has put there since stays. False
// when it still stands there afterwards.
bool setAside(const std::filesystem::path& file, const struct stat& seen, std::string_view logCategory,
              std::string_view why);

inline constexpr std::size_t copiesKept = 3;

}  // namespace quorvex::DamagedFile
