#pragma once

#include "tests/support/TestSupport.hpp"
#include "tests/support/app/PrivateBus.hpp"

namespace quorvex::testing {

// What the real program started by a test sees: the home's own configuration folder, no display
// of any kind (it runs without a screen) and, as its session bus, the test's own.
inline void prepareProgramEnvironment(IsolatedHome& home, const PrivateBus& session)
{
    home.environment().set("XDG_CONFIG_HOME", (home.home() / ".config").string());
    home.environment().unset("DISPLAY");
    home.environment().unset("WAYLAND_DISPLAY");
    home.environment().unset("QT_QPA_PLATFORM");
    home.environment().set("DBUS_SESSION_BUS_ADDRESS", session.address());
}

}  // namespace quorvex::testing
