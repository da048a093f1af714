#pragma once

namespace quorvex::MainWindowViews {

// Makes the C++ items of the main window and the popover known to QML ("Quorvex.MainWindow 1.0"). Safe to call more than once.
void registerTypes();

}  // namespace quorvex::MainWindowViews
