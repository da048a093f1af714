#pragma once

#include "core/base/TestSeam.hpp"
#include "core/transfer/DirectoryRemover.hpp"
#include "core/transfer/ParallelFolderCopy.hpp"
#include "core/transfer/SourceIdentity.hpp"

#include <filesystem>

namespace quorvex {

// Placing an item at a new name and taking away its moved source: the pieces the transfer engine
// and the file move service share when a rename cannot do the move.
namespace ItemPlacement {

// A new link at `target` with the same target text, owner and times; never follows the source
// and never replaces (DestinationTakenError). Returns the source link as it was read, for its
// removal (removeMovedFile). Throws std::filesystem::filesystem_error.
SourceIdentity recreateSymbolicLink(const std::filesystem::path& source, const std::filesystem::path& target);

// Removes a merged source folder only when nothing is left in it.
void removeEmptiedFolder(const std::filesystem::path& folder);

// Takes away the moved file or link at `source` (already gone counts as removed). It goes only
// while it is what the copy read (`identity`); one changed or replaced since stays, and the call
// throws QuorvexException saying so.
void removeMovedFile(const std::filesystem::path& source, const SourceIdentity* identity);

// Takes away the source folder of a completed copy: one merged into a folder that existed goes
// only when it was emptied; any other loses only what `copied` lists of it (absent: nothing) and
// only the files still as the copy read them, so whatever appeared or changed since stays, and
// the folder with it. Throws QuorvexException.
void removeMovedFolder(const std::filesystem::path& source, bool isMerging, const DirectoryCopyOutcome* copied,
                       const FastDirectoryRemover::Progress& onProgress = {});

// Test seam: called with the path of a moved file or link once it was copied, just before it is
// checked and taken away, where another program changing it then would act.
extern TestSeam<const std::filesystem::path&> beforeRemoving;

}  // namespace ItemPlacement

}  // namespace quorvex
