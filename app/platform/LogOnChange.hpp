#pragma once

#include "platform/Log.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// Logs a message only when it differs from the one this object logged last: a state met at every
// key press is told once, and again only after it changed. Callable from any thread.
class LogOnChange {
public:
    void write(LogLevel level, std::string_view category, std::string_view message);
    // The state is over: its message is told again when it comes back.
    void reset();

private:
    std::mutex mutex_;
    std::optional<std::string> last_;
};

}  // namespace quorvex
