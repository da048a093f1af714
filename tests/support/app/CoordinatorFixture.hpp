#pragma once

#include "app/shell/AppCoordinatorViewModel.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Log.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/NamedPasteboard.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/FakeNamedPasteboardStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeCoordinatorParts.hpp"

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

// A coordinator on a shared folder of its own, in a home of its own, with the shipped language
// packs in its bundle, fake pasteboards and notifications, and fakes for every part.
class CoordinatorFixture : public ::testing::Test {
protected:
    CoordinatorFixture()
    {
        std::filesystem::copy(std::filesystem::path(QUORVEX_SOURCE_DIR) / "resources/Localizations",
                              bundle.bundlePath() / "Contents/Resources/Localizations",
                              std::filesystem::copy_options::recursive);
    }
    ~CoordinatorFixture() override
    {
        coordinator.reset();
        // Icon dimming runs on the pool; it ends before the folder goes.
        QThreadPool::globalInstance()->waitForDone();
    }

    AppCoordinatorViewModel& start(bool mirror = true)
    {
        container.usesCrossProcessPasteboardMirror = mirror;
        coordinator = std::make_unique<AppCoordinatorViewModel>(container, fakes.parts());
        return *coordinator;
    }

    // A real folder below the temporary folder.
    std::filesystem::path makeFolder(const std::string& name) const
    {
        const auto path = folder / name;
        std::filesystem::create_directories(path);
        return path;
    }

    // Log lines of the coordinator while the test runs.
    std::vector<std::string> logged;

    IsolatedHome home;
    TestBundle bundle;
    TemporaryFolder folder;
    std::shared_ptr<FakeNamedPasteboardStore> pasteboards = std::make_shared<FakeNamedPasteboardStore>();
    std::shared_ptr<FakeNamedNotificationCenter> notifications = std::make_shared<FakeNamedNotificationCenter>();
    ScopedPasteboardStore scopedPasteboards{pasteboards};
    ScopedNotificationCenter scopedNotifications{notifications};
    Log::ScopedSink sink{
        [this](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); }};
    SharedContainerStore container{folder / "shared", true, true};
    FakeCoordinatorParts fakes;
    std::unique_ptr<AppCoordinatorViewModel> coordinator;
};

}  // namespace quorvex::testing
