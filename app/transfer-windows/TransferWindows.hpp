#pragma once

namespace quorvex::TransferWindows {

// Makes the QML types of the transfer windows known (module "Quorvex.TransferWindows"); once per
// process, before their views load.
void registerTypes();

}  // namespace quorvex::TransferWindows
