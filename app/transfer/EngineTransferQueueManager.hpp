#pragma once

#include "app/ports/TransferQueueManager.hpp"
#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "app/transfer/TransferPowerAndVolumeService.hpp"
#include "app/transfer/TransferProgressWindowController.hpp"
#include "core/model/AppSettings.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/model/TransferRequest.hpp"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

class ConflictPromptWindowController;
class LocalizationEngine;
class TransferControlHandle;
struct HighSpeedTransferEngine;

// Runs every copy and move of the application: starts a job at once, or lets it wait while
// another job writes to the same destination volume (when queueing is on); keeps the machine
// awake, shows the job's progress panel, runs the engine on a pool thread, puts its conflict
// questions to the user, and mirrors the progress of the most recently started job in the
// published values below. At a job's end it offers a retry of the failed items, ejects an
// external destination when asked, reports to the owner and starts the next waiting job.
//
// Main thread only. Engine threads hand their progress to the main loop coalesced: a report
// that arrives while the previous one is still waiting replaces it.
class EngineTransferQueueManager final : public TransferQueueManager {
    Q_OBJECT
    Q_PROPERTY(bool isTransferActive READ isTransferActive NOTIFY isTransferActiveChanged)
    Q_PROPERTY(int activePercent READ activePercent NOTIFY activePercentChanged)
    Q_PROPERTY(QString activeMode READ activeModeText NOTIFY activeModeChanged)
    Q_PROPERTY(QString activePhase READ activePhaseText NOTIFY activePhaseChanged)
    Q_PROPERTY(double activeSpeedBytesPerSecond READ activeSpeedBytesPerSecond NOTIFY activeSpeedBytesPerSecondChanged)
    Q_PROPERTY(QString activeCurrentFileName READ activeCurrentFileNameText NOTIFY activeCurrentFileNameChanged)
    Q_PROPERTY(int queuedJobCount READ queuedJobCount NOTIFY queuedJobsChanged)
    Q_PROPERTY(QObject* activeViewModel READ activeViewModelObject NOTIFY activeViewModelChanged)

public:
    using Scheduler = TransferProgressWindowController::Scheduler;
    static constexpr std::chrono::milliseconds pendingPanelDelay{120};

    // The collaborators outlive the manager. The engine is only read (its calls are const and
    // may run side by side).
    EngineTransferQueueManager(const HighSpeedTransferEngine& transferEngine,
                               TransferProgressWindowController& windowController,
                               ConflictPromptWindowController& conflictWindowController,
                               TransferPowerAndVolumeService& powerAndVolumeService,
                               const LocalizationEngine& localization, Scheduler schedule,
                               TransferWindowServices windowServices = {}, QObject* parent = nullptr);
    // Cancels every job, answers their questions and waits for the engine threads; nothing is
    // reported afterwards.
    ~EngineTransferQueueManager() override;
    EngineTransferQueueManager(const EngineTransferQueueManager&) = delete;
    EngineTransferQueueManager& operator=(const EngineTransferQueueManager&) = delete;

    // TransferQueueManager.
    [[nodiscard]] bool isTransferActive() const override { return isTransferActive_; }
    // The mode of the most recently started job; copy when idle (see activeModeIfAny).
    [[nodiscard]] TransferOperationMode activeMode() const override
    {
        return activeMode_.value_or(TransferOperationMode::copy);
    }
    [[nodiscard]] TransferPhase activePhase() const override { return activePhase_; }
    [[nodiscard]] int activePercent() const override { return activePercent_; }
    [[nodiscard]] int queuedJobCount() const override { return static_cast<int>(queuedJobs_.size()); }
    void cancelAllActiveTransfersForQuit() override;
    void enqueue(const TransferRequest& request, const AppSettings& settings, bool isRetry) override;
    void presentHUDIfAvailable() override;
    void togglePauseActiveTransfer() override;
    void cancelActiveTransfer() override;
    void releasePowerAssertionsOnQuit() override;

    // The progress panel's actions on a waiting job.
    void removeQueuedJob(const Uuid& id);
    // Starts the waiting job now, beside whatever writes to its volume.
    void startQueuedJobImmediately(const Uuid& id);

    // Published values.
    [[nodiscard]] std::optional<TransferOperationMode> activeModeIfAny() const { return activeMode_; }
    [[nodiscard]] double activeSpeedBytesPerSecond() const { return activeSpeedBytesPerSecond_; }
    [[nodiscard]] const std::string& activeCurrentFileName() const { return activeCurrentFileName_; }
    [[nodiscard]] const std::vector<QueuedTransferJob>& queuedJobs() const { return queuedJobs_; }
    // The most recently started job's model; kept after the job ends.
    [[nodiscard]] const std::shared_ptr<TransferProgressViewModel>& activeViewModel() const { return activeViewModel_; }
    [[nodiscard]] QString activeModeText() const;
    [[nodiscard]] QString activePhaseText() const;
    [[nodiscard]] QString activeCurrentFileNameText() const { return QString::fromStdString(activeCurrentFileName_); }
    [[nodiscard]] QObject* activeViewModelObject() const { return activeViewModel_.get(); }

    // Started jobs that have not ended.
    [[nodiscard]] int activeTaskCount() const { return static_cast<int>(running_.size()); }
    [[nodiscard]] const AppSettings& latestSettings() const { return latestSettings_; }

    // "dev:<device number>" of the folder, or its standardized path when it cannot be examined.
    [[nodiscard]] static std::string volumeKey(const std::filesystem::path& folder);
    // The panel threshold in bytes: at least 1 MiB, at most the largest 64-bit value.
    [[nodiscard]] static std::int64_t panelThresholdBytes(std::int64_t thresholdMB);

signals:
    void isTransferActiveChanged();
    void activePercentChanged();
    void activeModeChanged();
    void activePhaseChanged();
    void activeSpeedBytesPerSecondChanged();
    void activeCurrentFileNameChanged();
    void queuedJobsChanged();
    void activeViewModelChanged();

private:
    struct ProgressMailbox;
    struct RunningJob {
        QueuedTransferJob job;
        std::string volumeKey;
        std::shared_ptr<TransferControlHandle> control;
        std::shared_ptr<TransferProgressViewModel> viewModel;
        std::optional<ExternalVolumeDescriptor> externalVolume;
        bool preventedSleep = false;
        // Set while the delayed panel waits; the waiting step sees it turn true when cancelled.
        std::shared_ptr<bool> pendingPanelCancelled;
        std::shared_ptr<ProgressMailbox> mailbox;
    };
    // What execute gave back: a summary, or the error it threw.
    struct Outcome {
        std::optional<TransferExecutionSummary> summary;
        std::exception_ptr error;
    };

    void startJob(QueuedTransferJob job, const AppSettings& settings);
    void deliverProgress(const Uuid& jobID);
    void finishJob(const Uuid& jobID, const Outcome& outcome);
    // The running job, its pending panel called off and its sleep prevention ended, for its end;
    // null when it no longer runs. It stays listed as running until the queue advances.
    RunningJob* settledJob(const Uuid& jobID);
    void completeJob(const Uuid& jobID, const TransferExecutionSummary& summary);
    void failJob(const Uuid& jobID, const std::exception_ptr& error);
    void ejectIfAsked(const RunningJob& job, const TransferExecutionSummary& summary);
    void decrementActiveAndAdvanceQueue(const Uuid& finishedJobID, bool hasFailures);
    void estimateQueuedJob(const QueuedTransferJob& job);
    void copyQueueIntoViewModel();
    // The waiting jobs changed: the progress window, the views and the menu bar label follow.
    void queueChanged();
    // Cancels every running job and answers its conflict questions.
    void cancelRunningJobs();
    [[nodiscard]] std::string statusLine(const TransferProgressSnapshot& snapshot) const;

    void setTransferActive(bool active);
    void setActiveMode(std::optional<TransferOperationMode> mode);
    void setActivePhase(TransferPhase phase);
    void setActivePercent(int percent);
    void setActiveSpeed(double bytesPerSecond);
    void setActiveCurrentFileName(std::string name);
    // Stores a property's value and, only when it changed, emits `changed` (and, when the menu
    // bar label shows it, `labelChanged`).
    template <typename Value>
    void change(Value& field, Value value, void (EngineTransferQueueManager::*changed)(), bool showsInLabel);
    void labelChanged();

    bool isTransferActive_ = false;
    int activePercent_ = 0;
    std::optional<TransferOperationMode> activeMode_;
    TransferPhase activePhase_ = TransferPhase::transferring;
    double activeSpeedBytesPerSecond_ = 0;
    std::string activeCurrentFileName_;
    std::vector<QueuedTransferJob> queuedJobs_;
    std::shared_ptr<TransferProgressViewModel> activeViewModel_;

    const HighSpeedTransferEngine& transferEngine_;
    TransferProgressWindowController& windowController_;
    ConflictPromptWindowController& conflictWindowController_;
    TransferPowerAndVolumeService& powerAndVolumeService_;
    const LocalizationEngine& localization_;
    Scheduler schedule_;
    TransferWindowServices windowServices_;

    std::map<Uuid, RunningJob> running_;
    AppSettings latestSettings_;
    // Engine runs and size estimates; a job never waits here for another to end.
    QThreadPool pool_;
};

}  // namespace quorvex
