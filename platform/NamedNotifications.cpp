/*
 * Carries named notifications between processes by way of file events in a shared folder. A post
 * opens and closes the name's file; the watcher thread reads the resulting inotify event, picks
 * the observers whose watch and file name match, and dispatches to each through its executor. The
 * observer table is guarded by the state's mutex, which is released before handlers run. A
 * separate mutex guards the override that current() prefers to the process-wide center.
 */
#include "platform/NamedNotifications.hpp"

#include "platform/Log.hpp"
#include "platform/RuntimeDirectory.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvex {

namespace {

std::mutex overrideMutex;
// Guarded by overrideMutex; null means that no override is in place.
std::shared_ptr<NamedNotificationCenter> overrideCenter;

// IN_MOVED_TO also counts a file renamed into the folder as a post. IN_ONLYDIR is no event: it
// makes adding the watch fail if the path is not a folder.
constexpr std::uint32_t watchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR;

constexpr std::string_view logCategory = "platform";

}  // namespace

std::shared_ptr<NamedNotificationCenter> NamedNotificationCenter::current()
{
    {
        std::lock_guard lock(overrideMutex);
        // The caller gets its own reference, so the center outlives a replacement made meanwhile.
        if (overrideCenter) return overrideCenter;
    }
    return RuntimeFolderNotificationCenter::shared();
}

std::shared_ptr<NamedNotificationCenter> NamedNotificationCenter::overrideCurrent(
    std::shared_ptr<NamedNotificationCenter> center)
{
    std::lock_guard lock(overrideMutex);
    return std::exchange(overrideCenter, std::move(center));
}

void NotificationDelivery::operator()() const
{
    // Checked when the call runs, not when it is queued, so a removal in between still counts.
    if (!active.load()) return;
    try {
        handler();
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("a notification handler failed: ") + error.what());
    } catch (...) {
        Log::error(logCategory, "a notification handler failed");
    }
}

void NotificationDelivery::dispatch(const std::shared_ptr<NotificationDelivery>& delivery, const Executor& executor)
{
    // Without an executor the handler runs on the calling thread, which for deliver() is the
    // watcher thread: a slow handler delays the deliveries after it. Nothing is queued, so
    // isQueued stays out of it.
    if (!executor) {
        (*delivery)();
        return;
    }
    // Of three posts arriving before the executor gets to run, the first finds false and queues a
    // call; the other two find true and return.
    if (delivery->isQueued.exchange(true)) return;
    try {
        // The captured pointer keeps the handler and its flags alive even if the observer is
        // erased while the call waits.
        executor([delivery] {
            // Cleared first: a post while the handler runs asks for another call.
            delivery->isQueued = false;
            (*delivery)();
        });
    } catch (const std::exception& error) {
        // Without this reset a call that never got queued would look pending, and later posts to
        // this observer would be dropped.
        delivery->isQueued = false;
        Log::error(logCategory, std::string("a notification was not delivered: ") + error.what());
    } catch (...) {
        delivery->isQueued = false;
        Log::error(logCategory, "a notification was not delivered");
    }
}

// ---------------------------------------------------------------------------------------------

struct RuntimeFolderNotificationCenter::State {
    struct Observer {
        // Stays -1 when the folder could not be watched; such an observer matches no file event.
        int watch = -1;
        std::string fileName;
        std::shared_ptr<NotificationDelivery> delivery;
        Executor executor;
    };

    std::mutex mutex;
    // Set before the watcher thread starts and not changed afterwards, which lets watch() read it
    // without the mutex.
    int inotify = -1;
    bool watching = false;
    std::unordered_map<std::uint64_t, Observer> observers;
    std::uint64_t nextID = 1;

    // Called with the mutex held.
    void startWatcher(const std::shared_ptr<State>& self)
    {
        // When inotify_init1 fails, `watching` stays false, so the next addObserver tries again.
        if (watching) return;
        inotify = ::inotify_init1(IN_CLOEXEC);
        if (inotify < 0) return;
        watching = true;
        // The thread keeps the state alive; it ends only with the process.
        std::thread([self] { self->watch(); }).detach();
    }

    void watch()
    {
        // Aligned because the bytes are read in place as inotify_event. One read can return
        // several events.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t length = ::read(inotify, buffer, sizeof buffer);
            if (length < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Events vary in size: `len` counts the name field with its null padding, so the
                // next header begins right after it.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    // Posts were lost: tell everyone, a spurious hint costs only a re-read.
                    deliver([](const Observer&) { return true; });
                } else if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && event->len > 0) {
                    // Built from the C string, which drops the padding that `len` includes.
                    const std::string name(event->name);
                    const int watch = event->wd;
                    deliver(
                        [&](const Observer& observer) { return observer.watch == watch && observer.fileName == name; });
                }
            }
        }
    }

    template <typename Matches>
    void deliver(Matches&& matches)
    {
        // Shared pointers and executor copies, so an observer removed after the lock is released
        // leaves nothing dangling here.
        std::vector<std::pair<std::shared_ptr<NotificationDelivery>, Executor>> due;
        {
            std::lock_guard lock(mutex);
            for (const auto& [id, observer] : observers)
                if (matches(observer)) due.emplace_back(observer.delivery, observer.executor);
        }
        // Handlers run without the lock, so they may add or remove observers.
        for (const auto& [delivery, executor] : due) NotificationDelivery::dispatch(delivery, executor);
    }
};

RuntimeFolderNotificationCenter::RuntimeFolderNotificationCenter() : state_(std::make_shared<State>()) {}

std::shared_ptr<RuntimeFolderNotificationCenter> RuntimeFolderNotificationCenter::shared()
{
    // Never destroyed: the watcher thread may still deliver while the process exits.
    static auto* instance = new std::shared_ptr<RuntimeFolderNotificationCenter>(new RuntimeFolderNotificationCenter);
    return *instance;
}

void RuntimeFolderNotificationCenter::post(const std::string& name)
{
    std::filesystem::path folder;
    try {
        folder = RuntimeDirectory::subfolder("notifications");
    } catch (const std::exception&) {
        // A post is only a hint, so without a folder it is dropped silently.
        return;
    }
    const auto file = folder / RuntimeDirectory::fileName(name);
    // Closing a file opened for writing is the event; nothing needs to be written.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

std::uint64_t RuntimeFolderNotificationCenter::addObserver(const std::string& name, Handler handler, Executor executor)
{
    std::filesystem::path folder;
    try {
        folder = RuntimeDirectory::subfolder("notifications");
    } catch (const std::exception& error) {
        // Registered but never delivered, as when no one ever posts the name.
        Log::error(logCategory, "notifications of " + name + " cannot be observed: " + error.what());
    }
    // Held from adding the watch until the observer is in the table. An event arriving in between
    // makes deliver() wait for the mutex, and it then finds the new entry.
    std::lock_guard lock(state_->mutex);
    state_->startWatcher(state_);
    int watch = -1;
    // inotify returns the same watch number for a folder already watched, so observers of
    // different names share one. That is why deliver() also compares file names.
    if (state_->watching && !folder.empty())
        watch = ::inotify_add_watch(state_->inotify, folder.c_str(), watchedEvents);
    // Ids start at 1 and count up, so a removed observer's id does not come to mean another one.
    const auto id = state_->nextID++;
    state_->observers.emplace(
        id, State::Observer{watch, RuntimeDirectory::fileName(name),
                            std::make_shared<NotificationDelivery>(std::move(handler)), std::move(executor)});
    return id;
}

void RuntimeFolderNotificationCenter::removeObserver(std::uint64_t observerID)
{
    std::lock_guard lock(state_->mutex);
    const auto found = state_->observers.find(observerID);
    if (found == state_->observers.end()) return;
    // Erasing the entry would not stop a call already queued, as that holds its own reference; the
    // flag does.
    found->second.delivery->active = false;
    const int watch = found->second.watch;
    state_->observers.erase(found);
    if (watch < 0) return;
    // The watch is shared: with two observers on watch 1, removing the first must leave it for the
    // second, and only the last removal gives it up.
    for (const auto& [id, observer] : state_->observers)
        if (observer.watch == watch) return;
    ::inotify_rm_watch(state_->inotify, watch);
}

// ---------------------------------------------------------------------------------------------

ScopedNotificationCenter::ScopedNotificationCenter(std::shared_ptr<NamedNotificationCenter> center)
    : previous_(NamedNotificationCenter::overrideCurrent(std::move(center)))
{
}

ScopedNotificationCenter::~ScopedNotificationCenter()
{
    // Puts back what the constructor displaced, so nested scopes must end in reverse order of
    // their creation.
    NamedNotificationCenter::overrideCurrent(std::move(previous_));
}

}  // namespace quorvex
