#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace quorvex {

// A connection of its own to the X server and the root window of its screen.
struct X11Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

// Connects to `displayName` ($DISPLAY when empty). None, with the reason in `whyNot`, in a
// Wayland session (`waylandWhyNot`), without a display, when the server cannot be reached or
// has no such screen. The caller owns the connection.
[[nodiscard]] std::optional<X11Connection> openX11Connection(std::string& whyNot, const std::string& displayName,
                                                             const std::string& waylandWhyNot);

}  // namespace quorvex
