/*
 * Opens an X connection and finds the root window of the screen the display name selects; each
 * refusal writes its reason to `whyNot` and leaves no connection open.
 */
#include "app/integration/X11Connection.hpp"

#include <cstdlib>
#include <string_view>

namespace quorvex {

namespace {

bool isWaylandSession()
{
    // Either variable is enough; an empty WAYLAND_DISPLAY counts as unset.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland != nullptr && wayland[0] != '\0') || (type != nullptr && std::string_view(type) == "wayland");
}

}  // namespace

std::optional<X11Connection> openX11Connection(std::string& whyNot, const std::string& displayName,
                                               const std::string& waylandWhyNot)
{
    if (isWaylandSession()) {
        whyNot = waylandWhyNot;
        return std::nullopt;
    }
    const char* display = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (display == nullptr || display[0] == '\0') {
        whyNot = "no X11 display";
        return std::nullopt;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    // xcb_connect returns an object even on failure, and that object still has to be disconnected.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        whyNot = "the X server cannot be reached";
        return std::nullopt;
    }
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // ":0.1" gives screenNumber 1, so one step; `rem` reaches 0 when the server has fewer screens.
    for (int index = 0; index < screenNumber && iterator.rem > 0; ++index) xcb_screen_next(&iterator);
    if (iterator.rem == 0) {
        xcb_disconnect(connection);
        whyNot = "the X server has no such screen";
        return std::nullopt;
    }
    return X11Connection{connection, iterator.data->root};
}

}  // namespace quorvex
