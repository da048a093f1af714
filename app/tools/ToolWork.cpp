/*
 * Queues each piece of work on the application-wide Qt thread pool.
 */
#include "app/tools/ToolWork.hpp"

#include <QThreadPool>

namespace quorvex::ToolWork {

Executor threadPool()
{
    return [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
}

}  // namespace quorvex::ToolWork
