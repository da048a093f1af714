// The built application makes, groups and flattens real files on commands from the
// file-manager extension (this test), and tells the desktop's file manager and notification
// server (mocks on a private session bus).

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/FileURIs.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

// Starts the built executable as a child process and steers it through the command queue in the
// shared state folder. The fixture first prepares a home, two private buses and the two desktop
// mocks, so the child finds them when it starts. The test then enqueues one command at a time and
// polls for its effect before sending the next, since the work happens in another process. Results
// are read from three places: the files themselves, the calls the mocks recorded and the history
// on disk. A SIGTERM at the end has to stop the program as expected.
const std::string application = testing::applicationExecutable();

class FileCommandsEndToEndTests : public ::testing::Test {
protected:
    // The mocks already exist when this body runs, being members. ShowItems has to be added by
    // hand because this mock is a bare object, not a template; "ass" is its D-Bus signature, an
    // array of strings followed by one string, and it returns nothing.
    FileCommandsEndToEndTests()
    {
        testing::prepareProgramEnvironment(home_, session_);
        fileManager_->addMethod("/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", "ass", "",
                                "");
    }

    // Resolved at each call, so that it follows the environment the constructor has prepared.
    [[nodiscard]] static SharedContainerStore container()
    {
        return SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    }
    [[nodiscard]] fs::path folder(const std::string& name) const
    {
        const auto path = home_.home() / name;
        fs::create_directories(path);
        return path;
    }
    // Loads the records from disk on every call, which lets a polling condition see what the other
    // process has written since. The newest record comes first.
    [[nodiscard]] static std::vector<FileOperationKind> historyKinds()
    {
        std::vector<FileOperationKind> kinds;
        for (const auto& record : OperationHistoryRepository(container()).loadAll()) kinds.push_back(record.kind);
        return kinds;
    }

    // The buses stand before the mocks because the mocks' initialisers use them; destruction runs
    // in reverse, so the mocks go while their buses still exist.
    testing::PrivateBus session_;
    testing::PrivateBus system_;
    testing::IsolatedHome home_;
    std::unique_ptr<testing::DBusMock> notifications_ = testing::DBusMock::fromTemplate(
        session_, system_, "notification_daemon", "org.freedesktop.Notifications", false);
    std::unique_ptr<testing::DBusMock> fileManager_ = testing::DBusMock::object(
        session_, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1");
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
};

TEST_F(FileCommandsEndToEndTests, NewFilesGroupsAndFlattensReachTheFilesTheFileManagerAndTheHistory)
{
    testing::ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return ApplicationInstance::isRunning(ipc_); }));
    CommandQueueRepository queue(container());

    // A new file from a built-in template, shown selected in the file manager.
    const auto target = folder("Target");
    queue.enqueue(A::createNewFile(target.string(), "builtin.txt"));
    ASSERT_TRUE(testing::processEventsUntil([&] { return fs::exists(target / "Untitled.txt"); }));
    // The file can exist before the file manager is told, so the call gets a wait of its own.
    EXPECT_TRUE(fileManager_->waitForCall("ShowItems [\"" + FileURIs::fromPath(target / "Untitled.txt") + "\"]"))
        << ::testing::PrintToString(fileManager_->calls());
    // The record may also arrive after the file. The emptiness test has to come first, as front()
    // on an empty vector is undefined.
    EXPECT_TRUE(testing::processEventsUntil(
        [] { return !historyKinds().empty() && historyKinds().front() == FileOperationKind::createFile; }));

    // Grouping moves the items into a new folder beside them and shows that folder.
    const auto items = folder("Items");
    for (const auto* name : {"a.txt", "b.txt"}) testing::writeFile(items / name, name);
    queue.enqueue(A::groupIntoFolder({(items / "a.txt").string(), (items / "b.txt").string()}));
    const auto grouped = items / "New folder with items";
    // Waits for the item listed last; the plain checks on a.txt below count on it having been
    // moved before b.txt.
    ASSERT_TRUE(testing::processEventsUntil([&] { return fs::exists(grouped / "b.txt"); }));
    EXPECT_TRUE(fs::exists(grouped / "a.txt"));
    EXPECT_FALSE(fs::exists(items / "a.txt"));
    EXPECT_TRUE(fileManager_->waitForCall("ShowItems [\"" + FileURIs::fromPath(grouped) + "\"]"))
        << ::testing::PrintToString(fileManager_->calls());

    // Flattening pulls the files up and says so in a notification.
    const auto nested = folder("Nested");
    fs::create_directories(nested / "sub/deeper");
    testing::writeFile(nested / "sub/one.txt", "1");
    testing::writeFile(nested / "sub/deeper/two.txt", "2");
    queue.enqueue(A::flattenFolder(nested.string()));
    ASSERT_TRUE(testing::processEventsUntil([&] { return fs::exists(nested / "two.txt"); }));
    EXPECT_TRUE(fs::exists(nested / "one.txt"));
    // Polled, because the emptied subfolders may go after the last file has moved.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !fs::exists(nested / "sub"); }));
    EXPECT_TRUE(notifications_->waitForCall("files moved up: 2")) << ::testing::PrintToString(notifications_->calls());

    // An already flat folder says that instead.
    queue.enqueue(A::flattenFolder(nested.string()));
    EXPECT_TRUE(notifications_->waitForCall("has no subfolders to flatten"))
        << ::testing::PrintToString(notifications_->calls());
    // Grouping posts no notification of its own.
    for (const auto& call : notifications_->calls()) EXPECT_EQ(call.find("Grouped into"), std::string::npos) << call;

    // Newest first. The flatten of the already flat folder left no move record: one more would
    // push the group to index 2, where createFile is expected.
    const auto kinds = historyKinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], FileOperationKind::move);  // the flatten
    EXPECT_EQ(kinds[1], FileOperationKind::move);  // the group
    EXPECT_EQ(kinds[2], FileOperationKind::createFile);

    const int status = program.signalAndWait(SIGTERM);
    ASSERT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

}  // namespace
}  // namespace quorvex
