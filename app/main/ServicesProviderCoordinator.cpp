#include "app/main/ServicesProviderCoordinator.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/shell/FileCommands.hpp"
#include "app/shell/ToolCommands.hpp"
#include "app/shell/TransferCommands.hpp"

namespace quorvex {

AppServicesCoordinator::AppServicesCoordinator(AppCoordinatorViewModel& coordinator) : coordinator_(&coordinator) {}

template <typename Work>
void AppServicesCoordinator::whenNoPromptIsShown(Work work)
{
    // On a later turn of the loop: the call is answered once handed on, never after a prompt it
    // opens (a new folder's name, a delete's confirmation) is closed. Calls keep their order.
    MainThread::postTo(coordinator_, std::move(work), PromptQueue::runOnMainLoopInTurn);
}

void AppServicesCoordinator::stageCutFromService(const std::vector<std::filesystem::path>& urls)
{
    whenNoPromptIsShown(
        [urls](AppCoordinatorViewModel& coordinator) { coordinator.transferCommands().stageCutFromService(urls); });
}

void AppServicesCoordinator::stageCopyFromService(const std::vector<std::filesystem::path>& urls, bool playSound)
{
    whenNoPromptIsShown([urls, playSound](AppCoordinatorViewModel& coordinator) {
        coordinator.transferCommands().stageCopyFromService(urls, playSound);
    });
}

void AppServicesCoordinator::pasteFromService(const std::filesystem::path& into, bool forceMove)
{
    whenNoPromptIsShown([into, forceMove](AppCoordinatorViewModel& coordinator) {
        coordinator.transferCommands().pasteFromService(into, forceMove);
    });
}

void AppServicesCoordinator::copyPathsFromService(const std::vector<std::filesystem::path>& urls)
{
    whenNoPromptIsShown(
        [urls](AppCoordinatorViewModel& coordinator) { coordinator.toolCommands()->copyPathsFromService(urls); });
}

void AppServicesCoordinator::createDefaultFileFromService(const std::filesystem::path& in)
{
    whenNoPromptIsShown(
        [in](AppCoordinatorViewModel& coordinator) { coordinator.fileCommands()->createDefaultFileFromService(in); });
}

void AppServicesCoordinator::createNewFolderFromService(const std::filesystem::path& in)
{
    whenNoPromptIsShown(
        [in](AppCoordinatorViewModel& coordinator) { coordinator.fileCommands()->createNewFolderFromService(in); });
}

void AppServicesCoordinator::permanentDeleteFromService(const std::vector<std::filesystem::path>& urls)
{
    whenNoPromptIsShown(
        [urls](AppCoordinatorViewModel& coordinator) { coordinator.fileCommands()->permanentDeleteFromService(urls); });
}

}  // namespace quorvex
