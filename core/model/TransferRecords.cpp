/*
 * Turns a transfer's raw counters into the fractions and percentage that describe its progress,
 * and fills in the derived fields of a queued job. The snapshot works from its own totals and
 * consults its rows only to look for failures.
 */
#include "core/model/TransferRecords.hpp"

#include "core/base/FilePath.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex {

double TransferFileProgress::fractionCompleted() const
{
    // Without a size there is nothing to divide by, so the state decides; a skipped empty item
    // stays at 0.
    if (totalBytes <= 0)
        return state == TransferFileState::completed || state == TransferFileState::verified ? 1.0 : 0.0;
    return std::clamp(static_cast<double>(transferredBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
}

bool TransferProgressSnapshot::hasFailedFiles() const
{
    return std::any_of(files.begin(), files.end(),
                       [](const TransferFileProgress& file) { return file.state == TransferFileState::failed; });
}

double TransferProgressSnapshot::fractionCompleted() const
{
    // Comes before the byte ratio, so a clean finish reads 1.0 even when fewer bytes were moved
    // than planned.
    if (isFinished && !isCancelled && !hasFailedFiles()) return 1.0;
    if (totalBytes > 0)
        return std::clamp(static_cast<double>(transferredBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
    // Not clamped: the count of rows handled is shown as it is.
    if (totalFilesCount > 0) return static_cast<double>(completedFilesCount) / static_cast<double>(totalFilesCount);
    return 0.0;
}

int TransferProgressSnapshot::percentCompleted() const
{
    const double percent = std::round(fractionCompleted() * 100.0);
    if (std::isnan(percent)) return 0;
    // The file-count ratio is unclamped; keep the conversion defined whatever the counts say.
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    // Three files handled out of two give 1.5 and so 150, which passes through unchanged.
    return static_cast<int>(std::clamp(percent, lowest, highest));
}

// The parameter is moved from first, so the item count must read the member through
// `this->request`, which is declared ahead of `itemCount`.
QueuedTransferJob::QueuedTransferJob(TransferRequest request, std::int64_t totalBytes, bool isRetryJob, Uuid id,
                                     Date createdAt)
    : id(id), request(std::move(request)), itemCount(static_cast<int>(this->request.sourceURLs.size())),
      totalBytes(totalBytes), createdAt(createdAt), isRetryJob(isRetryJob)
{
    const std::string folder = this->request.destinationDirectory.native();
    destinationName = FilePath::lastComponent(folder);
    // Falls back to the full path when it yields no last component.
    if (destinationName.empty()) destinationName = folder;
}

}  // namespace quorvex
