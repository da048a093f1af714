#pragma once

#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ChildProcess.hpp"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace quorvex::testing {

// A virtual X display for the life of the object, for the few tests that need a real display
// between processes (the clipboard, xdg-open of a scheme, the running application's windows).
class XvfbDisplay {
public:
    // Null, with the reason in `whyNot`, where Xvfb is missing or does not start.
    static std::unique_ptr<XvfbDisplay> start(std::string& whyNot);
    [[nodiscard]] const std::string& name() const { return name_; }  // ":99"

    // The windows on the screen (mapped children of the root), bottom to top.
    [[nodiscard]] std::vector<std::uint32_t> shownWindows() const;
    [[nodiscard]] QRect geometry(std::uint32_t window) const;
    // What the window shows, read back from the X server as any client would; null on failure.
    [[nodiscard]] QImage grab(std::uint32_t window) const;

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };
    XvfbDisplay() = default;
    TemporaryFolder folder_;
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    // Goes before the server does.
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
};

}  // namespace quorvex::testing
