/*
 * Gives each iteration after the first a thread of its own, runs the rest on the caller, and holds
 * back exceptions until every thread is joined.
 */
#include "core/transfer/ConcurrentPerform.hpp"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvex {

void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body)
{
    std::mutex errorLock;
    std::exception_ptr firstError;
    // Catches everything, because an exception that left a thread's function would end the
    // program.
    const auto guarded = [&](std::size_t index) {
        try {
            body(index);
        } catch (...) {
            std::lock_guard guard(errorLock);
            if (!firstError) firstError = std::current_exception();
        }
    };
    std::vector<std::jthread> threads;
    std::vector<std::size_t> leftOver;
    // The test keeps 0 - 1 from wrapping round to a huge unsigned size.
    if (iterations > 1) threads.reserve(iterations - 1);
    for (std::size_t index = 1; index < iterations; ++index) {
        try {
            threads.emplace_back(guarded, index);
        } catch (const std::system_error&) {
            leftOver.push_back(index);
        }
    }
    if (iterations > 0) guarded(0);
    for (const auto index : leftOver) guarded(index);
    // Joining first means no thread can still write firstError, so it is read below without the
    // lock.
    for (auto& thread : threads) thread.join();
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace quorvex
