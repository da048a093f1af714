/*
 * Makes clocks from two callables, one that reads the time and one that waits: the system clock
 * sleeps, the manual one just moves its locked time on.
 */
#include "core/base/Clock.hpp"

#include <thread>

namespace quorvex {

Clock Clock::system()
{
    return {[] { return std::chrono::steady_clock::now(); },
            [](Duration duration) { std::this_thread::sleep_for(duration); }};
}

Clock::TimePoint ManualClock::now() const
{
    std::lock_guard guard(lock_);
    return now_;
}

void ManualClock::advance(Clock::Duration duration)
{
    std::lock_guard guard(lock_);
    now_ += duration;
}

Clock ManualClock::clock()
{
    // Both callables keep a pointer to this object, so it must outlive the clock.
    return {[this] { return now(); }, [this](Clock::Duration duration) { advance(duration); }};
}

}  // namespace quorvex
