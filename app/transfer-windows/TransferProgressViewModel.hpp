#pragma once

#include "app/platform/LocalizedViewModel.hpp"
#include "app/transfer-windows/TransferFilesModel.hpp"
#include "app/transfer-windows/TransferWindowGadgets.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/transfer/TransferControlHandle.hpp"

#include <QColor>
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
class TransferProgressViewModel final : public LocalizedViewModel {
    Q_OBJECT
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
    Q_PROPERTY(QString destinationName READ destinationNameForView NOTIFY derivedChanged)
    Q_PROPERTY(QString statusSubtitle READ statusSubtitle NOTIFY derivedChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY derivedChanged)
    // Empty while there is nothing to show (finished, no estimate, or no finite one).
    Q_PROPERTY(QString remainingTimeText READ remainingTimeText NOTIFY derivedChanged)
    Q_PROPERTY(QString bytesProgressText READ bytesProgressText NOTIFY derivedChanged)
    Q_PROPERTY(QString phaseCounterText READ phaseCounterText NOTIFY derivedChanged)
    Q_PROPERTY(QString accent READ accentName NOTIFY derivedChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY derivedChanged)
    Q_PROPERTY(QColor accentGradientStart READ accentGradientStart NOTIFY derivedChanged)
    Q_PROPERTY(QColor accentGradientEnd READ accentGradientEnd NOTIFY derivedChanged)
    Q_PROPERTY(bool hasCleanupFraction READ hasCleanupFraction NOTIFY derivedChanged)
    Q_PROPERTY(bool isIndeterminatePhase READ isIndeterminatePhase NOTIFY derivedChanged)
    // The bar's fill: the clean-up fraction when there is one, else the snapshot's.
    Q_PROPERTY(double barFraction READ barFraction NOTIFY derivedChanged)
    Q_PROPERTY(QString firstFailureSummary READ firstFailureSummaryForView NOTIFY derivedChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY derivedChanged)
    Q_PROPERTY(bool canRetryFailed READ canRetryFailed NOTIFY derivedChanged)
    Q_PROPERTY(bool hasCloudFailures READ hasCloudFailures NOTIFY derivedChanged)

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

    // --- queries; the failure counts are taken once per snapshot or outcome, the rest on read ---
    [[nodiscard]] int failedCount() const { return failedCount_; }
    [[nodiscard]] bool canRetryFailed() const;
    struct CloudFailureSummary {
        int count = 0;
        CloudUnavailableReason primaryReason = CloudUnavailableReason::syncStalled;
        bool operator==(const CloudFailureSummary&) const = default;
    };
    [[nodiscard]] const std::optional<CloudFailureSummary>& cloudFailureSummary() const { return cloudFailures_; }
    [[nodiscard]] std::optional<std::string> cloudFailureBannerText() const;
    [[nodiscard]] std::optional<std::string> localizedError(const TransferFileProgress& file) const;

    [[nodiscard]] QString destinationNameForView() const;
    [[nodiscard]] QString statusSubtitle() const;
    [[nodiscard]] QString speedText() const;
    [[nodiscard]] QString remainingTimeText() const;
    [[nodiscard]] QString bytesProgressText() const;
    [[nodiscard]] QString phaseCounterText() const;
    [[nodiscard]] QString accentName() const;
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] QColor accentGradientStart() const;
    [[nodiscard]] QColor accentGradientEnd() const;
    [[nodiscard]] bool hasCleanupFraction() const;
    [[nodiscard]] bool isIndeterminatePhase() const;
    [[nodiscard]] double barFraction() const;
    [[nodiscard]] std::optional<std::string> firstFailureSummary() const;
    [[nodiscard]] QString firstFailureSummaryForView() const;
    [[nodiscard]] bool hasCloudFailures() const { return cloudFailureSummary().has_value(); }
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
    // failedCount, canRetryFailed and the cloud banner may have changed.
    void derivedChanged();

private:
    // Counts the failures of the outcome when there is one, else of the snapshot's rows.
    void refreshFailures();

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
    int failedCount_ = 0;
    std::optional<CloudFailureSummary> cloudFailures_;
};

}  // namespace quorvex
