/*
 * Turns a job's snapshot and optional outcome into the texts, colours, bar fill and failure counts
 * that QML binds to. The model, summary and retry callback are held by reference, so getters see
 * the owner's current values, while the failure count and cloud summary are stored and move only
 * in refresh(). The owner therefore changes its data first and then calls refresh(), whose
 * changed() signal makes bindings read the getters again. Formatting and phase rules come from
 * TransferProgressPresentation, localized wording from the LocalizationEngine, and this class
 * combines them and converts the results to Qt types.
 */
#include "app/transfer-windows/TransferProgressStatus.hpp"

#include "app/tools/ToolErrorText.hpp"
#include "app/transfer-windows/TransferProgressPresentation.hpp"
#include "core/localization/LocalizationEngine.hpp"

namespace quorvex {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The look of one accent. The name is what QML receives as text; it points at a string literal, so
// it stays valid however long a copy of the struct lives.
struct AccentColors {
    const char* name;
    QColor accent;
    QColor start;
    QColor end;
};

// Maps an accent to its name, solid colour and gradient ends. Cancelled uses the neutral grey as
// both accent and gradient end, with a lighter grey at the start.
AccentColors accentColors(TransferProgressPresentation::Accent accent)
{
    using Accent = TransferProgressPresentation::Accent;
    const QColor secondary("#8a8a8e");
    switch (accent) {
    case Accent::cancelled: return {"cancelled", secondary, QColor("#aeaeb2"), secondary};
    case Accent::succeeded: return {"succeeded", QColor("#34c759"), QColor("#34c759"), QColor("#00c7be")};
    case Accent::failed: return {"failed", QColor("#ff3b30"), QColor("#ff9500"), QColor("#ff3b30")};
    case Accent::copying: return {"copying", QColor("#007aff"), QColor("#007aff"), QColor("#32ade6")};
    case Accent::moving: return {"moving", QColor("#ff9500"), QColor("#ff9500"), QColor("#ff2d55")};
    }
    // Reached only if the value matches no enumerator; the function must still return something,
    // so it falls back to the colours of a copy.
    return {"copying", QColor("#007aff"), QColor("#007aff"), QColor("#32ade6")};
}

}  // namespace

// Binds references and copies nothing, so pass lvalues of exactly these types. A lambda for
// onRetryFailed, or a bare summary without its optional, would convert to a temporary that is gone
// once the constructor's call ends. The counts stay at zero until the first refresh().
TransferProgressStatus::TransferProgressStatus(const TransferProgressSnapshot& snapshot,
                                               const std::optional<TransferExecutionSummary>& summary,
                                               const LocalizationEngine& localization,
                                               const std::function<void()>& onRetryFailed, QObject* parent)
    : QObject(parent), snapshot_(snapshot), summary_(summary), localization_(localization),
      onRetryFailed_(onRetryFailed)
{
}

// Recounts from scratch, taking one source only: the summary's failures once there is an outcome,
// else the snapshot's rows in the failed state. The two are never added, since the same file can
// appear in both. A failure without a cloud reason raises failedCount_ but not the cloud count.
void TransferProgressStatus::refresh()
{
    int failed = 0;
    int cloudCount = 0;
    bool seen[3] = {false, false, false};  // accountUnreachable, quotaExceeded, networkOffline
    const auto note = [&](CloudUnavailableReason reason) {
        ++cloudCount;
        switch (reason) {
        case CloudUnavailableReason::accountUnreachable: seen[0] = true; break;
        case CloudUnavailableReason::quotaExceeded: seen[1] = true; break;
        case CloudUnavailableReason::networkOffline: seen[2] = true; break;
        // Needs no flag: it is the reason the summary starts with and keeps when none of the other
        // three was seen.
        case CloudUnavailableReason::syncStalled: break;
        }
    };
    if (summary_) {
        failed = static_cast<int>(summary_->failures.size());
        for (const auto& failure : summary_->failures)
            if (const auto* cloud = failure.error.as<QuorvexError::CloudFileUnavailable>()) note(cloud->reason);
    } else {
        for (const auto& file : snapshot_.files) {
            if (file.state != TransferFileState::failed) continue;
            ++failed;
            if (file.cloudReason) note(*file.cloudReason);
        }
    }
    failedCount_ = failed;
    if (cloudCount == 0) {
        cloudFailures_.reset();
    } else {
        // The most actionable reason leads the banner.
        CloudFailureSummary result{cloudCount, CloudUnavailableReason::syncStalled};
        // Rank decides here, not frequency or order of arrival. With four failures, two offline,
        // one over quota and one not cloud related, failedCount_ is 4, the cloud count is 3 and
        // the primary reason is quotaExceeded.
        if (seen[0]) result.primaryReason = CloudUnavailableReason::accountUnreachable;
        else if (seen[1]) result.primaryReason = CloudUnavailableReason::quotaExceeded;
        else if (seen[2]) result.primaryReason = CloudUnavailableReason::networkOffline;
        cloudFailures_ = result;
    }
    // Sent even when the counts come out the same, because the texts, bar and accent read the
    // snapshot directly and may have changed without them.
    emit changed();
}

// Combines the count from the last refresh() with live reads of the finished flag and the
// callback. Assigning the callback sends no signal, so a refresh() must follow before a binding
// notices it.
bool TransferProgressStatus::canRetryFailed() const
{
    return snapshot_.isFinished && failedCount_ > 0 && static_cast<bool>(onRetryFailed_);
}

// Picks the wording by the primary reason but passes the count of all cloud failures. Three
// failures led by quotaExceeded give the quota text with 3, even if only one of them was over
// quota.
std::optional<std::string> TransferProgressStatus::cloudFailureBannerText() const
{
    if (!cloudFailures_) return std::nullopt;
    LocalizationKey key = LocalizationKey::errorCloudFilesBatchSummary;
    switch (cloudFailures_->primaryReason) {
    case CloudUnavailableReason::accountUnreachable: key = LocalizationKey::errorCloudBatchAccountUnreachable; break;
    case CloudUnavailableReason::quotaExceeded: key = LocalizationKey::errorCloudBatchQuotaExceeded; break;
    case CloudUnavailableReason::networkOffline: key = LocalizationKey::errorCloudBatchOffline; break;
    case CloudUnavailableReason::syncStalled: key = LocalizationKey::errorCloudFilesBatchSummary; break;
    }
    return localization_.string(key, cloudFailures_->count);
}

// Words one row's failure. A cloud reason wins over the typed error, and the typed error over the
// stored message, which may itself be absent. It depends on the file and the language alone, not
// on the counts, so the file list can call it before refresh() has run.
std::optional<std::string> TransferProgressStatus::localizedError(const TransferFileProgress& file) const
{
    if (!file.cloudReason) {
        if (file.error) return ToolErrorText::describeFailedItem(*file.error, file.nestedFailureCount, localization_);
        return file.errorMessage;
    }
    switch (*file.cloudReason) {
    case CloudUnavailableReason::accountUnreachable:
        return localization_.string(LocalizationKey::errorCloudRowAccountUnreachable);
    case CloudUnavailableReason::quotaExceeded:
        return localization_.string(LocalizationKey::errorCloudRowQuotaExceeded);
    case CloudUnavailableReason::networkOffline: return localization_.string(LocalizationKey::errorCloudRowOffline);
    case CloudUnavailableReason::syncStalled: return localization_.string(LocalizationKey::errorCloudRowSyncStalled);
    }
    // Only for a reason that matches no enumerator; the stored message is then the best text left.
    return file.errorMessage;
}

QString TransferProgressStatus::destinationNameForView() const
{
    return text(TransferProgressPresentation::destinationName(snapshot_.destinationDirectory));
}

QString TransferProgressStatus::statusSubtitle() const
{
    return text(TransferProgressPresentation::statusSubtitle(snapshot_, localization_));
}

QString TransferProgressStatus::speedText() const
{
    return text(TransferProgressPresentation::speedText(snapshot_.bytesPerSecond, localization_.currentLanguageCode()));
}

QString TransferProgressStatus::remainingTimeText() const
{
    if (snapshot_.isFinished || !snapshot_.estimatedSecondsRemaining) return {};
    const auto remaining = TransferProgressPresentation::remainingTimeText(*snapshot_.estimatedSecondsRemaining);
    return remaining ? text(*remaining) : QString();
}

QString TransferProgressStatus::bytesProgressText() const
{
    return text(TransferProgressPresentation::bytesProgressText(snapshot_, localization_.currentLanguageCode()));
}

QString TransferProgressStatus::phaseCounterText() const
{
    return text(TransferProgressPresentation::phaseCounterText(snapshot_, localization_.currentLanguageCode()));
}

// This and the three colour getters below choose the accent from the same snapshot and
// failedCount_, so name and colours agree. A stale count would colour a finished job wrongly,
// which is why refresh() has to follow each change of the outcome.
QString TransferProgressStatus::accentName() const
{
    return QString::fromLatin1(accentColors(TransferProgressPresentation::accent(snapshot_, failedCount_)).name);
}

QColor TransferProgressStatus::accentColor() const
{
    return accentColors(TransferProgressPresentation::accent(snapshot_, failedCount_)).accent;
}

QColor TransferProgressStatus::accentGradientStart() const
{
    return accentColors(TransferProgressPresentation::accent(snapshot_, failedCount_)).start;
}

QColor TransferProgressStatus::accentGradientEnd() const
{
    return accentColors(TransferProgressPresentation::accent(snapshot_, failedCount_)).end;
}

bool TransferProgressStatus::hasCleanupFraction() const
{
    return TransferProgressPresentation::cleanupFraction(snapshot_).has_value();
}

bool TransferProgressStatus::isIndeterminatePhase() const
{
    return TransferProgressPresentation::isIndeterminatePhase(snapshot_);
}

// Clean-up progress replaces the transfer's own fraction while it can be measured: 3 of 4 items
// prepared fills the bar to 0.75 whatever fractionCompleted() says. Once there is no such
// fraction, the bar goes back to the snapshot's.
double TransferProgressStatus::barFraction() const
{
    return TransferProgressPresentation::cleanupFraction(snapshot_).value_or(snapshot_.fractionCompleted());
}

// Hands localizedError() to the presentation code, so the banner words a failed file the same way
// as its row in the list. The cloud banner, when there is one, takes precedence over any single
// file.
std::optional<std::string> TransferProgressStatus::firstFailureSummary() const
{
    return TransferProgressPresentation::firstFailureSummary(
        failedCount_, cloudFailureBannerText(), snapshot_.files,
        [this](const TransferFileProgress& file) { return localizedError(file); });
}

QString TransferProgressStatus::firstFailureSummaryForView() const
{
    const auto summary = firstFailureSummary();
    return summary ? text(*summary) : QString();
}

// Needs an outcome, a history error and at least one completed item. With nothing completed there
// is nothing to undo, so the history error alone shows no text.
std::optional<std::string> TransferProgressStatus::notUndoableText() const
{
    if (!summary_ || !summary_->historyError || summary_->completedCount() == 0) return std::nullopt;
    return ToolErrorText::notUndoable(*summary_->historyError, localization_);
}

QString TransferProgressStatus::notUndoableTextForView() const
{
    const auto notUndoable = notUndoableText();
    return notUndoable ? text(*notUndoable) : QString();
}

}  // namespace quorvex
