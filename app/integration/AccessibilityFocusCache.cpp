/*
 * Keeps the latest focus announced over the accessibility bus, so that a reader gets it without a
 * call to the bus. AccessibilityFocusCache::start() claims a process-wide flag and creates an
 * Impl, whose thread sets up libatspi, reports success through a promise and then runs a GLib main
 * loop. Events handled in that loop update focus_ under mutex_, and current() copies it under the
 * same mutex. Destruction ends the loop, joins the thread and only then gives the flag back.
 */
#include "app/integration/AccessibilityFocusCache.hpp"

#include "platform/Log.hpp"

#include <atspi/atspi.h>

#include <atomic>
#include <future>

namespace quorvex {

namespace {

constexpr auto logCategory = "FinderShortcuts";
// libatspi keeps one connection per process.
std::atomic<bool> listening{false};

// The top-level window holding an element (the child of its application); a new reference.
AtspiAccessible* windowOf(AtspiAccessible* element)
{
    AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(element));
    // The limit ends the walk even if the parents reported by an application form a circle; the
    // answer is then null.
    for (int depth = 0; depth < 64; ++depth) {
        GError* error = nullptr;
        AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
        if (error != nullptr) g_error_free(error);
        if (parent == nullptr) break;
        if (atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION) {
            g_object_unref(parent);
            return current;
        }
        // The parent's reference replaces the child's, so the walk always has exactly one left to
        // return or drop.
        g_object_unref(current);
        current = parent;
    }
    g_object_unref(current);
    return nullptr;
}

// Gives an empty string when the call fails, which take() reads as "unknown" for a window.
std::string roleName(AtspiAccessible* accessible)
{
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_role_name(accessible, &error);
    std::string role = name != nullptr ? name : "";
    g_free(name);
    if (error != nullptr) g_error_free(error);
    return role;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    // No state set counts as the state not being set.
    if (states == nullptr) return false;
    const bool found = atspi_state_set_contains(states, state) != FALSE;
    g_object_unref(states);
    return found;
}

}  // namespace

// Owns the listener thread and the cached focus. libatspi is set up, used and shut down on that
// thread alone; other threads only copy the focus or end the loop.
class AccessibilityFocusCache::Impl {
public:
    ~Impl()
    {
        if (loop_ != nullptr) g_main_loop_quit(loop_);
        // The thread calls atspi_exit() before it ends, so the flag is cleared only after the
        // join: a new listener cannot start while this one still uses libatspi.
        if (thread_.joinable()) thread_.join();
        listening = false;
    }

    // Runs libatspi on the thread; answers whether the bus could be reached.
    bool start()
    {
        std::promise<bool> started;
        auto answer = started.get_future();
        // The promise lives on this stack frame, which is enough because run() does not touch it
        // after setting the value.
        thread_ = std::thread([this, &started] { run(started); });
        if (answer.get()) return true;
        // A failed run() is about to return; it is joined here so that no finished thread stays
        // joinable.
        thread_.join();
        return false;
    }

    AccessibilityFocus current() const
    {
        std::lock_guard lock(mutex_);
        return focus_;
    }

private:
    void run(std::promise<bool>& started)
    {
        GMainContext* context = g_main_context_new();
        // Pushed and popped on the same thread, as GLib demands; each way out of run() undoes it.
        g_main_context_push_thread_default(context);
        // Short calls: a hung application must not stall the listener for long.
        atspi_set_timeout(250, 2000);
        // Any answer but 0 counts as failure, and atspi_exit() is then not called.
        if (atspi_init() != 0) {
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            started.set_value(false);
            return;
        }
        // Makes libatspi deliver its events through the context that this thread's loop runs.
        atspi_set_main_context(context);
        AtspiEventListener* listener = atspi_event_listener_new(&Impl::onEvent, this, nullptr);
        const char* events[] = {"object:state-changed:focused", "window:activate", "window:deactivate"};
        bool registered = false;
        for (const char* event : events) {
            GError* error = nullptr;
            // One accepted event is enough to go on; only when all three are refused does the
            // start fail.
            if (atspi_event_listener_register(listener, event, &error) != FALSE) registered = true;
            if (error != nullptr) g_error_free(error);
        }
        if (!registered) {
            g_object_unref(listener);
            atspi_exit();
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            started.set_value(false);
            return;
        }
        // Set before the promise is answered, so the thread that called start() sees the loop when
        // it later quits it.
        loop_ = g_main_loop_new(context, FALSE);
        started.set_value(true);
        g_main_loop_run(loop_);
        for (const char* event : events) atspi_event_listener_deregister(listener, event, nullptr);
        g_object_unref(listener);
        g_main_loop_unref(loop_);
        atspi_exit();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void onEvent(AtspiEvent* event, void* self)
    {
        static_cast<Impl*>(self)->take(event);
        // libatspi hands the callback its own copy of the event, which has to be freed here.
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    void take(AtspiEvent* event)
    {
        if (event->source == nullptr || event->type == nullptr) return;
        const std::string type = event->type;
        if (type.rfind("object:state-changed:focused", 0) == 0) {
            // Zero means that the element lost the focus; the cached values stay until another
            // event replaces them.
            if (event->detail1 == 0) return;
            // The questions to the application come before the lock, so a slow answer does not
            // hold up current().
            const auto role = roleName(event->source);
            const bool editable = hasState(event->source, ATSPI_STATE_EDITABLE);
            // Window activation is not announced everywhere (not without a window manager):
            // the focus's own window says it too.
            AtspiAccessible* window = windowOf(event->source);
            const auto windowRole = window != nullptr ? roleName(window) : std::string();
            const bool modal = window != nullptr && hasState(window, ATSPI_STATE_MODAL);
            if (window != nullptr) g_object_unref(window);
            std::lock_guard lock(mutex_);
            focus_.focusedRole = role;
            focus_.focusedEditable = editable;
            // If no window was found or its role is unknown, the last known window is kept.
            if (!windowRole.empty()) {
                focus_.windowRole = windowRole;
                focus_.windowModal = modal;
            }
        } else if (type.rfind("window:activate", 0) == 0) {
            const auto role = roleName(event->source);
            const bool modal = hasState(event->source, ATSPI_STATE_MODAL);
            std::lock_guard lock(mutex_);
            focus_.windowRole = role;
            focus_.windowModal = modal;
            // A new window's focus arrives with its own event.
            focus_.focusedRole.clear();
            // Cleared together with the role, so a field of the previous window is not taken for
            // one in the new window.
            focus_.focusedEditable = false;
        } else if (type.rfind("window:deactivate", 0) == 0) {
            std::lock_guard lock(mutex_);
            // Everything is forgotten until the next activation or focus event.
            focus_ = {};
        }
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    mutable std::mutex mutex_;
    AccessibilityFocus focus_;
};

std::unique_ptr<AccessibilityFocusCache> AccessibilityFocusCache::start()
{
    // The exchange tests and claims the flag in one step, so of two simultaneous callers only one
    // goes on.
    if (listening.exchange(true)) {
        Log::info(logCategory, "the accessibility focus is already watched in this process");
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    // On failure the Impl is destroyed on return and its destructor clears the flag, so a later
    // call can try again.
    if (!impl->start()) {
        Log::info(logCategory, "no accessibility bus; text fields and dialogs are not recognised");
        return nullptr;
    }
    return std::unique_ptr<AccessibilityFocusCache>(new AccessibilityFocusCache(std::move(impl)));
}

AccessibilityFocusCache::AccessibilityFocusCache(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
AccessibilityFocusCache::~AccessibilityFocusCache() = default;

AccessibilityFocus AccessibilityFocusCache::current() const { return impl_->current(); }

}  // namespace quorvex
