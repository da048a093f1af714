/*
 * Holds the state of one transfer job for its window and carries the window's commands out to the
 * control handle, the platform services and the owner's callbacks. Progress comes in through
 * update() and the outcome through setSummary(); both store the value first, then refresh the
 * status object, then signal. The status object reads the snapshot, summary and retry callback by
 * reference, so this order keeps its counts in step with the data. Commands whose handle, service
 * or callback is unset do nothing.
 */
#include "app/transfer-windows/TransferProgressViewModel.hpp"

#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/transfer/TransferReport.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileURIs.hpp"

#include <QVariantMap>

#include <system_error>

namespace quorvex {

namespace {

constexpr const char* reportFileName = "Quorvex-Transfer-Report.csv";

}  // namespace

// Members are initialised in declaration order, whatever the order written here. verifyEnabled_
// comes before control_, so it can still read the handle before it is moved away, and status_
// comes last because it refers to the snapshot, summary and callback. The file list's lambda uses
// status_, so it must not run until the constructor's body. Without a handle, verification shows
// as off.
TransferProgressViewModel::TransferProgressViewModel(TransferProgressSnapshot initialSnapshot,
                                                     std::shared_ptr<TransferControlHandle> control,
                                                     const LocalizationEngine& localization, bool autoCloseEnabled,
                                                     std::optional<std::string> externalVolumeName,
                                                     bool ejectOnComplete, bool isSleepProtected,
                                                     TransferWindowServices services, QObject* parent)
    : LocalizedViewModel(localization, parent), snapshot_(std::move(initialSnapshot)),
      files_(std::make_unique<TransferFilesModel>(
          [this](const TransferFileProgress& file) { return status_->localizedError(file); })),
      verifyEnabled_(control && control->verifyAfterTransfer()), autoCloseEnabled_(autoCloseEnabled),
      ejectOnComplete_(ejectOnComplete), externalVolumeName_(std::move(externalVolumeName)),
      isSleepProtected_(isSleepProtected), control_(std::move(control)), services_(services),
      status_(std::make_unique<TransferProgressStatus>(snapshot_, summary_, localization, onRetryFailed))
{
    // The snapshot given at the start goes through the same two steps as later updates, so rows
    // and failure counts are right before the first progress arrives.
    files_->setFiles(snapshot_.files);
    status_->refresh();
}

TransferProgressViewModel::~TransferProgressViewModel() = default;

TransferSnapshotGadget TransferProgressViewModel::snapshotForView() const { return TransferSnapshotGadget(snapshot_); }

// Signals even when the value stays the same, so the refresh below also runs if the list was
// already open.
void TransferProgressViewModel::setExpanded(bool expanded)
{
    isExpanded_ = expanded;
    emit isExpandedChanged();
    // The queue opens the list when it offers a retry, right after setting onRetryFailed.
    status_->refresh();
}

// Has no check for an equal value, so the handle is set on every call and ends up agreeing with
// the window even if the two had drifted apart.
void TransferProgressViewModel::setVerifyEnabled(bool enabled)
{
    verifyEnabled_ = enabled;
    if (control_) control_->setVerifyAfterTransfer(enabled);
    emit verifyEnabledChanged();
}

// Returns early on an equal value, so a two-way binding that writes back what it just read doesn't
// set off another signal. The setters for ejecting, the volume name and sleep protection do the
// same.
void TransferProgressViewModel::setAutoCloseEnabled(bool enabled)
{
    if (autoCloseEnabled_ == enabled) return;
    autoCloseEnabled_ = enabled;
    emit autoCloseEnabledChanged();
}

void TransferProgressViewModel::setEjectOnComplete(bool eject)
{
    if (ejectOnComplete_ == eject) return;
    ejectOnComplete_ = eject;
    emit ejectOnCompleteChanged();
}

QString TransferProgressViewModel::externalVolumeNameForView() const
{
    return externalVolumeName_ ? QString::fromStdString(*externalVolumeName_) : QString();
}

void TransferProgressViewModel::setExternalVolumeName(std::optional<std::string> name)
{
    if (externalVolumeName_ == name) return;
    externalVolumeName_ = std::move(name);
    emit externalVolumeNameChanged();
}

// Records what the window shows; it doesn't itself keep the machine awake.
void TransferProgressViewModel::setSleepProtected(bool isProtected)
{
    if (isSleepProtected_ == isProtected) return;
    isSleepProtected_ = isProtected;
    emit isSleepProtectedChanged();
}

// Builds a fresh list of maps on each read, with the keys the QML rows look up; renaming a key
// here breaks those rows without a compile error. The id travels as text and comes back through
// removeQueuedJob() or startQueuedJobNow().
QVariantList TransferProgressViewModel::queuedJobsForView() const
{
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(queuedJobs_.size()));
    for (const auto& job : queuedJobs_) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), QString::fromStdString(job.id.uuidString()));
        row.insert(QStringLiteral("mode"),
                   QString::fromUtf8(rawValue(job.request.mode).data(),
                                     static_cast<qsizetype>(rawValue(job.request.mode).size())));
        row.insert(QStringLiteral("destinationName"), QString::fromStdString(job.destinationName));
        row.insert(QStringLiteral("itemCount"), job.itemCount);
        // QML numbers are doubles, so the size is passed as one; whole byte counts stay exact up
        // to 2^53.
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

// Refreshes before signalling, so a summaryChanged handler already sees the new failure count.
// Passing no summary sends the count back to the snapshot's failed rows.
void TransferProgressViewModel::setSummary(std::optional<TransferExecutionSummary> summary)
{
    summary_ = std::move(summary);
    status_->refresh();
    emit summaryChanged();
}

QString TransferProgressViewModel::reportStatusMessageForView() const
{
    return reportStatusMessage_ ? QString::fromStdString(*reportStatusMessage_) : QString();
}

// Takes a double because that is what QML passes, and the cast drops any fraction: 1536.9 is
// formatted as 1536 bytes.
QString TransferProgressViewModel::formatBytes(double byteCount) const
{
    return QString::fromStdString(localization().byteCount(static_cast<std::int64_t>(byteCount)));
}

// The snapshot has to be stored before the other steps, since the rows are taken from it and the
// status object reads it by reference.
void TransferProgressViewModel::update(const TransferProgressSnapshot& snapshot)
{
    // Assigned in place: the rows' strings keep their buffers from tick to tick.
    snapshot_ = snapshot;
    files_->setFiles(snapshot_.files);
    status_->refresh();
    emit snapshotChanged();
}

// Takes the paused state back from the handle instead of flipping its own flag, so the window
// shows what the handle really holds. The rows are left alone, as only the paused flag changes.
void TransferProgressViewModel::togglePause()
{
    if (!control_) return;
    control_->togglePause();
    // Shown at once, before the engine's next progress value.
    snapshot_.isPaused = control_->isPaused();
    status_->refresh();
    emit snapshotChanged();
}

void TransferProgressViewModel::cancelTransfer()
{
    if (control_) control_->cancel();
}

void TransferProgressViewModel::retryFailed()
{
    if (onRetryFailed) onRetryFailed();
}

// Asks for a place, writes the report there and publishes the result as a status message. Without
// a chooser, or when the user backs out, it returns early and the previous message stays. The
// report covers the snapshot and outcome as they are once the chooser has returned.
void TransferProgressViewModel::exportCSVReport()
{
    if (!services_.prompts) return;
    const auto chosen = services_.prompts->runSavePanel(SavePanelRequest{{}, {}, reportFileName});
    if (!chosen || chosen->empty()) return;
    // File names are written with their bytes as they are, valid UTF-8 or not.
    const std::string report = TransferReportFormatter::formatCSV(snapshot_, summary_);
    try {
        AtomicFile::writeUserFile(*chosen, report);
        reportStatusMessage_ = localization().string(LocalizationKey::transferReportSaved);
    } catch (const std::system_error& error) {
        // The system_error handler must stay ahead of the general one, which would otherwise catch
        // it too. It shows the error code's own text, without the context that what() may put in
        // front.
        reportStatusMessage_ = error.code().message();
    } catch (const std::exception& error) {
        reportStatusMessage_ = error.what();
    }
    emit reportStatusMessageChanged();
}

// Selects the files that arrived, whether or not they were verified as well. If none has, for
// example right after the start, it opens the destination folder instead, so the command still
// leads somewhere.
void TransferProgressViewModel::revealDestinationInFinder()
{
    if (!services_.workspace) return;
    std::vector<std::filesystem::path> items;
    for (const auto& file : snapshot_.files)
        if (file.state == TransferFileState::completed || file.state == TransferFileState::verified)
            items.emplace_back(file.destinationPath);
    if (!items.empty()) services_.workspace->activateFileViewerSelecting(items);
    else (void)services_.workspace->openURL(FileURIs::fromPath(snapshot_.destinationDirectory));
}

void TransferProgressViewModel::openICloudSettings() {}

void TransferProgressViewModel::requestClose()
{
    if (onCloseRequested) onCloseRequested();
}

// Text that isn't a valid id is ignored, so the owner's callback only ever receives a parsed one.
// The queue shown here doesn't change until the owner calls setQueuedJobs().
void TransferProgressViewModel::removeQueuedJob(const QString& jobId)
{
    if (const auto id = Uuid::parse(jobId.toStdString()); id && onRemoveQueuedJob) onRemoveQueuedJob(*id);
}

void TransferProgressViewModel::startQueuedJobNow(const QString& jobId)
{
    if (const auto id = Uuid::parse(jobId.toStdString()); id && onStartQueuedJobNow) onStartQueuedJobNow(*id);
}

}  // namespace quorvex
