#pragma once

#include "core/model/TransferRecords.hpp"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace quorvex {

class LocalizationEngine;

// What the progress window derives from its job's snapshot and outcome: the texts, the accent,
// the bar, and the failure counts (taken once per refresh, the rest on read). The job's model owns
// it and refreshes it whenever either changes. Main thread only.
class TransferProgressStatus final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString destinationName READ destinationNameForView NOTIFY changed)
    Q_PROPERTY(QString statusSubtitle READ statusSubtitle NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    // Empty while there is nothing to show (finished, no estimate, or no finite one).
    Q_PROPERTY(QString remainingTimeText READ remainingTimeText NOTIFY changed)
    Q_PROPERTY(QString bytesProgressText READ bytesProgressText NOTIFY changed)
    Q_PROPERTY(QString phaseCounterText READ phaseCounterText NOTIFY changed)
    Q_PROPERTY(QString accent READ accentName NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)
    Q_PROPERTY(QColor accentGradientStart READ accentGradientStart NOTIFY changed)
    Q_PROPERTY(QColor accentGradientEnd READ accentGradientEnd NOTIFY changed)
    Q_PROPERTY(bool hasCleanupFraction READ hasCleanupFraction NOTIFY changed)
    Q_PROPERTY(bool isIndeterminatePhase READ isIndeterminatePhase NOTIFY changed)
    // The bar's fill: the clean-up fraction when there is one, else the snapshot's.
    Q_PROPERTY(double barFraction READ barFraction NOTIFY changed)
    Q_PROPERTY(QString firstFailureSummary READ firstFailureSummaryForView NOTIFY changed)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY changed)
    // Empty unless the finished job moved items whose record could not be written.
    Q_PROPERTY(QString notUndoableText READ notUndoableTextForView NOTIFY changed)
    Q_PROPERTY(bool canRetryFailed READ canRetryFailed NOTIFY changed)
    Q_PROPERTY(bool hasCloudFailures READ hasCloudFailures NOTIFY changed)

public:
    struct CloudFailureSummary {
        int count = 0;
        CloudUnavailableReason primaryReason = CloudUnavailableReason::syncStalled;
        bool operator==(const CloudFailureSummary&) const = default;
    };

    // All four belong to the owning model and outlive this object; a retry is offered only while
    // onRetryFailed is set.
    TransferProgressStatus(const TransferProgressSnapshot& snapshot,
                           const std::optional<TransferExecutionSummary>& summary,
                           const LocalizationEngine& localization, const std::function<void()>& onRetryFailed,
                           QObject* parent = nullptr);

    // Counts the failures of the outcome when there is one, else of the snapshot's rows, and
    // tells the view.
    void refresh();

    [[nodiscard]] int failedCount() const { return failedCount_; }
    [[nodiscard]] bool canRetryFailed() const;
    [[nodiscard]] const std::optional<CloudFailureSummary>& cloudFailureSummary() const { return cloudFailures_; }
    [[nodiscard]] bool hasCloudFailures() const { return cloudFailures_.has_value(); }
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
    // That the finished job can't be undone, and why, when its record could not be written.
    [[nodiscard]] std::optional<std::string> notUndoableText() const;
    [[nodiscard]] QString notUndoableTextForView() const;

signals:
    void changed();

private:
    const TransferProgressSnapshot& snapshot_;
    const std::optional<TransferExecutionSummary>& summary_;
    const LocalizationEngine& localization_;
    const std::function<void()>& onRetryFailed_;
    int failedCount_ = 0;
    std::optional<CloudFailureSummary> cloudFailures_;
};

}  // namespace quorvex
