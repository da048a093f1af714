#pragma once

#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferPreferences.hpp"
#include "platform/Uuid.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// Everything the transfer engine is told about one transfer. Fixed at construction and stored
// as given: the engine validates the destination and the items when it runs.
class TransferRequest {
public:
    TransferRequest(std::vector<std::filesystem::path> sourceURLs, std::filesystem::path destinationDirectory,
                    TransferOperationMode mode, TransferSpeedProfile speedProfile = TransferSpeedProfile::turbo,
                    int maxConcurrentFileWorkers = 0,
                    ConflictResolutionStrategy conflictStrategy = ConflictResolutionStrategy::autoRename,
                    bool allowInstantAPFSClone = true, bool clearCutSessionAfterSuccess = true,
                    int maxHistoryEntries = 50, std::vector<std::string> excludedPatterns = {},
                    std::map<std::string, std::filesystem::path> explicitDestinationDirectoriesBySourcePath = {},
                    std::optional<Uuid> undoRecordIDToMarkDone = std::nullopt);

    // The top-level items in the order they are handled.
    [[nodiscard]] const std::vector<std::filesystem::path>& sourceURLs() const { return sourceURLs_; }
    [[nodiscard]] const std::filesystem::path& destinationDirectory() const { return destinationDirectory_; }
    [[nodiscard]] TransferOperationMode mode() const { return mode_; }
    [[nodiscard]] TransferSpeedProfile speedProfile() const { return speedProfile_; }
    // 0 or less: automatic.
    [[nodiscard]] int maxConcurrentFileWorkers() const { return maxConcurrentFileWorkers_; }
    [[nodiscard]] ConflictResolutionStrategy conflictStrategy() const { return conflictStrategy_; }
    [[nodiscard]] bool allowInstantAPFSClone() const { return allowInstantAPFSClone_; }
    [[nodiscard]] bool clearCutSessionAfterSuccess() const { return clearCutSessionAfterSuccess_; }
    [[nodiscard]] int maxHistoryEntries() const { return maxHistoryEntries_; }
    // Applied to copies only: a move never leaves anything behind.
    [[nodiscard]] const std::vector<std::string>& excludedPatterns() const { return excludedPatterns_; }
    // Per-item destination folders keyed by the standardized source path; other items go to
    // destinationDirectory().
    [[nodiscard]] const std::map<std::string, std::filesystem::path>& explicitDestinationDirectoriesBySourcePath() const
    {
        return explicitDestinationDirectoriesBySourcePath_;
    }
    // The history record this transfer undoes, instead of writing a new one.
    [[nodiscard]] const std::optional<Uuid>& undoRecordIDToMarkDone() const { return undoRecordIDToMarkDone_; }

private:
    std::vector<std::filesystem::path> sourceURLs_;
    std::filesystem::path destinationDirectory_;
    TransferOperationMode mode_;
    TransferSpeedProfile speedProfile_;
    int maxConcurrentFileWorkers_;
    ConflictResolutionStrategy conflictStrategy_;
    bool allowInstantAPFSClone_;
    bool clearCutSessionAfterSuccess_;
    int maxHistoryEntries_;
    std::vector<std::string> excludedPatterns_;
    std::map<std::string, std::filesystem::path> explicitDestinationDirectoriesBySourcePath_;
    std::optional<Uuid> undoRecordIDToMarkDone_;
};

}  // namespace quorvex
