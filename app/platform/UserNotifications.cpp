/*
 * Sends desktop notifications over the session bus and reports whether a notification service is
 * there. Each request starts by asking for the server's capabilities: an answer proves that the
 * service exists and tells how it reads the body text. Nothing is remembered between requests, so
 * a service that appears or goes away is noticed at the next one.
 */
#include "app/platform/UserNotifications.hpp"

#include "app/platform/BusCalls.hpp"
#include "platform/Log.hpp"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace quorvex {

namespace {

// Applies to each bus call on its own; add makes two in a row.
constexpr int busTimeoutMilliseconds = 5000;
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage methodCall(const QString& method)
{
    // The service name is passed twice because the interface has the same name.
    return QDBusMessage::createMethodCall(service, objectPath, service, method);
}

}  // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection sessionBus, std::string applicationName)
    : bus_(std::move(sessionBus)), applicationName_(std::move(applicationName))
{
}

std::string FreedesktopNotificationCenter::escapedMarkup(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the "&" of an added entity is not escaped again: "a<b & c"
    // becomes "a&lt;b &amp; c". UTF-8 text stays intact, as its multi-byte characters contain none
    // of these bytes.
    for (const char character : text) {
        switch (character) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped.push_back(character);
        }
    }
    return escaped;
}

void FreedesktopNotificationCenter::capabilities(std::function<void(std::optional<QStringList>)> completion)
{
    BusCalls::whenAnswered(bus_, methodCall(QStringLiteral("GetCapabilities")), busTimeoutMilliseconds,
                           [completion = std::move(completion)](const QDBusMessage& reply) {
                               // An error reply, such as a timeout, means no service. A reply
                               // without arguments still means a service, only one that names no
                               // capabilities.
                               if (reply.type() != QDBusMessage::ReplyMessage) return completion(std::nullopt);
                               const auto arguments = reply.arguments();
                               completion(arguments.isEmpty() ? QStringList() : arguments.first().toStringList());
                           });
}

void FreedesktopNotificationCenter::authorizationStatus(std::function<void(NotificationAuthorization)> completion)
{
    capabilities([completion = std::move(completion)](std::optional<QStringList> found) {
        // Never answers notDetermined, because the bus call alone settles the matter.
        completion(found ? NotificationAuthorization::authorized : NotificationAuthorization::denied);
    });
}

void FreedesktopNotificationCenter::requestAuthorization(std::function<void(bool)> completion)
{
    capabilities(
        [completion = std::move(completion)](std::optional<QStringList> found) { completion(found.has_value()); });
}

void FreedesktopNotificationCenter::add(const std::string& identifier, const std::string& title,
                                        const std::string& body)
{
    // Captures copies and not this, so the answer may arrive after the center is gone.
    capabilities([bus = bus_, name = applicationName_, identifier, title, body](std::optional<QStringList> found) {
        if (!found) {
            Log::error("notifications", "no notification service for " + identifier);
            return;
        }
        // A server without this capability would show the entities literally, so it gets the text
        // unescaped.
        const bool markup = found->contains(QStringLiteral("body-markup"));
        auto call = methodCall(QStringLiteral("Notify"));
        // Order and types must match the Notify signature. The 0 replaces no earlier notification,
        // so the same identifier added twice shows two; -1 leaves the display time to the server.
        call << QString::fromStdString(name) << 0u << QString() << QString::fromStdString(title)
             << QString::fromStdString(markup ? escapedMarkup(body) : body) << QStringList() << QVariantMap() << -1;
        BusCalls::whenAnswered(bus, call, busTimeoutMilliseconds, [identifier](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage)
                Log::error("notifications",
                           "notification " + identifier + " failed: " + reply.errorMessage().toStdString());
        });
    });
}

}  // namespace quorvex
