/*
 * Passes the provider's requests on to the application's view model with their arguments
 * unchanged. Each method tests the pointer first, so a request that finds it null is dropped
 * without a report. The provider holds this object only weakly, so something else must keep it
 * alive for requests to arrive.
 */
#include "app/integration/ServicesProviderCoordinator.hpp"

#include "app/shell/AppCoordinatorViewModel.hpp"

namespace quorvex {

// Taken from a reference, so the pointer starts out set.
AppServicesCoordinator::AppServicesCoordinator(AppCoordinatorViewModel& coordinator) : coordinator_(&coordinator) {}

void AppServicesCoordinator::stageCutFromService(const std::vector<std::filesystem::path>& urls)
{
    if (coordinator_) coordinator_->stageCutFromService(urls);
}

void AppServicesCoordinator::stageCopyFromService(const std::vector<std::filesystem::path>& urls, bool playSound)
{
    if (coordinator_) coordinator_->stageCopyFromService(urls, playSound);
}

// The provider has already resolved the target folder with destination(), and passes false for
// forceMove.
void AppServicesCoordinator::pasteFromService(const std::filesystem::path& into, bool forceMove)
{
    if (coordinator_) coordinator_->pasteFromService(into, forceMove);
}

void AppServicesCoordinator::copyPathsFromService(const std::vector<std::filesystem::path>& urls)
{
    if (coordinator_) coordinator_->copyPathsFromService(urls);
}

void AppServicesCoordinator::createDefaultFileFromService(const std::filesystem::path& in)
{
    if (coordinator_) coordinator_->createDefaultFileFromService(in);
}

void AppServicesCoordinator::createNewFolderFromService(const std::filesystem::path& in)
{
    if (coordinator_) coordinator_->createNewFolderFromService(in);
}

void AppServicesCoordinator::permanentDeleteFromService(const std::vector<std::filesystem::path>& urls)
{
    if (coordinator_) coordinator_->permanentDeleteFromService(urls);
}

}  // namespace quorvex
