#pragma once

#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ChildProcess.hpp"

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

// A D-Bus daemon of the test's own (never the machine's buses): no service is activated on it,
// only what the test starts there.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] QDBusConnection connection() const;
    // Waits up to 10 s for a name to be owned on the bus.
    [[nodiscard]] bool waitForName(const QString& name) const;

private:
    TemporaryFolder folder_ = TemporaryFolder::forRuntime();
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
    QString connectionName_;
};

// A python-dbusmock server on private buses (the session and the system role each their own),
// writing every call it takes into a log the test reads.
class DBusMock {
public:
    // A dbusmock template ("notification_daemon", "logind") with optional parameters (JSON).
    static std::unique_ptr<DBusMock> fromTemplate(const PrivateBus& session, const PrivateBus& system,
                                                  const std::string& templateName, const QString& busName,
                                                  bool onSystemBus, const std::string& parameters = {});
    // A bare object: name, path and main interface ("-m" style), filled by addMethod.
    static std::unique_ptr<DBusMock> object(const PrivateBus& bus, const QString& busName, const QString& path,
                                            const QString& interface);

    // Adds a method to an object of the mock; `code` is python that may set `ret`.
    void addMethod(const QString& path, const QString& interface, const QString& name, const QString& inSignature,
                   const QString& outSignature, const QString& code) const;
    // Runs python inside the mock, with `self` the main object (to add objects, properties).
    void run(const QString& code) const;

    // Every line the mock logged so far ("<time> <Method> <arguments>").
    [[nodiscard]] std::vector<std::string> calls() const;
    // Waits (up to 10 s) until a logged line contains the text.
    [[nodiscard]] bool waitForCall(const std::string& text) const;

private:
    DBusMock(QDBusConnection connection, QString busName, QString path);
    TemporaryFolder folder_;
    std::unique_ptr<ChildProcess> process_;
    QDBusConnection connection_;
    QString busName_;
    QString path_;
};

}  // namespace quorvex::testing
