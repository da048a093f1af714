#include "core/sharedstate/StateFolderThread.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

namespace quorvex {

StateFolderTimeout::StateFolderTimeout(std::chrono::milliseconds deadline)
    : std::system_error(ETIMEDOUT, std::generic_category(),
                        "the shared state folder did not answer within " + std::to_string(deadline.count()) +
                            " ms; the change is written once it does"),
      waited_(deadline)
{
}

namespace StateFolderThread {

namespace {

// The end of the calling thread's shared deadline, when one lives.
thread_local std::optional<std::chrono::steady_clock::time_point> sharedEnd;

// The least wait: shorter ones cannot tell work blocked on the disk from work the thread has not
// taken up yet, nor from a write a busy but healthy disk is still finishing.
constexpr std::chrono::milliseconds moment{250};

}  // namespace

SharedDeadline::SharedDeadline(std::chrono::milliseconds total) : outer_(sharedEnd)
{
    const auto end = std::chrono::steady_clock::now() + total;
    sharedEnd = outer_ ? std::min(*outer_, end) : end;
}

SharedDeadline::~SharedDeadline() { sharedEnd = outer_; }

std::chrono::milliseconds SharedDeadline::bound(std::chrono::milliseconds within)
{
    if (!sharedEnd) return within;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*sharedEnd - std::chrono::steady_clock::now());
    return std::min(within, std::max(left, moment));
}

SerialWorker& worker()
{
    // Never destroyed: work stuck on a frozen volume must not hold up the end of the process.
    static auto* stateWorker = new SerialWorker("the shared state folder");
    return *stateWorker;
}

}  // namespace StateFolderThread

}  // namespace quorvex
