#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quorvex::DamagedFile {

// Moves a damaged file of ours out of the way before anything is written in its place, as
// "<name>.damaged-<UTC time>" beside it (the newest `copiesKept` kept), and logs where it went
// under `logCategory`. `keepingOriginal` copies instead, for a file whose readable part is still
// in use. Never throws: a file that cannot be moved is logged and left.
void setAside(const std::filesystem::path& file, std::string_view logCategory, std::string_view why,
              bool keepingOriginal = false);

inline constexpr std::size_t copiesKept = 3;

}  // namespace quorvex::DamagedFile
