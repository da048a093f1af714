#pragma once

#include "app/integration/ServicesProvider.hpp"

#include <QPointer>

namespace quorvex {

class AppCoordinatorViewModel;

// The Services entries' operations on the application's coordinator; each does nothing once the
// coordinator is gone.
class AppServicesCoordinator final : public FinderServicesCoordinator {
public:
    explicit AppServicesCoordinator(AppCoordinatorViewModel& coordinator);

    void stageCutFromService(const std::vector<std::filesystem::path>& urls) override;
    void stageCopyFromService(const std::vector<std::filesystem::path>& urls, bool playSound) override;
    void pasteFromService(const std::filesystem::path& into, bool forceMove) override;
    void copyPathsFromService(const std::vector<std::filesystem::path>& urls) override;
    void createDefaultFileFromService(const std::filesystem::path& in) override;
    void createNewFolderFromService(const std::filesystem::path& in) override;
    void permanentDeleteFromService(const std::vector<std::filesystem::path>& urls) override;

private:
    // Each entry may ask the user, so it runs on a later turn of the loop and waits for a prompt
    // that is up (PromptQueue), and does nothing if the coordinator is gone by then.
    template <typename Work>
    void whenNoPromptIsShown(Work work);

    QPointer<AppCoordinatorViewModel> coordinator_;
};

}  // namespace quorvex
