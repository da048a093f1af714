/*
 * Holds what the view shows about a media batch while it runs and after it ends. A run starts with
 * begin(), is moved along by the callback from progressHandler() and closes with finish();
 * announceOutcome() then turns the result into a banner and passes the same text to the completion
 * callback. State changes go through the private write functions, which store first and emit
 * second, so a slot that reads the property back sees the new value. Each field has its own
 * signal, so during a transition a slot can run while later fields still hold their old values.
 */
#include "app/media/MediaRunStatus.hpp"

#include "app/media/MediaSourceLists.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/Workspace.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/localization/LocalizationEngine.hpp"

#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

namespace quorvex {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

MediaRunStatus::MediaRunStatus(const LocalizationEngine& localization, Completion onCompleteFeedback,
                               std::shared_ptr<Workspace> workspace, QObject* parent)
    : LocalizedViewModel(localization, parent), onCompleteFeedback_(std::move(onCompleteFeedback)),
      workspace_(std::move(workspace))
{
}

bool MediaRunStatus::begin(bool hasWork)
{
    // Refused before anything is written: a call during a run leaves that run's progress alone,
    // and a call without work leaves the previous result and banner on show.
    if (isProcessing_ || !hasWork) return false;
    writeProcessing(true);
    writeProgress(0);
    writeProgressText({});
    writeLastResult(std::nullopt);
    writeResultMessage(std::nullopt);
    return true;
}

MediaPrivacyService::Progress MediaRunStatus::progressHandler()
{
    // The callback can outlive this object, so it holds a QPointer, which turns null on
    // destruction, instead of `this`. The inner lambda captures by value because the file name
    // reference is only good during the call, while the update runs later.
    return [status = QPointer(this)](int index, int total, const std::string& fileName) {
        MainThread::postTo(status, [index, total, fileName](MediaRunStatus& self) {
            // The index counts from zero: index 2 of 5 gives 0.4, and the text receives 3 and 5.
            // With index equal to total the fraction is 1.0 and min() holds the number at 5. A
            // total below one counts as done, which avoids dividing by zero.
            self.writeProgress(total >= 1 ? static_cast<double>(index) / total : 1.0);
            if (!fileName.empty())
                self.writeProgressText(
                    self.t(LocalizationKey::mediaActionProcessing, {std::min(index + 1, total), total, fileName}));
        });
    };
}

void MediaRunStatus::finish(const MediaBatchResult& result)
{
    writeProcessing(false);
    writeProgress(1);
    writeProgressText({});
    writeLastResult(result);
    // Two outputs in one folder cause a single notice, since the parents are made distinct first.
    if (workspace_ != nullptr)
        for (const auto& folder : MediaSourceLists::distinctParents(result.outputURLs))
            workspace_->noteFileSystemChanged(folder);
}

void MediaRunStatus::announceOutcome(const MediaBatchResult& result, bool cleaned)
{
    std::string message;
    bool isError = false;
    // An error only when nothing was written and something failed, and then the first failure
    // speaks for all. With three outputs and one failure the success text is used, and the failure
    // is still found in lastResult. A result with neither outputs nor failures also takes a
    // success text, with a count of 0.
    if (result.outputURLs.empty() && !result.failures.empty()) {
        message = ToolErrorText::describe(result.failures.front().error, localization());
        isError = true;
    } else if (cleaned) {
        message = t(LocalizationKey::exifResultSuccess,
                    {static_cast<std::int64_t>(result.outputURLs.size()), result.totalTagsStripped});
    } else {
        message =
            t(LocalizationKey::convertResultSuccess,
              {static_cast<std::int64_t>(result.outputURLs.size()), localization().byteCount(result.totalBytesBefore),
               localization().byteCount(result.totalBytesAfter), result.savingsPercent()});
    }
    // Passed as a copy, not moved, because the callback below needs the same text. Calling an
    // empty std::function would throw, hence the test there.
    showMessage(message, isError);
    if (onCompleteFeedback_) onCompleteFeedback_(message, isError);
}

void MediaRunStatus::announceUnreadImages(const std::vector<QuorvexError>& failures)
{
    // Leaves before showMessage(), so an empty list does not replace a banner already on show.
    if (failures.empty()) return;
    std::string message;
    for (const auto& failure : failures) {
        // The break goes in front of every entry but the first, so the banner has no blank last
        // line.
        if (!message.empty()) message += '\n';
        message += ToolErrorText::describe(failure, localization());
    }
    showMessage(std::move(message), true);
}

void MediaRunStatus::showMessage(std::string message, bool isError)
{
    writeResultMessage(std::move(message));
    writeResultIsError(isError);
}

void MediaRunStatus::clearResult()
{
    // Progress and the processing flag are not touched, so a run under way keeps its bar.
    writeLastResult(std::nullopt);
    writeResultMessage(std::nullopt);
}

void MediaRunStatus::revealOutputs()
{
    if (!lastResult_ || lastResult_->outputURLs.empty() || workspace_ == nullptr) return;
    // The result keeps its outputs as strings; the range constructor turns each into the path the
    // workspace takes.
    std::vector<std::filesystem::path> outputs(lastResult_->outputURLs.begin(), lastResult_->outputURLs.end());
    workspace_->activateFileViewerSelecting(outputs);
}

// --- writes ---

void MediaRunStatus::writeProcessing(bool processing)
{
    isProcessing_ = processing;
    emit isProcessingChanged();
}

void MediaRunStatus::writeProgress(double fraction)
{
    progressFraction_ = fraction;
    emit progressFractionChanged();
}

void MediaRunStatus::writeProgressText(std::string text)
{
    progressText_ = std::move(text);
    emit progressTextChanged();
}

void MediaRunStatus::writeLastResult(std::optional<MediaBatchResult> result)
{
    lastResult_ = std::move(result);
    emit lastResultChanged();
}

void MediaRunStatus::writeResultMessage(std::optional<std::string> message)
{
    resultMessage_ = std::move(message);
    emit resultMessageChanged();
}

void MediaRunStatus::writeResultIsError(bool isError)
{
    resultIsError_ = isError;
    emit resultIsErrorChanged();
}

// --- QML adaptors ---

QString MediaRunStatus::progressTextForView() const { return qt(progressText_); }

QVariantMap MediaRunStatus::lastResultForView() const
{
    if (!lastResult_) return {};
    QStringList outputs;
    for (const auto& output : lastResult_->outputURLs) outputs.append(qt(output));
    // Reasons are worded on every read from the stored errors, whereas resultMessage_ keeps the
    // text it was given.
    QVariantList failures;
    for (const auto& failure : lastResult_->failures)
        failures.append(
            QVariantMap{{QStringLiteral("sourcePath"), qt(failure.sourcePath)},
                        {QStringLiteral("reason"), qt(ToolErrorText::describe(failure.error, localization()))}});
    // Byte totals go out as double, the number type of JavaScript, which is exact for whole values
    // up to 2^53.
    return {{QStringLiteral("outputURLs"), outputs},
            {QStringLiteral("failures"), failures},
            {QStringLiteral("totalBytesBefore"), static_cast<double>(lastResult_->totalBytesBefore)},
            {QStringLiteral("totalBytesAfter"), static_cast<double>(lastResult_->totalBytesAfter)},
            {QStringLiteral("totalTagsStripped"), lastResult_->totalTagsStripped},
            {QStringLiteral("savingsPercent"), lastResult_->savingsPercent()}};
}

// No message and an empty message look the same here; hasResultMessage() tells them apart.
QString MediaRunStatus::resultMessageForView() const { return resultMessage_ ? qt(*resultMessage_) : QString(); }

}  // namespace quorvex
