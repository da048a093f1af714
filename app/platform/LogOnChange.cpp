/*
 * Remembers the last message under a mutex to drop repeats.
 */
#include "app/platform/LogOnChange.hpp"

namespace quorvex {

void LogOnChange::write(LogLevel level, std::string_view category, std::string_view message)
{
    {
        std::lock_guard lock(mutex_);
        // Only the text counts: a different level or category alone logs nothing.
        if (last_ == message) return;
        last_ = std::string(message);
    }
    Log::write(level, category, message);
}

void LogOnChange::reset()
{
    std::lock_guard lock(mutex_);
    last_.reset();
}

}  // namespace quorvex
