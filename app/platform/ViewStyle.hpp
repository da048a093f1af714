#pragma once

#include <QString>

namespace quorvex {

// The Qt Quick Controls style every window is drawn in, set once before any view loads, so the
// desktop's or the environment's choice never changes how the windows look. The view tests set
// it through the same call.
namespace ViewStyle {

[[nodiscard]] QString name();
void apply();

}  // namespace ViewStyle

}  // namespace quorvex
