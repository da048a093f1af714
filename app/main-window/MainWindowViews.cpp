/*
 * Registers the recorder state as a type QML can create; the once flag lets repeated or concurrent
 * calls register it once.
 */
#include "app/main-window/MainWindowViews.hpp"

#include "app/main-window/ShortcutRecorderState.hpp"

#include <QtQml/qqml.h>

#include <mutex>

namespace quorvex::MainWindowViews {

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterType<ShortcutRecorderState>("Quorvex.MainWindow", 1, 0, "ShortcutRecorderState");
    });
}

}  // namespace quorvex::MainWindowViews
