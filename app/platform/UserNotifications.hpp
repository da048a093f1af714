#pragma once

#include <QDBusConnection>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

namespace quorvex {

enum class NotificationAuthorization { notDetermined, authorized, denied };

// The desktop's notification service. Answers come back on the calling thread's event loop.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;
    virtual void authorizationStatus(std::function<void(NotificationAuthorization)> completion) = 0;
    virtual void requestAuthorization(std::function<void(bool granted)> completion) = 0;
    // Shows one notification at once; failures are logged, never reported.
    virtual void add(const std::string& identifier, const std::string& title, const std::string& body) = 0;
};

// org.freedesktop.Notifications on the session bus. A service on the bus counts as permission
// given, none as permission refused: there is no question to ask here.
class FreedesktopNotificationCenter final : public UserNotificationCenter {
public:
    FreedesktopNotificationCenter(QDBusConnection sessionBus, std::string applicationName);

    void authorizationStatus(std::function<void(NotificationAuthorization)> completion) override;
    void requestAuthorization(std::function<void(bool granted)> completion) override;
    void add(const std::string& identifier, const std::string& title, const std::string& body) override;

    // The text with "&", "<" and ">" escaped, for servers that read the body as markup.
    [[nodiscard]] static std::string escapedMarkup(const std::string& text);

private:
    // The server's capabilities, or absent when no server answers.
    void capabilities(std::function<void(std::optional<QStringList>)> completion);

    QDBusConnection bus_;
    std::string applicationName_;
};

}  // namespace quorvex
