#include "core/sharedstate/CommandQueue.hpp"

#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/NamedNotifications.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/LogLines.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ForkedChild;
using testing::IsolatedHome;
using testing::PumpedExecutor;

// What is in the folder besides the coordination's lock file.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    names.erase(std::string(CoordinationLock::lockFileName));
    return names;
}

class CommandQueueTests : public ::testing::Test {
protected:
    IsolatedHome home;
    SharedContainerStore container{home.root() / "shared", true, false};
    CommandQueueRepository queue{container};
};

TEST_F(CommandQueueTests, TheExtensionsCommandsReachTheApplicationInCreationOrder)
{
    PumpedExecutor mainLoop;
    std::vector<PendingFinderCommand> drained;
    auto token = NamedNotifier::observe(
        QuorvexIdentifiers::NamedNotification::commandQueued(),
        [&] {
            for (auto& command : queue.dequeueAll()) drained.push_back(command);
        },
        mainLoop.executor());

    const std::vector<FinderCommandAction> sent{
        FinderCommandAction::cutItems({"/Users/a/one"}),
        FinderCommandAction::pasteInto("/Users/a/Ziel"),
        FinderCommandAction::cancelCut(),
    };
    ForkedChild extension([&] {
        const CommandQueueRepository extensionQueue(container);
        for (const auto& action : sent) extensionQueue.enqueue(action);
        return 0;
    });
    ASSERT_TRUE(extension.started());
    // Every enqueue posts after its file is complete, so a drain follows the last one.
    while (drained.size() < sent.size()) ASSERT_TRUE(mainLoop.runNext()) << "no notification from the extension";
    EXPECT_EQ(extension.wait(), 0);
    mainLoop.runPending();

    ASSERT_EQ(drained.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(drained[i].action, sent[i]);
    EXPECT_TRUE(namesIn(container.commandsDirectoryURL()).empty());
}

TEST_F(CommandQueueTests, FileNamesAreFixedWidthTimeStampsAndIDs)
{
    const auto id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    for (const double seconds : {1765700132.25, 1.0, 1765700132.000001}) {
        const PendingFinderCommand command(FinderCommandAction::openMainWindow(), Dates::fromSecondsSince1970(seconds),
                                           id);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%020.6f", seconds);
        EXPECT_EQ(CommandQueueRepository::fileName(command),
                  std::string(expected) + "_0F8FAD5B-D9CB-469F-A165-70867728950E.json");
    }
    const auto enqueued = queue.enqueue(FinderCommandAction::undoLastMove());
    EXPECT_EQ(namesIn(container.commandsDirectoryURL()),
              std::set<std::string>{CommandQueueRepository::fileName(enqueued)});

    // The file holds the command record itself, in the shared folder's pretty JSON.
    const auto text = testing::readFile(container.commandsDirectoryURL() / CommandQueueRepository::fileName(enqueued));
    EXPECT_NE(text.find('\n'), std::string::npos);
    std::set<std::string> keys;
    const auto json = JsonCoding::parse(text);
    for (const auto& [key, value] : json.items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"action", "createdAt", "id"}));
    EXPECT_EQ(JsonCoding::decode<PendingFinderCommand>(text),
              PendingFinderCommand(enqueued.action, Dates::wholeSeconds(enqueued.createdAt), enqueued.id));
}

TEST_F(CommandQueueTests, DamagedFilesAreKeptAsideAndForeignOnesLeftAlone)
{
    const auto first = queue.enqueue(FinderCommandAction::cutItems({"/a"}));
    const auto second = queue.enqueue(FinderCommandAction::copyItems({"/b"}));
    const auto folder = container.commandsDirectoryURL();
    // Sorts between the two real commands.
    const auto damaged = CommandQueueRepository::fileName(first).substr(0, 20) + "_~.json";
    testing::writeFile(folder / damaged, "{ not json");
    testing::writeFile(folder / ".hidden.json", "{}");
    testing::writeFile(folder / "upper.JSON", "{}");
    testing::writeFile(folder / "notes.txt", "keep");
    fs::create_directory(folder / "folder.json");

    const auto drained = queue.dequeueAll();
    EXPECT_EQ(drained, (std::vector<PendingFinderCommand>{
                           PendingFinderCommand(first.action, Dates::wholeSeconds(first.createdAt), first.id),
                           PendingFinderCommand(second.action, Dates::wholeSeconds(second.createdAt), second.id),
                       }));
    auto names = namesIn(folder);
    const auto aside = std::find_if(names.begin(), names.end(),
                                    [&](const std::string& name) { return name.starts_with(damaged + ".damaged-"); });
    ASSERT_NE(aside, names.end());
    EXPECT_EQ(testing::readFile(folder / *aside), "{ not json");
    names.erase(aside);
    EXPECT_EQ(names, (std::set<std::string>{".hidden.json", "upper.JSON", "notes.txt", "folder.json"}));
    EXPECT_TRUE(queue.dequeueAll().empty());
}

// A FIFO or a link named like a command is nothing the extension wrote: it is kept aside at the
// first drain, with a log line naming the queue's own folder, rather than staying for good.
TEST_F(CommandQueueTests, AFifoOrLinkNamedLikeACommandIsKeptAsideAndLogged)
{
    const auto command = queue.enqueue(FinderCommandAction::cancelCut());
    const auto folder = container.commandsDirectoryURL();
    ASSERT_EQ(::mkfifo((folder / "0000000000001.000000_fifo.json").c_str(), 0600), 0);
    fs::create_symlink(folder / CommandQueueRepository::fileName(command), folder / "0000000000002.000000_link.json");
    fs::create_symlink("/nowhere", folder / "0000000000003.000000_dangling.json");

    const testing::LogLines log;
    const auto drained = queue.dequeueAll();
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained.front().id, command.id);
    for (const char* name :
         {"0000000000001.000000_fifo.json", "0000000000002.000000_link.json", "0000000000003.000000_dangling.json"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
        EXPECT_EQ(log.count((folder / name).string()), 1u) << log.text();
    }
    EXPECT_FALSE(log.contain("/proc/self/fd/")) << log.text();
    EXPECT_EQ(namesIn(folder).size(), 3u);
}

// While one process has commands of the queue in hand, another reads none of them: no command
// is read by two and run twice. Once the first has let go, the other takes what is left.
TEST_F(CommandQueueTests, OneProcessAtATimeDrainsTheQueue)
{
    const auto command = queue.enqueue(FinderCommandAction::cancelCut());
    const auto drainLock = container.rootDirectory / ".quorvex.commands-drain";
    {
        auto inHand = queue.pending();
        ASSERT_EQ(inHand.size(), 1u);
        // Within the process the drain is shared.
        EXPECT_EQ(CommandQueueRepository(container).pending().size(), 1u);
        ForkedChild other([&] {
            // A process of its own: what the parent holds is not its to share.
            const int descriptor = ::open(drainLock.c_str(), O_RDWR | O_CLOEXEC);
            return descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
        });
        EXPECT_EQ(other.wait(), 0);
    }
    const auto otherProcess = testing::LockHeldElsewhere::onLockFile(drainLock);
    ASSERT_TRUE(otherProcess->isHeld());
    EXPECT_TRUE(queue.pending().empty());
    EXPECT_TRUE(otherProcess->letGo());
    const auto left = queue.pending();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().command.id, command.id);
}

// A command read from the queue stays there until the application has run it and takes it
// off: one read and then lost to a quit or a locked folder is never run.
TEST_F(CommandQueueTests, ACommandLeavesTheQueueOnlyWhenItIsTakenOff)
{
    const auto first = queue.enqueue(FinderCommandAction::cutItems({"/a"}));
    const auto second = queue.enqueue(FinderCommandAction::cancelCut());
    const auto idsOf = [](const std::vector<CommandQueueRepository::Queued>& pending) {
        std::vector<Uuid> ids;
        for (const auto& queued : pending) ids.push_back(queued.command.id);
        return ids;
    };

    const auto pending = queue.pending();
    EXPECT_EQ(idsOf(pending), (std::vector<Uuid>{first.id, second.id}));
    EXPECT_EQ(idsOf(queue.pending()), (std::vector<Uuid>{first.id, second.id}));

    queue.remove(pending[0]);
    EXPECT_EQ(idsOf(queue.pending()), std::vector<Uuid>{second.id});
    // A file put in the name's place since it was read is another command: it stays. (It is
    // written beside and renamed over, as writers do; a file system may hand a freed inode
    // straight to the next file, within one tick of its clock.)
    const auto file = container.commandsDirectoryURL() / pending[1].fileName;
    const auto text = testing::readFile(file);
    testing::writeFile(container.commandsDirectoryURL() / "replacement.tmp", text);
    fs::rename(container.commandsDirectoryURL() / "replacement.tmp", file);
    queue.remove(pending[1]);
    EXPECT_EQ(idsOf(queue.pending()), std::vector<Uuid>{second.id});
}

// A paste from the file manager names every staged item; 110,000 of them once made a command
// file above the queue's 1 MiB read limit, thrown away as damaged.
TEST_F(CommandQueueTests, APasteOfTheLargestStagingsTravelsWhole)
{
    std::vector<std::string> paths;
    for (int index = 0; index < 110'000; ++index)
        paths.push_back("/home/someone/Pictures/Holiday 2026/Day " + std::to_string(index % 30) + "/IMG_" +
                        std::to_string(index) + ".jpeg");
    queue.enqueue(FinderCommandAction::pasteInto("/home/someone/Archive", paths, TransferOperationMode::cut));

    const auto drained = queue.dequeueAll();
    ASSERT_EQ(drained.size(), 1u);
    const auto* paste = drained[0].action.as<FinderCommandAction::PasteInto>();
    ASSERT_NE(paste, nullptr);
    EXPECT_EQ(paste->sourcePaths, paths);
    EXPECT_TRUE(namesIn(container.commandsDirectoryURL()).empty());
}

// With the commands folder swapped for a link to the user's documents, the queue once read and
// deleted every *.json there. It now reads nothing through a link and removes only what it read.
TEST_F(CommandQueueTests, ALinkInTheFoldersPlaceIsNeverReadOrEmptied)
{
    const auto documents = home.root() / "Documents";
    fs::create_directories(documents);
    PendingFinderCommand lookalike(FinderCommandAction::cutItems({"/a"}));
    CoordinatedJSONStore().write(lookalike, documents / CommandQueueRepository::fileName(lookalike));
    testing::writeFile(documents / "budget.json", "{\"year\": 2026}");
    const auto before = namesIn(documents);
    fs::remove_all(container.rootDirectory / "commands");
    fs::create_directory_symlink(documents, container.rootDirectory / "commands");

    EXPECT_TRUE(queue.dequeueAll().empty());
    EXPECT_EQ(namesIn(documents), before);
}

TEST_F(CommandQueueTests, AMissingFolderIsMadeAndDrainsEmpty)
{
    fs::remove_all(container.rootDirectory / "commands");
    EXPECT_TRUE(queue.dequeueAll().empty());
    EXPECT_TRUE(fs::is_directory(container.rootDirectory / "commands"));
    EXPECT_EQ(fs::status(container.rootDirectory / "commands").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(CommandQueueTests, ACommandThatCannotBeWrittenIsNotAnnounced)
{
    auto notifications = std::make_shared<FakeNamedNotificationCenter>();
    ScopedNotificationCenter scoped(notifications);
    fs::remove_all(container.rootDirectory / "commands");
    testing::writeFile(container.rootDirectory / "commands", "a file where the folder belongs");

    EXPECT_ANY_THROW(queue.enqueue(FinderCommandAction::openMainWindow()));
    EXPECT_TRUE(notifications->posted().empty());

    fs::remove(container.rootDirectory / "commands");
    queue.enqueue(FinderCommandAction::openMainWindow());
    EXPECT_EQ(notifications->posted(),
              std::vector<std::string>{QuorvexIdentifiers::NamedNotification::commandQueued()});
}

}  // namespace
}  // namespace quorvex
