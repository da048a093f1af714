/*
 * Turns a list of separate arguments into one transfer request, passing each straight to its own
 * member without checking or changing it.
 */
#include "core/model/TransferRequest.hpp"

namespace quorvex {

// The lists, paths and map arrive by value and are moved on, so a caller's named object stays
// intact and a temporary is not deep-copied; read the members, not these parameters, in any body
// added here. The two bools are neighbours, so swapping them at a call still compiles.
TransferRequest::TransferRequest(std::vector<std::filesystem::path> sourceURLs,
                                 std::filesystem::path destinationDirectory, TransferOperationMode mode,
                                 TransferSpeedProfile speedProfile, int maxConcurrentFileWorkers,
                                 ConflictResolutionStrategy conflictStrategy, bool allowInstantAPFSClone,
                                 bool clearCutSessionAfterSuccess, int maxHistoryEntries,
                                 std::vector<std::string> excludedPatterns,
                                 std::map<std::string, std::filesystem::path> explicitDestinationDirectoriesBySourcePath,
                                 std::optional<Uuid> undoRecordIDToMarkDone)
    : sourceURLs_(std::move(sourceURLs)),
      destinationDirectory_(std::move(destinationDirectory)),
      mode_(mode),
      speedProfile_(speedProfile),
      maxConcurrentFileWorkers_(maxConcurrentFileWorkers),
      conflictStrategy_(conflictStrategy),
      allowInstantAPFSClone_(allowInstantAPFSClone),
      clearCutSessionAfterSuccess_(clearCutSessionAfterSuccess),
      maxHistoryEntries_(maxHistoryEntries),
      excludedPatterns_(std::move(excludedPatterns)),
      explicitDestinationDirectoriesBySourcePath_(std::move(explicitDestinationDirectoriesBySourcePath)),
      undoRecordIDToMarkDone_(undoRecordIDToMarkDone)
{
}

}  // namespace quorvex
