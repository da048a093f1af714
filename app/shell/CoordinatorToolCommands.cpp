/*
 * Builds the coordinator's ToolCommands object and forwards the drop shelf, EXIF viewer, batch
 * rename and path copying calls to it. Callbacks lead from the tools back into the coordinator to
 * reload the history, undo a record or delete permanently. makeToolCommands has to run first,
 * because the forwarding methods dereference toolCommands_ without a check.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/CoordinatorServices.hpp"
#include "app/shell/ToolCommands.hpp"

namespace quorvex {

// services_ and localization_ are dereferenced here, so both must exist by now.
// dropShelfViewModel() and mainThread() are also called once, at this point, and not again for
// each command.
void AppCoordinatorViewModel::makeToolCommands()
{
    toolCommands_ = std::make_unique<ToolCommands>(ToolCommands::Collaborators{
        .bookmarkManager = services_->bookmarkManager,
        .mediaPrivacyService = services_->mediaPrivacyService,
        .batchRenameService = services_->batchRenameService,
        .settings = settings_,
        .localization = *localization_,
        .feedback = *this,
        .workspace = parts_.workspace,
        .pasteboard = parts_.pasteboard,
        .toolModels = parts_.toolModels,
        .toolWindows = parts_.toolWindows,
        .dropShelf = dropShelfViewModel(),
        .mainThread = mainThread(),
        // The commands live no longer than the coordinator.
        .reloadHistory = [this] { reloadHistoryAfterFileCommand(); },
        .undoRecord = [this](const FileOperationRecord& record) { undoRecord(record); },
        .permanentDelete = [this](const std::vector<std::filesystem::path>& urls) { executePermanentDelete(urls); },
    });
}

void AppCoordinatorViewModel::toggleDropShelf()
{
    toolCommands_->toggleDropShelf();
}

void AppCoordinatorViewModel::openDropShelf(const std::vector<std::filesystem::path>& urls)
{
    toolCommands_->openDropShelf(urls);
}

void AppCoordinatorViewModel::openExifViewerFromMenuBar()
{
    toolCommands_->openExifViewerFromMenuBar();
}

void AppCoordinatorViewModel::openBatchRename(const std::vector<std::filesystem::path>& urls)
{
    toolCommands_->openBatchRename(urls);
}

void AppCoordinatorViewModel::copyPathsFromService(const std::vector<std::filesystem::path>& urls)
{
    toolCommands_->copyPathsFromService(urls);
}

}  // namespace quorvex
