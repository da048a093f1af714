#pragma once

#include "core/transfer/DirectoryRemover.hpp"
#include "core/transfer/ParallelFolderCopy.hpp"

#include <sys/types.h>

#include <filesystem>

namespace quorvex {

// Placing an item at a new name and taking away its moved source: the pieces the transfer engine
// and the file move service share when a rename cannot do the move.
namespace ItemPlacement {

// An empty file made where nothing stood, for a copy to fill, so that nothing which appears there
// meanwhile is overwritten. Removed again unless kept, and only while it is still the file made
// here. `target` must outlive the reservation. Throws std::filesystem::filesystem_error when the
// name is taken or cannot be made.
class ReservedTarget {
public:
    ReservedTarget(const std::filesystem::path& target, mode_t mode);
    ~ReservedTarget();
    ReservedTarget(const ReservedTarget&) = delete;
    ReservedTarget& operator=(const ReservedTarget&) = delete;

    void keep() const { kept_ = true; }

private:
    const std::filesystem::path& target_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    mutable bool kept_ = false;
};

// A new link at `target` with the same target text; never follows the source and never replaces.
// Throws std::filesystem::filesystem_error.
void recreateSymbolicLink(const std::filesystem::path& source, const std::filesystem::path& target);

// Removes a merged source folder only when nothing but a ".DS_Store" is left in it. Whatever
// appears after the listing makes rmdir fail, and the folder then stays with it.
void removeEmptiedFolder(const std::filesystem::path& folder);

// Takes away the source of a completed copy: a file or link is unlinked (already gone counts as
// removed); a folder merged into one that existed goes only when it was emptied; any other folder
// loses only what `copied` lists of it (absent: nothing), so whatever appeared since its scan
// stays, and the folder with it. Throws QuorvexException.
void removeMovedSource(const std::filesystem::path& source, bool isFolder, bool isMerging,
                       const DirectoryCopyOutcome* copied, const FastDirectoryRemover::Progress& onProgress = {});

}  // namespace ItemPlacement

}  // namespace quorvex
