#pragma once

namespace quorvex::ToolViews {

// Makes the C++ items of the tool windows known to QML ("Quorvex.Tools 1.0"). Safe to call more than once.
void registerTypes();

}  // namespace quorvex::ToolViews
