#pragma once

#include "app/integration/X11KeyGrabber.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvex {

// A top-level window as a window manager sees it, with what the file-manager queries need.
struct DesktopWindow {
    std::uint32_t window = 0;
    // The class half of WM_CLASS ("org.gnome.Nautilus").
    std::string windowClass;
    // _NET_WM_WINDOW_TYPE_DESKTOP: the window that draws the desktop's icons.
    bool isDesktop = false;
    // Set by GTK 4 on its windows: the application's unique D-Bus name and the window's path.
    std::string gtkUniqueBusName;
    std::string gtkWindowObjectPath;
    // _NET_WM_NAME, else WM_NAME.
    std::string title;
    // The folder the window shows, once a file-manager query has learnt it.
    std::optional<std::filesystem::path> folder;

    bool operator==(const DesktopWindow&) const = default;
};

// Questions about the X11 desktop and synthetic input, on a connection of its own. Main thread.
class X11Desktop {
public:
    // Null, with the reason, in a Wayland session or without a reachable X11 display.
    static std::unique_ptr<X11Desktop> open(std::string& whyNot, const std::string& displayName = {});
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // The server offers XTest (synthetic keys) and XFixes (clipboard owner changes).
    [[nodiscard]] bool hasXTestAndXFixes() const { return hasXTest_ && hasXFixes_; }
    // _NET_ACTIVE_WINDOW, else the top level holding the input focus; none when neither names a window.
    [[nodiscard]] std::optional<DesktopWindow> activeWindow() const;
    // Presses and releases the chord through XTest while the server is held, but only when the
    // active window is still `expected`; false when it is not or XTest is missing.
    bool sendChordTo(const DesktopWindow& expected, const KeyChord& chord);

    class Impl;

private:
    explicit X11Desktop(std::unique_ptr<Impl> impl, bool hasXTest, bool hasXFixes);
    std::unique_ptr<Impl> impl_;
    bool hasXTest_ = false;
    bool hasXFixes_ = false;
};

}  // namespace quorvex
