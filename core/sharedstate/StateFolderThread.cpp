#include "core/sharedstate/StateFolderThread.hpp"

#include <cerrno>
#include <string>

namespace quorvex {

StateFolderTimeout::StateFolderTimeout(std::chrono::milliseconds deadline)
    : std::system_error(ETIMEDOUT, std::generic_category(),
                        "the shared state folder did not answer within " + std::to_string(deadline.count()) +
                            " ms; the change is written once it does")
{
}

namespace StateFolderThread {

SerialWorker& worker()
{
    // Never destroyed: work stuck on a frozen volume must not hold up the end of the process.
    static auto* stateWorker = new SerialWorker("the shared state folder");
    return *stateWorker;
}

}  // namespace StateFolderThread

}  // namespace quorvex
