#pragma once

#include "core/model/TransferRecords.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "core/transfer/TransferExclusionMatcher.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvex {

// One regular file of a scanned folder. Kept small, as a paste may list millions: its folder is
// an index into the tree's folders, and its paths are made from the tree when needed
// (ScannedDirectoryTree::sourcePathOf, relativePathOf).
struct ScannedFileEntry {
    // 0: the scanned folder itself; n: the tree's subdirectories[n - 1].
    std::uint32_t folderIndex = 0;
    std::string fileName;
    std::int64_t fileSize = 0;    // never below 0; the logical size for a cloud-only file
    std::uint16_t posixMode = 0;  // mode & 07777
    bool isDataless = false;
    // Set only for a file with further hard links: names of one file share these.
    std::uint64_t linkedDevice = 0;
    std::uint64_t linkedInode = 0;
    bool operator==(const ScannedFileEntry&) const = default;
};

// One symbolic link; never followed.
struct ScannedSymlinkEntry {
    std::string sourcePath;
    std::string relativePath;
    std::string fileName;
    bool operator==(const ScannedSymlinkEntry&) const = default;
};

// One folder below the scanned root.
struct ScannedSubdirectoryEntry {
    std::string sourcePath;
    std::string relativePath;
    std::string fileName;
    std::uint16_t posixMode = 0;
    bool operator==(const ScannedSubdirectoryEntry&) const = default;
};

// The flat inventory of one folder; the root itself is in no list. Lists keep walk order, so a
// folder always comes before its contents.
struct ScannedDirectoryTree {
    std::string rootPath;  // standardized
    std::vector<ScannedSubdirectoryEntry> subdirectories;
    std::vector<ScannedSymlinkEntry> symlinks;
    std::vector<ScannedFileEntry> localFiles;
    std::vector<ScannedFileEntry> cloudFiles;
    std::int64_t totalBytes = 0;  // over local and cloud files
    // Entries that could not be read, and special files (pipes, sockets, devices), which are
    // never copied.
    std::vector<MoveItemFailure> scanFailures;
    // The lists then hold what was gathered before the scan stopped.
    bool wasCancelled = false;

    [[nodiscard]] int totalFileCount() const { return static_cast<int>(localFiles.size() + cloudFiles.size()); }

    // Below the scanned folder, no leading slash ("a/b.txt").
    [[nodiscard]] std::string relativePathOf(const ScannedFileEntry& file) const;
    // As walked: rootPath, a slash, the relative path.
    [[nodiscard]] std::string sourcePathOf(const ScannedFileEntry& file) const;

    bool operator==(const ScannedDirectoryTree&) const = default;
};

// Walks a folder once (links never followed, no change of working folder) into a ScannedDirectoryTree.
namespace FastDirectoryScanner {

// Entries recorded since the last call, the bytes of the files among them, and the latest name.
using Tick = std::function<void(int count, std::int64_t bytes, const std::string& name)>;

inline constexpr int tickStride = 64;
inline constexpr int controlStride = 64;

// Walks on the calling thread (onTick runs there too) while up to three helper threads list the
// folders it will enter next; never throws. Failures name `destinationRootPath` as the folder the
// entry was meant for. `control` is polled every 64 entries, and blocks there while the transfer
// is paused.
[[nodiscard]] ScannedDirectoryTree scan(const std::filesystem::path& rootDirectory,
                                        const std::string& destinationRootPath,
                                        const TransferExclusionMatcher& exclusionMatcher = TransferExclusionMatcher(),
                                        TransferControlHandle* control = nullptr, const Tick& onTick = {});

}  // namespace FastDirectoryScanner

}  // namespace quorvex
