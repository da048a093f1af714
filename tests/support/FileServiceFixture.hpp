#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/NamedPasteboard.hpp"
#include "platform/Trash.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/FakeNamedPasteboardStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestTrash.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace quorvex {

inline void PrintTo(const QuorvexError& error, std::ostream* out) { *out << TransferValidation::describeShort(error); }

namespace testing {

// For the file services that rearrange the user's items: an isolated home, a shared state folder
// with its history, fake pasteboards and notifications, a test Trash beside the files, and a
// folder `work` for the files themselves.
class FileServiceFixture : public ::testing::Test {
protected:
    IsolatedHome home;
    TemporaryFolder folder;
    ScopedPasteboardStore scopedPasteboards{std::make_shared<FakeNamedPasteboardStore>()};
    ScopedNotificationCenter scopedNotifications{std::make_shared<FakeNamedNotificationCenter>()};
    SharedContainerStore container{folder / "shared", true, true};
    OperationHistoryRepository history{container};
    SecurityBookmarkManager bookmarks{container};
    // The test Trash renames, so it lies on the volume of the files.
    std::shared_ptr<TestTrash> trash = std::make_shared<TestTrash>(folder / "trash");
    Trash::ScopedBackend scopedTrash{trash};
    std::filesystem::path work = folder / "work";

    void SetUp() override { std::filesystem::create_directories(work); }

    // The temporary folders holding `folder` reachable by other users, for checks as one of them.
    void openUpForOthers() const
    {
        for (auto path = folder.path(); path.has_relative_path() && path != "/tmp"; path = path.parent_path())
            std::filesystem::permissions(path, std::filesystem::perms(0755));
    }

    // Files (contents as given) and, for a value "/", empty folders, below `root`.
    static void makeTree(const std::filesystem::path& root, const std::map<std::string, std::string>& items)
    {
        for (const auto& [relative, contents] : items) {
            const auto path = root / relative;
            if (contents == "/") {
                std::filesystem::create_directories(path);
                continue;
            }
            std::filesystem::create_directories(path.parent_path());
            writeFile(path, contents);
        }
    }
};

}  // namespace testing

}  // namespace quorvex
