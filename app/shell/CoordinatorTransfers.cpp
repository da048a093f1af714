/*
 * Builds the coordinator's TransferCommands object and forwards paste, staging, shelf, undo and
 * history calls to it. The commands are given the cut session and the history, and send changes
 * back through publishSession and publishHistory, so the coordinator stores and announces the new
 * state itself. makeTransferCommands has to run before the forwarding methods, which dereference
 * transferCommands_ without a check.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/CoordinatorServices.hpp"
#include "app/shell/TransferCommands.hpp"

namespace quorvex {

// services_ and localization_ must be set before this runs, as both are dereferenced while the
// collaborators are put together.
void AppCoordinatorViewModel::makeTransferCommands()
{
    transferCommands_ = std::make_unique<TransferCommands>(TransferCommands::Collaborators{
        .clipboardService = services_->clipboardService,
        .iconDimmingService = services_->iconDimmingService,
        .transferEngine = services_->transferEngine,
        .undoService = services_->undoService,
        .historyRepository = services_->historyRepository,
        .settings = settings_,
        .session = cutSession_,
        .history = history_,
        .localization = *localization_,
        .feedback = *this,
        .transferQueue = parts_.transferQueueManager,
        .workspace = parts_.workspace,
        .dropShelf = dropShelfViewModel(),
        .mainThread = mainThread(),
        // The commands live no longer than the coordinator.
        .publishSession = [this](const CutSession& session) { setCutSession(session); },
        .publishHistory =
            [this](std::vector<FileOperationRecord> history) {
                // The list arrives by value, so it can be moved instead of copied a second time.
                history_ = std::move(history);
                // Emitted after the assignment, so that a directly connected slot which reads the
                // history finds the new entries.
                emit historyChanged();
            },
        .describeError = [this](const QuorvexError& error) { return describeError(error); },
        .reportUnsavedChange = [this](std::string_view what,
                                      const std::exception& error) { return reportUnsavedChange(what, error); },
    });
}

// Paste keys arrive here too, through the callback set in makeShortcutCommands, with isQuickSend
// false.
void AppCoordinatorViewModel::executePaste(const std::filesystem::path& into,
                                           const std::optional<std::vector<std::string>>& explicitSourcePaths,
                                           std::optional<TransferOperationMode> explicitMode, bool isQuickSend)
{
    transferCommands_->executePaste(into, explicitSourcePaths, explicitMode, isQuickSend);
}

void AppCoordinatorViewModel::pasteFromService(const std::filesystem::path& into, bool forceMove)
{
    transferCommands_->pasteFromService(into, forceMove);
}

void AppCoordinatorViewModel::stageCutFromService(const std::vector<std::filesystem::path>& urls)
{
    transferCommands_->stageCutFromService(urls);
}

void AppCoordinatorViewModel::stageCopyFromService(const std::vector<std::filesystem::path>& urls, bool playSound)
{
    transferCommands_->stageCopyFromService(urls, playSound);
}

void AppCoordinatorViewModel::clearCutQueue()
{
    transferCommands_->clearCutQueue();
}

void AppCoordinatorViewModel::removeShelfItem(const std::string& path)
{
    transferCommands_->removeShelfItem(path);
}

// Also the target of the undoRecord callback given to ToolCommands, so an undo asked for by a tool
// takes the same way as one from the history.
void AppCoordinatorViewModel::undoRecord(const FileOperationRecord& record)
{
    transferCommands_->undoRecord(record);
}

void AppCoordinatorViewModel::undoLatestMove()
{
    transferCommands_->undoLatestMove();
}

void AppCoordinatorViewModel::clearHistory()
{
    transferCommands_->clearHistory();
}

}  // namespace quorvex
