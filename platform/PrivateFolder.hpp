#pragma once

#include <filesystem>

namespace quorvex::PrivateFolder {

// Makes `folder` (with its missing parents) open to this user alone (0700), and narrows a folder
// of this user found open to others, so no one else can list the names, sizes and dates of what
// our programs keep there. Never throws: a folder that cannot be made shows up at the caller's
// first file call.
void make(const std::filesystem::path& folder);

}  // namespace quorvex::PrivateFolder
