#pragma once

#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferPreferences.hpp"
#include "platform/Uuid.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// Everything the transfer engine is told about one transfer. Stored as given: the engine
// standardizes and validates the destination and the items when it runs.
struct TransferRequest {
    // The top-level items in the order they are handled.
    std::vector<std::filesystem::path> sourceURLs;
    std::filesystem::path destinationDirectory;
    // Copy unless told otherwise, so a request that forgot its mode never takes anything away.
    TransferOperationMode mode = TransferOperationMode::copy;
    TransferSpeedProfile speedProfile = TransferSpeedProfile::turbo;
    // 0 or less: automatic.
    int maxConcurrentFileWorkers = 0;
    ConflictResolutionStrategy conflictStrategy = ConflictResolutionStrategy::autoRename;
    bool allowInstantAPFSClone = true;
    bool clearCutSessionAfterSuccess = true;
    int maxHistoryEntries = 50;
    // Applied to copies only: a move never leaves anything behind.
    std::vector<std::string> excludedPatterns;
    // Per-item destination folders keyed by the standardized source path; other items go to
    // destinationDirectory.
    std::map<std::string, std::filesystem::path> explicitDestinationDirectoriesBySourcePath;
    // The history record this transfer undoes, instead of writing a new one.
    std::optional<Uuid> undoRecordIDToMarkDone;

    bool operator==(const TransferRequest&) const = default;
};

}  // namespace quorvex
