#pragma once

#include "platform/NamedNotifications.hpp"
#include "platform/NamedPasteboard.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/FakeNamedPasteboardStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ShippedResources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quorvex::testing {

// What the application's fixtures start from: a home of its own, a bundle with the shipped
// language packs and images, a temporary folder, and fake pasteboards and notifications installed. Each
// fixture adds its shared folder after this, in the order it needs.
class AppTestEnvironment : public ::testing::Test {
protected:
    AppTestEnvironment() { copyShippedResources(bundle.bundlePath()); }

    // A real folder below the temporary folder.
    std::filesystem::path makeFolder(const std::string& name) const
    {
        const auto path = folder / name;
        std::filesystem::create_directories(path);
        return path;
    }

    IsolatedHome home;
    TestBundle bundle;
    TemporaryFolder folder;
    std::shared_ptr<FakeNamedPasteboardStore> pasteboards = std::make_shared<FakeNamedPasteboardStore>();
    std::shared_ptr<FakeNamedNotificationCenter> notifications = std::make_shared<FakeNamedNotificationCenter>();
    ScopedPasteboardStore scopedPasteboards{pasteboards};
    ScopedNotificationCenter scopedNotifications{notifications};
};

}  // namespace quorvex::testing
