#include "app/platform/VolumeEjector.hpp"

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

QDBusMessage callOrThrow(const QDBusConnection& bus, const QDBusMessage& call)
{
    const auto reply = bus.call(call, QDBus::Block, busTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage) throw EjectError(reply.errorMessage().toStdString());
    return reply;
}

// MountPoints is an array of byte strings, each with a terminating NUL.
bool mountedAt(const QVariant& mountPoints, const QByteArray& root)
{
    QList<QByteArray> points;
    if (mountPoints.canConvert<QDBusArgument>()) qvariant_cast<QDBusArgument>(mountPoints) >> points;
    else points = qvariant_cast<QList<QByteArray>>(mountPoints);
    for (auto point : points) {
        while (point.endsWith('\0')) point.chop(1);
        if (point == root) return true;
    }
    return false;
}

QString objectPathValue(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>()) {
        QDBusObjectPath path;
        qvariant_cast<QDBusArgument>(value) >> path;
        return path.path();
    }
    return qvariant_cast<QDBusObjectPath>(value).path();
}

}  // namespace

UDisksVolumeEjector::UDisksVolumeEjector(QDBusConnection systemBus) : bus_(std::move(systemBus))
{
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
}

void UDisksVolumeEjector::unmountAndEject(const std::filesystem::path& volumeRoot)
{
    const auto objects = qdbus_cast<ManagedObjects>(
        callOrThrow(bus_, QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/UDisks2"),
                                                         QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                         QStringLiteral("GetManagedObjects")))
            .arguments()
            .value(0));
    const QByteArray root(volumeRoot.c_str(), static_cast<qsizetype>(volumeRoot.native().size()));
    for (auto object = objects.begin(); object != objects.end(); ++object) {
        const auto& interfaces = object.value();
        if (!interfaces.contains(filesystemInterface) ||
            !mountedAt(interfaces.value(filesystemInterface).value(QStringLiteral("MountPoints")), root))
            continue;
        const auto block = object.key().path();
        auto unmount = QDBusMessage::createMethodCall(service, block, filesystemInterface, QStringLiteral("Unmount"));
        unmount << QVariantMap();
        callOrThrow(bus_, unmount);
        if (interfaces.contains(loopInterface)) {
            auto remove = QDBusMessage::createMethodCall(service, block, loopInterface, QStringLiteral("Delete"));
            remove << QVariantMap();
            callOrThrow(bus_, remove);
            return;
        }
        const auto drive = objectPathValue(interfaces.value(blockInterface).value(QStringLiteral("Drive")));
        if (drive.isEmpty() || drive == QStringLiteral("/")) return;  // nothing to eject beyond the unmount
        auto eject = QDBusMessage::createMethodCall(service, drive, driveInterface, QStringLiteral("Eject"));
        eject << QVariantMap();
        callOrThrow(bus_, eject);
        return;
    }
    throw EjectError("No disk is mounted at " + volumeRoot.string());
}

}  // namespace quorvex
