#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/model/CutSession.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferRequest.hpp"
#include "platform/Date.hpp"
#include "platform/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

enum class TransferPhase { scanning, preparingFolders, transferring, verifying, cleaningUp, completed, cancelled };

template <>
struct RawValues<TransferPhase> {
    static constexpr std::array<std::pair<TransferPhase, std::string_view>, 7> table{{
        {TransferPhase::scanning, "scanning"},
        {TransferPhase::preparingFolders, "preparingFolders"},
        {TransferPhase::transferring, "transferring"},
        {TransferPhase::verifying, "verifying"},
        {TransferPhase::cleaningUp, "cleaningUp"},
        {TransferPhase::completed, "completed"},
        {TransferPhase::cancelled, "cancelled"},
    }};
};

// State of one file or top-level item inside a transfer.
enum class TransferFileState { queued, transferring, verifying, completed, verified, skipped, failed, cancelled };

template <>
struct RawValues<TransferFileState> {
    static constexpr std::array<std::pair<TransferFileState, std::string_view>, 8> table{{
        {TransferFileState::queued, "queued"},
        {TransferFileState::transferring, "transferring"},
        {TransferFileState::verifying, "verifying"},
        {TransferFileState::completed, "completed"},
        {TransferFileState::verified, "verified"},
        {TransferFileState::skipped, "skipped"},
        {TransferFileState::failed, "failed"},
        {TransferFileState::cancelled, "cancelled"},
    }};
};

// Progress of one row of the transfer list.
struct TransferFileProgress {
    Uuid id = Uuid::random();
    std::string sourcePath;
    std::string destinationPath;
    std::string fileName;
    std::int64_t totalBytes = 0;
    std::int64_t transferredBytes = 0;
    TransferFileState state = TransferFileState::queued;
    // The short fixed English text of the failure, for logs; people read `error` in their language.
    std::optional<std::string> errorMessage;
    // The failure itself; for a folder whose items failed, the first one's, with their number.
    std::optional<QuorvexError> error;
    int nestedFailureCount = 0;
    std::optional<CloudUnavailableReason> cloudReason;
    // Completed by a same-volume rename or an instant clone of the whole item.
    bool usedInstantClone = false;
    // Lower-case hex digest of the written file, when it was verified.
    std::optional<std::string> sha256Hex;

    // 0...1; an empty item is done exactly when its state says so.
    [[nodiscard]] double fractionCompleted() const;

    bool operator==(const TransferFileProgress&) const = default;
};

// The complete picture of one transfer at one moment.
struct TransferProgressSnapshot {
    Uuid transferId;
    TransferOperationMode mode = TransferOperationMode::cut;
    std::string destinationDirectory;
    std::int64_t totalBytes = 0;
    std::int64_t transferredBytes = 0;
    int totalFilesCount = 0;
    // Rows that are completed, verified or skipped.
    int completedFilesCount = 0;
    std::string currentFileName;
    double bytesPerSecond = 0;
    // Recent smoothed throughput in MiB/s, oldest first, at most 48.
    std::vector<double> speedHistoryMBps;
    std::optional<double> estimatedSecondsRemaining;
    bool isPaused = false;
    bool isVerifying = false;
    bool isDownloadingFromCloud = false;
    bool isFinished = false;
    bool isCancelled = false;
    bool usedFastPath = false;
    TransferPhase phase = TransferPhase::scanning;
    // Items known to the current phase, and how many of them it has handled.
    int discoveredItemsCount = 0;
    int preparedItemsCount = 0;
    std::vector<TransferFileProgress> files;

    [[nodiscard]] bool hasFailedFiles() const;
    // A cleanly finished transfer is whole; otherwise bytes decide, then file counts.
    [[nodiscard]] double fractionCompleted() const;
    // fractionCompleted as a whole percentage, halves rounded away from zero.
    [[nodiscard]] int percentCompleted() const;

    bool operator==(const TransferProgressSnapshot&) const = default;
};

// One failed item of a move, copy, delete or undo; batches collect these instead of aborting.
struct MoveItemFailure {
    std::string sourcePath;
    QuorvexError error;
    // The folder the item was meant for, when the producer knows it; a retry sends it there.
    std::optional<std::string> destinationDirectory;

    bool operator==(const MoveItemFailure&) const = default;
};

// The outcome of one transfer.
struct TransferExecutionSummary {
    // The history entry appended for the transfer; only one that was really written.
    std::optional<FileOperationRecord> record;
    // Top-level items that reached their destination.
    std::vector<MovedItemPair> completedPairs;
    std::vector<std::string> skippedPaths;
    // One per failed item, top-level or nested.
    std::vector<MoveItemFailure> failures;
    bool wasCancelled = false;
    int verifiedCount = 0;
    std::int64_t totalBytesTransferred = 0;
    double durationSeconds = 0;
    // The items were placed, but the history could not be written (or the undone record not
    // marked), or the cut session not trimmed; the session then still lists them.
    std::optional<QuorvexError> historyError;
    std::optional<QuorvexError> sessionUpdateError;
    // The cut session as the transfer left it; absent when it did not write it.
    std::optional<CutSession> session;

    [[nodiscard]] int completedCount() const { return static_cast<int>(completedPairs.size()); }
    [[nodiscard]] bool hasFailures() const { return !failures.empty(); }

    bool operator==(const TransferExecutionSummary&) const = default;
};

// A transfer waiting in the application's queue for a busy destination volume.
struct QueuedTransferJob {
    Uuid id;
    TransferRequest request;
    // The destination folder's name as shown in the queue.
    std::string destinationName;
    int itemCount;
    // The queue's estimate.
    std::int64_t totalBytes;
    Date createdAt;
    // Retries the failures of an earlier transfer.
    bool isRetryJob;

    QueuedTransferJob(TransferRequest request, std::int64_t totalBytes, bool isRetryJob, Uuid id = Uuid::random(),
                      Date createdAt = Dates::now());
};

}  // namespace quorvex
