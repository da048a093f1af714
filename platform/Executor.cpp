#include "platform/Executor.hpp"

#include <thread>
#include <utility>

namespace quorvex {

Executor threadPerWork()
{
    // Detached: whoever waits for the work waits on the work itself (AsideWork), not the thread.
    return [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

}  // namespace quorvex
