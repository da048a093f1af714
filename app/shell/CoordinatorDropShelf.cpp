#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/CoordinatorServices.hpp"

#include <stdexcept>

namespace quorvex {

void AppCoordinatorViewModel::makeDropShelf()
{
    // The shelf needs the coordinator's texts, so it is made here rather than handed in.
    ownDropShelf_ =
        parts_.toolModels.makeDropShelf(*localization_, services_->bookmarkManager, settings_.favoriteDestinations);
    if (!ownDropShelf_) throw std::logic_error("the tool models made no drop shelf");
    connect(this, &AppCoordinatorViewModel::textsChanged, this, [this] { dropShelfViewModel().languageChanged(); });
}

}  // namespace quorvex
