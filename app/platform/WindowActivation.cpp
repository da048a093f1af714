#include "app/platform/WindowActivation.hpp"

#include "app/platform/X11Atom.hpp"
#include "platform/Log.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvex {

namespace {

constexpr auto logCategory = "activation";
constexpr std::string_view startupIdMessage = "activation:startup-id=";
constexpr std::string_view xdgTokenMessage = "activation:xdg-token=";

std::string takeVariable(const char* name)
{
    const char* value = std::getenv(name);
    std::string taken = value != nullptr ? value : "";
    ::unsetenv(name);
    return taken;
}

xcb_window_t rootOf(xcb_connection_t* connection)
{
    const auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

// Tells the launcher the program it started is up, so its busy pointer ends: "remove" in
// messages of 20 bytes, the first of type _NET_STARTUP_INFO_BEGIN.
void endStartupNotification(xcb_connection_t* connection, xcb_window_t root, xcb_window_t sender,
                            const std::string& startupId)
{
    std::string message = "remove: ID=\"";
    for (const char character : startupId) {
        if (character == '"' || character == '\\') message += '\\';
        message += character;
    }
    message += '"';
    message += '\0';
    const auto begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const auto more = internAtom(connection, "_NET_STARTUP_INFO");
    for (std::size_t offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.data() + offset, std::min<std::size_t>(20, message.size() - offset));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
    }
}

// Which windows a request to come forward is about: the application's own top-level windows that
// take the focus, not its menus, tooltips or panels shown without focus.
bool takesActivation(const QWindow& window)
{
    const auto type = window.type();
    return window.isTopLevel() && !window.flags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
           (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool);
}

// The process-wide state: the latest token, the windows waiting to be on the screen, and whether
// windows shown now answer a request to come forward.
class Activator final : public QObject {
public:
    static Activator& instance()
    {
        static auto* activator = [] {
            auto* made = new Activator();
            QCoreApplication::instance()->installEventFilter(made);
            return made;
        }();
        return *activator;
    }

    ActivationToken token;

    // Only the latest request counts: a window that is on the screen only after another came
    // forward stays behind it (a popover shown just after the main window keeps the focus).
    void bringForward(QWindow& window)
    {
        ++requests_;
        waiting_ = window.isExposed() ? nullptr : &window;
        if (waiting_) return;
        window.raise();
        if (QGuiApplication::platformName() == QLatin1String("xcb") && activateOnX11(window)) return;
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && !token.xdgActivationToken.empty()) {
            // The platform plugin activates with the token it finds there, once: a token is good
            // for one activation.
            qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token.xdgActivationToken));
            token.xdgActivationToken.clear();
        }
        window.requestActivate();
    }

    void arm()
    {
        armed_ = true;
        QTimer::singleShot(0, this, [this] { armed_ = false; });
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && waiting_ && object == waiting_.data()) {
            auto* window = waiting_.data();
            // After Qt has handled the exposure, with the window mapped.
            QTimer::singleShot(0, window, [this, window, request = requests_] {
                if (request == requests_ && window->isExposed()) bringForward(*window);
            });
        } else if (event->type() == QEvent::Show && armed_) {
            QWindow* window = qobject_cast<QWindow*>(object);
            if (auto* widget = qobject_cast<QWidget*>(object); widget != nullptr && widget->isWindow())
                window = widget->windowHandle();
            if (window != nullptr && takesActivation(*window)) bringForward(*window);
        }
        return false;
    }

private:
    // _NET_ACTIVE_WINDOW with the click's time from the launcher; without one the request is the
    // user's own command from the file manager, sent as a pager would, which the window manager
    // grants.
    bool activateOnX11(QWindow& window)
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        auto* connection = x11 != nullptr ? x11->connection() : nullptr;
        if (connection == nullptr) return false;
        const auto root = rootOf(connection);
        const auto time = token.timestamp();
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window.winId());
        event.type = internAtom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = time ? 1 : 2;
        event.data.data32[1] = time.value_or(XCB_CURRENT_TIME);
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        if (!token.startupId.empty() && token.startupId != endedStartupId_) {
            endStartupNotification(connection, root, event.window, token.startupId);
            endedStartupId_ = token.startupId;
        }
        if (xcb_flush(connection) <= 0) {
            Log::error(logCategory, "the X server took no activation request");
            return false;
        }
        return true;
    }

    QPointer<QWindow> waiting_;
    // Counts the requests, so a deferred one knows whether a newer came.
    std::uint64_t requests_ = 0;
    bool armed_ = false;
    std::string endedStartupId_;
};

}  // namespace

std::optional<std::uint32_t> ActivationToken::timestamp() const
{
    const auto marker = startupId.rfind("_TIME");
    if (marker == std::string::npos) return std::nullopt;
    const auto digits = startupId.substr(marker + 5);
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto value = std::stoull(digits);
    // 0 is "the current time" to X: no time at all.
    if (value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

ActivationToken ActivationToken::takeFromEnvironment()
{
    return {takeVariable("DESKTOP_STARTUP_ID"), takeVariable("XDG_ACTIVATION_TOKEN")};
}

std::vector<std::string> ActivationToken::messages() const
{
    std::vector<std::string> messages;
    if (!startupId.empty()) messages.push_back(std::string(startupIdMessage) + startupId);
    if (!xdgActivationToken.empty()) messages.push_back(std::string(xdgTokenMessage) + xdgActivationToken);
    return messages;
}

ActivationToken ActivationToken::extract(std::vector<std::string>& messages)
{
    ActivationToken token;
    std::erase_if(messages, [&](const std::string& message) {
        if (message.starts_with(startupIdMessage)) token.startupId = message.substr(startupIdMessage.size());
        else if (message.starts_with(xdgTokenMessage))
            token.xdgActivationToken = message.substr(xdgTokenMessage.size());
        else return false;
        return true;
    });
    return token;
}

void WindowActivation::setToken(const ActivationToken& token)
{
    if (!token.empty()) Activator::instance().token = token;
}

ActivationToken WindowActivation::token() { return Activator::instance().token; }

void WindowActivation::bringForward(QWindow& window) { Activator::instance().bringForward(window); }

void WindowActivation::activateApplication()
{
    // Only the prompt comes forward: a window already open (the main window) raised with it
    // would come over the file manager the command came from.
    Activator::instance().arm();
}

}  // namespace quorvex
