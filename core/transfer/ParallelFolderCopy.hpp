#pragma once

#include "core/model/ConflictPrompt.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferPreferences.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "core/transfer/ConcurrencyPlanner.hpp"
#include "core/transfer/ConflictDecisionMemory.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/SourceIdentity.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "core/transfer/TransferExclusionMatcher.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// What copying one folder left behind. The link and folder lists describe the source tree; the
// caller hands them, with the files copied, to FastDirectoryRemover when it removes a moved source.
struct DirectoryCopyOutcome {
    // The scan's failures first, then those of files and cloud files as they occurred.
    std::vector<MoveItemFailure> failures;
    // At least one file was skipped by a conflict decision.
    bool hadSkippedItems = false;
    // Files and links written into the destination.
    int placedItemCount = 0;
    // Every copied file was verified and nothing failed.
    bool verifiedAll = false;
    // A move that is not a merge: the source files copied, with what the copy read of each, so
    // that one changed since is never removed. Empty for a copy or a merge.
    std::vector<CopiedSourceFile> copiedFiles;
    std::vector<std::filesystem::path> sourceSymlinks;
    // Parents before children.
    std::vector<std::filesystem::path> sourceSubdirectories;

    bool operator==(const DirectoryCopyOutcome&) const = default;
};

// Everything one folder copy works with. Build it with designated initializers; the shared
// objects are the transfer's own and must outlive the call. Every callback may be empty and may
// run on worker threads, several at once, never under a lock of the copy.
struct FolderCopyArguments {
    using BytesDelta = std::function<void(std::int64_t)>;
    using VerificationStarted = std::function<void()>;
    using ActiveFileChanged = std::function<void(const std::string& fileName, bool isDownloadingFromCloud)>;
    // force: publish a snapshot at once instead of throttling.
    using PhaseChanged =
        std::function<void(TransferPhase phase, const std::string& activeName, std::optional<int> preparedCount,
                           std::optional<int> totalItems, bool force)>;
    using NestedFileCompleted = std::function<void(const std::string& latestFileName, int count)>;

    std::filesystem::path from;
    // Created here, and only here: a folder that already stands at the name is never filled
    // unless this is a merge (DestinationTakenError). Missing folders above it are made.
    std::filesystem::path to;
    TransferOperationMode mode = TransferOperationMode::copy;
    bool allowInstantClone = true;
    TransferSpeedProfile speedProfile = TransferSpeedProfile::balanced;
    // smallFileWorkers, largeFileMaxStreams and largeFileThresholdBytes are used.
    TransferConcurrencyPlan concurrencyPlan;
    // A scan made earlier; used only when its rootPath is the standardized path of `from`.
    const ScannedDirectoryTree* preScannedTree = nullptr;
    // For the scan this call makes itself.
    TransferExclusionMatcher exclusionMatcher;
    ConflictResolutionStrategy conflictStrategy = ConflictResolutionStrategy::ask;
    ConflictDecisionMemory& conflictMemory;
    TransferConflictPromptHandler conflictHandler;
    // `to` existed before and the source's contents merge into it.
    bool isMergingExistingDestination = false;
    TransferControlHandle& control;
    BytesDelta onBytesDelta;
    VerificationStarted onVerificationStarted;
    ActiveFileChanged onActiveFileChanged;
    PhaseChanged onPhaseChanged;
    NestedFileCompleted onNestedFileCompleted;
    // Times the waits for cloud-only files and the batching of progress reports; tests put a fake
    // clock here.
    CloudFileMaterializer::Clock clock = CloudFileMaterializer::Clock::system();
};

namespace ParallelFolderCopy {

// Copies the contents of one folder: the whole skeleton of folders first, then the symbolic links
// (recreated, never followed), then the local files on a pool of workers, then cloud-only files
// in groups as they arrive; last, each folder made here takes the mode, owner and times of its
// source. Every name is made relative to the destination folder's descriptor, so a link swapped
// in below it never redirects a write. In a merge that moves, each copied source file is removed
// at once unless it changed since it was read, and afterwards the source links (only when nothing
// failed) and the source folders left empty. Per-file failures are collected; the call goes on.
//
// Throws CancellationError (after every worker ended; what was made so far stays),
// QuorvexException when the source cannot be listed (before anything is created),
// DestinationTakenError when something stands at `to` and this is no merge (before anything is
// created), QuorvexException when a merge's destination is a link or no folder,
// std::system_error / std::filesystem::filesystem_error when the destination or one of its
// folders cannot be made, and the first error of reading or making a link.
[[nodiscard]] DirectoryCopyOutcome copyDirectoryTreeParallel(const FolderCopyArguments& arguments);

}  // namespace ParallelFolderCopy

}  // namespace quorvex
