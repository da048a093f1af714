/*
 * Hands work to Qt's global thread pool, which queues it while its threads are busy.
 */
#include "app/platform/ThreadPool.hpp"

#include <QThreadPool>

#include <utility>

namespace quorvex::ThreadPool {

Executor shared()
{
    return [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
}

}  // namespace quorvex::ThreadPool
