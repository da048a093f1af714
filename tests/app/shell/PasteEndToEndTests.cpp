// A cut and paste from the file manager, end to end: the built application on a home of its own
// with private buses and a notification server, and this test as the file-manager extension.

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "platform/ApplicationInstance.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

const std::string application = testing::applicationExecutable();

// The inode of each item by name; absent items are left out.
std::map<std::string, ino_t> inodes(const fs::path& folder, const std::vector<std::string>& names)
{
    std::map<std::string, ino_t> found;
    for (const auto& name : names) {
        struct stat status {};
        // With lstat a symbolic link would be reported by its own inode, not its target's. A
        // failed call leaves the name out, so an empty map means that none of the names exist.
        if (::lstat((folder / name).c_str(), &status) == 0) found[name] = status.st_ino;
    }
    return found;
}

class PasteEndToEndTests : public ::testing::Test {
protected:
    // The buses and the home are members, so they exist before this body runs. The environment
    // must be complete before a test starts the application, which inherits it as a child process.
    PasteEndToEndTests()
    {
        testing::prepareProgramEnvironment(home_, session_);
        home_.environment().set("DBUS_SYSTEM_BUS_ADDRESS", system_.address());
    }

    [[nodiscard]] static SharedContainerStore container()
    {
        // Resolved on each call, so the store follows the environment set up by the constructor.
        // Tests build a new one for each check and so look at what the application left on disk.
        return SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    }

    // Declaration order matters: the notification server is created on both buses, so they come
    // first, and reverse destruction takes the server down before them.
    testing::PrivateBus session_;
    testing::PrivateBus system_;
    testing::IsolatedHome home_;
    std::unique_ptr<testing::DBusMock> notificationServer_ = testing::DBusMock::fromTemplate(
        session_, system_, "notification_daemon", "org.freedesktop.Notifications", false);
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
};

TEST_F(PasteEndToEndTests, ACutPastedFromTheFileManagerMovesTheItemsAndUndoPutsThemBack)
{
    const auto source = home_.home() / "Source";
    const auto target = home_.home() / "Target";
    fs::create_directories(source / "Folder");
    fs::create_directories(target);
    const std::vector<std::string> names{"one.txt", "two.txt", "three.txt", "Folder"};
    for (const auto& name : names)
        if (name != "Folder") testing::writeFile(source / name, name);
    testing::writeFile(source / "Folder/inner.txt", "inner");
    // A rename within one file system keeps the inode, while a copy gets a new one. Comparing this
    // map later therefore shows that the very same four items arrived, under the same names.
    const auto before = inodes(source, names);
    ASSERT_EQ(before.size(), 4u);

    AppSettings settings;
    settings.autoClearCutAfterPaste = true;
    // Saved before the application starts, so the setting is already there at its launch.
    SettingsRepository(container()).save(settings);

    testing::ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return ApplicationInstance::isRunning(ipc_); }));

    // As the extension does: stage the cut itself, then queue the paste and post "commandQueued".
    std::vector<fs::path> staged;
    for (const auto& name : names) staged.push_back(source / name);
    ASSERT_EQ(CutClipboardService(container()).stageCut(staged).count(), 4u);
    CommandQueueRepository(container()).enqueue(A::pasteInto(target.string()));

    const auto patience = std::chrono::seconds(30);
    // Holds only once all four names are in the target with their old inodes, so a half-finished
    // paste keeps the wait going.
    ASSERT_TRUE(testing::processEventsUntil([&] { return inodes(target, names) == before; }, patience))
        << "moved so far: " << inodes(target, names).size();
    EXPECT_TRUE(inodes(source, names).empty());
    EXPECT_EQ(testing::readFile(target / "Folder/inner.txt"), "inner");
    // Clearing the cut may come after the last item has moved, so it is waited for and not checked
    // at once.
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return CutClipboardService(container()).currentSession().items.empty(); }, patience));
    const auto history = OperationHistoryRepository(container()).loadAll();
    // One paste of four items makes one record with four pairs, which is what lets a single undo
    // bring them all back.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].kind, FileOperationKind::move);
    EXPECT_EQ(history[0].pairs.size(), 4u);
    EXPECT_TRUE(notificationServer_->waitForCall("Items moved: 4"))
        << ::testing::PrintToString(notificationServer_->calls());

    CommandQueueRepository(container()).enqueue(A::undoLastMove());
    ASSERT_TRUE(testing::processEventsUntil([&] { return inodes(source, names) == before; }, patience))
        << "back so far: " << inodes(source, names).size();
    EXPECT_TRUE(inodes(target, names).empty());
    // The items can be back before the history is written, so this polls too. Undo keeps the
    // record and marks it: the count stays 1.
    EXPECT_TRUE(testing::processEventsUntil(
        [&] {
            const auto records = OperationHistoryRepository(container()).loadAll();
            return records.size() == 1 && records[0].isUndone;
        },
        patience));

    // This is a wait status, not a plain exit code, so the helper has to interpret it.
    const int status = program.signalAndWait(SIGTERM);
    ASSERT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

}  // namespace
}  // namespace quorvex
