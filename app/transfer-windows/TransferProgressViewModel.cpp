#include "app/transfer-windows/TransferProgressViewModel.hpp"

#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/transfer-windows/TransferProgressPresentation.hpp"
#include "core/base/ByteCountFormatter.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/transfer/TransferReport.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileURIs.hpp"

#include <QVariantMap>

#include <system_error>

namespace quorvex {

namespace {

constexpr const char* reportFileName = "Quorvex-Transfer-Report.csv";

bool isFailed(const TransferFileProgress& file) { return file.state == TransferFileState::failed; }

QString text(const std::string& value) { return QString::fromStdString(value); }

struct AccentColors {
    const char* name;
    QColor accent;
    QColor start;
    QColor end;
};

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
    return {"copying", QColor("#007aff"), QColor("#007aff"), QColor("#32ade6")};
}

}  // namespace

TransferProgressViewModel::TransferProgressViewModel(TransferProgressSnapshot initialSnapshot,
                                                     std::shared_ptr<TransferControlHandle> control,
                                                     const LocalizationEngine& localization, bool autoCloseEnabled,
                                                     std::optional<std::string> externalVolumeName,
                                                     bool ejectOnComplete, bool isSleepProtected,
                                                     TransferWindowServices services, QObject* parent)
    : LocalizedViewModel(localization, parent),
      snapshot_(std::move(initialSnapshot)),
      files_(std::make_unique<TransferFilesModel>(
          [this](const TransferFileProgress& file) { return localizedError(file); })),
      verifyEnabled_(control && control->verifyAfterTransfer()),
      autoCloseEnabled_(autoCloseEnabled),
      ejectOnComplete_(ejectOnComplete),
      externalVolumeName_(std::move(externalVolumeName)),
      isSleepProtected_(isSleepProtected),
      control_(std::move(control)),
      services_(services)
{
    files_->setFiles(snapshot_.files);
    refreshFailures();
}

TransferProgressViewModel::~TransferProgressViewModel() = default;

TransferSnapshotGadget TransferProgressViewModel::snapshotForView() const { return TransferSnapshotGadget(snapshot_); }

void TransferProgressViewModel::setExpanded(bool expanded)
{
    isExpanded_ = expanded;
    emit isExpandedChanged();
    // The queue opens the list when it offers a retry, right after setting onRetryFailed.
    emit derivedChanged();
}

void TransferProgressViewModel::setVerifyEnabled(bool enabled)
{
    verifyEnabled_ = enabled;
    if (control_)
        control_->setVerifyAfterTransfer(enabled);
    emit verifyEnabledChanged();
}

void TransferProgressViewModel::setAutoCloseEnabled(bool enabled)
{
    autoCloseEnabled_ = enabled;
    emit autoCloseEnabledChanged();
}

void TransferProgressViewModel::setEjectOnComplete(bool eject)
{
    ejectOnComplete_ = eject;
    emit ejectOnCompleteChanged();
}

QString TransferProgressViewModel::externalVolumeNameForView() const
{
    return externalVolumeName_ ? QString::fromStdString(*externalVolumeName_) : QString();
}

void TransferProgressViewModel::setExternalVolumeName(std::optional<std::string> name)
{
    externalVolumeName_ = std::move(name);
    emit externalVolumeNameChanged();
}

void TransferProgressViewModel::setSleepProtected(bool isProtected)
{
    isSleepProtected_ = isProtected;
    emit isSleepProtectedChanged();
}

QVariantList TransferProgressViewModel::queuedJobsForView() const
{
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(queuedJobs_.size()));
    for (const auto& job : queuedJobs_) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), QString::fromStdString(job.id.uuidString()));
        row.insert(QStringLiteral("mode"), QString::fromUtf8(rawValue(job.request.mode).data(),
                                                             static_cast<qsizetype>(rawValue(job.request.mode).size())));
        row.insert(QStringLiteral("destinationName"), QString::fromStdString(job.destinationName));
        row.insert(QStringLiteral("itemCount"), job.itemCount);
        row.insert(QStringLiteral("totalBytes"), static_cast<double>(job.totalBytes));
        row.insert(QStringLiteral("isRetryJob"), job.isRetryJob);
        rows.push_back(row);
    }
    return rows;
}

void TransferProgressViewModel::setQueuedJobs(std::vector<QueuedTransferJob> jobs)
{
    queuedJobs_ = std::move(jobs);
    emit queuedJobsChanged();
}

TransferSummaryGadget TransferProgressViewModel::summaryForView() const { return TransferSummaryGadget(summary_); }

void TransferProgressViewModel::setSummary(std::optional<TransferExecutionSummary> summary)
{
    summary_ = std::move(summary);
    refreshFailures();
    emit summaryChanged();
    emit derivedChanged();
}

QString TransferProgressViewModel::reportStatusMessageForView() const
{
    return reportStatusMessage_ ? QString::fromStdString(*reportStatusMessage_) : QString();
}

QString TransferProgressViewModel::destinationNameForView() const
{
    return text(TransferProgressPresentation::destinationName(snapshot_.destinationDirectory));
}

QString TransferProgressViewModel::statusSubtitle() const
{
    return text(TransferProgressPresentation::statusSubtitle(snapshot_, localization()));
}

QString TransferProgressViewModel::speedText() const
{
    return text(TransferProgressPresentation::speedText(snapshot_.bytesPerSecond));
}

QString TransferProgressViewModel::remainingTimeText() const
{
    if (snapshot_.isFinished || !snapshot_.estimatedSecondsRemaining)
        return {};
    const auto remaining = TransferProgressPresentation::remainingTimeText(*snapshot_.estimatedSecondsRemaining);
    return remaining ? text(*remaining) : QString();
}

QString TransferProgressViewModel::bytesProgressText() const
{
    return text(TransferProgressPresentation::bytesProgressText(snapshot_));
}

QString TransferProgressViewModel::phaseCounterText() const
{
    return text(TransferProgressPresentation::phaseCounterText(snapshot_));
}

QString TransferProgressViewModel::accentName() const
{
    return QString::fromLatin1(accentColors(TransferProgressPresentation::accent(snapshot_, failedCount())).name);
}

QColor TransferProgressViewModel::accentColor() const
{
    return accentColors(TransferProgressPresentation::accent(snapshot_, failedCount())).accent;
}

QColor TransferProgressViewModel::accentGradientStart() const
{
    return accentColors(TransferProgressPresentation::accent(snapshot_, failedCount())).start;
}

QColor TransferProgressViewModel::accentGradientEnd() const
{
    return accentColors(TransferProgressPresentation::accent(snapshot_, failedCount())).end;
}

bool TransferProgressViewModel::hasCleanupFraction() const
{
    return TransferProgressPresentation::cleanupFraction(snapshot_).has_value();
}

bool TransferProgressViewModel::isIndeterminatePhase() const
{
    return TransferProgressPresentation::isIndeterminatePhase(snapshot_);
}

double TransferProgressViewModel::barFraction() const
{
    return TransferProgressPresentation::cleanupFraction(snapshot_).value_or(snapshot_.fractionCompleted());
}

std::optional<std::string> TransferProgressViewModel::firstFailureSummary() const
{
    return TransferProgressPresentation::firstFailureSummary(failedCount(), cloudFailureBannerText(), snapshot_.files);
}

QString TransferProgressViewModel::firstFailureSummaryForView() const
{
    const auto summary = firstFailureSummary();
    return summary ? text(*summary) : QString();
}

QString TransferProgressViewModel::formatBytes(double byteCount) const
{
    return text(ByteCountFormatter::string(static_cast<std::int64_t>(byteCount)));
}

bool TransferProgressViewModel::canRetryFailed() const
{
    return snapshot_.isFinished && failedCount() > 0 && static_cast<bool>(onRetryFailed);
}

void TransferProgressViewModel::refreshFailures()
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
        case CloudUnavailableReason::syncStalled: break;
        }
    };
    if (summary_) {
        failed = static_cast<int>(summary_->failures.size());
        for (const auto& failure : summary_->failures)
            if (const auto* cloud = failure.error.as<QuorvexError::CloudFileUnavailable>())
                note(cloud->reason);
    } else {
        for (const auto& file : snapshot_.files) {
            if (!isFailed(file))
                continue;
            ++failed;
            if (file.cloudReason)
                note(*file.cloudReason);
        }
    }
    failedCount_ = failed;
    if (cloudCount == 0) {
        cloudFailures_.reset();
        return;
    }
    // The most actionable reason leads the banner.
    CloudFailureSummary result{cloudCount, CloudUnavailableReason::syncStalled};
    if (seen[0])
        result.primaryReason = CloudUnavailableReason::accountUnreachable;
    else if (seen[1])
        result.primaryReason = CloudUnavailableReason::quotaExceeded;
    else if (seen[2])
        result.primaryReason = CloudUnavailableReason::networkOffline;
    cloudFailures_ = result;
}

std::optional<std::string> TransferProgressViewModel::cloudFailureBannerText() const
{
    const auto& cloud = cloudFailureSummary();
    if (!cloud)
        return std::nullopt;
    LocalizationKey key = LocalizationKey::errorCloudFilesBatchSummary;
    switch (cloud->primaryReason) {
    case CloudUnavailableReason::accountUnreachable: key = LocalizationKey::errorCloudBatchAccountUnreachable; break;
    case CloudUnavailableReason::quotaExceeded: key = LocalizationKey::errorCloudBatchQuotaExceeded; break;
    case CloudUnavailableReason::networkOffline: key = LocalizationKey::errorCloudBatchOffline; break;
    case CloudUnavailableReason::syncStalled: key = LocalizationKey::errorCloudFilesBatchSummary; break;
    }
    return localization().string(key, cloud->count);
}

std::optional<std::string> TransferProgressViewModel::localizedError(const TransferFileProgress& file) const
{
    if (!file.cloudReason)
        return file.errorMessage;
    switch (*file.cloudReason) {
    case CloudUnavailableReason::accountUnreachable:
        return localization().string(LocalizationKey::errorCloudRowAccountUnreachable);
    case CloudUnavailableReason::quotaExceeded: return localization().string(LocalizationKey::errorCloudRowQuotaExceeded);
    case CloudUnavailableReason::networkOffline: return localization().string(LocalizationKey::errorCloudRowOffline);
    case CloudUnavailableReason::syncStalled: return localization().string(LocalizationKey::errorCloudRowSyncStalled);
    }
    return file.errorMessage;
}

void TransferProgressViewModel::update(const TransferProgressSnapshot& snapshot)
{
    // Assigned in place: the rows' strings keep their buffers from tick to tick.
    snapshot_ = snapshot;
    files_->setFiles(snapshot_.files);
    refreshFailures();
    emit snapshotChanged();
    emit derivedChanged();
}

void TransferProgressViewModel::togglePause()
{
    if (!control_)
        return;
    control_->togglePause();
    // Shown at once, before the engine's next progress value.
    snapshot_.isPaused = control_->isPaused();
    emit snapshotChanged();
    emit derivedChanged();
}

void TransferProgressViewModel::cancelTransfer()
{
    if (control_)
        control_->cancel();
}

void TransferProgressViewModel::retryFailed()
{
    if (onRetryFailed)
        onRetryFailed();
}

void TransferProgressViewModel::exportCSVReport()
{
    if (!services_.prompts)
        return;
    const auto chosen = services_.prompts->runSavePanel(SavePanelRequest{{}, {}, reportFileName});
    if (!chosen || chosen->empty())
        return;
    // File names are written with their bytes as they are, valid UTF-8 or not.
    const std::string report = TransferReportFormatter::formatCSV(snapshot_, summary_);
    try {
        AtomicFile::write(*chosen, report, 0644);
        reportStatusMessage_ = localization().string(LocalizationKey::transferReportSaved);
    } catch (const std::system_error& error) {
        reportStatusMessage_ = error.code().message();
    } catch (const std::exception& error) {
        reportStatusMessage_ = error.what();
    }
    emit reportStatusMessageChanged();
}

void TransferProgressViewModel::revealDestinationInFinder()
{
    if (!services_.workspace)
        return;
    std::vector<std::filesystem::path> items;
    for (const auto& file : snapshot_.files)
        if (file.state == TransferFileState::completed || file.state == TransferFileState::verified)
            items.emplace_back(file.destinationPath);
    if (!items.empty())
        services_.workspace->activateFileViewerSelecting(items);
    else
        (void)services_.workspace->openURL(FileURIs::fromPath(snapshot_.destinationDirectory));
}

void TransferProgressViewModel::openICloudSettings() {}

void TransferProgressViewModel::requestClose()
{
    if (onCloseRequested)
        onCloseRequested();
}

void TransferProgressViewModel::removeQueuedJob(const QString& jobId)
{
    if (const auto id = Uuid::parse(jobId.toStdString()); id && onRemoveQueuedJob)
        onRemoveQueuedJob(*id);
}

void TransferProgressViewModel::startQueuedJobNow(const QString& jobId)
{
    if (const auto id = Uuid::parse(jobId.toStdString()); id && onStartQueuedJobNow)
        onStartQueuedJobNow(*id);
}

}  // namespace quorvex
