#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QWindow;

namespace quorvex {

// What a launcher gives a program so that its window may come to the front over the one the
// user works in: the X11 startup notification id (DESKTOP_STARTUP_ID, ending in "_TIME" and the
// X server time of the click) or the Wayland activation token (XDG_ACTIVATION_TOKEN).
struct ActivationToken {
    std::string startupId;
    std::string xdgActivationToken;
    bool operator==(const ActivationToken&) const = default;

    [[nodiscard]] bool empty() const { return startupId.empty() && xdgActivationToken.empty(); }
    // The X server time the launch was asked at, where the id tells it.
    [[nodiscard]] std::optional<std::uint32_t> timestamp() const;

    // Takes both variables out of the environment, so the programs we start never reuse them.
    [[nodiscard]] static ActivationToken takeFromEnvironment();
    // How a later start hands it to the running instance, ahead of its URLs.
    [[nodiscard]] std::vector<std::string> messages() const;
    // Takes the messages that carry a token out of the list; the others stay, in their order.
    [[nodiscard]] static ActivationToken extract(std::vector<std::string>& messages);
};

// Brings the application's windows to the front for real: raised and activated with the token of
// the latest start, so the window manager does not leave them behind the window the user works
// in. Main thread only.
namespace WindowActivation {

// The token of the latest start replaces the one before; an empty one changes nothing.
void setToken(const ActivationToken& token);
[[nodiscard]] ActivationToken token();

// The window to the front: at once when it is on the screen, else as soon as it is.
void bringForward(QWindow& window);

// Each window the application shows before the main loop's next turn (the prompt that follows
// the request) comes to the front; the windows already open stay where they are, behind the
// window the user works in.
void activateApplication();

}  // namespace WindowActivation

}  // namespace quorvex
