#include "tests/support/app/XvfbDisplay.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace quorvex::testing {

std::unique_ptr<XvfbDisplay> XvfbDisplay::start(std::string& whyNot)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
        whyNot = "Xvfb is not installed";
        return nullptr;
    }
    std::unique_ptr<XvfbDisplay> display(new XvfbDisplay);
    const auto number = display->folder_ / "display";
    // Xvfb picks a free display itself and writes its number.
    display->server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
        std::map<std::string, std::string>{}, number.string());
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto text = std::filesystem::exists(number) ? readFile(number) : std::string();
        if (text.find('\n') != std::string::npos) {
            display->name_ = ":" + text.substr(0, text.find('\n'));
            return display;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    whyNot = "Xvfb did not start";
    return nullptr;
}

}  // namespace quorvex::testing
