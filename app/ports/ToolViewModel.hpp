#pragma once

#include "app/platform/LocalizedViewModel.hpp"

namespace quorvex {

// The model of one tool window (batch rename, checksum inspector, folder organizer, media tools):
// the object its view binds to as "model". Main thread only. It adds nothing the view sees, so
// it has no meta-object of its own.
class ToolViewModel : public LocalizedViewModel {
public:
    using LocalizedViewModel::LocalizedViewModel;
};

}  // namespace quorvex
