#pragma once

namespace quorvex::MediaViews {

// Makes the C++ items of the media tools window known to QML ("Quorvex.Media 1.0"). Safe to call more than once.
void registerTypes();

}  // namespace quorvex::MediaViews
