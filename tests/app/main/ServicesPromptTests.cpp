// A Services entry that asks the user (a new folder's name, a permanent delete's confirmation)
// over a real D-Bus call: the caller is answered once the entry is handed on, while its prompt
// is still up, as for every other entry.

#include "app/integration/ServicesProviderBus.hpp"
#include "app/main/ServicesProviderCoordinator.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QUrl>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class ServicesPromptTests : public testing::CoordinatorFixture {};

TEST_F(ServicesPromptTests, AnEntryThatAsksIsAnsweredWhileItsPromptIsUp)
{
    auto& coordinator = start();
    const auto work = makeFolder("work");
    const auto doomed = work / "doomed.txt";
    testing::writeFile(doomed, "doomed");

    testing::PrivateBus bus;
    FinderServicesProvider provider(MainThread::executor());
    auto services = std::make_shared<AppServicesCoordinator>(coordinator);
    provider.setCoordinator(services);
    ServicesBusObject object(provider);
    const auto busName = QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier());
    ASSERT_TRUE(object.registerOn(bus.connection(), busName));
    const auto callerName = QStringLiteral("services-caller");
    auto caller = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), callerName);
    ASSERT_TRUE(caller.isConnected());
    qDBusRegisterMetaType<QByteArrayList>();

    // What the test does while the prompt is up: as a real dialog, it marks a prompt as shown and
    // runs the loop, here until the caller has its answer.
    std::optional<QDBusPendingCall> pending;
    bool asked = false;
    bool answeredWhileAsking = false;
    const auto whileAsking = [&](const AlertRequest&) {
        asked = true;
        const PromptQueue::ShownPrompt shown;
        answeredWhileAsking =
            testing::processEventsUntil([&] { return pending->isFinished(); }, std::chrono::seconds(20));
    };
    fakes.prompts.onTextAlert = whileAsking;
    fakes.prompts.onAlert = whileAsking;
    // The delete confirmed (its first button keeps everything).
    fakes.prompts.alertAnswers = {firstButtonReturn + 1};

    for (const auto& [method, item] : std::vector<std::pair<QString, fs::path>>{
             {QStringLiteral("createNewFolderInSelectedItem"), work},
             {QStringLiteral("permanentDeleteSelectedItems"), doomed},
         }) {
        SCOPED_TRACE(method.toStdString());
        asked = false;
        answeredWhileAsking = false;
        auto message = QDBusMessage::createMethodCall(busName, QString::fromLatin1(ServicesBusObject::objectPath),
                                                      QString::fromLatin1(ServicesBusObject::interfaceName), method);
        message << QUrl::fromLocalFile(QString::fromStdString(item.string())).toString() + QStringLiteral("\r\n")
                << QVariant::fromValue(QByteArrayList()) << QString();
        pending.emplace(caller.asyncCall(message));
        ASSERT_TRUE(testing::processEventsUntil([&] { return asked; }));
        EXPECT_TRUE(answeredWhileAsking) << "the caller waited for the prompt to close";
        EXPECT_EQ(pending->reply().type(), QDBusMessage::ReplyMessage) << pending->error().message().toStdString();
    }
    // Each entry still did its work once answered.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !fs::exists(doomed); }));
    EXPECT_EQ(fakes.prompts.textAlerts.size(), 1u);
    QDBusConnection::disconnectFromBus(callerName);
}

}  // namespace
}  // namespace quorvex
