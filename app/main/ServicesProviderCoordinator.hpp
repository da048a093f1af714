#pragma once

#include "app/integration/ServicesProvider.hpp"
#include "core/model/FinderCommand.hpp"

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
    // An entry that changes something is the command the extension would send for it, on disk
    // before the call is answered; the intake runs it in its turn.
    void handOn(FinderCommandAction action, bool asServices = false);

    QPointer<AppCoordinatorViewModel> coordinator_;
};

}  // namespace quorvex
