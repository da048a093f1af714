#pragma once

#include "app/ports/ToolModels.hpp"

#include <memory>

namespace quorvex {

// The models of the real tool windows (drop shelf, batch rename, checksum inspector, folder
// organizer, media tools).
[[nodiscard]] std::unique_ptr<ToolModels> makeAppToolModels();

}  // namespace quorvex
