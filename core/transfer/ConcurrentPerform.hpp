#pragma once

#include <cstddef>
#include <functional>

namespace quorvex {

// Runs body(0) ... body(iterations - 1) at the same time, one on the calling thread, and returns
// when all ended; an iteration whose thread cannot be started runs on the calling thread. The
// first exception of any iteration is rethrown after all ended.
void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body);

}  // namespace quorvex
