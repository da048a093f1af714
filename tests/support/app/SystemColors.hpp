#pragma once

// The system colours the views draw with, as a test reads them back from an item.

#include <QColor>

namespace quorvex::testing::colors {

inline const QColor blue("#007aff");
inline const QColor green("#34c759");
inline const QColor orange("#ff9500");
inline const QColor red("#ff3b30");
inline const QColor secondary("#6e6e73");

}  // namespace quorvex::testing::colors
