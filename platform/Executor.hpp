#pragma once

#include <functional>

namespace quorvex {

// Schedules work where its owner wants it run (the application's main loop, its pool of workers,
// a queue a test pumps). The core never assumes an event loop or a pool of its own: a service
// runs its parallel parts on the executor it is given.
using Executor = std::function<void(std::function<void()>)>;

// A thread of its own for each piece of work: the executor of programs without a pool (tools,
// benchmarks, tests). Throws std::system_error when no thread can be started.
[[nodiscard]] Executor threadPerWork();

}  // namespace quorvex
