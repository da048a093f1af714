#pragma once

#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/shell/FileCommands.hpp"
#include "app/shell/ToolCommands.hpp"
#include "app/shell/TransferCommands.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Log.hpp"
#include "tests/support/LogLines.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/AppTestEnvironment.hpp"
#include "tests/support/app/FakeCoordinatorParts.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

// The command files waiting in the shared folder (the store's hidden lock files aside).
inline std::size_t queuedCommandFiles(const SharedContainerStore& container)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(container.commandsDirectoryURL())) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(".") && entry.path().extension() == ".json") ++count;
    }
    return count;
}

// A reload of everything, waited for: the files are read on a worker thread.
inline void refreshAllAndWait(AppCoordinatorViewModel& coordinator)
{
    coordinator.refreshAll();
    // Generous: a large state on a busy machine takes its time, and a failure shows as a hang.
    EXPECT_TRUE(processEventsUntil([&] { return !coordinator.isReloading(); }, std::chrono::seconds(60)));
}

// A coordinator on a shared folder of its own, in a home of its own, with the shipped language
// packs in its bundle, fake pasteboards and notifications, and fakes for every part.
class CoordinatorFixture : public AppTestEnvironment {
protected:
    ~CoordinatorFixture() override
    {
        coordinator.reset();
        // A test that ended early (a failed assertion) may have left a staging held at the
        // mirror's gate: waited for, it would hold the whole run.
        pasteboards->releaseWrites();
        // Icon dimming runs on the pool; it ends before the folder goes.
        QThreadPool::globalInstance()->waitForDone();
    }

    AppCoordinatorViewModel& start(bool mirror = true)
    {
        container.usesCrossProcessPasteboardMirror = mirror;
        coordinator = std::make_unique<AppCoordinatorViewModel>(container, fakes.parts());
        // As the application's loop does first: what the start left to it (the queue's drain).
        QCoreApplication::processEvents();
        return *coordinator;
    }

    // The action as the extension sends it, then taken in by the coordinator.
    void run(const FinderCommandAction& action)
    {
        CommandQueueRepository(container).enqueue(action);
        coordinator->processPendingCommands();
    }
    [[nodiscard]] std::string banner() const
    {
        return coordinator->feedbackBanner() ? coordinator->feedbackBanner()->message : std::string("<none>");
    }
    [[nodiscard]] bool bannerIsError() const
    {
        return coordinator->feedbackBanner() && coordinator->feedbackBanner()->isError;
    }
    // The bodies of the notifications posted so far.
    [[nodiscard]] std::vector<std::string> notified()
    {
        fakes.mainThread.runPending();
        std::vector<std::string> bodies;
        for (const auto& posted : fakes.notifications.posted) bodies.push_back(posted.body);
        return bodies;
    }
    [[nodiscard]] FakeToolModel* lastModel() const { return fakes.toolModels.last(); }

    // Log lines of the coordinator while the test runs.
    LogLines logged;
    SharedContainerStore container{folder / "shared", true, true};
    FakeCoordinatorParts fakes;
    std::unique_ptr<AppCoordinatorViewModel> coordinator;
};

}  // namespace quorvex::testing
