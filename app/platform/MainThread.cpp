#include "app/platform/MainThread.hpp"

namespace quorvex::MainThread {

void post(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

Executor executor()
{
    return [](std::function<void()> work) { post(std::move(work)); };
}

}  // namespace quorvex::MainThread
