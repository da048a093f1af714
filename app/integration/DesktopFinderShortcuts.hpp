#pragma once

#include "app/integration/AccessibilityFocusCache.hpp"
#include "app/integration/FinderBridge.hpp"
#include "app/integration/FinderShortcutMonitor.hpp"
#include "app/integration/X11Desktop.hpp"

#include <memory>
#include <string>

namespace quorvex {

class GeneralPasteboard;

// The file-manager shortcuts of this desktop put together: the X11 connection, the accessibility
// focus, the bridge and the monitor. Without X11 (no display, a Wayland session) the monitor
// reports no access and grabs nothing.
struct DesktopFinderShortcuts {
    std::unique_ptr<X11Desktop> desktop;
    std::unique_ptr<AccessibilityFocusCache> focus;
    std::unique_ptr<DesktopFinderBridge> bridge;
    std::unique_ptr<DesktopFinderShortcutMonitor> monitor;

    // An empty display name means $DISPLAY.
    static DesktopFinderShortcuts create(GeneralPasteboard& pasteboard, Executor mainThread,
                                         const std::string& displayName = {});
};

}  // namespace quorvex
