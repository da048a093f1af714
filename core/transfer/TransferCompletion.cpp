/*
 * Closes a run whose items are already placed: the history entry comes first, then the intent
 * mark, then the cut session. The history and session steps are independent, so an error in the
 * first doesn't stop the second, and each error comes back in its own field of the outcome.
 */
#include "core/transfer/TransferCompletion.hpp"

#include "core/transfer/FileErrors.hpp"
#include "core/transfer/HistoryWrite.hpp"
#include "platform/Log.hpp"

#include <exception>
#include <set>
#include <utility>

namespace quorvex::TransferCompletion {

namespace {

std::optional<QuorvexError> writeHistory(const OperationHistoryRepository& history, const Run& run,
                                         std::optional<FileOperationRecord>& written)
{
    // An undo that placed nothing returns here too, so its record is not marked undone; finish
    // sees no error and still ends the intent.
    if (run.completedPairs.empty()) return std::nullopt;
    if (run.undoneRecordID)
        return HistoryWrite::markUndone(history, *run.undoneRecordID, "transfer",
                                        "the undone record could not be marked in the history");
    FileOperationRecord record(run.kind, run.completedPairs, run.destinationPath, Dates::now(), false,
                               static_cast<std::int64_t>(run.skippedPaths.size()));
    auto error = HistoryWrite::append(history, record, run.maxHistoryEntries, "transfer",
                                      "the operation could not be recorded in the history");
    // Filled only after the append succeeds, so a failed write leaves the outcome without a
    // record.
    if (!error) written = std::move(record);
    return error;
}

std::optional<QuorvexError> updateSession(const CutClipboardService& clipboard, const Run& run,
                                          std::optional<CutSession>& written)
{
    try {
        switch (run.sessionUpdate) {
        case CutSessionUpdate::none: break;
        case CutSessionUpdate::removeSettled: {
            // With a skipped and b moved to c, the set is {a, b}: sources only, duplicates merged.
            // An empty set writes nothing and leaves the outcome's session absent.
            std::set<std::string> settled(run.skippedPaths.begin(), run.skippedPaths.end());
            for (const auto& pair : run.completedPairs) settled.insert(pair.sourcePath);
            if (!settled.empty()) written = clipboard.removeItems(settled);
            break;
        }
        case CutSessionUpdate::clear: written = clipboard.clear(); break;
        }
    } catch (const std::exception& error) {
        Log::error("transfer", std::string("the cut session could not be updated after the transfer: ") + error.what());
        return FileErrors::fromException(error, clipboard.container.cutSessionFileURL().native());
    }
    return std::nullopt;
}

}  // namespace

TestSeam<> beforeRecording;

Outcome finish(const OperationHistoryRepository& history, const CutClipboardService& clipboard, const Run& run)
{
    beforeRecording();
    Outcome outcome;
    outcome.historyError = writeHistory(history, run, outcome.record);
    // After a failed history write the mark stays, since the placed items have no record yet.
    if (run.intent && !outcome.historyError) history.endOperation(*run.intent);
    outcome.sessionUpdateError = updateSession(clipboard, run, outcome.session);
    return outcome;
}

}  // namespace quorvex::TransferCompletion
