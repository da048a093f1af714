#include "app/platform/ProcessActivities.hpp"

#include "platform/Log.hpp"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace quorvex {

namespace {

constexpr int busTimeoutMilliseconds = 5000;
constexpr unsigned portalSuspendFlag = 4;

// The portal's request object: closing it withdraws the inhibition.
class PortalInhibition final : public SleepInhibition {
public:
    PortalInhibition(QDBusConnection bus, QString handle) : bus_(std::move(bus)), handle_(std::move(handle)) {}
    ~PortalInhibition() override
    {
        const auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), handle_,
                                                         QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Close"));
        const auto reply = bus_.call(call, QDBus::Block, busTimeoutMilliseconds);
        if (reply.type() != QDBusMessage::ReplyMessage)
            Log::error("sleep", "cannot close the portal's inhibition: " + reply.errorMessage().toStdString());
    }

private:
    QDBusConnection bus_;
    QString handle_;
};

// logind keeps the inhibitor while the descriptor it gave is open.
class LogindInhibition final : public SleepInhibition {
public:
    explicit LogindInhibition(int descriptor) : descriptor_(descriptor) {}
    ~LogindInhibition() override { ::close(descriptor_); }

private:
    int descriptor_;
};

}  // namespace

LinuxProcessActivities::LinuxProcessActivities(QDBusConnection sessionBus, QDBusConnection systemBus)
    : session_(std::move(sessionBus)), system_(std::move(systemBus))
{
}

std::unique_ptr<SleepInhibition> LinuxProcessActivities::beginPreventingSleep(const std::string& reason)
{
    const auto why = QString::fromStdString(reason);
    auto portal = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                 QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    portal << QString() << portalSuspendFlag << QVariantMap{{QStringLiteral("reason"), why}};
    const auto portalReply = session_.call(portal, QDBus::Block, busTimeoutMilliseconds);
    if (portalReply.type() == QDBusMessage::ReplyMessage && !portalReply.arguments().isEmpty()) {
        const auto handle = qvariant_cast<QDBusObjectPath>(portalReply.arguments().first()).path();
        if (!handle.isEmpty()) return std::make_unique<PortalInhibition>(session_, handle);
    }

    auto logind = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                 QStringLiteral("/org/freedesktop/login1"),
                                                 QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    const auto who = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Quorvex")
                                                                   : QCoreApplication::applicationName();
    logind << QStringLiteral("idle") << who << why << QStringLiteral("block");
    const auto logindReply = system_.call(logind, QDBus::Block, busTimeoutMilliseconds);
    if (logindReply.type() == QDBusMessage::ReplyMessage && !logindReply.arguments().isEmpty()) {
        const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(logindReply.arguments().first());
        // Ours to keep: the object closes its own copy.
        const int kept = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (kept >= 0) return std::make_unique<LogindInhibition>(kept);
    }
    Log::error("sleep", "no service keeps the computer awake: " + logindReply.errorMessage().toStdString());
    return nullptr;
}

}  // namespace quorvex
