#pragma once

#include "app/ports/ToolModels.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/localization/FormatString.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "platform/Executor.hpp"
#include "platform/Uuid.hpp"

#include <QObject>

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct AppSettings;
class HistoryStore;
class LocalizationEngine;
class TransferCommands;
struct UndoExecutionReport;
struct UndoOperationService;
class UserFeedback;
class Workspace;

// Undo and the history: which record "undo the latest" reaches, undoing a record (a move onto
// another volume goes back through the transfer queue, anything else is undone in place on a
// worker thread, one at a time), what can no longer be undone and why, and clearing the history.
// Main thread only; an in-place undo comes back through `mainThread`, dropped when the commands
// are gone by then.
class UndoCommands : public QObject {
    Q_OBJECT

public:
    // Not owned: everything outlives the commands.
    struct Collaborators {
        const UndoOperationService& undoService;
        HistoryStore& historyStore;
        // Hands a cross-volume undo to the transfer queue and reports the records it could not write.
        TransferCommands& transfers;
        LocalizationEngine& localization;
        UserFeedback& feedback;
        Workspace& workspace;
        Executor mainThread;
        // The owner's words for an error.
        std::function<std::string(const QuorvexError&)> describeError;
        // A change that did not reach the shared folder; true when the user was told the folder
        // was locked (the state shown then stays).
        std::function<bool(std::string_view what, const std::exception&)> reportUnsavedChange;
    };

    explicit UndoCommands(Collaborators collaborators);
    ~UndoCommands() override;
    UndoCommands(const UndoCommands&) = delete;
    UndoCommands& operator=(const UndoCommands&) = delete;

    // The newest undoable record, never one from before an operation of this run whose record
    // could not be written: undoing it would revert something other than what the user last did.
    [[nodiscard]] std::optional<FileOperationRecord> latestUndoableRecord() const;
    // An undoable record is older than an operation whose record was not written.
    [[nodiscard]] bool hidesUndoableRecord() const;
    // A move onto another volume goes back through the queue; anything else is undone in place
    // on a worker thread, one at a time.
    // `done` hears which of the record's items went back (see ToolModels::UndoDone).
    void undoRecord(const FileOperationRecord& record, const ToolModels::UndoDone& done = {});
    void undoLatestMove();
    void clearHistory();
    // An operation of `kind` whose history record could not be written, or an undo whose record
    // (`undoneRecordId`) could not be marked undone, with the history as published since: the
    // user is told it can't be undone and why, and Undo reaches neither it nor anything older.
    void reportNotUndoable(const QuorvexError& historyError, FileOperationKind kind,
                           const std::optional<Uuid>& undoneRecordId);
    void reportNotUndoable(const QuorvexError& historyError, FileOperationKind kind)
    {
        reportNotUndoable(historyError, kind, std::nullopt);
    }
    [[nodiscard]] bool isUndoInProgress() const { return isUndoInProgress_; }

private:
    // The in-place undo's outcome, back on the main thread: an error text, or what came back.
    void finishUndoInPlace(const FileOperationRecord& record, const ToolModels::UndoDone& done,
                           const std::optional<std::string>& error, const std::optional<UndoExecutionReport>& report,
                           const std::set<std::string>& foldersToRefresh);
    [[nodiscard]] std::string t(LocalizationKey key, const std::vector<FormatArgument>& arguments = {}) const;

    // An operation whose record could not be written (or whose undone record could not be
    // marked), and why: it hides that record and every older one from "undo the latest".
    struct UnrecordedOperation {
        // The first record hidden; none when the history held none.
        std::optional<Uuid> firstHidden;
        std::string reason;
    };

    Collaborators c_;
    std::optional<UnrecordedOperation> unrecorded_;
    // Records undone whose mark could not be written: still offered by the history, never undone twice.
    std::set<Uuid> undoneUnmarked_;
    bool isUndoInProgress_ = false;
};

}  // namespace quorvex
