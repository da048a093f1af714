#pragma once

#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ChildProcess.hpp"

#include <memory>
#include <string>

namespace quorvex::testing {

// A virtual X display for the life of the object, for the few tests that need a real display
// between processes (the clipboard, xdg-open of a scheme).
class XvfbDisplay {
public:
    // Null, with the reason in `whyNot`, where Xvfb is missing or does not start.
    static std::unique_ptr<XvfbDisplay> start(std::string& whyNot);
    [[nodiscard]] const std::string& name() const { return name_; }  // ":99"

private:
    XvfbDisplay() = default;
    TemporaryFolder folder_;
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

}  // namespace quorvex::testing
