/*
 * Builds the parts of the file-manager shortcuts in the order they depend on each other: X11
 * connection, accessibility focus, bridge, monitor. The later parts keep plain pointers or
 * references to the earlier ones, and the struct's members are destroyed in reverse order, so the
 * users go first.
 */
#include "app/integration/DesktopFinderShortcuts.hpp"

#include "platform/Log.hpp"

#include <QDBusConnection>

namespace quorvex {

DesktopFinderShortcuts DesktopFinderShortcuts::create(GeneralPasteboard& pasteboard, Executor mainThread,
                                                      const std::string& displayName)
{
    DesktopFinderShortcuts shortcuts;
    std::string whyNot;
    shortcuts.desktop = X11Desktop::open(whyNot, displayName);
    if (!shortcuts.desktop) Log::info("FinderShortcuts", "file-manager shortcuts are off: " + whyNot);
    else shortcuts.focus = AccessibilityFocusCache::start();
    shortcuts.bridge = std::make_unique<DesktopFinderBridge>(shortcuts.desktop.get(), shortcuts.focus.get(),
                                                             QDBusConnection::sessionBus());
    // The lambdas below take this pointer and not the local struct, which is returned to the
    // caller; the pointed-to object stays where it is when its unique_ptr moves. Null stands for
    // no X11 connection.
    X11Desktop* desktop = shortcuts.desktop.get();
    DesktopFinderShortcutMonitor::Environment environment{
        *shortcuts.bridge,
        pasteboard,
        mainThread,
        [desktop] { return desktop != nullptr && desktop->hasXTestAndXFixes(); },
        [mainThread, displayName](X11KeyGrabber::Decider decide, std::string& reason) {
            return X11KeyGrabber::open(X11KeyGrabber::Mode::ask, mainThread, std::move(decide), reason, displayName);
        },
    };
    environment.isSessionSupported = [desktop] { return desktop != nullptr; };
    shortcuts.monitor = std::make_unique<DesktopFinderShortcutMonitor>(std::move(environment));
    return shortcuts;
}

}  // namespace quorvex
