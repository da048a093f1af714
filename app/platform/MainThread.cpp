/*
 * Queues work onto the application object's event loop and keeps a process-wide flag for shutdown.
 */
#include "app/platform/MainThread.hpp"

#include <atomic>

namespace quorvex::MainThread {

namespace {

std::atomic<bool> quitting{false};

}  // namespace

void quit()
{
    // Set first, so code that runs during the shutdown already sees it.
    quitting = true;
    QCoreApplication::quit();
}

bool isQuitting() { return quitting; }

ScopedQuitting::ScopedQuitting() { quitting = true; }

ScopedQuitting::~ScopedQuitting() { quitting = false; }

void post(std::function<void()> work)
{
    // Queued even when called from the main thread itself.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

Executor executor()
{
    return [](std::function<void()> work) { post(std::move(work)); };
}

}  // namespace quorvex::MainThread
