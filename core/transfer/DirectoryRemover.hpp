#pragma once

#include "core/base/Clock.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace quorvex {

// Deletes a folder tree whose contents a scan listed: files and links unlinked on up to eight
// threads, then the folders deepest-first, then the root. Only what the lists name (and
// ".DS_Store" files) is ever removed: an entry that appeared after the scan was never copied, so
// it stays, and with it its folders and the root.
namespace FastDirectoryRemover {

// (removed so far, total); total counts every known item plus the root. Called on the calling
// thread or on a worker, never under the remover's lock.
using Progress = std::function<void(int removed, int total)>;

// Progress is reported at most this often (the first and the last report always go out).
inline constexpr std::chrono::milliseconds progressInterval{80};

// `knownFiles`, `knownSymlinks`, `knownSubdirectories`: everything below `root`, not `root`
// itself. `workerCount` below 1 counts as 1. A root that is already gone counts as removed when
// anything was listed. Throws std::filesystem::filesystem_error when the root cannot be removed,
// ENOTEMPTY when something unlisted remains in it.
void removeDirectoryTree(const std::filesystem::path& root, const std::vector<std::filesystem::path>& knownFiles,
                         const std::vector<std::filesystem::path>& knownSymlinks,
                         const std::vector<std::filesystem::path>& knownSubdirectories, int workerCount,
                         const Progress& onProgress, const Clock& clock = Clock::system());

}  // namespace FastDirectoryRemover

}  // namespace quorvex
