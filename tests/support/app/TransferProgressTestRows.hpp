#pragma once

#include "core/model/TransferRecords.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The rows, snapshots and failures the progress window's tests feed their models.
namespace quorvex::testing {

// A row of the per-file list, all its bytes moved unless it is still queued.
inline TransferFileProgress fileRow(std::string name, TransferFileState state, std::int64_t bytes = 1000)
{
    TransferFileProgress file;
    file.fileName = name;
    file.sourcePath = "/src/" + name;
    file.destinationPath = "/Volumes/Backup/" + name;
    file.totalBytes = bytes;
    file.transferredBytes = state == TransferFileState::queued ? 0 : bytes;
    file.state = state;
    return file;
}

// A running copy of those rows to /Volumes/Backup.
inline TransferProgressSnapshot snapshotOf(std::vector<TransferFileProgress> files = {})
{
    TransferProgressSnapshot snapshot;
    snapshot.transferId = Uuid::random();
    snapshot.mode = TransferOperationMode::copy;
    snapshot.destinationDirectory = "/Volumes/Backup";
    snapshot.totalFilesCount = static_cast<int>(files.size());
    for (const auto& file : files) snapshot.totalBytes += file.totalBytes;
    snapshot.files = std::move(files);
    snapshot.phase = TransferPhase::transferring;
    return snapshot;
}

inline MoveItemFailure failure(std::string path, QuorvexError error) { return {std::move(path), std::move(error), {}}; }

}  // namespace quorvex::testing
