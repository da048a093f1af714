#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvex {

// The one rule for free names beside a taken one ("report (2).pdf"), shared by conflict answers,
// moves and the Trash.
namespace UniqueNames {

// The n-th name tried for an item called `name`: the name itself for n = 1, else base + " (n)"
// + "." + ext. A folder's name is all base. A file's ext is the text after its last dot when
// that text is not empty; a hidden file's leading dot starts its base (".env" → ".env (2)",
// ".config.json" → ".config (2).json").
[[nodiscard]] std::string candidate(const std::string& name, bool isFolder, long long n);
// The same, its base cut at the end (never inside a UTF-8 sequence) so the whole takes at most
// `maximumBytes`; an extension too long to keep is cut with the base.
[[nodiscard]] std::string candidateWithin(const std::string& name, bool isFolder, long long n,
                                          std::size_t maximumBytes);

// Whether a path is taken already.
using Taken = std::function<bool(const std::filesystem::path&)>;

// Something stands at the path; a symbolic link counts even when it leads nowhere, since its
// name is taken all the same.
[[nodiscard]] bool isOccupied(const std::filesystem::path& path);

// The first numbered candidate (n = 2, 3, ...) whose path in `folder` is not taken. No upper limit.
[[nodiscard]] std::filesystem::path firstFree(const std::filesystem::path& folder, const std::string& name,
                                              bool isFolder, const Taken& taken = isOccupied);

}  // namespace UniqueNames

}  // namespace quorvex
