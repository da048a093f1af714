/*
 * Ejects the volume mounted at a given path through a chain of asynchronous UDisks2 calls: list
 * the managed objects, find the one whose mount points include the path, unmount it, then eject
 * its drive or delete its loop device. Each step starts in the reply handler of the one before,
 * which keeps the order without a blocking wait. An error reply ends the chain and reaches the
 * completion as an EjectError, while success passes nullopt.
 */
#include "app/platform/VolumeEjector.hpp"

#include "app/platform/BusCalls.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QVariantMap>

namespace quorvex {

namespace {

constexpr int busTimeoutMilliseconds = 30000;  // an unmount waits for buffers to reach the disk
const QString service = QStringLiteral("org.freedesktop.UDisks2");
const QString filesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString blockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString loopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

// Runs `next` with the reply, or ends the eject with the system's text.
void callThen(const QDBusConnection& bus, const QDBusMessage& call, const EjectCompletion& completion,
              std::function<void(const QDBusMessage&)> next)
{
    BusCalls::whenAnswered(bus, call, busTimeoutMilliseconds,
                           [completion, next = std::move(next)](const QDBusMessage& reply) {
                               // After an error `next` does not run, so the completion is called
                               // here; after a good reply `next` takes over the duty to call it.
                               if (reply.type() != QDBusMessage::ReplyMessage)
                                   return completion(EjectError(reply.errorMessage().toStdString()));
                               next(reply);
                           });
}

// MountPoints is an array of byte strings, each with a terminating NUL.
bool mountedAt(const QVariant& mountPoints, const QByteArray& root)
{
    QList<QByteArray> points;
    // QtDBus hands over a container nested in a variant as an unread QDBusArgument, which must be
    // streamed out; a value already converted is cast.
    if (mountPoints.canConvert<QDBusArgument>()) qvariant_cast<QDBusArgument>(mountPoints) >> points;
    else points = qvariant_cast<QList<QByteArray>>(mountPoints);
    // Each point is a copy, so chopping is local. The bytes of /media/usb plus a NUL become
    // /media/usb and then match byte for byte: a root spelled /media/usb/ would not.
    for (auto point : points) {
        while (point.endsWith('\0')) point.chop(1);
        if (point == root) return true;
    }
    return false;
}

// Accepts the path wrapped in a QDBusArgument or as a plain value; a missing property gives an
// empty string.
QString objectPathValue(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>()) {
        QDBusObjectPath path;
        qvariant_cast<QDBusArgument>(value) >> path;
        return path.path();
    }
    return qvariant_cast<QDBusObjectPath>(value).path();
}

void unmountThenEject(const QDBusConnection& bus, const QString& block, const InterfaceMap& interfaces,
                      const EjectCompletion& completion)
{
    auto unmount = QDBusMessage::createMethodCall(service, block, filesystemInterface, QStringLiteral("Unmount"));
    unmount << QVariantMap();
    // A loop device has no drive: it is deleted instead.
    const bool isLoop = interfaces.contains(loopInterface);
    // Read before the unmount from the listing already at hand. A missing interface or property
    // yields an empty value here.
    const auto drive = objectPathValue(interfaces.value(blockInterface).value(QStringLiteral("Drive")));
    // The reply comes after this function has returned, so everything the handler needs is
    // captured by value.
    callThen(bus, unmount, completion, [bus, block, isLoop, drive, completion](const QDBusMessage&) {
        QDBusMessage last;
        // The loop test comes first, so a loop device is deleted whatever its Drive property says.
        // A path of "/" counts as no drive, just like an empty one.
        if (isLoop) last = QDBusMessage::createMethodCall(service, block, loopInterface, QStringLiteral("Delete"));
        else if (!drive.isEmpty() && drive != QStringLiteral("/"))
            last = QDBusMessage::createMethodCall(service, drive, driveInterface, QStringLiteral("Eject"));
        else return completion(std::nullopt);  // nothing to eject beyond the unmount
        last << QVariantMap();
        // The file system is already unmounted here, so a failure now concerns only the eject or
        // the delete.
        callThen(bus, last, completion, [completion](const QDBusMessage&) { completion(std::nullopt); });
    });
}

}  // namespace

UDisksVolumeEjector::UDisksVolumeEjector(QDBusConnection systemBus) : bus_(std::move(systemBus))
{
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
}

void UDisksVolumeEjector::unmountAndEject(const std::filesystem::path& volumeRoot, EjectCompletion completion)
{
    const QByteArray root(volumeRoot.c_str(), static_cast<qsizetype>(volumeRoot.native().size()));
    const auto listing = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/UDisks2"),
                                                        QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                        QStringLiteral("GetManagedObjects"));
    // Copies the connection instead of capturing `this`, so the handler does not depend on the
    // ejector still being alive.
    callThen(bus_, listing, completion, [bus = bus_, completion, root, volumeRoot](const QDBusMessage& reply) {
        const auto objects = qdbus_cast<ManagedObjects>(reply.arguments().value(0));
        for (auto object = objects.begin(); object != objects.end(); ++object) {
            const auto& interfaces = object.value();
            if (!interfaces.contains(filesystemInterface) ||
                !mountedAt(interfaces.value(filesystemInterface).value(QStringLiteral("MountPoints")), root))
                continue;
            // The first match takes over the completion, and the return keeps the "No disk"
            // failure below from calling it again.
            unmountThenEject(bus, object.key().path(), interfaces, completion);
            return;
        }
        completion(EjectError("No disk is mounted at " + volumeRoot.string()));
    });
}

}  // namespace quorvex
