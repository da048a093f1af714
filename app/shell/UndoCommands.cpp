/*
 * Each undo starts from a history record and ends in a banner. undoLatestMove picks the record and
 * passes it to undoRecord, which either hands a plan to the transfer queue or runs the undo
 * service on a pool thread and returns to finishUndoInPlace. Failed history writes arrive at
 * reportNotUndoable, from the transfer commands' signal or from a finished undo, and what it
 * stores in unrecorded_ and undoneUnmarked_ limits which records later calls may reach.
 */
#include "app/shell/UndoCommands.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/Workspace.hpp"
#include "app/shell/TransferCommands.hpp"
#include "app/shell/UserFeedback.hpp"
#include "app/state/HistoryStore.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/services/UndoOperationService.hpp"

#include <filesystem>

namespace quorvex {

namespace {

namespace fs = std::filesystem;

}  // namespace

UndoCommands::UndoCommands(Collaborators collaborators) : c_(std::move(collaborators))
{
    // reportNotUndoable has two overloads, so qOverload must name the one that matches the signal.
    connect(&c_.transfers, &TransferCommands::notUndoable, this,
            qOverload<const QuorvexError&, FileOperationKind, const std::optional<Uuid>&>(
                &UndoCommands::reportNotUndoable));
}

UndoCommands::~UndoCommands() = default;

std::string UndoCommands::t(LocalizationKey key, const std::vector<FormatArgument>& arguments) const
{
    return c_.localization.string(key, arguments);
}

void UndoCommands::reportNotUndoable(const QuorvexError& historyError, FileOperationKind kind,
                                     const std::optional<Uuid>& undoneRecordId)
{
    const auto reason = c_.describeError(historyError);
    // A failed mark takes precedence over the kind. The record still looks undoable in the
    // history, so its id is kept to refuse a second undo, and it becomes the first hidden record.
    // A kind that is not reversible hides nothing and is only told.
    if (undoneRecordId) {
        undoneUnmarked_.insert(*undoneRecordId);
        unrecorded_ = UnrecordedOperation{undoneRecordId, reason};
    } else if (FileOperationRecord::isReversible(kind)) {
        // Its record, written, would have been the newest undoable one: nothing older may stand in.
        const auto& history = c_.historyStore.records();
        unrecorded_ = UnrecordedOperation{history.empty() ? std::nullopt : std::optional(history.front().id), reason};
    }
    c_.feedback.showBannerAndNotify(t(LocalizationKey::feedbackNotUndoable, {reason}), true);
}

std::optional<FileOperationRecord> UndoCommands::latestUndoableRecord() const
{
    const auto& records = c_.historyStore.records();
    const auto newer = OperationHistoryRepository::countNewerThan(records, c_.historyStore.undoBarrier());
    for (std::size_t index = 0; index < newer; ++index) {
        const auto& record = records[index];
        // The search stops here instead of skipping. With records C, B, A, newest first, and B the
        // first hidden, C can still be returned, but once C is no longer undoable the result is
        // empty even if A could be undone.
        if (unrecorded_ && unrecorded_->firstHidden == record.id) break;
        if (record.canUndo()) return record;
    }
    return std::nullopt;
}

bool UndoCommands::hidesUndoableRecord() const
{
    const auto& records = c_.historyStore.records();
    const auto newer = OperationHistoryRepository::countNewerThan(records, c_.historyStore.undoBarrier());
    // Looks only at the records the undo barrier cuts off: with five records and two newer than
    // it, indexes 2 to 4.
    return std::any_of(records.begin() + static_cast<std::ptrdiff_t>(newer), records.end(),
                       [](const FileOperationRecord& record) { return record.canUndo(); });
}

void UndoCommands::undoRecord(const FileOperationRecord& record, const ToolModels::UndoDone& done)
{
    const auto nothingRestored = [&done] {
        if (done) done({});
    };
    // A caller may pass any record, including one whose undo succeeded but whose mark failed. That
    // one still passes canUndo(), so the id set has to be asked too.
    if (!record.canUndo() || undoneUnmarked_.contains(record.id)) {
        c_.feedback.showBanner(t(LocalizationKey::errorNothingToUndo), true);
        nothingRestored();
        return;
    }

    // This path returns before the in-progress flag is read or set, so the flag covers in-place
    // undos only.
    if (const auto plan = c_.undoService.crossVolumeHighSpeedPlan(record)) {
        // The queue's progress tells how it went.
        nothingRestored();
        c_.transfers.undoAcrossVolumes(*plan);
        return;
    }

    if (isUndoInProgress_) {
        c_.feedback.showBanner(t(LocalizationKey::feedbackUndoAlreadyRunning), true);
        nothingRestored();
        return;
    }
    isUndoInProgress_ = true;
    // Both ends of a pair change: undoing /a/x to /b/x alters /b and /a. The set keeps a folder
    // shared by many pairs to one refresh.
    std::set<std::string> folders;
    for (const auto& pair : record.pairs) {
        folders.insert(fs::path(pair.sourcePath).parent_path().string());
        folders.insert(fs::path(pair.destinationPath).parent_path().string());
    }
    // The worker outlives this call, so it takes copies of the service, the record and the
    // callback. Exceptions are caught there and carried back as values, and a QuorvexError gets
    // its words only on the main thread.
    ThreadPool::shared()(
        [service = c_.undoService, record, folders, done, backOnMain = MainThread::wayBackTo(*this, c_.mainThread)] {
            std::optional<UndoExecutionReport> report;
            std::optional<QuorvexError> quorvexError;
            std::optional<std::string> otherError;
            try {
                report = service.undo(record);
            } catch (const QuorvexException& error) {
                quorvexError = error.error();
            } catch (const std::exception& error) {
                otherError = error.what();
            }
            backOnMain([record, done, report, quorvexError, otherError, folders](UndoCommands& commands) {
                std::optional<std::string> text = otherError;
                if (quorvexError) text = commands.c_.describeError(*quorvexError);
                commands.finishUndoInPlace(record, done, text, report, folders);
            });
        });
}

void UndoCommands::finishUndoInPlace(const FileOperationRecord& record, const ToolModels::UndoDone& done,
                                     const std::optional<std::string>& error,
                                     const std::optional<UndoExecutionReport>& report,
                                     const std::set<std::string>& foldersToRefresh)
{
    // Cleared before `done` is called, so that callback may start another undo.
    isUndoInProgress_ = false;
    if (done) {
        // An item left where it is is named by its place now: every other pair went back.
        std::set<std::string> left;
        // A failure's source is where the undo would have taken the item from, which is the pair's
        // destination. If /a/x to /b/x failed, /b/x is in the set and that pair is not reported as
        // restored.
        if (report)
            for (const auto& failure : report->failures) left.insert(failure.sourcePath);
        std::vector<MovedItemPair> restored;
        if (report && report->restoredCount > 0)
            for (const auto& pair : record.pairs)
                if (!left.contains(pair.destinationPath)) restored.push_back(pair);
        done(restored);
    }
    // With a history error the mark was not written, so the store is not told the record is
    // undone; the last step here handles that case.
    if (report && report->restoredCount > 0 && !report->historyError) c_.historyStore.markUndone(report->recordId);
    // What is still to undo was written in the record's place.
    if (report && !report->failures.empty()) c_.historyStore.forget();
    if (error || !report) {
        c_.feedback.showBanner(error.value_or(std::string()), true);
        return;
    }
    if (report->restoredCount > 0) {
        for (const auto& folder : foldersToRefresh) c_.workspace.noteFileSystemChanged(folder);
        // Items left where they are (changed since, say) are told with the first one's reason.
        const auto& failures = report->failures;
        c_.feedback.showBanner(
            ToolErrorText::withItemsLeft(
                t(LocalizationKey::feedbackUndoSuccess, {report->restoredCount}), failures.size(),
                failures.empty() ? std::string() : c_.describeError(failures.front().error), c_.localization),
            !failures.empty());
        c_.feedback.playCompletionSound();
    } else if (!report->failures.empty()) {
        c_.feedback.showBanner(c_.describeError(report->failures.front().error), true);
    }
    // Comes last so that the warning follows the success banner. Since a record id is passed, the
    // kind given here has no influence.
    if (report->historyError) reportNotUndoable(*report->historyError, FileOperationKind::move, report->recordId);
}

void UndoCommands::undoLatestMove()
{
    // The reasons are tried from most to least specific: a failure of this run with its stored
    // text, then records hidden behind the barrier without a reason, then nothing to undo.
    if (const auto record = latestUndoableRecord()) undoRecord(*record);
    else if (unrecorded_) c_.feedback.showBanner(t(LocalizationKey::feedbackNotUndoable, {unrecorded_->reason}), true);
    // Left by a run before this one: its reason went with it.
    else if (hidesUndoableRecord())
        c_.feedback.showBanner(UnicodeText::trimmedWhiteSpace(t(LocalizationKey::feedbackNotUndoable, {std::string()})),
                               true);
    else c_.feedback.showBanner(t(LocalizationKey::errorNothingToUndo), true);
}

void UndoCommands::clearHistory()
{
    // A failed clear is passed to the owner's callback and does not reach the caller.
    try {
        c_.historyStore.clear();
    } catch (const std::exception& error) {
        c_.reportUnsavedChange("the history was not cleared", error);
    }
}

}  // namespace quorvex
