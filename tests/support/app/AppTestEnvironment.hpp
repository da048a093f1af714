#pragma once

#include "core/sharedstate/StateFolderThread.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/NamedPasteboard.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/FakeNamedPasteboardStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ShippedResources.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace quorvex::testing {

// What the application's fixtures start from: a home of its own, a bundle with the shipped
// language packs and images, a temporary folder, and fake pasteboards and notifications installed. Each
// fixture adds its shared folder after this, in the order it needs.
class AppTestEnvironment : public ::testing::Test {
protected:
    AppTestEnvironment() { copyShippedResources(bundle.bundlePath()); }

    // Once the state's own thread has run all it was handed before. Waits as long as a busy disk
    // needs: the application's own waits give up after a deadline, which a test must not.
    static void waitForStateThread()
    {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        StateFolderThread::worker().post([done] { done->set_value(); });
        ASSERT_EQ(finished.wait_for(std::chrono::minutes(5)), std::future_status::ready)
            << "the state's thread did not finish its work within 5 minutes";
    }
    // A state file put in place whole, as the application writes it: a temporary, then a rename
    // over it. A FUSE FAT server refuses to rewrite a file over 4 KB in place, and spins when a
    // rewrite in place meets a rename over the same name.
    static void writeStateFile(const std::filesystem::path& file, std::string_view contents)
    {
        auto written = file;
        written += ".whole.tmp";
        writeFile(written, contents);
        std::filesystem::rename(written, file);
    }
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
