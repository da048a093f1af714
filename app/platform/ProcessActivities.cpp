/*
 * Asks the desktop portal over the session bus to hold off sleep, and turns to logind on the
 * system bus when the portal grants nothing. beginPreventingSleep sends the first call and hands
 * back a PendingInhibition; the reply handlers carry on from there. Both sides share one
 * InhibitRequest, so an answer that comes after the inhibition is destroyed still finds its state.
 * Whichever comes second, grant or withdrawal, gives the grant back through release(). The shared
 * fields have no lock, so replies and destruction have to run on the same thread.
 */
#include "app/platform/ProcessActivities.hpp"

#include "app/platform/BusCalls.hpp"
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

constexpr auto logCategory = "sleep";
constexpr int busTimeoutMilliseconds = 5000;
// Unsigned because QtDBus takes the wire type from the C++ type, and the portal expects its flags
// as a uint32.
constexpr unsigned portalSuspendFlag = 4;

// The portal's request object: closing it withdraws the inhibition.
void closePortalRequest(const QDBusConnection& bus, const QString& handle)
{
    // The handler captures nothing of the request, so it can run after the request is gone; a
    // failure is logged and not retried.
    BusCalls::whenAnswered(
        bus,
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), handle,
                                       QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")),
        busTimeoutMilliseconds, [](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage)
                Log::error(logCategory, "cannot close the portal's inhibition: " + reply.errorMessage().toStdString());
        });
}

// One request to the services, shared by the inhibition handed out and the answers on their
// way: what a service grants after the inhibition was withdrawn goes back at once.
struct InhibitRequest {
    QDBusConnection session;
    QDBusConnection system;
    QString reason;
    bool withdrawn = false;
    QString portalHandle;  // the portal's request object, once granted
    int descriptor = -1;   // logind keeps its inhibitor while this stays open

    // Each grant is reset once given back, so a second call, or one before anything was granted,
    // does nothing. Descriptor 0 is valid, hence -1 for none.
    void release()
    {
        if (!portalHandle.isEmpty()) closePortalRequest(session, portalHandle);
        portalHandle.clear();
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }
};

class PendingInhibition final : public SleepInhibition {
public:
    explicit PendingInhibition(std::shared_ptr<InhibitRequest> request) : request_(std::move(request)) {}
    ~PendingInhibition() override
    {
        // Set before the release for a grant still on its way: if the portal has not answered,
        // release() finds nothing, and the later reply stores its handle, sees the flag and closes
        // it.
        request_->withdrawn = true;
        request_->release();
    }

private:
    std::shared_ptr<InhibitRequest> request_;
};

void askLogind(const std::shared_ptr<InhibitRequest>& request)
{
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    const auto who =
        QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Quorvex") : QCoreApplication::applicationName();
    call << QStringLiteral("idle") << who << request->reason << QStringLiteral("block");
    BusCalls::whenAnswered(request->system, call, busTimeoutMilliseconds, [request](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            Log::error(logCategory, "no service keeps the computer awake: " + reply.errorMessage().toStdString());
            return;
        }
        // The duplicate is close-on-exec: a program started meanwhile would otherwise inherit it
        // and keep the inhibitor alive after release().
        const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
        // Ours to keep: the message closes its own copy.
        const int kept = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (kept < 0) {
            Log::error(logCategory, "logind gave no inhibitor to keep the computer awake");
            return;
        }
        // Stored before the check, since release() closes only what the request holds.
        request->descriptor = kept;
        if (request->withdrawn) request->release();
    });
}

void askPortal(const std::shared_ptr<InhibitRequest>& request)
{
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    call << QString() << portalSuspendFlag << QVariantMap{{QStringLiteral("reason"), request->reason}};
    BusCalls::whenAnswered(request->session, call, busTimeoutMilliseconds, [request](const QDBusMessage& reply) {
        // An error, an empty reply and a value of another type all end as an empty handle, which
        // leads to logind.
        const auto handle = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                ? qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path()
                                : QString();
        if (!handle.isEmpty()) {
            request->portalHandle = handle;
            if (request->withdrawn) request->release();
            return;
        }
        // A request withdrawn while the portal was deciding needs no second service.
        if (!request->withdrawn) askLogind(request);
    });
}

}  // namespace

LinuxProcessActivities::LinuxProcessActivities(QDBusConnection sessionBus, QDBusConnection systemBus)
    : session_(std::move(sessionBus)), system_(std::move(systemBus))
{
}

std::unique_ptr<SleepInhibition> LinuxProcessActivities::beginPreventingSleep(const std::string& reason)
{
    auto request = std::make_shared<InhibitRequest>(
        InhibitRequest{session_, system_, QString::fromStdString(reason), false, QString(), -1});
    askPortal(request);
    return std::make_unique<PendingInhibition>(std::move(request));
}

}  // namespace quorvex
