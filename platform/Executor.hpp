#pragma once

#include <functional>

namespace quorvex {

// Schedules work where its owner wants it run (the application's main loop, a queue a test
// pumps). The core never assumes an event loop of its own.
using Executor = std::function<void(std::function<void()>)>;

}  // namespace quorvex
