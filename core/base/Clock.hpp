#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace quorvex {

// The time source of timers, polls and throttles, so tests run them on a fake clock. Steady
// time: measured intervals never jump when the wall clock is set.
struct Clock {
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    std::function<TimePoint()> now;
    std::function<void(Duration)> sleep;

    [[nodiscard]] static Clock system();
};

// A clock that moves only when told to: by advance(), or by someone sleeping on it. Safe to
// read and advance from several threads.
class ManualClock {
public:
    ManualClock() = default;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    [[nodiscard]] Clock::TimePoint now() const;
    void advance(Clock::Duration duration);
    // Bound to this object, which must outlive whatever holds the clock.
    [[nodiscard]] Clock clock();

private:
    mutable std::mutex lock_;
    // Far from the epoch, so that "long ago" comparisons have room below it.
    Clock::TimePoint now_{std::chrono::hours(1000)};
};

}  // namespace quorvex
