#pragma once

#include "core/model/AppSettings.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/model/TransferRequest.hpp"

#include <QObject>

#include <exception>
#include <string>

namespace quorvex {

// The transfer queue, as far as the delegate, the label and the quit guard read it.
class TransferQueueManager : public QObject {
    Q_OBJECT

public:
    explicit TransferQueueManager(QObject* parent = nullptr);
    ~TransferQueueManager() override;
    [[nodiscard]] virtual bool isTransferActive() const = 0;
    [[nodiscard]] virtual TransferOperationMode activeMode() const = 0;
    [[nodiscard]] virtual TransferPhase activePhase() const = 0;
    [[nodiscard]] virtual int activePercent() const = 0;
    [[nodiscard]] virtual int queuedJobCount() const = 0;
    // Empties the waiting jobs and cancels every running transfer.
    virtual void cancelAllActiveTransfersForQuit() = 0;
    // Runs the request now or queues it behind a job writing to the same volume.
    virtual void enqueue(const TransferRequest& request, const AppSettings& settings, bool isRetry) = 0;
    virtual void presentHUDIfAvailable() = 0;
    virtual void togglePauseActiveTransfer() = 0;
    virtual void cancelActiveTransfer() = 0;
    virtual void releasePowerAssertionsOnQuit() = 0;

signals:
    // What the label shows changed.
    void changed();
    // A job returned a summary (complete, partly failed or cancelled).
    void transferFinished(const TransferExecutionSummary& summary, const TransferRequest& request);
    // A job failed as a whole.
    void transferFailed(const std::exception& error, const TransferRequest& request);
    // A short notice for the owner's banner.
    void statusNotice(const std::string& message, bool isError);
};

}  // namespace quorvex
