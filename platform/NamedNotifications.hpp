#pragma once

#include "platform/Executor.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvex {

// System-wide notifications that carry only a name, seen by every process of this user.
// Observers in the posting process receive its posts too. Delivery is a hint: rapid posts of
// one name may arrive as one, so handlers re-read whatever state the name stands for.
class NamedNotificationCenter {
public:
    using Handler = std::function<void()>;

    virtual ~NamedNotificationCenter() = default;

    // Never fails; a post that no one observes is lost.
    virtual void post(const std::string& name) = 0;
    // Each delivery of `name` calls `handler` through `executor`, or on a thread of the center
    // when the executor is empty. Never fails. Returns the id for removeObserver.
    virtual std::uint64_t addObserver(const std::string& name, Handler handler, Executor executor) = 0;
    // From then on the handler is not started again (a call already handed to an executor does
    // nothing when it runs). Unknown ids are ignored.
    virtual void removeObserver(std::uint64_t observerID) = 0;

    // The center of this process: the runtime folder's, unless a test put another in its place.
    static std::shared_ptr<NamedNotificationCenter> current();
    // nullptr restores the runtime folder's center. Returns the center put in place before
    // (nullptr when there was none).
    static std::shared_ptr<NamedNotificationCenter> overrideCurrent(std::shared_ptr<NamedNotificationCenter> center);
};

// One observer's handler, switched off when the observer is removed.
struct NotificationDelivery {
    explicit NotificationDelivery(NamedNotificationCenter::Handler handler) : handler(std::move(handler)) {}
    NamedNotificationCenter::Handler handler;
    std::atomic<bool> active{true};
    // A call waits in the executor: further posts until it runs are answered by it.
    std::atomic<bool> isQueued{false};

    // Calls the handler unless the observer is gone. A throwing handler must not take the
    // delivering thread down with it, so its exception ends here.
    void operator()() const;
    // Hands the call to the executor, or makes it here when there is none. A post carries
    // nothing, so one call still waiting stands for any number of posts: a flood of posts costs
    // the owner's loop one call, not one per post.
    static void dispatch(const std::shared_ptr<NotificationDelivery>& delivery, const Executor& executor);
};

// Notifications between processes: one empty file per name in the runtime folder's
// "notifications" folder; a post opens that file for writing and closes it, and one inotify
// watcher thread per process turns each close into deliveries.
class RuntimeFolderNotificationCenter final : public NamedNotificationCenter {
public:
    // The one instance of this process. Its watcher thread starts with the first observer and
    // lives as long as the process.
    static std::shared_ptr<RuntimeFolderNotificationCenter> shared();

    void post(const std::string& name) override;
    std::uint64_t addObserver(const std::string& name, Handler handler, Executor executor) override;
    void removeObserver(std::uint64_t observerID) override;

    struct State;

private:
    RuntimeFolderNotificationCenter();
    std::shared_ptr<State> state_;
};

// Puts a center in place for the life of the object and restores the previous one after.
class ScopedNotificationCenter {
public:
    explicit ScopedNotificationCenter(std::shared_ptr<NamedNotificationCenter> center);
    ~ScopedNotificationCenter();
    ScopedNotificationCenter(const ScopedNotificationCenter&) = delete;
    ScopedNotificationCenter& operator=(const ScopedNotificationCenter&) = delete;

private:
    std::shared_ptr<NamedNotificationCenter> previous_;
};

}  // namespace quorvex
