#include "tests/support/app/PrivateBus.hpp"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quorvex::testing {

namespace {

constexpr auto patience = std::chrono::seconds(10);
std::atomic<int> connectionCounter{0};

// Polls until the condition holds or the deadline passes. The condition is tested before the first
// sleep, so one that already holds returns at once.
template <typename Condition>
bool waitUntil(Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        // Replies of asynchronous calls arrive through the event loop.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return condition();
}

}  // namespace

PrivateBus::PrivateBus()
{
    const auto socket = folder_ / "bus";
    const auto config = folder_ / "bus.conf";
    // Written before the daemon starts, which reads it at launch. Without the "own" rule the
    // daemon would refuse the mocks their names.
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" +
                  socket.string() +
                  "</listen>"
                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // With --nofork the daemon stays the very process ChildProcess started, instead of moving to
    // the background under another id.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()});
    address_ = "unix:path=" + socket.string();
    // Qt keeps connections by name for the whole process, so each bus takes a fresh one:
    // quorvex-test-bus-1, then quorvex-test-bus-2.
    connectionName_ = QStringLiteral("quorvex-test-bus-%1").arg(++connectionCounter);
    const bool up = waitUntil([&] {
        if (!std::filesystem::exists(socket)) return false;
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_);
        if (connection.isConnected()) return true;
        // connectToBus hands back an existing connection of that name, so a failed one is dropped
        // before the next try. This also leaves nothing registered if the constructor throws, when
        // the destructor does not run.
        QDBusConnection::disconnectFromBus(connectionName_);
        return false;
    });
    if (!up) throw std::runtime_error("the private D-Bus daemon did not start");
}

// Runs before the members are destroyed, so the connection is given up while daemon_ still exists.
PrivateBus::~PrivateBus() { QDBusConnection::disconnectFromBus(connectionName_); }

QDBusConnection PrivateBus::connection() const { return QDBusConnection(connectionName_); }

bool PrivateBus::waitForName(const QString& name) const
{
    return waitUntil([&] { return connection().interface()->isServiceRegistered(name).value(); });
}

DBusMock::DBusMock(QDBusConnection connection, QString busName, QString path)
    : connection_(std::move(connection)), busName_(std::move(busName)), path_(std::move(path))
{
}

std::unique_ptr<DBusMock> DBusMock::fromTemplate(const PrivateBus& session, const PrivateBus& system,
                                                 const std::string& templateName, const QString& busName,
                                                 bool onSystemBus, const std::string& parameters)
{
    const auto& bus = onSystemBus ? system : session;
    // The object is made before the process because its folder_ holds the log path passed below.
    // path_ stays empty here, and run() sends to path_, so run() depends on a mock made by
    // object().
    std::unique_ptr<DBusMock> mock(new DBusMock(bus.connection(), busName, QString()));
    std::vector<std::string> arguments{
        "/usr/bin/python3", "-m", "dbusmock", "-l", (mock->folder_ / "calls.log").string(), "--template", templateName};
    if (onSystemBus) arguments.push_back("--system");
    if (!parameters.empty()) {
        arguments.push_back("--parameters");
        arguments.push_back(parameters);
    }
    // Both addresses are set whichever bus is used, so a template that reaches for the other one
    // also lands on a private bus.
    mock->process_ = std::make_unique<ChildProcess>(
        arguments, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", session.address()},
                                                      {"DBUS_SYSTEM_BUS_ADDRESS", system.address()}});
    if (!bus.waitForName(busName)) throw std::runtime_error("the mock " + templateName + " did not start");
    return mock;
}

std::unique_ptr<DBusMock> DBusMock::object(const PrivateBus& bus, const QString& busName, const QString& path,
                                           const QString& interface)
{
    std::unique_ptr<DBusMock> mock(new DBusMock(bus.connection(), busName, path));
    mock->process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "-l", (mock->folder_ / "calls.log").string(),
                                 busName.toStdString(), path.toStdString(), interface.toStdString()},
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                           {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    if (!bus.waitForName(busName)) throw std::runtime_error("the mock " + busName.toStdString() + " did not start");
    return mock;
}

void DBusMock::addMethod(const QString& path, const QString& interface, const QString& name, const QString& inSignature,
                         const QString& outSignature, const QString& code) const
{
    auto call = QDBusMessage::createMethodCall(busName_, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                               QStringLiteral("AddMethod"));
    // The arguments go by position, in the order AddMethod declares them.
    call << interface << name << inSignature << outSignature << code;
    const auto reply = connection_.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error("AddMethod failed: " + reply.errorMessage().toStdString());
}

// Installs the code as a method under a new name and calls it, so a python error comes back as an
// error reply and throws here.
void DBusMock::run(const QString& code) const
{
    // Shared by all mocks: the first run adds Setup1, the next Setup2, so no earlier setup method
    // is replaced.
    static std::atomic<int> counter{0};
    const auto name = QStringLiteral("Setup%1").arg(++counter);
    const auto interface = QStringLiteral("io.quorvex.TestSetup");
    addMethod(path_, interface, name, QString(), QString(), code);
    const auto reply = connection_.call(QDBusMessage::createMethodCall(busName_, path_, interface, name));
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error("mock setup failed: " + reply.errorMessage().toStdString());
}

// Reads the log from its start each time; a log not yet created gives an empty list.
std::vector<std::string> DBusMock::calls() const
{
    std::vector<std::string> lines;
    std::ifstream log(folder_ / "calls.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

// Searches the whole log, so a matching call made before the wait began also counts.
bool DBusMock::waitForCall(const std::string& text) const
{
    return waitUntil([&] {
        for (const auto& line : calls())
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

}  // namespace quorvex::testing
