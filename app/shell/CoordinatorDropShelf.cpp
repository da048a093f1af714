#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/CoordinatorServices.hpp"

namespace quorvex {

void AppCoordinatorViewModel::makeDropShelf()
{
    // The shelf needs the coordinator's texts, so it is made here rather than handed in.
    ownDropShelf_ =
        parts_.toolModels.makeDropShelf(*localization_, services_->bookmarkManager, settings_.favoriteDestinations);
    if (!ownDropShelf_) parts_.dropShelfViewModel.setFavoriteDestinations(settings_.favoriteDestinations);
    connect(this, &AppCoordinatorViewModel::textsChanged, this, [this] { dropShelfViewModel().languageChanged(); });
}

}  // namespace quorvex
