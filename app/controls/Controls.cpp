/*
 * Registers the two QML singletons with factories that build each object when an engine first
 * needs it.
 */
#include "app/controls/Controls.hpp"

#include "app/controls/ColorPalette.hpp"
#include "app/controls/Typography.hpp"

#include <QtQml/qqml.h>

#include <mutex>

namespace quorvex::Controls {

void registerTypes()
{
    // Static, so the flag outlives the call: later calls skip the registration, and simultaneous
    // ones wait until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        // One of each per engine; the engine owns it.
        qmlRegisterSingletonType<ColorPalette>("Quorvex.Controls", 1, 0, "ColorPalette",
                                               [](QQmlEngine*, QJSEngine*) -> QObject* { return new ColorPalette; });
        qmlRegisterSingletonType<Typography>("Quorvex.Controls", 1, 0, "Typography",
                                             [](QQmlEngine*, QJSEngine*) -> QObject* { return new Typography; });
    });
}

}  // namespace quorvex::Controls
