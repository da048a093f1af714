/*
 * Carries Services messages over the session bus, from both ends. The bus slots funnel into
 * deliver, which packs the arguments into a ServicesPasteboard, passes it to the provider and ties
 * the D-Bus reply to the provider's callback. At the sending end ServicesClient::run turns
 * command-line arguments into one blocking call on the same object path and interface. The two
 * ends meet only if the slot names equal the raw values of ServicesMessage. The provider is held
 * by reference, so it must outlive the bus object.
 */
#include "app/integration/ServicesProviderBus.hpp"

#include "platform/FileURIs.hpp"
#include "platform/Log.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QThread>

#include <memory>
#include <optional>
#include <ostream>
#include <utility>

namespace quorvex {

namespace {

constexpr auto logCategory = "NSServices";
// Long enough for the bus to start the application when it is not running.
constexpr int callTimeoutMilliseconds = 120000;

}  // namespace

ServicesBusObject::ServicesBusObject(FinderServicesProvider& provider, QObject* parent)
    : QObject(parent), provider_(provider)
{
    // Lets QtDBus carry the file names as aay; done here so that it precedes the export in
    // registerOn.
    qDBusRegisterMetaType<QByteArrayList>();
}

bool ServicesBusObject::registerOn(QDBusConnection bus, const QString& name)
{
    if (!bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAllSlots)) {
        Log::error(logCategory, "cannot export the Services object: " + bus.lastError().message().toStdString());
        return false;
    }
    const auto reply = bus.interface()->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    // A valid reply only shows that the bus answered. When the present owner does not give way,
    // the value is something other than ServiceRegistered.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        Log::error(logCategory, "cannot own the bus name " + name.toStdString());
        return false;
    }
    return true;
}

void ServicesBusObject::deliver(ServicesMessage message, const QString& uriList, const QByteArrayList& fileNames,
                                const QString& userData)
{
    // The provider queues calls without a lock, so they have to arrive on this object's own
    // thread.
    Q_ASSERT(QThread::currentThread() == thread());
    ServicesPasteboard pasteboard{uriList.toStdString(), {}};
    pasteboard.fileNames.reserve(std::size_t(fileNames.size()));
    // The explicit length keeps the name's bytes as they came, whatever their encoding.
    for (const auto& name : fileNames) pasteboard.fileNames.emplace_back(name.constData(), std::size_t(name.size()));
    // A call handed on at once is answered as the slot returns; a call taken in slices once the
    // last slice is done.
    struct Answer {
        bool isDone = false;
        std::optional<std::pair<QDBusConnection, QDBusMessage>> delayed;
    };
    // Shared with the callback, which may run after this slot has returned.
    const auto answer = std::make_shared<Answer>();
    provider_.handle(message, std::move(pasteboard), userData.toStdString(), [answer] {
        answer->isDone = true;
        if (answer->delayed) answer->delayed->first.send(answer->delayed->second);
    });
    // If the callback has already run, Qt sends its ordinary empty reply on return; a direct call
    // within the process has no bus message to answer.
    if (answer->isDone || !calledFromDBus()) return;
    setDelayedReply(true);
    // connection() and message() are valid only during the slot, so the reply is prepared now and
    // sent by the callback. The parameter hides the QDBusContext method, hence this->.
    answer->delayed.emplace(connection(), this->message().createReply());
}

// Each slot is the bus method of the message of the same name.
#define QUORVEX_SERVICES_SLOT(message)                                                                                \
    void ServicesBusObject::message(const QString& uriList, const QByteArrayList& fileNames, const QString& userData) \
    {                                                                                                                 \
        deliver(ServicesMessage::message, uriList, fileNames, userData);                                              \
    }

// The argument is both slot name and enumerator, so a new message needs a line here and a slot in
// the class.
QUORVEX_SERVICES_SLOT(cutSelectedItems)
QUORVEX_SERVICES_SLOT(copySelectedItems)
QUORVEX_SERVICES_SLOT(pasteIntoSelectedItem)
QUORVEX_SERVICES_SLOT(copySelectedPaths)
QUORVEX_SERVICES_SLOT(createNewFileInSelectedItem)
QUORVEX_SERVICES_SLOT(createNewFolderInSelectedItem)
QUORVEX_SERVICES_SLOT(permanentDeleteSelectedItems)

#undef QUORVEX_SERVICES_SLOT

namespace ServicesClient {

int run(const std::vector<std::string>& arguments, QDBusConnection bus, const std::string& busName,
        std::ostream& errors)
{
    if (arguments.empty()) {
        errors << "usage: " << option << " <message> URI...\n";
        return 2;
    }
    const auto message = fromRawValue<ServicesMessage>(arguments.front());
    if (!message) {
        errors << "unknown Services message \"" << arguments.front() << "\"; the messages are:";
        for (const auto known : allCases<ServicesMessage>()) errors << ' ' << rawValue(known);
        errors << '\n';
        return 2;
    }
    QString uriList;
    for (auto uri = arguments.begin() + 1; uri != arguments.end(); ++uri) {
        // A line break would end the URI inside the list.
        if (uri->empty() || uri->find_first_of("\r\n") != std::string::npos) continue;
        // Some launchers hand local files over as paths.
        const auto entry = uri->front() == '/' ? FileURIs::fromPath(*uri) : *uri;
        uriList += QString::fromStdString(entry) + QStringLiteral("\r\n");
    }
    // Tested ahead of the connection, so an empty selection succeeds even without a bus.
    if (uriList.isEmpty()) return 0;
    if (!bus.isConnected()) {
        errors << "no session bus: " << bus.lastError().message().toStdString() << '\n';
        return 1;
    }
    qDBusRegisterMetaType<QByteArrayList>();
    auto call = QDBusMessage::createMethodCall(
        QString::fromStdString(busName), QString::fromLatin1(ServicesBusObject::objectPath),
        QString::fromLatin1(ServicesBusObject::interfaceName),
        QString::fromLatin1(rawValue(*message).data(), int(rawValue(*message).size())));
    // The order and types must match the slots' parameters. Paths have already become URIs, so the
    // file-name list goes empty.
    call << uriList << QVariant::fromValue(QByteArrayList()) << QString();
    // Blocks until deliver's reply arrives, which for a large selection is after its last slice.
    const auto reply = bus.call(call, QDBus::Block, callTimeoutMilliseconds);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        errors << "the Services call failed: " << reply.errorMessage().toStdString() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace ServicesClient

}  // namespace quorvex
