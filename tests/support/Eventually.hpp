#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quorvex::testing {

// Whether `condition` becomes true within `patience`, looked at every few milliseconds; generous
// by default, for a slow and busy machine.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds patience = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quorvex::testing
