#pragma once

#include "app/platform/LocalizedViewModel.hpp"
#include "app/transfer-windows/TransferFilesModel.hpp"
#include "app/transfer-windows/TransferProgressStatus.hpp"
#include "app/transfer-windows/TransferWindowGadgets.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/transfer/TransferControlHandle.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

class LocalizationEngine;
class UserPrompts;
class Workspace;

// The platform layers the progress window's commands reach; either may be absent (nothing happens).
struct TransferWindowServices {
    Workspace* workspace = nullptr;
    // The save chooser of the report.
    UserPrompts* prompts = nullptr;
};

// The observable state of one running copy or move job, shared by its progress window and the
// menu-bar card. Main thread only; the queue feeds it and hands it the outcome.
class TransferProgressViewModel final : public quorvex::LocalizedViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the transfer queue")
    Q_PROPERTY(quorvex::TransferSnapshotGadget snapshot READ snapshotForView NOTIFY snapshotChanged)
    Q_PROPERTY(quorvex::TransferFilesModel* files READ files CONSTANT)
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setExpanded NOTIFY isExpandedChanged)
    Q_PROPERTY(bool verifyEnabled READ verifyEnabled WRITE setVerifyEnabled NOTIFY verifyEnabledChanged)
    Q_PROPERTY(bool autoCloseEnabled READ autoCloseEnabled WRITE setAutoCloseEnabled NOTIFY autoCloseEnabledChanged)
    Q_PROPERTY(bool ejectOnComplete READ ejectOnComplete WRITE setEjectOnComplete NOTIFY ejectOnCompleteChanged)
    Q_PROPERTY(QString externalVolumeName READ externalVolumeNameForView NOTIFY externalVolumeNameChanged)
    Q_PROPERTY(bool isSleepProtected READ isSleepProtected WRITE setSleepProtected NOTIFY isSleepProtectedChanged)
    Q_PROPERTY(QVariantList queuedJobs READ queuedJobsForView NOTIFY queuedJobsChanged)
    Q_PROPERTY(quorvex::TransferSummaryGadget summary READ summaryForView NOTIFY summaryChanged)
    Q_PROPERTY(QString reportStatusMessage READ reportStatusMessageForView NOTIFY reportStatusMessageChanged)
    // What the window derives from the snapshot and the outcome.
    Q_PROPERTY(quorvex::TransferProgressStatus* status READ status CONSTANT)

public:
    TransferProgressViewModel(TransferProgressSnapshot initialSnapshot, std::shared_ptr<TransferControlHandle> control,
                              const LocalizationEngine& localization, bool autoCloseEnabled,
                              std::optional<std::string> externalVolumeName, bool ejectOnComplete,
                              bool isSleepProtected, TransferWindowServices services = {}, QObject* parent = nullptr);
    ~TransferProgressViewModel() override;

    // --- published members ---
    [[nodiscard]] const TransferProgressSnapshot& snapshot() const { return snapshot_; }
    [[nodiscard]] TransferSnapshotGadget snapshotForView() const;
    [[nodiscard]] TransferFilesModel* files() const { return files_.get(); }

    [[nodiscard]] bool isExpanded() const { return isExpanded_; }
    void setExpanded(bool expanded);
    [[nodiscard]] bool verifyEnabled() const { return verifyEnabled_; }
    // Also switches the handle, so files begun after it follow the new value.
    Q_INVOKABLE void setVerifyEnabled(bool enabled);
    [[nodiscard]] bool autoCloseEnabled() const { return autoCloseEnabled_; }
    void setAutoCloseEnabled(bool enabled);
    [[nodiscard]] bool ejectOnComplete() const { return ejectOnComplete_; }
    void setEjectOnComplete(bool eject);
    [[nodiscard]] const std::optional<std::string>& externalVolumeName() const { return externalVolumeName_; }
    [[nodiscard]] QString externalVolumeNameForView() const;
    void setExternalVolumeName(std::optional<std::string> name);
    [[nodiscard]] bool isSleepProtected() const { return isSleepProtected_; }
    void setSleepProtected(bool isProtected);
    [[nodiscard]] const std::vector<QueuedTransferJob>& queuedJobs() const { return queuedJobs_; }
    [[nodiscard]] QVariantList queuedJobsForView() const;
    void setQueuedJobs(std::vector<QueuedTransferJob> jobs);
    [[nodiscard]] const std::optional<TransferExecutionSummary>& summary() const { return summary_; }
    [[nodiscard]] TransferSummaryGadget summaryForView() const;
    void setSummary(std::optional<TransferExecutionSummary> summary);
    [[nodiscard]] const std::optional<std::string>& reportStatusMessage() const { return reportStatusMessage_; }
    [[nodiscard]] QString reportStatusMessageForView() const;

    [[nodiscard]] const std::shared_ptr<TransferControlHandle>& control() const { return control_; }

    // --- queries ---
    [[nodiscard]] TransferProgressStatus* status() const { return status_.get(); }
    // A byte count in file style ("52 KB").
    Q_INVOKABLE QString formatBytes(double byteCount) const;
    Q_INVOKABLE void toggleExpanded() { setExpanded(!isExpanded_); }

    // --- commands ---
    // Replaces the published snapshot; the file list follows row by row.
    Q_INVOKABLE void update(const quorvex::TransferProgressSnapshot& snapshot);
    Q_INVOKABLE void togglePause();
    // The snapshot stays: the engine's next progress reports the cancellation.
    Q_INVOKABLE void cancelTransfer();
    Q_INVOKABLE void retryFailed();
    Q_INVOKABLE void exportCSVReport();
    Q_INVOKABLE void revealDestinationInFinder();
    // No such settings pane on this platform: nothing opens.
    Q_INVOKABLE void openICloudSettings();
    Q_INVOKABLE void requestClose();
    Q_INVOKABLE void removeQueuedJob(const QString& jobId);
    Q_INVOKABLE void startQueuedJobNow(const QString& jobId);

    // Set by the owners; unset ones do nothing.
    std::function<void()> onRetryFailed;
    std::function<void()> onCloseRequested;
    std::function<void(const Uuid&)> onRemoveQueuedJob;
    std::function<void(const Uuid&)> onStartQueuedJobNow;

signals:
    void snapshotChanged();
    void isExpandedChanged();
    void verifyEnabledChanged();
    void autoCloseEnabledChanged();
    void ejectOnCompleteChanged();
    void externalVolumeNameChanged();
    void isSleepProtectedChanged();
    void queuedJobsChanged();
    void summaryChanged();
    void reportStatusMessageChanged();

private:
    TransferProgressSnapshot snapshot_;
    std::unique_ptr<TransferFilesModel> files_;
    bool isExpanded_ = false;
    bool verifyEnabled_ = false;
    bool autoCloseEnabled_ = false;
    bool ejectOnComplete_ = false;
    std::optional<std::string> externalVolumeName_;
    bool isSleepProtected_ = false;
    std::vector<QueuedTransferJob> queuedJobs_;
    std::optional<TransferExecutionSummary> summary_;
    std::optional<std::string> reportStatusMessage_;
    std::shared_ptr<TransferControlHandle> control_;
    TransferWindowServices services_;
    std::unique_ptr<TransferProgressStatus> status_;
};

}  // namespace quorvex
