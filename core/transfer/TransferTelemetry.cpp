/*
 * Gathers the progress of one transfer from its workers and turns it into snapshots for display.
 * Scanning adds provisional totals, finishScanning settles them and restarts the clock, and
 * addTransferredBytes then feeds both the byte counts and a smoothed speed. The mark functions
 * move single file rows from state to state by index. One mutex, lock_, guards this shared state,
 * and snapshot reads it under the same lock, so that counts, rows and speed belong to one moment.
 */
#include "core/transfer/TransferTelemetry.hpp"

#include "core/base/FilePath.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace quorvex {

namespace {

using namespace std::chrono_literals;

// At most 12.5 updates a second get through.
constexpr Clock::Duration emitInterval = 80ms;
// Bursts of small chunks would make a rate measured more often jump about.
constexpr Clock::Duration sampleInterval = 150ms;
// After this long without progress the speed is shown as zero instead of its last value.
constexpr Clock::Duration stallInterval = 2s;
constexpr double smoothingWeight = 0.35;
// With samples at least 150 ms apart, 48 of them cover 7.2 seconds or more.
constexpr std::size_t speedHistoryLimit = 48;
constexpr double bytesPerMiB = 1024.0 * 1024.0;
// Below this an estimate of the time left swings too wildly to be worth showing.
constexpr double minimumSpeedForEstimate = 1024;

double seconds(Clock::Duration duration) { return std::chrono::duration<double>(duration).count(); }

// Uses lstat, so a link is not followed. Links, folders and missing items count as 0 bytes.
std::int64_t regularFileSize(const std::string& path)
{
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0 || !S_ISREG(item.st_mode)) return 0;
    return static_cast<std::int64_t>(item.st_size);
}

// Failed and cancelled rows do not count as finished, so the completed count can stay below the
// total at the end.
bool isFinishedState(TransferFileState state)
{
    return state == TransferFileState::completed || state == TransferFileState::verified ||
           state == TransferFileState::skipped;
}

}  // namespace

// Members are initialized in the order the class declares them: clock_ has to precede
// transferStartTime_, that one the two times copied from it, and files_ has to precede
// currentFileName_.
TelemetryState::TelemetryState(Uuid transferId, TransferOperationMode mode, std::string destinationDirectory,
                               std::vector<TransferFileProgress> files, Clock clock)
    : clock_(std::move(clock)), transferId_(transferId), mode_(mode),
      destinationDirectory_(std::move(destinationDirectory)), transferStartTime_(clock_.now()),
      files_(std::move(files)), currentFileName_(files_.empty() ? std::string() : files_.front().fileName),
      lastProgressTime_(transferStartTime_), lastSampleTime_(transferStartTime_)
{
}

// Call with lock_ held, and do not keep the pointer past the lock: appending rows may move the
// vector's storage. An index out of range gives null, and callers then leave the rows alone.
TransferFileProgress* TelemetryState::entry(std::size_t index)
{
    return index < files_.size() ? &files_[index] : nullptr;
}

// The deltas add up to running totals while the scan goes on.
void TelemetryState::addScanProgress(int itemsDelta, std::int64_t bytesDelta, const std::string& activeName)
{
    std::lock_guard guard(lock_);
    phase_ = TransferPhase::scanning;
    discoveredItemsCount_ += itemsDelta;
    totalBytes_ += bytesDelta;
    currentFileName_ = activeName;
    lastProgressTime_ = clock_.now();
}

// Returning true also claims the slot: when two threads ask within 80 ms, one of them gets true
// and the other false. The test and the update therefore share one lock.
bool TelemetryState::shouldEmitThrottledUpdate()
{
    std::lock_guard guard(lock_);
    const auto now = clock_.now();
    if (lastEmitTime_ && now - *lastEmitTime_ < emitInterval) return false;
    lastEmitTime_ = now;
    return true;
}

void TelemetryState::updateFileTotalBytes(std::size_t index, std::int64_t totalBytes)
{
    std::lock_guard guard(lock_);
    if (auto* file = entry(index)) file->totalBytes = totalBytes;
}

void TelemetryState::finishScanning(std::int64_t totalBytes, int discoveredFilesCount)
{
    std::lock_guard guard(lock_);
    // Replaces the sum built up during the scan instead of adding to it.
    totalBytes_ = totalBytes;
    // The count shown never drops when the final figure is lower: 120 discovered and 100 reported
    // stays 120.
    discoveredItemsCount_ = std::max(discoveredItemsCount_, discoveredFilesCount);
    phase_ = TransferPhase::transferring;
    const auto now = clock_.now();
    // Restarting the times keeps the scan out of the average speed and the stall test.
    transferStartTime_ = now;
    lastSampleTime_ = now;
    lastProgressTime_ = now;
}

void TelemetryState::updatePhase(TransferPhase phase, const std::string& activeName, std::optional<int> preparedCount,
                                 std::optional<int> totalItems)
{
    std::lock_guard guard(lock_);
    // Has to be worked out before phase_ is overwritten. Only entering the transferring phase
    // counts; a repeated call within it must not restart the clock.
    const bool starts = phase_ != TransferPhase::transferring && phase == TransferPhase::transferring;
    phase_ = phase;
    // An empty name keeps the one already shown, and absent counts keep their old values.
    if (!activeName.empty()) currentFileName_ = activeName;
    if (preparedCount) preparedItemsCount_ = *preparedCount;
    if (totalItems) discoveredItemsCount_ = *totalItems;
    const auto now = clock_.now();
    lastProgressTime_ = now;
    if (starts) {
        transferStartTime_ = now;
        lastSampleTime_ = now;
        // Moving the sample point to the present keeps time and bytes from before this phase out
        // of the next rate.
        lastSampleBytes_ = transferredBytes_;
    }
}

void TelemetryState::updateFileDestination(std::size_t index, const std::string& destinationPath,
                                           TransferFileState state)
{
    std::lock_guard guard(lock_);
    auto* file = entry(index);
    if (file == nullptr) return;
    file->destinationPath = destinationPath;
    file->state = state;
    // The row may hold the outcome of an earlier attempt, so its error details and checksum are
    // cleared together. Its byte count is left as it is.
    file->errorMessage.reset();
    file->error.reset();
    file->nestedFailureCount = 0;
    file->cloudReason.reset();
    file->sha256Hex.reset();
    currentFileName_ = file->fileName;
}

void TelemetryState::addTransferredBytes(std::int64_t delta, std::size_t fileIndex)
{
    std::lock_guard guard(lock_);
    transferredBytes_ += delta;
    // An index without a row still counts towards the transfer's total.
    if (auto* file = entry(fileIndex)) file->transferredBytes += delta;

    const auto now = clock_.now();
    lastProgressTime_ = now;
    // Bytes flowing means no cloud wait.
    isDownloadingFromCloud_ = false;

    const auto dt = now - lastSampleTime_;
    // Leaving the sample point untouched lets the bytes pile up for the next measurement. It also
    // means the division below never sees a time under 150 ms.
    if (dt < sampleInterval) return;
    // A negative delta can bring the total below the last sample; the rate then counts as zero.
    const double rate = std::max(0.0, static_cast<double>(transferredBytes_ - lastSampleBytes_) / seconds(dt));
    // Zero stands for no speed yet, so the first rate is taken whole. After that, a rate of 200
    // following a speed of 100 gives 0.35 * 200 + 0.65 * 100 = 135.
    smoothedBytesPerSecond_ =
        smoothedBytesPerSecond_ == 0 ? rate : smoothingWeight * rate + (1 - smoothingWeight) * smoothedBytesPerSecond_;
    speedHistoryMBps_.push_back(smoothedBytesPerSecond_ / bytesPerMiB);
    // Drops the oldest entries from the front, so the newest 48 remain in order.
    if (speedHistoryMBps_.size() > speedHistoryLimit)
        speedHistoryMBps_.erase(speedHistoryMBps_.begin(),
                                speedHistoryMBps_.end() - static_cast<std::ptrdiff_t>(speedHistoryLimit));
    lastSampleTime_ = now;
    lastSampleBytes_ = transferredBytes_;
}

// Adds to the same counter that updatePhase sets outright.
void TelemetryState::incrementCompletedNestedFiles(int count, const std::string& fileName)
{
    std::lock_guard guard(lock_);
    phase_ = TransferPhase::transferring;
    preparedItemsCount_ += count;
    if (!fileName.empty()) currentFileName_ = fileName;
    lastProgressTime_ = clock_.now();
}

void TelemetryState::markFileCompleted(std::size_t index, bool usedFastPath, bool verified,
                                       const std::optional<std::string>& sha256Hex)
{
    std::lock_guard guard(lock_);
    if (auto* file = entry(index)) {
        // A cloned file may have reported no chunks at all, so its row is raised to the full size.
        // A row already above that size is not lowered, and the transfer's own byte total is not
        // changed here.
        file->transferredBytes = std::max(file->transferredBytes, file->totalBytes);
        file->usedInstantClone = usedFastPath;
        file->state = verified ? TransferFileState::verified : TransferFileState::completed;
        file->sha256Hex = sha256Hex;
    }
    // One cloned item is enough to mark the whole transfer; later files copied the ordinary way do
    // not clear the mark.
    if (usedFastPath) usedFastPath_ = true;
}

void TelemetryState::appendNestedFailureEntries(const std::vector<MoveItemFailure>& failures,
                                                const std::function<std::string(const QuorvexError&)>& describe)
{
    // Texts and sizes are gathered first: neither the caller's function nor the file system
    // should hold up the threads waiting for the lock.
    std::vector<TransferFileProgress> rows;
    rows.reserve(failures.size());
    for (const auto& failure : failures) {
        TransferFileProgress row;
        row.sourcePath = failure.sourcePath;
        if (failure.destinationDirectory) row.destinationPath = *failure.destinationDirectory;
        row.fileName = FilePath::lastComponent(failure.sourcePath);
        row.totalBytes = regularFileSize(failure.sourcePath);
        row.state = TransferFileState::failed;
        row.errorMessage = describe(failure.error);
        row.error = failure.error;
        if (const auto* cloud = failure.error.as<QuorvexError::CloudFileUnavailable>()) row.cloudReason = cloud->reason;
        rows.push_back(std::move(row));
    }

    std::lock_guard guard(lock_);
    // rows and failures share their indexes. New rows go to the end, so indexes the workers
    // already hold stay valid, while the total file count grows.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Filled in here because destinationDirectory_ is read under the lock.
        if (!failures[i].destinationDirectory) rows[i].destinationPath = destinationDirectory_;
        files_.push_back(std::move(rows[i]));
    }
}

// Only rows still waiting or in progress change; completed, verified, skipped and failed ones keep
// their outcome.
void TelemetryState::markAllPendingCancelled()
{
    std::lock_guard guard(lock_);
    for (auto& file : files_)
        if (file.state == TransferFileState::queued || file.state == TransferFileState::transferring ||
            file.state == TransferFileState::verifying)
            file.state = TransferFileState::cancelled;
}

// A cloud wait announced here lasts until bytes arrive, verification begins or a caller clears it.
void TelemetryState::setActiveFile(const std::string& name, bool isDownloadingFromCloud)
{
    std::lock_guard guard(lock_);
    currentFileName_ = name;
    isDownloadingFromCloud_ = isDownloadingFromCloud;
}

void TelemetryState::setDownloadingFromCloud(bool isDownloadingFromCloud)
{
    std::lock_guard guard(lock_);
    isDownloadingFromCloud_ = isDownloadingFromCloud;
}

void TelemetryState::markFileVerifying(std::size_t index)
{
    std::lock_guard guard(lock_);
    if (auto* file = entry(index)) {
        file->state = TransferFileState::verifying;
        file->errorMessage.reset();
        file->error.reset();
        file->nestedFailureCount = 0;
        file->cloudReason.reset();
        currentFileName_ = file->fileName;
    }
    // Outside the test on purpose of the flag's scope: it belongs to the transfer, so it is
    // cleared even when the index has no row.
    isDownloadingFromCloud_ = false;
}

void TelemetryState::markFileSkipped(std::size_t index)
{
    std::lock_guard guard(lock_);
    auto* file = entry(index);
    if (file == nullptr) return;
    // The byte counts stay untouched, yet the row counts as finished in the snapshot.
    file->state = TransferFileState::skipped;
    file->errorMessage.reset();
    file->error.reset();
    file->nestedFailureCount = 0;
    file->cloudReason.reset();
    currentFileName_ = file->fileName;
}

void TelemetryState::markFileFailed(std::size_t index, const std::string& errorMessage,
                                    std::optional<CloudUnavailableReason> cloudReason,
                                    std::optional<QuorvexError> error, int nestedFailureCount)
{
    std::lock_guard guard(lock_);
    auto* file = entry(index);
    if (file == nullptr) return;
    // The bytes copied so far stay in the row, which then shows how far the file got.
    file->state = TransferFileState::failed;
    file->errorMessage = errorMessage;
    file->cloudReason = cloudReason;
    file->error = std::move(error);
    file->nestedFailureCount = nestedFailureCount;
    currentFileName_ = file->fileName;
}

TransferProgressSnapshot TelemetryState::snapshot(const TransferControlHandle& control)
{
    // The handle has a mutex of its own. Asking it before lock_ is taken keeps the two from being
    // held together.
    const auto state = control.state();
    const bool isPaused = state == TransferRunState::paused;
    const bool isFinished = state == TransferRunState::finished;
    const bool isCancelled = control.isCancelled();
    std::lock_guard guard(lock_);
    const auto now = clock_.now();
    const double elapsed = seconds(now - transferStartTime_);
    const bool stalled = now - lastProgressTime_ > stallInterval;

    TransferProgressSnapshot snapshot;
    snapshot.transferId = transferId_;
    snapshot.mode = mode_;
    snapshot.destinationDirectory = destinationDirectory_;
    snapshot.totalBytes = totalBytes_;
    snapshot.transferredBytes = transferredBytes_;
    snapshot.totalFilesCount = static_cast<int>(files_.size());
    snapshot.completedFilesCount = static_cast<int>(
        std::count_if(files_.begin(), files_.end(), [](const auto& f) { return isFinishedState(f.state); }));
    snapshot.currentFileName = currentFileName_;
    snapshot.isVerifying = std::any_of(files_.begin(), files_.end(),
                                       [](const auto& f) { return f.state == TransferFileState::verifying; });

    // The order matters: a cancelled transfer ends as finished too and must not show as completed.
    // Verifying is derived from the rows and overrides the stored phase.
    if (isCancelled) snapshot.phase = TransferPhase::cancelled;
    else if (isFinished) snapshot.phase = TransferPhase::completed;
    else if (snapshot.isVerifying) snapshot.phase = TransferPhase::verifying;
    else snapshot.phase = phase_;
    const bool active = snapshot.phase == TransferPhase::transferring || snapshot.phase == TransferPhase::verifying ||
                        snapshot.phase == TransferPhase::completed;

    // A finished transfer keeps its last speed for the final window.
    double speed = 0;
    // Until the first sample exists, the average since the start stands in. The floor of a
    // millisecond avoids dividing by zero right after the start.
    if (smoothedBytesPerSecond_ > 0) speed = smoothedBytesPerSecond_;
    else if (active) speed = static_cast<double>(transferredBytes_) / std::max(elapsed, 0.001);
    // The smoothed speed itself is kept, so after a pause or a cloud wait the display picks up
    // from it.
    if (!isFinished && (isPaused || isDownloadingFromCloud_ || !active || stalled)) speed = 0;
    snapshot.bytesPerSecond = speed;

    const std::int64_t remaining = totalBytes_ - transferredBytes_;
    // With 300 MiB left at 100 MiB per second this gives 3 seconds. If the transferred bytes have
    // reached or passed the total, the estimate stays absent.
    if (!isFinished && !isPaused && !isDownloadingFromCloud_ && active && speed > minimumSpeedForEstimate &&
        remaining > 0)
        snapshot.estimatedSecondsRemaining = static_cast<double>(remaining) / speed;

    snapshot.speedHistoryMBps = speedHistoryMBps_;
    // A transfer too short for a sample still gets one point for its speed graph.
    if (snapshot.speedHistoryMBps.empty() && speed > 0) snapshot.speedHistoryMBps.push_back(speed / bytesPerMiB);

    snapshot.isPaused = isPaused;
    // Ending or cancelling hides a cloud wait that was never cleared.
    snapshot.isDownloadingFromCloud = isDownloadingFromCloud_ && !isFinished && !isCancelled;
    snapshot.isFinished = isFinished;
    snapshot.isCancelled = isCancelled;
    snapshot.usedFastPath = usedFastPath_;
    snapshot.discoveredItemsCount = discoveredItemsCount_;
    snapshot.preparedItemsCount = preparedItemsCount_;
    snapshot.files = files_;
    return snapshot;
}

}  // namespace quorvex
