/*
 * Runs a thread that sleeps in poll on two descriptors, the mount table and an eventfd that tells
 * it to stop. Each change goes to the executor along with a shared active flag, which the
 * destructor clears before it wakes and joins the thread.
 */
#include "platform/MountWatcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvex {

MountWatcher::MountWatcher(Executor executor, std::function<void()> onChange, const std::filesystem::path& mountTable)
    : executor_(std::move(executor)), onChange_(std::move(onChange))
{
    table_ = ::open(mountTable.c_str(), O_RDONLY | O_CLOEXEC);
    if (table_ < 0) throw std::system_error(errno, std::generic_category(), "open " + mountTable.string());
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) {
        // Saved because close may change errno.
        const int error = errno;
        ::close(table_);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    // Started last, as watch() reads both descriptors.
    thread_ = std::thread([this] { watch(); });
}

MountWatcher::~MountWatcher()
{
    active_->store(false);
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    // Joined before the closes, so poll never waits on a closed or reused descriptor.
    if (thread_.joinable()) thread_.join();
    ::close(stop_);
    ::close(table_);
}

void MountWatcher::watch()
{
    for (;;) {
        pollfd watched[2] = {{table_, POLLPRI, 0}, {stop_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        // The kernel marks the table with POLLERR | POLLPRI once per change of the namespace's mounts.
        if ((watched[0].revents & (POLLPRI | POLLERR)) == 0) continue;
        // Captures copies and not `this`, as the call may run after the watcher is gone.
        executor_([active = active_, onChange = onChange_] {
            if (active->load()) onChange();
        });
    }
}

}  // namespace quorvex
