#pragma once

#include "app/integration/ServicesProvider.hpp"

#include <QByteArrayList>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include <iosfwd>
#include <string>
#include <vector>

namespace quorvex {

// The provider on the session bus: interface "io.quorvex.Services1" at "/io/quorvex/Services",
// one method per message taking (s uriList, aay fileNames, s userData), with no reply value and
// never an error. The reply comes once the provider has handed the call on, which for a large
// selection is some turns of the loop later. The session bus lets only the same user call it.
class ServicesBusObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.quorvex.Services1")

public:
    static constexpr auto interfaceName = "io.quorvex.Services1";
    static constexpr auto objectPath = "/io/quorvex/Services";

    explicit ServicesBusObject(FinderServicesProvider& provider, QObject* parent = nullptr);

    // Exports the object, then owns the name (calls waiting on the name's activation then find
    // the object); false, logged, when either is refused.
    bool registerOn(QDBusConnection bus, const QString& name);

public slots:
    void cutSelectedItems(const QString& uriList, const QByteArrayList& fileNames, const QString& userData);
    void copySelectedItems(const QString& uriList, const QByteArrayList& fileNames, const QString& userData);
    void pasteIntoSelectedItem(const QString& uriList, const QByteArrayList& fileNames, const QString& userData);
    void copySelectedPaths(const QString& uriList, const QByteArrayList& fileNames, const QString& userData);
    void createNewFileInSelectedItem(const QString& uriList, const QByteArrayList& fileNames, const QString& userData);
    void createNewFolderInSelectedItem(const QString& uriList, const QByteArrayList& fileNames,
                                       const QString& userData);
    void permanentDeleteSelectedItems(const QString& uriList, const QByteArrayList& fileNames, const QString& userData);

private:
    void deliver(ServicesMessage message, const QString& uriList, const QByteArrayList& fileNames,
                 const QString& userData);

    FinderServicesProvider& provider_;
};

// "--service <message> URI...": the program makes the one call on the session bus and ends.
namespace ServicesClient {

inline constexpr std::string_view option = "--service";

// The arguments after the option (an absolute path stands for its file URI); 0 once the call is answered, 1 when the
// bus or the call failed, 2 for a missing or unknown message (each with a line on `errors`). No URI: no call.
int run(const std::vector<std::string>& arguments, QDBusConnection bus, const std::string& busName,
        std::ostream& errors);

}  // namespace ServicesClient

}  // namespace quorvex
