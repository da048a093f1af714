#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The items a file-manager window showing `folder` has selected, as our adapter inside the file
// manager last heard them (the file manager asks it for menu items at every change of a
// selection). No items: nothing is selected there.
struct FolderSelection {
    std::string folder;
    std::vector<std::string> items;

    bool operator==(const FolderSelection&) const = default;
};

// The file the adapter keeps the selections of its process in, newest first, for the
// application's cut key. Paths are bytes: fields are separated by NUL, which no path holds.
namespace FileManagerSelections {

[[nodiscard]] std::filesystem::path file();
[[nodiscard]] std::string encode(pid_t writer, const std::vector<FolderSelection>& selections);
// Empty for text in no known form.
[[nodiscard]] std::vector<FolderSelection> decode(std::string_view bytes, pid_t* writer = nullptr);
// The newest selection of the folder (standardized paths compared) in the file, while the
// process that wrote it runs; none when it does not, or the folder has no window it heard of.
[[nodiscard]] std::optional<FolderSelection> read(const std::filesystem::path& folder);

}  // namespace FileManagerSelections

}  // namespace quorvex
