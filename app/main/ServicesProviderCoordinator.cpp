/*
 * Turns the calls of the Services entries into commands for the coordinator. The entries that
 * touch files build a FinderCommandAction and pass it to handOn(), which wraps it as a pending
 * command and gives it to takeFromServices(). Copying paths goes round that route and is posted to
 * the main loop instead. The coordinator is held by a guarded pointer that turns null when it is
 * destroyed, so a late call ends quietly.
 */
#include "app/main/ServicesProviderCoordinator.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/shell/FileCommands.hpp"
#include "app/shell/ToolCommands.hpp"

namespace quorvex {

namespace {

// The order is kept and duplicates stay; an empty list gives an empty list.
std::vector<std::string> pathTexts(const std::vector<std::filesystem::path>& urls)
{
    std::vector<std::string> paths;
    paths.reserve(urls.size());
    for (const auto& url : urls) paths.push_back(url.string());
    return paths;
}

}  // namespace

AppServicesCoordinator::AppServicesCoordinator(AppCoordinatorViewModel& coordinator) : coordinator_(&coordinator) {}

void AppServicesCoordinator::handOn(FinderCommandAction action, bool asServices)
{
    if (coordinator_) coordinator_->takeFromServices(PendingFinderCommand(std::move(action)), asServices);
}

void AppServicesCoordinator::stageCutFromService(const std::vector<std::filesystem::path>& urls)
{
    handOn(FinderCommandAction::cutItems(pathTexts(urls)), true);
}

void AppServicesCoordinator::stageCopyFromService(const std::vector<std::filesystem::path>& urls, bool playSound)
{
    // The caller's wish for a sound travels as the asServices flag; a cut always sets it.
    handOn(FinderCommandAction::copyItems(pathTexts(urls)), playSound);
}

void AppServicesCoordinator::pasteFromService(const std::filesystem::path& into, bool forceMove)
{
    // Without forceMove no mode is sent at all, which is not the same as asking for a copy.
    handOn(FinderCommandAction::pasteInto(into.string(), std::nullopt,
                                          forceMove ? std::optional(TransferOperationMode::cut) : std::nullopt));
}

// The work holds its own copy of urls, because the caller's list may be gone by the time it runs.
void AppServicesCoordinator::copyPathsFromService(const std::vector<std::filesystem::path>& urls)
{
    // Only the pasteboard changes: nothing to keep on disk. On a later turn of the loop, in turn
    // with any prompt that is up.
    MainThread::postTo(
        coordinator_,
        [urls](AppCoordinatorViewModel& coordinator) { coordinator.toolCommands()->copyPathsFromService(urls); },
        PromptQueue::runOnMainLoopInTurn);
}

void AppServicesCoordinator::createDefaultFileFromService(const std::filesystem::path& in)
{
    // The template is the default one when the call came.
    if (!coordinator_) return;
    // The check in handOn() would come too late here, as fileCommands() is already called on the
    // coordinator. Without a default template no command is sent.
    if (const auto templateId = coordinator_->fileCommands()->defaultTemplateId())
        handOn(FinderCommandAction::createNewFile(in.string(), *templateId));
}

void AppServicesCoordinator::createNewFolderFromService(const std::filesystem::path& in)
{
    handOn(FinderCommandAction::createNewFolder(in.string()));
}

void AppServicesCoordinator::permanentDeleteFromService(const std::vector<std::filesystem::path>& urls)
{
    handOn(FinderCommandAction::permanentDelete(pathTexts(urls)));
}

}  // namespace quorvex
