#pragma once

#include "app/platform/LocalizedViewModel.hpp"
#include "core/model/MediaToolRecords.hpp"
#include "core/services/MediaPrivacyService.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

class LocalizationEngine;
class Workspace;

// The batch progress and the result banner of the media tools window, with the outputs of the
// last run. Main thread only; the progress of a run comes back through the main loop.
class MediaRunStatus final : public quorvex::LocalizedViewModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressFractionChanged)
    Q_PROPERTY(QString progressText READ progressTextForView NOTIFY progressTextChanged)
    // Empty map while there is none; else {outputURLs, failures: [{sourcePath, reason}],
    // totalBytesBefore, totalBytesAfter, totalTagsStripped, savingsPercent}.
    Q_PROPERTY(QVariantMap lastResult READ lastResultForView NOTIFY lastResultChanged)
    Q_PROPERTY(bool hasLastResult READ hasLastResult NOTIFY lastResultChanged)
    // Empty while there is no banner.
    Q_PROPERTY(QString resultMessage READ resultMessageForView NOTIFY resultMessageChanged)
    Q_PROPERTY(bool hasResultMessage READ hasResultMessage NOTIFY resultMessageChanged)
    Q_PROPERTY(bool resultIsError READ resultIsError NOTIFY resultIsErrorChanged)

public:
    using Completion = std::function<void(const std::string& message, bool isError)>;

    // `onCompleteFeedback` hears the outcome of every finished run; an absent workspace is told
    // nothing.
    MediaRunStatus(const LocalizationEngine& localization, Completion onCompleteFeedback,
                   std::shared_ptr<Workspace> workspace, QObject* parent = nullptr);

    [[nodiscard]] bool isProcessing() const { return isProcessing_; }
    [[nodiscard]] double progressFraction() const { return progressFraction_; }
    [[nodiscard]] const std::string& progressText() const { return progressText_; }
    [[nodiscard]] const std::optional<MediaBatchResult>& lastResult() const { return lastResult_; }
    [[nodiscard]] const std::optional<std::string>& resultMessage() const { return resultMessage_; }
    [[nodiscard]] bool resultIsError() const { return resultIsError_; }

    // Starts a run unless one runs or there is nothing to do; false when it did not start.
    bool begin(bool hasWork);
    // What moves the bar, callable from the run's thread.
    [[nodiscard]] MediaPrivacyService::Progress progressHandler();
    // Ends the run: the bar full, the result kept and the folders of its outputs noted.
    void finish(const MediaBatchResult& result);
    // The banner and the feedback of a finished run; `cleaned` tells a cleaning from a conversion.
    void announceOutcome(const MediaBatchResult& result, bool cleaned);
    // The banner for images a scan could not read and leaves out of the list: each file and why,
    // so no chosen file goes missing unexplained. Nothing when there are none.
    void announceUnreadImages(const std::vector<QuorvexError>& failures);
    // A banner that no run wrote.
    void showMessage(std::string message, bool isError);
    // The list changed: the last result and its banner no longer apply.
    void clearResult();

    // Shows the last run's outputs in the file manager.
    Q_INVOKABLE void revealOutputs();

    // --- QML adaptors ---
    [[nodiscard]] QString progressTextForView() const;
    [[nodiscard]] QVariantMap lastResultForView() const;
    [[nodiscard]] bool hasLastResult() const { return lastResult_.has_value(); }
    [[nodiscard]] QString resultMessageForView() const;
    [[nodiscard]] bool hasResultMessage() const { return resultMessage_.has_value(); }

signals:
    void isProcessingChanged();
    void progressFractionChanged();
    void progressTextChanged();
    void lastResultChanged();
    void resultMessageChanged();
    void resultIsErrorChanged();

private:
    // Each write notifies, also when the value stays the same.
    void writeProcessing(bool processing);
    void writeProgress(double fraction);
    void writeProgressText(std::string text);
    void writeLastResult(std::optional<MediaBatchResult> result);
    void writeResultMessage(std::optional<std::string> message);
    void writeResultIsError(bool isError);

    Completion onCompleteFeedback_;
    std::shared_ptr<Workspace> workspace_;
    bool isProcessing_ = false;
    double progressFraction_ = 0;
    std::string progressText_;
    std::optional<MediaBatchResult> lastResult_;
    std::optional<std::string> resultMessage_;
    bool resultIsError_ = false;
};

}  // namespace quorvex
