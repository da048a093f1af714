// The built application on a home of its own, with this test as the file-manager extension.

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/ApplicationInstance.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

const std::string application = testing::applicationExecutable();

// The constructor prepares the environment before a test body runs, so the application has to be
// started inside the test. From then on the test and the application share only what is on disk,
// the notifications and the delivered URLs, and every effect has to be waited for.
class CoordinatorEndToEndTests : public ::testing::Test {
protected:
    CoordinatorEndToEndTests() { testing::prepareProgramEnvironment(home_, session_); }

    // Loads the settings from disk on each call, so a polled condition sees what the other process
    // has saved since.
    [[nodiscard]] std::vector<std::string> favouritePaths() const
    {
        std::vector<std::string> paths;
        for (const auto& favorite : SettingsRepository(container()).load(false).favoriteDestinations)
            paths.push_back(favorite.path);
        return paths;
    }
    // Resolved on each call and not kept as a member, so the first use comes after the environment
    // has been prepared.
    [[nodiscard]] static SharedContainerStore container()
    {
        return SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    }
    [[nodiscard]] fs::path target(const std::string& name) const
    {
        const auto path = home_.home() / name;
        fs::create_directories(path);
        return path;
    }
    // Queued as the extension does, without waking the application.
    static void writeCommandFile(const PendingFinderCommand& command)
    {
        testing::writeFile(container().commandsDirectoryURL() / CommandQueueRepository::fileName(command),
                           JsonCoding::pretty(Json(command)));
    }
    void deliver(const std::string& url) const
    {
        // A failed ASSERT leaves only this helper. The test is marked as failed but runs on to its
        // next wait.
        ASSERT_TRUE(ApplicationInstance::deliverURL(ipc_, url, application, url));
    }

    testing::PrivateBus session_;
    testing::IsolatedHome home_;
    // Members are initialised in order of declaration: this is read once the bus and the home
    // exist, but before the constructor's body runs.
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
};

TEST_F(CoordinatorEndToEndTests, TheExtensionsCommandsReachTheRunningApplicationOnce)
{
    testing::ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return ApplicationInstance::isRunning(ipc_); }));
    std::atomic<int> settingsChanged = 0;
    const auto token =
        NamedNotifier::observe(QuorvexIdentifiers::NamedNotification::settingsChanged(), [&] { ++settingsChanged; });

    // By file and notification.
    const auto first = target("First");
    CommandQueueRepository(container()).enqueue(A::toggleFavoriteDestination(first.string()));
    // ASSERT, because the sizes 2 and 3 awaited further down count on this entry.
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return favouritePaths() == std::vector<std::string>{first.string()}; }));
    // The saved favourite does not prove that the command file is gone or the notice sent, so each
    // is awaited by itself.
    EXPECT_TRUE(testing::processEventsUntil([&] { return testing::queuedCommandFiles(container()) == 0; }));
    EXPECT_TRUE(testing::processEventsUntil([&] { return settingsChanged > 0; }));

    // One command by file, mirror and URL: a toggle run twice would undo itself.
    const auto second = target("Second");
    // One object goes out by all three routes, so they carry the same command and not three equal
    // ones.
    const PendingFinderCommand command(A::toggleFavoriteDestination(second.string()));
    writeCommandFile(command);
    SharedStateBridge::enqueueCommand(command);
    const auto url = FinderCommandURLCodec::encode(command);
    ASSERT_TRUE(url);
    deliver(*url);
    // Waiting here makes the two deliveries below repeats of a command that has already run.
    ASSERT_TRUE(testing::processEventsUntil([&] { return favouritePaths().size() == 2; }));
    deliver(*url);
    deliver(*url);

    // A forged token runs nothing of its own, but the queue it wakes is drained.
    const auto third = target("Third");
    const auto fourth = target("Fourth");
    writeCommandFile(PendingFinderCommand(A::toggleFavoriteDestination(fourth.string())));
    const auto forged =
        FinderCommandURLCodec::encode(PendingFinderCommand(A::toggleFavoriteDestination(third.string())));
    // Cuts the URL just before "token=" and appends another token, leaving the part in front as
    // encoded.
    deliver(forged->substr(0, forged->find("token=")) + "token=forged");
    ASSERT_TRUE(testing::processEventsUntil([&] { return favouritePaths().size() == 3; }));
    // The exact list shows both outcomes: "Second" is still there after the repeats, and "Third"
    // never came in.
    EXPECT_EQ(favouritePaths(), (std::vector<std::string>{first.string(), second.string(), fourth.string()}));

    const int status = program.signalAndWait(SIGTERM);
    ASSERT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

}  // namespace
}  // namespace quorvex
