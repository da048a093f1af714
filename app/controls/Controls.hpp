#pragma once

namespace quorvex::Controls {

// Makes the shared colour palette and typography known to QML as the singletons ColorPalette
// and Typography of "Quorvex.Controls 1.0". Safe to call more than once.
void registerTypes();

}  // namespace quorvex::Controls
