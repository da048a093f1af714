#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/main-window/DashboardViewModel.hpp"
#include "app/main/ApplicationEntry.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/UserPrompts.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/NamedPasteboard.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/AnotherProgram.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FakeFileIcons.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// The calling thread's time on a processor and waiting for one, from the kernel's scheduler.
std::chrono::nanoseconds scheduledTime()
{
    std::ifstream stats("/proc/thread-self/schedstat");
    std::int64_t running = 0;
    std::int64_t waitingForAProcessor = 0;
    stats >> running >> waitingForAProcessor;
    return std::chrono::nanoseconds(running + waitingForAProcessor);
}

// How long `work` kept the calling thread asleep, as a wait for a lock does: a loaded machine
// lengthens the time it runs and waits for a processor, not this.
template <typename Work>
std::chrono::nanoseconds asleepDuring(Work&& work)
{
    const auto began = std::chrono::steady_clock::now();
    const auto scheduled = scheduledTime();
    work();
    const auto wall = std::chrono::steady_clock::now() - began;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(wall) - (scheduledTime() - scheduled);
}

// The longest the main loop went without turning while this lives.
class LoopStalls {
public:
    LoopStalls()
    {
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            longest_ = std::max(longest_, now - lastTurn_);
            lastTurn_ = now;
        });
        ticker_.start(10);
    }

    [[nodiscard]] std::chrono::steady_clock::duration longest() const { return longest_; }

private:
    std::chrono::steady_clock::time_point lastTurn_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest_{};
    QTimer ticker_;
};

using A = FinderCommandAction;

class CoordinatorCommandsTests : public testing::CoordinatorFixture {
protected:
    CoordinatorCommandsTests()
    {
        // Dimming works on real files; these tests look at the staging alone.
        AppSettings settings;
        settings.dimCutIcons = false;
        SettingsRepository(container).save(settings);
        for (const auto* name : {"a.txt", "b.txt", "c.txt"}) testing::writeFile(items / name, name);
    }

    [[nodiscard]] std::string item(const char* name) const { return (items / name).string(); }
    [[nodiscard]] bool loggedLine(const std::string& text) const { return loggedTimes(text) > 0; }
    [[nodiscard]] std::size_t loggedTimes(const std::string& text) const { return logged.count(text); }
    // Icons for the items a cut dims, each drawn from a shipped one.
    [[nodiscard]] static std::shared_ptr<FakeFileIcons> dimmableIcons()
    {
        auto icons = std::make_shared<FakeFileIcons>();
        icons->setIconFile(fs::path(testing::sourceFolder()) / "resources/Icons/fallback-item.svg");
        return icons;
    }

    // More items than a staging makes on the main loop, as files for a test that moves them. A
    // test that only stages them and hands the paste on gets their paths in a folder not made:
    // a staging takes the paths as given, and items whose folder is gone stay staged (as on a
    // volume unplugged). A FAT volume takes minutes for 2,001 files in one folder.
    [[nodiscard]] std::vector<std::string> manyItems(bool asFiles = true) const
    {
        const auto from = asFiles ? makeFolder("many") : folder / "many, not made";
        std::vector<std::string> paths;
        for (std::size_t index = 0; index <= TransferCommands::stagingItemsOnMainLoop; ++index) {
            paths.push_back((from / ("photo " + std::to_string(index) + ".jpeg")).string());
            if (asFiles) testing::writeFile(paths.back(), "");
        }
        return paths;
    }

    fs::path items = makeFolder("items");
};

TEST_F(CoordinatorCommandsTests, TheFourStagingCommandsStageAndTellTheCount)
{
    auto& coordinator = start();
    struct Case {
        FinderCommandAction action;
        TransferOperationMode mode;
        std::size_t count;
        std::string banner;
    };
    const std::vector<Case> cases{
        {A::cutItems({item("a.txt"), item("b.txt")}), TransferOperationMode::cut, 2,
         "Ready to move: 2 — paste into a folder to finish"},
        {A::appendCutItems({item("c.txt"), item("a.txt")}), TransferOperationMode::cut, 3, "Added — ready to paste: 3"},
        {A::copyItems({item("a.txt")}), TransferOperationMode::copy, 1,
         "Ready to copy: 1 — paste into a folder to finish"},
        {A::appendCopyItems({item("b.txt")}), TransferOperationMode::copy, 2, "Added — ready to paste: 2"},
        {A::appendCutItems({item("c.txt")}), TransferOperationMode::cut, 1, "Added — ready to paste: 1"},
        {A::cutItems({}), TransferOperationMode::cut, 0, "Ready to move: 0 — paste into a folder to finish"},
    };
    for (const auto& c : cases) {
        CommandQueueRepository(container).enqueue(c.action);
        coordinator.processPendingCommands();
        EXPECT_EQ(coordinator.cutSession().mode, c.mode) << c.banner;
        EXPECT_EQ(coordinator.cutSession().count(), c.count) << c.banner;
        EXPECT_EQ(CutClipboardService(container).currentSession().itemPaths(), coordinator.cutSession().itemPaths());
        ASSERT_TRUE(coordinator.feedbackBanner());
        EXPECT_EQ(coordinator.feedbackBanner()->message, c.banner);
        EXPECT_FALSE(coordinator.feedbackBanner()->isError);
    }
    EXPECT_TRUE(fakes.sounds.played.empty());
}

// The extension stages the selection before its command arrives: the command that names the
// same paths in the same mode finds them staged and writes nothing, so no file manager reads
// the session again; any other staging is written and told.
TEST_F(CoordinatorCommandsTests, AStagingOfWhatIsStagedAlreadyWritesNothing)
{
    auto& coordinator = start();
    struct Case {
        const char* what;
        FinderCommandAction action;
        int writes;
    };
    const std::vector<Case> cases{
        {"the same cut", A::cutItems({item("a.txt"), item("b.txt")}), 0},
        {"the same cut, spelled otherwise", A::cutItems({item("a.txt"), (items / "." / "b.txt").string()}), 0},
        {"the same items copied", A::copyItems({item("a.txt"), item("b.txt")}), 1},
        {"in another order", A::cutItems({item("b.txt"), item("a.txt")}), 1},
        {"one item fewer", A::cutItems({item("a.txt")}), 1},
        {"one item more", A::cutItems({item("a.txt"), item("b.txt"), item("c.txt")}), 1},
    };
    for (const auto& c : cases) {
        testing::inAnotherProgram([&] {
            (void)CutClipboardService(container).stageCut({item("a.txt"), item("b.txt")});
        });
        const auto staged = CutClipboardService(container).currentSession();
        // The application hears of the extension's staging.
        ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator.cutSession() == staged; })) << c.what;
        notifications->clearPosted();
        const int mirrorWrites = pasteboards->writeCount();
        CommandQueueRepository(container).enqueue(c.action);
        coordinator.processPendingCommands();

        const auto posted = notifications->posted();
        EXPECT_EQ(std::count(posted.begin(), posted.end(), QuorvexIdentifiers::NamedNotification::stateChanged()),
                  c.writes)
            << c.what;
        EXPECT_EQ(pasteboards->writeCount() - mirrorWrites, c.writes) << c.what;
        if (c.writes == 0) {
            EXPECT_EQ(CutClipboardService(container).currentSession(), staged) << c.what;
        }
        EXPECT_EQ(CutClipboardService(container).currentSession().itemPaths(), coordinator.cutSession().itemPaths())
            << c.what;
        ASSERT_TRUE(coordinator.feedbackBanner()) << c.what;
        EXPECT_FALSE(coordinator.feedbackBanner()->isError) << c.what;
    }
}

// Queued as the extension does while the application is not running, one after the other.
void writeQueue(const SharedContainerStore& container, const std::vector<FinderCommandAction>& actions)
{
    const auto start = Dates::now();
    for (std::size_t index = 0; index < actions.size(); ++index) {
        const PendingFinderCommand command(actions[index], start + std::chrono::milliseconds(index));
        testing::writeFile(container.commandsDirectoryURL() / CommandQueueRepository::fileName(command),
                           JsonCoding::pretty(Json(command)));
    }
}

TEST_F(CoordinatorCommandsTests, AThousandQueuedStagingsAreOneWriteOneNotificationAndOneViewUpdate)
{
    auto& coordinator = start();
    std::vector<FinderCommandAction> actions{A::copyItems({item("c.txt")})};
    std::vector<std::string> expected;
    for (int index = 0; index < 1000; ++index) {
        expected.push_back(item("a.txt") + std::to_string(index));
        actions.push_back(index == 0 ? A::cutItems({expected.back()}) : A::appendCutItems({expected.back()}));
    }
    writeQueue(container, actions);

    notifications->clearPosted();
    const int mirrorWrites = pasteboards->writeCount();
    int sessionChanges = 0;
    int banners = 0;
    int listUpdates = 0;
    QObject::connect(&coordinator.cutSessionStore(), &CutSessionStore::changed, [&] { ++sessionChanges; });
    QObject::connect(&coordinator, &AppCoordinatorViewModel::feedbackBannerChanged, [&] { ++banners; });
    // The staged rows the dashboard shows.
    DashboardViewModel dashboard(coordinator, MainWindowOperations::of(coordinator));
    auto* list = dashboard.stagedItems();
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(list, signal, [&] { ++listUpdates; });
    QObject::connect(list, &QAbstractItemModel::modelReset, [&] { ++listUpdates; });
    QObject::connect(list, &QAbstractItemModel::dataChanged, [&] { ++listUpdates; });
    coordinator.processPendingCommands();

    const auto posted = notifications->posted();
    EXPECT_EQ(std::count(posted.begin(), posted.end(), QuorvexIdentifiers::NamedNotification::stateChanged()), 1);
    EXPECT_EQ(pasteboards->writeCount() - mirrorWrites, 1);
    EXPECT_EQ(sessionChanges, 1);
    EXPECT_EQ(banners, 1);
    EXPECT_EQ(listUpdates, 1);
    EXPECT_EQ(banner(), "Added — ready to paste: 1,000");

    // The same session as a thousand drains one by one would leave, in the file and the list.
    std::vector<std::string> staged;
    for (const auto& stagedItem : CutClipboardService(container).currentSession().items)
        staged.push_back(stagedItem.path);
    EXPECT_EQ(staged, expected);
    EXPECT_EQ(coordinator.cutSession().mode, TransferOperationMode::cut);
    ASSERT_EQ(list->count(), 1000);
    EXPECT_EQ(list->row(list->count() - 1).value("path").toString().toStdString(), expected.back());
    EXPECT_EQ(testing::queuedCommandFiles(container), 0u);
}

TEST_F(CoordinatorCommandsTests, StagingsRunAsOneOnlyUntilAnotherCommandNeedsTheSession)
{
    auto& coordinator = start();
    // Each row: the queue, then the session it leaves and the banner.
    struct Case {
        const char* what;
        std::vector<FinderCommandAction> queue;
        TransferOperationMode mode;
        std::vector<std::string> staged;
        std::string banner;
    };
    const std::vector<Case> cases{
        {"an append of the other mode starts afresh",
         {A::cutItems({item("a.txt")}), A::appendCopyItems({item("b.txt")}), A::appendCopyItems({item("c.txt")})},
         TransferOperationMode::copy,
         {item("b.txt"), item("c.txt")},
         "Added — ready to paste: 2"},
        {"a cut replaces the appends before it",
         {A::appendCopyItems({item("a.txt")}), A::cutItems({item("b.txt"), item("b.txt")})},
         TransferOperationMode::cut,
         {item("b.txt")},
         "Ready to move: 1 — paste into a folder to finish"},
        {"an append adds to the session the last drain left",
         {A::appendCutItems({item("c.txt"), item("b.txt")})},
         TransferOperationMode::cut,
         {item("b.txt"), item("c.txt")},
         "Added — ready to paste: 2"},
        {"another command in between sees the staging before it",
         {A::copyItems({item("a.txt")}), A::cancelCut(), A::appendCopyItems({item("c.txt")})},
         TransferOperationMode::copy,
         {item("c.txt")},
         "Added — ready to paste: 1"},
    };
    for (const auto& c : cases) {
        writeQueue(container, c.queue);
        coordinator.processPendingCommands();
        std::vector<std::string> staged;
        for (const auto& stagedItem : coordinator.cutSession().items) staged.push_back(stagedItem.path);
        EXPECT_EQ(staged, c.staged) << c.what;
        EXPECT_EQ(coordinator.cutSession().mode, c.mode) << c.what;
        EXPECT_EQ(banner(), c.banner) << c.what;
        EXPECT_EQ(CutClipboardService(container).currentSession().itemPaths(), coordinator.cutSession().itemPaths());
    }
}

TEST_F(CoordinatorCommandsTests, PathsThatAreNotAbsoluteAreDropped)
{
    auto& coordinator = start();
    CommandQueueRepository(container).enqueue(A::cutItems({"a.txt", item("b.txt"), "../c.txt", ""}));
    CommandQueueRepository(container).enqueue(A::toggleFavoriteDestination("items"));
    coordinator.processPendingCommands();
    ASSERT_EQ(coordinator.cutSession().count(), 1u);
    EXPECT_EQ(coordinator.cutSession().items[0].path, item("b.txt"));
    EXPECT_TRUE(coordinator.settings().favoriteDestinations.empty());

    // A staging whose paths must all be dropped is dropped whole: what is staged stays staged.
    for (const auto& command : {A::cutItems({"a.txt", "../c.txt"}), A::copyItems({"x"}), A::appendCopyItems({"y"})})
        CommandQueueRepository(container).enqueue(command);
    coordinator.processPendingCommands();
    ASSERT_EQ(coordinator.cutSession().count(), 1u);
    EXPECT_EQ(coordinator.cutSession().items[0].path, item("b.txt"));
    EXPECT_EQ(coordinator.cutSession().mode, TransferOperationMode::cut);
    EXPECT_EQ(CutClipboardService(container).currentSession().itemPaths(), coordinator.cutSession().itemPaths());
}

// The sources of a paste are filtered once, where the command comes in: a list whose every path
// was dropped runs nothing (the staged items in its place would be the wrong files).
TEST_F(CoordinatorCommandsTests, APastesSourcesMustBeAbsoluteAndAListOfNoneLeftRunsNothing)
{
    start();
    const auto target = makeFolder("target");
    CutClipboardService(container).stageCut({item("a.txt")});
    testing::refreshAllAndWait(*coordinator);
    for (const auto& command :
         {A::pasteInto(target.string()), A::pasteInto(target.string(), std::vector<std::string>{"b.txt"}),
          A::pasteInto(target.string(), std::vector<std::string>{"c.txt", item("c.txt")}, TransferOperationMode::copy),
          A::quickSend({item("b.txt")}, target.string(), TransferOperationMode::cut), A::pasteInto("target")})
        CommandQueueRepository(container).enqueue(command);
    coordinator->processPendingCommands();

    const auto& enqueued = fakes.transferQueue.enqueued;
    ASSERT_EQ(enqueued.size(), 3u);
    EXPECT_EQ(enqueued[0].request.sourceURLs, std::vector<fs::path>{item("a.txt")});
    EXPECT_EQ(enqueued[0].request.destinationDirectory, fs::path(target.string() + "/"));
    EXPECT_EQ(enqueued[1].request.sourceURLs, std::vector<fs::path>{item("c.txt")});
    EXPECT_EQ(enqueued[1].request.mode, TransferOperationMode::copy);
    EXPECT_EQ(enqueued[2].request.sourceURLs, std::vector<fs::path>{item("b.txt")});
    EXPECT_FALSE(enqueued[2].request.clearCutSessionAfterSuccess);
    EXPECT_TRUE(loggedLine("a paste whose every source path was dropped was not run"));
    EXPECT_EQ(testing::queuedCommandFiles(container), 0u);
}

// A staging of many items is made on a worker. Held there, it keeps neither a ninth client from
// being answered nor the main loop from turning; the paste queued behind the cut waits for it,
// then moves the cut items.
TEST_F(CoordinatorCommandsTests, ALargeStagingRunsOffTheMainLoopAndThePasteBehindItFindsIt)
{
    auto& coordinator = start();
    const auto into = makeFolder("into");
    const auto paths = manyItems();
    pasteboards->holdWrites(std::string(SharedStateBridge::cutSessionSuffix));
    CommandQueueRepository(container).enqueue(A::cutItems(paths));
    CommandQueueRepository(container).enqueue(A::pasteInto(into.string()));
    coordinator.processPendingCommands();
    ASSERT_TRUE(testing::processEventsUntil([&] { return pasteboards->heldWrites() == 1; }));

    // The ninth client: the running instance takes its message while the staging is held.
    const auto ipcNamespace = QuorvexIdentifiers::ipcNamespace();
    std::vector<std::string> received;
    InstanceListener listener(ApplicationInstance::claim(ipcNamespace),
                              [&](const std::vector<std::string>& messages) { received = messages; });
    std::atomic<bool> answered = false;
    std::thread client([&] { answered = ApplicationInstance::send(ipcNamespace, {"reopen"}); });
    const bool receivedInTime = testing::processEventsUntil([&] { return answered.load(); });
    client.join();
    ASSERT_TRUE(receivedInTime);
    EXPECT_EQ(received, std::vector<std::string>{"reopen"});
    // The paste waits for the cut: nothing is published or handed to the queue meanwhile.
    EXPECT_EQ(pasteboards->heldWrites(), 1);
    EXPECT_TRUE(coordinator.cutSession().isEmpty());
    EXPECT_TRUE(fakes.transferQueue.enqueued.empty());

    pasteboards->releaseWrites();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !fakes.transferQueue.enqueued.empty(); }));
    EXPECT_EQ(coordinator.cutSession().count(), paths.size());
    EXPECT_EQ(testing::queuedCommandFiles(container), 0u);
    ASSERT_EQ(fakes.transferQueue.enqueued.size(), 1u);
    const auto request = fakes.transferQueue.enqueued[0].request;
    EXPECT_EQ(request.mode, TransferOperationMode::cut);
    ASSERT_EQ(request.sourceURLs.size(), paths.size());
    TransferControlHandle control(false);
    const auto summary = HighSpeedTransferEngine(CutClipboardService(container), OperationHistoryRepository(container),
                                                 SecurityBookmarkManager(container))
                             .execute(request, control, {}, {});
    EXPECT_EQ(summary.completedCount(), static_cast<int>(paths.size()));
    EXPECT_TRUE(fs::exists(into / "photo 0.jpeg"));
    EXPECT_FALSE(fs::exists(paths.front()));
}

// Another program keeps the shared state folder locked (as the application takes it) while the
// application starts and takes links and pastes through its socket: the start does not wait for
// it, each client is answered at once, the main loop keeps turning, and once the program lets go
// every command runs, once; one that ran before the start, delivered again, does not.
TEST_F(CoordinatorCommandsTests, AStateFolderLockedElsewhereHoldsUpNeitherTheStartNorTheClientsNorTheLoop)
{
    using namespace std::chrono;
    const auto into = makeFolder("into");
    const auto favourite = makeFolder("favourite");
    const auto ranBefore = makeFolder("ran before");
    const PendingFinderCommand delivered(A::toggleFavoriteDestination(ranBefore.string()));
    CommandQueueRepository(container).recordExecuted({delivered.id});
    testing::writeFile(container.commandsDirectoryURL() / CommandQueueRepository::fileName(delivered),
                       JsonCoding::pretty(Json(delivered)));
    testing::LockHeldElsewhere otherProgram(container.settingsFileURL());
    ASSERT_TRUE(otherProgram.isHeld());

    // A wait for the holder on the main thread sleeps the lock's whole patience (2 s); a loaded
    // machine makes the start slow, not asleep.
    constexpr auto lockPatience = milliseconds(2000);
    AppCoordinatorViewModel* started = nullptr;
    EXPECT_LT(asleepDuring([&] { started = &start(); }), lockPatience);
    auto& coordinator = *started;

    const LoopStalls stalls;

    const auto ipcNamespace = QuorvexIdentifiers::ipcNamespace();
    InstanceListener listener(ApplicationInstance::claim(ipcNamespace), [&](const std::vector<std::string>& messages) {
        for (const auto& message : messages) coordinator.handleIncomingURL(message);
    });
    const std::vector<PendingFinderCommand> commands{
        PendingFinderCommand(A::toggleFavoriteDestination(favourite.string())),
        PendingFinderCommand(A::pasteInto(into.string(), std::vector{item("a.txt")}, TransferOperationMode::cut)),
        PendingFinderCommand(A::pasteInto(into.string(), std::vector{item("b.txt")}, TransferOperationMode::copy)),
    };
    for (const auto& command : commands) {
        std::atomic<bool> answered = false;
        std::atomic<steady_clock::rep> took = 0;
        std::thread client([&] {
            const auto sent = steady_clock::now();
            answered = ApplicationInstance::send(ipcNamespace, {*FinderCommandURLCodec::encode(command)});
            took = (steady_clock::now() - sent).count();
        });
        const bool receipt = testing::processEventsUntil([&] { return answered.load(); });
        client.join();
        EXPECT_TRUE(receipt);
        EXPECT_LE(steady_clock::duration(took.load()), seconds(2));
    }
    // They wait on disk, none run on the defaults shown meanwhile.
    ASSERT_TRUE(testing::processEventsUntil([&] { return testing::queuedCommandFiles(container) == 4; }));
    EXPECT_TRUE(fakes.transferQueue.enqueued.empty());
    EXPECT_TRUE(coordinator.settings().favoriteDestinations.empty());
    EXPECT_TRUE(otherProgram.letGo()) << "the other program let go before the commands came back";

    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return fakes.transferQueue.enqueued.size() == 2 && testing::queuedCommandFiles(container) == 0; }));
    const auto& enqueued = fakes.transferQueue.enqueued;
    EXPECT_EQ(enqueued[0].request.sourceURLs, std::vector<fs::path>{item("a.txt")});
    EXPECT_EQ(enqueued[0].request.mode, TransferOperationMode::cut);
    EXPECT_EQ(enqueued[1].request.sourceURLs, std::vector<fs::path>{item("b.txt")});
    EXPECT_EQ(enqueued[1].request.mode, TransferOperationMode::copy);
    const auto& favourites = coordinator.settings().favoriteDestinations;
    ASSERT_EQ(favourites.size(), 1u);
    EXPECT_EQ(favourites[0].path, favourite.string());
    for (const auto& command : commands) EXPECT_EQ(coordinator.processedCommandIDs().count(command.id), 1u);
    // Under the lock's patience, which is what a wait on the loop would show.
    EXPECT_LT(stalls.longest(), lockPatience);
}

// A paste into another folder asks whether its items are dimmed without waiting on the main loop
// for another program that keeps the records locked; the move is handed over all the same.
TEST_F(CoordinatorCommandsTests, APasteDoesNotWaitForDimmedIconRecordsLockedElsewhere)
{
    using namespace std::chrono;
    auto& coordinator = start();
    const auto into = makeFolder("into");
    writeStateFile(container.dimmedIconsFileURL(), "[]");
    testing::LockHeldElsewhere otherProgram(container.dimmedIconsFileURL());
    ASSERT_TRUE(otherProgram.isHeld());
    const auto began = steady_clock::now();
    coordinator.transferCommands().executePaste(into, std::vector{item("a.txt")}, TransferOperationMode::cut, false);
    EXPECT_LT(steady_clock::now() - began, milliseconds(1000));
    ASSERT_TRUE(testing::processEventsUntil([&] { return fakes.transferQueue.enqueued.size() == 1; }));
    EXPECT_EQ(fakes.transferQueue.enqueued[0].request.sourceURLs, std::vector<fs::path>{item("a.txt")});
    EXPECT_TRUE(otherProgram.letGo()) << "the move waited for the other program to let go";
}

// The application ends while a large staging is on its worker: the commands that came by the
// mirror or a link and waited for it, and those that came by link meanwhile, wait in the queue,
// in order, for the next start, which runs each once.
TEST_F(CoordinatorCommandsTests, CommandsWaitingForALargeStagingOutliveTheApplication)
{
    start();
    const auto into = makeFolder("into");
    const auto paths = manyItems(false);
    const PendingFinderCommand cut(A::cutItems(paths));
    const PendingFinderCommand paste(A::pasteInto(into.string()));
    ASSERT_FALSE(AppSettings{}.templates.empty());
    const PendingFinderCommand newFile(A::createNewFile(into.string(), AppSettings{}.templates.front().id));
    pasteboards->holdWrites(std::string(SharedStateBridge::cutSessionSuffix));
    SharedStateBridge::enqueueCommand(cut);
    coordinator->handleIncomingURL(FinderCommandURLCodec::processQueueURL());
    ASSERT_TRUE(testing::processEventsUntil([&] { return pasteboards->heldWrites() == 1; }));
    coordinator->handleIncomingURL(*FinderCommandURLCodec::encode(paste));
    coordinator->handleIncomingURL(*FinderCommandURLCodec::encode(newFile));
    // On disk while the staging runs: a kill now loses none of them.
    const auto queued = CommandQueueRepository(container).pending();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].command.id, cut.id);
    EXPECT_EQ(queued[1].command.id, paste.id);
    EXPECT_EQ(queued[2].command.id, newFile.id);

    coordinator.reset();
    pasteboards->releaseWrites();
    QThreadPool::globalInstance()->waitForDone();
    // The staging's result, dropped: the turn it held ends, on the main loop.
    ASSERT_TRUE(testing::processEventsUntil([] { return !PromptQueue::isBusy(); }));
    EXPECT_TRUE(fakes.transferQueue.enqueued.empty());

    auto& restarted = start();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !fakes.transferQueue.enqueued.empty(); }));
    ASSERT_TRUE(testing::processEventsUntil([&] { return testing::queuedCommandFiles(container) == 0; }));
    ASSERT_EQ(fakes.transferQueue.enqueued.size(), 1u);
    EXPECT_EQ(fakes.transferQueue.enqueued[0].request.sourceURLs.size(), paths.size());
    EXPECT_EQ(restarted.cutSession().count(), paths.size());
    // The new file, made once, after the paste.
    EXPECT_EQ(std::distance(fs::directory_iterator(into), fs::directory_iterator()), 1);
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
    // The staging's turn ends with it.
    EXPECT_TRUE(testing::processEventsUntil([] { return !PromptQueue::isBusy(); }));
}

// Every way a command arrives (a command file, a link, a link through the running instance's
// socket, the mirror), each delivering toggles of new favourites, which show whether each ran
// once and in order: run twice, a toggle takes its favourite away again.
class CommandWaysTests : public CoordinatorCommandsTests {
protected:
    struct Way {
        const char* name;
        std::function<void(const PendingFinderCommand&)> deliver;
    };

    ~CommandWaysTests() override { listener.reset(); }

    [[nodiscard]] std::vector<Way> ways()
    {
        return {
            {"command file",
             [this](const PendingFinderCommand& command) {
                 testing::writeFile(container.commandsDirectoryURL() / CommandQueueRepository::fileName(command),
                                    JsonCoding::pretty(Json(command)));
                 coordinator->processPendingCommands();
             }},
            {"link",
             [this](const PendingFinderCommand& command) {
                 coordinator->handleIncomingURL(*FinderCommandURLCodec::encode(command));
             }},
            {"link through the running instance's socket",
             [this](const PendingFinderCommand& command) {
                 const auto ipcNamespace = QuorvexIdentifiers::ipcNamespace();
                 if (!listener)
                     listener = std::make_unique<InstanceListener>(ApplicationInstance::claim(ipcNamespace),
                                                                   [this](const std::vector<std::string>& messages) {
                                                                       for (const auto& message : messages)
                                                                           coordinator->handleIncomingURL(message);
                                                                   });
                 std::atomic<bool> answered = false;
                 std::thread client([&] {
                     answered = ApplicationInstance::send(ipcNamespace, {*FinderCommandURLCodec::encode(command)});
                 });
                 const bool receipt = testing::processEventsUntil([&] { return answered.load(); });
                 client.join();
                 EXPECT_TRUE(receipt);
                 // The receipt comes as the socket is read; the link reaches the coordinator after.
                 // Queued under the time it came, so its id tells it; when its staging found the
                 // state folder locked, given back to the mirror for the next drain. A volume that
                 // refuses the queue's file (FAT through FUSE refuses new names in a folder its
                 // renames grew) leaves it waiting in memory, said in the log, to go back to the mirror.
                 const auto id = command.id.uuidString();
                 EXPECT_TRUE(testing::processEventsUntil([&] {
                     for (const auto& entry : fs::directory_iterator(container.commandsDirectoryURL()))
                         if (entry.path().filename().string().find(id) != std::string::npos) return true;
                     const auto mirrored = SharedStateBridge::dequeueCommands();
                     SharedStateBridge::returnCommands(mirrored);
                     return coordinator->processedCommandIDs().count(command.id) == 1 ||
                            std::any_of(mirrored.begin(), mirrored.end(),
                                        [&](const auto& back) { return back.id == command.id; }) ||
                            std::ranges::any_of(logged.messages(), [&](const std::string& line) {
                                return line.starts_with("a command that waits could not be queued") &&
                                       line.find(id) != std::string::npos;
                            });
                 })) << lastLogged();
             }},
            {"mirror",
             [this](const PendingFinderCommand& command) {
                 SharedStateBridge::enqueueCommand(command);
                 coordinator->handleIncomingURL(FinderCommandURLCodec::makeMailboxWakeURL(command.id));
             }},
        };
    }

    // The application's last log lines, for a failure that its log explains.
    [[nodiscard]] std::string lastLogged(std::size_t count = 12) const
    {
        const auto lines = logged.messages();
        std::string text = "last logged:";
        for (auto line = lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())); line != lines.end();
             ++line)
            text += "\n  " + *line;
        return text;
    }

    // Eight toggles of favourites not shown before.
    std::vector<PendingFinderCommand> newToggles(const std::string& name)
    {
        std::vector<PendingFinderCommand> commands;
        for (int index = 0; index < 8; ++index) {
            favourites.push_back(makeFolder(name + " " + std::to_string(index)).string());
            commands.emplace_back(A::toggleFavoriteDestination(favourites.back()));
        }
        return commands;
    }

    [[nodiscard]] std::vector<std::string> shown() const
    {
        std::vector<std::string> paths;
        for (const auto& favourite : coordinator->settings().favoriteDestinations) paths.push_back(favourite.path);
        return paths;
    }

    // Delivers the commands while a prompt is up, ends the application with the prompt still up
    // (as SIGTERM ends it), and starts it again.
    void deliverThenRestart(const Way& way, const std::vector<PendingFinderCommand>& commands)
    {
        const auto shownBefore = shown();
        const PromptQueue::ShownPrompt prompt;
        for (const auto& command : commands) way.deliver(command);
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(), shownBefore) << "a command ran inside the prompt";
        listener.reset();
        coordinator.reset();
        start();
    }

    // Once the other program lets go: every toggle shown, in order, none left queued, and each
    // delivered again by every way runs no more.
    void expectEachRunOnceAfter(testing::LockHeldElsewhere& otherProgram,
                                const std::vector<PendingFinderCommand>& delivered)
    {
        EXPECT_TRUE(otherProgram.letGo()) << "the other program let go before the commands came back";
        EXPECT_TRUE(testing::processEventsUntil([&] { return shown() == favourites; }))
            << ::testing::PrintToString(shown());
        ASSERT_TRUE(testing::processEventsUntil([&] { return testing::queuedCommandFiles(container) == 0; }));
        for (const auto& way : ways()) {
            SCOPED_TRACE(way.name);
            for (const auto& command : delivered) way.deliver(command);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(), favourites);
    }

    std::vector<std::string> favourites;
    std::unique_ptr<InstanceListener> listener;
};

// None is lost, the next start runs each once in the order it came, and the same command
// delivered again after that, by the same way, runs no more (in this run or after a restart).
TEST_F(CommandWaysTests, CommandsThatWaitForAPromptOutliveTheApplicationAndRunOnce)
{
    start();
    for (const auto& way : ways()) {
        SCOPED_TRACE(way.name);
        const auto commands = newToggles(way.name);
        deliverThenRestart(way, commands);
        EXPECT_TRUE(testing::processEventsUntil([&] { return shown() == favourites; }))
            << ::testing::PrintToString(shown());
        EXPECT_EQ(testing::queuedCommandFiles(container), 0u);

        for (const auto& command : commands) way.deliver(command);
        listener.reset();
        coordinator.reset();
        start();
        for (const auto& command : commands) way.deliver(command);
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(), favourites);
        listener.reset();
    }
}

// Every way in, with another program keeping the shared state folder locked from before the
// start: each command waits for the state to be read, then runs once and in the order it came;
// delivered again after that, it runs no more.
TEST_F(CommandWaysTests, CommandsThatComeWhileTheStateFolderIsLockedElsewhereRunOnceItIsFree)
{
    testing::LockHeldElsewhere otherProgram(container.settingsFileURL());
    ASSERT_TRUE(otherProgram.isHeld());
    start();
    std::vector<PendingFinderCommand> delivered;
    for (const auto& way : ways()) {
        SCOPED_TRACE(way.name);
        favourites.push_back(makeFolder(std::string("held ") + way.name).string());
        delivered.emplace_back(A::toggleFavoriteDestination(favourites.back()));
        way.deliver(delivered.back());
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown().empty()) << "a command ran on the defaults shown while the state was unread";
    expectEachRunOnceAfter(otherProgram, delivered);
}

// A staging that another program's lock kept out goes back to wait, and a paste that comes after
// it (by each way in, the Services too) waits behind it: once the lock is let go the paste takes
// what that staging staged, never what was staged before it.
TEST_F(CommandWaysTests, APasteBehindAStagingTheLockKeptOutWaitsForIt)
{
    start();
    const auto target = makeFolder("Target");
    auto deliveries = ways();
    deliveries.push_back({"Services call", [this](const PendingFinderCommand& command) {
                              coordinator->takeFromServices(command, false);
                          }});
    for (const auto& way : deliveries) {
        SCOPED_TRACE(way.name);
        const auto earlier = makeFolder(std::string("earlier ") + way.name) / "earlier.txt";
        const auto later = makeFolder(std::string("later ") + way.name) / "later.txt";
        testing::writeFile(earlier, "e");
        testing::writeFile(later, "l");
        run(A::cutItems({earlier.string()}));
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return coordinator->cutSession().itemPaths() == std::set{earlier.string()}; }));
        fakes.transferQueue.enqueued.clear();
        testing::LockHeldElsewhere otherProgram(container.settingsFileURL());
        ASSERT_TRUE(otherProgram.isHeld());
        coordinator->handleIncomingURL(
            *FinderCommandURLCodec::encode(PendingFinderCommand(A::cutItems({later.string()}))));
        way.deliver(PendingFinderCommand(A::pasteInto(target.string())));
        QCoreApplication::processEvents();
        EXPECT_TRUE(fakes.transferQueue.enqueued.empty()) << "the paste ran before the staging it came after";
        EXPECT_TRUE(otherProgram.letGo()) << "the other program let go before the commands came back";
        // The move waits for its items' icons to be given back.
        ASSERT_TRUE(testing::processEventsUntil([&] { return !fakes.transferQueue.enqueued.empty(); })) << banner();
        EXPECT_EQ(fakes.transferQueue.enqueued.front().request.sourceURLs, std::vector{later});
    }
}

// Another program keeps the folder of waiting commands locked after the start, as the extension
// does while it writes a command there: every way in is answered without the main loop waiting
// on the lock, the other ways' commands run meanwhile, and the command file, which has come only
// once its writer lets go, runs then, with no further notice; each once, and delivered again
// after that, none runs more.
TEST_F(CommandWaysTests, CommandsThatComeWhileTheQueueIsLockedElsewhereRunOnceInOrder)
{
    start();
    testing::LockHeldElsewhere otherProgram(container.commandsDirectoryURL() / "any.json");
    ASSERT_TRUE(otherProgram.isHeld());
    std::vector<PendingFinderCommand> delivered;
    {
        const LoopStalls stalls;
        for (const auto& way : ways()) {
            SCOPED_TRACE(way.name);
            favourites.push_back(makeFolder(std::string("queue held ") + way.name).string());
            delivered.emplace_back(A::toggleFavoriteDestination(favourites.back()));
            way.deliver(delivered.back());
        }
        QCoreApplication::processEvents();
        EXPECT_LT(stalls.longest(), StateFolderThread::deadline);
    }
    // The command file, the first way, comes last.
    std::rotate(favourites.begin(), favourites.begin() + 1, favourites.end());
    EXPECT_TRUE(testing::processEventsUntil([&] { return shown().size() == favourites.size() - 1; }));
    EXPECT_EQ(shown(), std::vector<std::string>(favourites.begin(), favourites.end() - 1));
    expectEachRunOnceAfter(otherProgram, delivered);
}

// Another program takes the shared state folder's lock after the start: a cut, whose session is
// written there, and a new file, whose record goes in the history there, each delivered then are
// answered with the main loop waiting on the lock at most its patience, once, and run once: the
// cut is staged once the lock is let go, and the new file made at once, recorded in the history or
// told not to be undoable; each is recorded run once the lock is free. A way each here; all with QUORVEX_FULL_WALK=1
// (bench/intake_attack.sh).
TEST_F(CommandWaysTests, ChangesOfTheStateThatComeWhileItsFolderIsLockedElsewhereRunOnce)
{
    start();
    struct Point {
        const char* name;
        std::function<FinderCommandAction(const fs::path&)> command;
        std::function<bool(const fs::path&)> done;
    };
    const auto entries = [](const fs::path& path) {
        return std::distance(fs::directory_iterator(path), fs::directory_iterator());
    };
    const std::vector<Point> points{
        {"a cut",
         [](const fs::path& into) {
             testing::writeFile(into / "cut.txt", "cut");
             return A::cutItems({(into / "cut.txt").string()});
         },
         [&](const fs::path& into) {
             const std::set<std::string> staged{(into / "cut.txt").string()};
             return coordinator->cutSession().itemPaths() == staged &&
                    CutClipboardService(container).currentSession().itemPaths() == staged;
         }},
        {"a new file",
         [](const fs::path& into) { return A::createNewFile(into.string(), AppSettings{}.templates.front().id); },
         [&](const fs::path& into) {
             const auto records = OperationHistoryRepository(container).loadAll();
             const auto recorded = std::count_if(records.begin(), records.end(), [&](const auto& record) {
                 return record.destinationDirectory == into.string();
             });
             const auto notUndoable = coordinator->t(LocalizationKey::feedbackNotUndoable);
             const bool told = banner().rfind(notUndoable.substr(0, notUndoable.find("%@")), 0) == 0;
             return entries(into) == 1 && (recorded == 1 || (recorded == 0 && told));
         }},
    };
    const bool full = std::getenv("QUORVEX_FULL_WALK") != nullptr;
    const auto allWays = ways();
    std::size_t group = 0;
    for (const auto& point : points) {
        for (std::size_t index = 0; index < allWays.size(); ++index) {
            if (!full && group % allWays.size() != index) continue;
            const auto& way = allWays[index];
            SCOPED_TRACE(std::string(way.name) + ", " + point.name);
            const auto into = makeFolder(std::string(way.name) + " locked " + std::to_string(group));
            const PendingFinderCommand command(point.command(into));
            testing::LockHeldElsewhere otherProgram(container.settingsFileURL());
            ASSERT_TRUE(otherProgram.isHeld());
            {
                const LoopStalls stalls;
                way.deliver(command);
                QCoreApplication::processEvents();
                // The lock's patience, waited once (twice would be twice as long), and the work
                // around it, which a busy machine can stretch.
                EXPECT_LT(stalls.longest(), 2 * StateFolderThread::deadline);
            }
            EXPECT_TRUE(otherProgram.letGo()) << "the other program let go before the command came back";
            EXPECT_TRUE(testing::processEventsUntil([&] { return point.done(into); }));
            EXPECT_TRUE(testing::processEventsUntil([&] { return testing::queuedCommandFiles(container) == 0; }));
            EXPECT_EQ(coordinator->processedCommandIDs().count(command.id), 1u);
            // Recorded run on disk once the lock is free, with no command after it to write the
            // record: a restart would not run it again.
            EXPECT_TRUE(testing::processEventsUntil(
                [&] { return CommandQueueRepository(container).executedIds().contains(command.id); }));
            // Delivered again, it runs no more.
            way.deliver(command);
            QCoreApplication::processEvents();
            EXPECT_TRUE(point.done(into));
        }
        ++group;
    }
}

// The same walk with a write of the application's own state failing all along (no room, a bad
// disk, a read-only one): the queue a waiting command is put in, the record of the commands run,
// the settings the toggles change, the cut session a cut after them writes, the record of the
// icons that cut dims, the history a new file after them is recorded in, and the record of
// authorized folders a favourite added by hand after them writes. Each command delivered once
// still runs exactly once, in order;
// what could not be saved is told to the user, in their language, and the settings' change lands
// with the next save. A sample of the points
// runs here, a way each; QUORVEX_FULL_WALK=1 (bench/intake_attack.sh) walks every point with every way.
TEST_F(CommandWaysTests, EachCommandRunsOnceInOrderWhenAStateWriteFails)
{
    SettingsRepository(container).save([] {
        AppSettings settings;
        settings.dimCutIcons = false;
        settings.preferredLanguageCode = "de";
        return settings;
    }());
    const auto icons = dimmableIcons();
    const ScopedFileIcons installed(icons);
    start();
    struct Point {
        const char* name;
        std::function<std::vector<fs::path>(const std::vector<PendingFinderCommand>&)> files;
        // Logged when the failure keeps a change of the user's own from being saved.
        const char* unsaved = nullptr;
        // What the user is told then.
        std::optional<LocalizationKey> told;
        // A command after the toggles, whose write is the one that fails (given a folder of its
        // own), and whether it ran exactly once.
        std::function<FinderCommandAction(const fs::path&)> last;
        std::function<bool(const fs::path&)> ranOnce;
        // Cut items are dimmed meanwhile.
        bool dims = false;
        // What the user does by hand after the commands, in a folder of its own: no command from
        // outside writes the file.
        std::function<void(const fs::path&)> byHand;
    };
    const auto entries = [](const fs::path& path) {
        return std::distance(fs::directory_iterator(path), fs::directory_iterator());
    };
    const std::vector<Point> points{
        {"the queue of waiting commands",
         [&](const std::vector<PendingFinderCommand>& commands) {
             std::vector<fs::path> files;
             for (const auto& command : commands)
                 files.push_back(container.commandsDirectoryURL() / CommandQueueRepository::fileName(command));
             return files;
         }},
        {"the record of the commands run",
         [&](const std::vector<PendingFinderCommand>&) {
             return std::vector<fs::path>{CommandQueueRepository(container).executedFileURL()};
         }},
        {"the settings",
         [&](const std::vector<PendingFinderCommand>&) { return std::vector<fs::path>{container.settingsFileURL()}; },
         "settings not saved", LocalizationKey::errorStateNotSaved},
        {"the cut session",
         [&](const std::vector<PendingFinderCommand>&) { return std::vector<fs::path>{container.cutSessionFileURL()}; },
         "staging failed", LocalizationKey::errorStateNotSaved,
         [&](const fs::path&) { return A::cutItems({item("a.txt")}); },
         [&](const fs::path&) { return coordinator->cutSession().count() == 0; }},
        {"the record of the dimmed icons",
         [&](const std::vector<PendingFinderCommand>&) {
             return std::vector<fs::path>{container.dimmedIconsFileURL()};
         },
         "the dimmed icons could not be recorded", LocalizationKey::errorStateNotSaved,
         // An item of its own each time: one dimmed before is not dimmed again.
         [&](const fs::path& into) {
             testing::writeFile(into / "cut.txt", "cut");
             return A::cutItems({(into / "cut.txt").string()});
         },
         [&](const fs::path& into) {
             return coordinator->cutSession().count() == 1 && icons->icon(into / "cut.txt").has_value();
         },
         true},
        {"the history",
         [&](const std::vector<PendingFinderCommand>&) { return std::vector<fs::path>{container.historyFileURL()}; },
         nullptr, LocalizationKey::feedbackNotUndoable,
         [&](const fs::path& into) { return A::createNewFile(into.string(), AppSettings{}.templates.front().id); },
         [&](const fs::path& into) { return entries(into) == 1; }},
        {"the record of authorized folders",
         [&](const std::vector<PendingFinderCommand>&) {
             return std::vector<fs::path>{container.authorizedFoldersFileURL()};
         },
         "favourite not authorized", LocalizationKey::errorStateNotSaved, nullptr, nullptr, false,
         // A favourite added through the prompt authorizes its folder; it is still added.
         [&](const fs::path& chosen) {
             fakes.prompts.openAnswers.push_back({chosen});
             coordinator->settingsCommands()->promptAddFavoriteDestination();
             favourites.push_back(chosen.string());
             EXPECT_EQ(shown(), favourites);
         }},
    };
    const auto savedFavourites = [&] {
        std::vector<std::string> paths;
        for (const auto& favourite : SettingsRepository(container).load(false).favoriteDestinations)
            paths.push_back(favourite.path);
        return paths;
    };
    // The words the user is told come in their language.
    ASSERT_EQ(coordinator->t(LocalizationKey::errorStateNotSaved).rfind("Ihre Änderung", 0), 0u);
    const bool full = std::getenv("QUORVEX_FULL_WALK") != nullptr;
    const auto allWays = ways();
    std::size_t group = 0;
    for (const auto& point : points) {
        for (const int error : {ENOSPC, EIO, EROFS}) {
            for (std::size_t index = 0; index < allWays.size(); ++index) {
                if (!full && group % allWays.size() != index) continue;
                const auto& way = allWays[index];
                SCOPED_TRACE(std::string(way.name) + ", " + point.name + " failing with " + std::strerror(error));
                // Each row in a folder of its own: a FUSE FAT server scans a whole folder for each
                // name it makes, and the full walk's hundreds of names in one folder outlast the run.
                const auto row = "row " + std::to_string(group) + "-" + std::to_string(index) + "/";
                auto commands = newToggles(row + way.name);
                const auto scratch = makeFolder(row + "into");
                if (point.last) commands.emplace_back(point.last(scratch));
                const auto unsavedBefore = point.unsaved ? loggedTimes(point.unsaved) : 0;
                coordinator->updateSettings([&](AppSettings& settings) { settings.dimCutIcons = point.dims; });
                {
                    const AtomicFile::ScopedWriteFaults failing(point.files(commands), error);
                    deliverThenRestart(way, commands);
                    EXPECT_TRUE(testing::processEventsUntil([&] { return shown() == favourites; }))
                        << ::testing::PrintToString(shown());
                    if (point.byHand) point.byHand(scratch);
                    if (point.told) {
                        const auto told = coordinator->t(*point.told);
                        const auto prefix = told.substr(0, told.find("%@"));
                        EXPECT_TRUE(testing::processEventsUntil([&] {
                            return bannerIsError() && banner().rfind(prefix, 0) == 0;
                        })) << banner();
                    }
                    if (point.last) {
                        EXPECT_TRUE(testing::processEventsUntil(
                            [&] { return coordinator->processedCommandIDs().count(commands.back().id) == 1; }));
                        QCoreApplication::processEvents();
                        if (point.unsaved) {
                            EXPECT_TRUE(testing::processEventsUntil(
                                [&] { return loggedTimes(point.unsaved) > unsavedBefore; }));
                            EXPECT_EQ(loggedTimes(point.unsaved), unsavedBefore + 1) << "the last command ran once";
                        }
                        EXPECT_TRUE(point.ranOnce(scratch));
                    }
                    if (point.unsaved) {
                        EXPECT_GT(loggedTimes(point.unsaved), unsavedBefore);
                    }
                }
                if (point.unsaved && !point.last) {
                    // The next change saves what the failed ones could not.
                    EXPECT_TRUE(coordinator->updateSettings([](AppSettings&) {}));
                    EXPECT_EQ(savedFavourites(), favourites);
                }
                EXPECT_EQ(testing::queuedCommandFiles(container), 0u);
                EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
            }
            ++group;
        }
    }
}

// A cut whose record of dimmed icons finds the state folder locked by another program: the cut
// runs once, is staged and dimmed, the main loop and the client wait for no lock, the user is
// told once, and the record lands once the other program lets go. A way here; all with
// QUORVEX_FULL_WALK=1 (bench/intake_attack.sh).
TEST_F(CommandWaysTests, ACutWhoseDimmedIconsRecordIsLockedElsewhereIsRecordedOnceItIsFree)
{
    using namespace std::chrono;
    SettingsRepository(container).save(AppSettings{});
    ASSERT_TRUE(AppSettings{}.dimCutIcons);
    const auto icons = dimmableIcons();
    const ScopedFileIcons installed(icons);
    start();
    const CutIconDimmingService dimming(container, SecurityBookmarkManager(container));
    const std::string told = "the dimmed icons could not be recorded";
    const bool full = std::getenv("QUORVEX_FULL_WALK") != nullptr;
    const auto allWays = ways();
    for (std::size_t index = 0; index < allWays.size(); ++index) {
        const auto& way = allWays[index];
        // The socket's client must not wait either.
        if (!full && std::string_view(way.name) != "link through the running instance's socket") continue;
        SCOPED_TRACE(way.name);
        const auto into = makeFolder(std::string(way.name) + " cut");
        const auto cut = into / "cut.txt";
        testing::writeFile(cut, "cut");
        const PendingFinderCommand command(A::cutItems({cut.string()}));
        const auto toldBefore = loggedTimes(told);
        // Staged, with its icon about to be set: the other program takes the lock now.
        icons->holdSetIcons();
        way.deliver(command);
        ASSERT_TRUE(testing::processEventsUntil([&] { return icons->heldSetIcons() == 1; }));
        EXPECT_EQ(coordinator->cutSession().itemPaths(), std::set<std::string>{cut.string()});
        testing::LockHeldElsewhere otherProgram(container.dimmedIconsFileURL());
        ASSERT_TRUE(otherProgram.isHeld());
        const LoopStalls stalls;
        icons->releaseSetIcons();
        EXPECT_TRUE(testing::processEventsUntil([&] { return loggedTimes(told) > toldBefore; }));
        EXPECT_TRUE(bannerIsError());
        EXPECT_EQ(banner(), coordinator->t(LocalizationKey::feedbackStateSavedWhenUnlocked));
        EXPECT_TRUE(icons->icon(cut).has_value());
        EXPECT_LT(stalls.longest(), StateFolderThread::deadline);
        EXPECT_TRUE(otherProgram.letGo()) << "the other program let go before the record was told";
        EXPECT_TRUE(testing::processEventsUntil([&] {
            const auto recorded = dimming.dimmedPaths();
            return std::find(recorded.begin(), recorded.end(), cut.string()) != recorded.end();
        }));
        QCoreApplication::processEvents();
        EXPECT_EQ(loggedTimes(told), toldBefore + 1);
        EXPECT_EQ(coordinator->processedCommandIDs().count(command.id), 1u);
        EXPECT_EQ(coordinator->cutSession().itemPaths(), std::set<std::string>{cut.string()});
    }
}

// The mirror's own store on the runtime folder, its cut session's pasteboard failing (no room, a
// bad or read-only disk) or its lock held by another process: a cut still runs once and stages,
// the failed write is logged, and the mirror takes the session with the next change (a held lock
// lets it land once let go). The mirror's pasteboards share that lock, so the mirror as a way in
// is walked with the write failures only (AMirrorLockedByAnotherProcess... has it locked). A way
// per failure here; QUORVEX_FULL_WALK=1 (bench/intake_attack.sh) walks every way with each.
TEST_F(CommandWaysTests, ACutStagesOnceWhileThePasteboardMirrorCannotBeWritten)
{
    const ScopedPasteboardStore pasteboards(std::make_shared<RuntimeFolderPasteboardStore>());
    start();
    const auto pasteboard = SharedStateBridge::pasteboardName(SharedStateBridge::cutSessionSuffix);
    const auto sessionFile = RuntimeDirectory::subfolder("pasteboards") / RuntimeDirectory::fileName(pasteboard);
    const auto mirrored = [] {
        const auto session = SharedStateBridge::readSession();
        return session ? session->itemPaths() : std::set<std::string>{};
    };
    constexpr int heldElsewhere = 0;
    const bool full = std::getenv("QUORVEX_FULL_WALK") != nullptr;
    const auto allWays = ways();
    std::size_t group = 0;
    for (const int fault : {ENOSPC, EIO, EROFS, heldElsewhere}) {
        std::vector<const Way*> eligible;
        for (const auto& way : allWays)
            if (fault != heldElsewhere || std::string_view(way.name) != "mirror") eligible.push_back(&way);
        for (std::size_t index = 0; index < eligible.size(); ++index) {
            if (!full && group % eligible.size() != index) continue;
            const auto& way = *eligible[index];
            SCOPED_TRACE(std::string(way.name) + ", " +
                         (fault == heldElsewhere ? "held by another process" : std::strerror(fault)));
            const auto into = makeFolder(std::string(way.name) + " mirror " + std::to_string(group));
            const auto cut = into / "cut.txt";
            testing::writeFile(cut, "cut");
            const PendingFinderCommand command(A::cutItems({cut.string()}));
            const auto failure = fault == heldElsewhere
                                     ? "pasteboard " + pasteboard + " not written yet: another process keeps it locked"
                                     : "pasteboard " + pasteboard + " not written: ";
            const auto loggedBefore = loggedTimes(failure);
            {
                std::optional<AtomicFile::ScopedWriteFaults> failing;
                std::optional<testing::LockHeldElsewhere> otherProcess;
                if (fault == heldElsewhere) {
                    otherProcess.emplace(sessionFile);
                    ASSERT_TRUE(otherProcess->isHeld());
                } else {
                    failing.emplace(std::vector<fs::path>{sessionFile}, fault);
                }
                const LoopStalls stalls;
                way.deliver(command);
                EXPECT_TRUE(testing::processEventsUntil(
                    [&] { return coordinator->processedCommandIDs().count(command.id) == 1; }));
                EXPECT_EQ(coordinator->cutSession().itemPaths(), std::set<std::string>{cut.string()});
                EXPECT_TRUE(testing::processEventsUntil([&] { return loggedTimes(failure) > loggedBefore; }));
                EXPECT_NE(mirrored(), coordinator->cutSession().itemPaths());
                EXPECT_LT(stalls.longest(), StateFolderThread::deadline);
                if (otherProcess) {
                    EXPECT_TRUE(otherProcess->letGo()) << "the cut waited for the other process";
                }
            }
            if (fault != heldElsewhere) {
                // The next change is written.
                testing::writeFile(into / "next.txt", "next");
                way.deliver(PendingFinderCommand(A::appendCutItems({(into / "next.txt").string()})));
            }
            EXPECT_TRUE(testing::processEventsUntil([&] {
                return mirrored() == coordinator->cutSession().itemPaths();
            })) << ::testing::PrintToString(mirrored());
            EXPECT_EQ(loggedTimes(failure), loggedBefore + 1);
            EXPECT_EQ(coordinator->processedCommandIDs().count(command.id), 1u);
            EXPECT_EQ(testing::queuedCommandFiles(container), 0u);
        }
        ++group;
    }
}

TEST_F(CoordinatorCommandsTests, TheSameCommandByFileMirrorAndURLRunsOnce)
{
    auto& coordinator = start();
    const PendingFinderCommand command(A::toggleFavoriteDestination(items.string()));
    const auto url = FinderCommandURLCodec::encode(command);
    ASSERT_TRUE(url);
    testing::writeFile(container.commandsDirectoryURL() / CommandQueueRepository::fileName(command),
                       JsonCoding::pretty(Json(command)));
    SharedStateBridge::enqueueCommand(command);
    coordinator.handleIncomingURL(*url);
    coordinator.processPendingCommands();
    // Run twice, the toggle would have taken the favourite away again.
    EXPECT_EQ(coordinator.settings().favoriteDestinations.size(), 1u);
    EXPECT_EQ(testing::queuedCommandFiles(container), 0u);
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
}

// A mirrored command leaves the mirror only once it is queued or recorded as run, so a start
// can find it there again: queued already (killed before it left the mirror), or run already
// (its removal found the mirror locked). Either way it runs once and leaves the mirror.
TEST_F(CoordinatorCommandsTests, AMirroredCommandSeenAgainAfterARestartRunsOnceAndLeavesTheMirror)
{
    struct Case {
        const char* what;
        bool queued;
        bool recordedRun;
        std::size_t favourites;
    };
    const Case cases[] = {
        {"queued, killed before it left the mirror", true, false, 1},
        {"run, its removal missed", false, true, 0},
        {"queued and run, killed before it left the queue", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto favourite = makeFolder(c.what);
        const PendingFinderCommand command(A::toggleFavoriteDestination(favourite.string()));
        SharedStateBridge::enqueueCommand(command);
        const CommandQueueRepository queue(container);
        if (c.queued) {
            // As the intake queues it: stamped when taken, later than the mirror's whole second.
            auto taken = command;
            taken.createdAt = Dates::now();
            (void)queue.put(taken);
        }
        if (c.recordedRun) queue.recordExecuted({command.id});
        coordinator.reset();
        auto& restarted = start();
        restarted.processPendingCommands();
        EXPECT_TRUE(testing::processEventsUntil([&] {
            return testing::queuedCommandFiles(container) == 0 &&
                   SharedStateBridge::pendingCommandsWithoutWaiting() == std::vector<PendingFinderCommand>{};
        }));
        // Run twice, the toggle would have taken the favourite away again.
        const auto& favourites = restarted.settings().favoriteDestinations;
        EXPECT_EQ(std::count_if(favourites.begin(), favourites.end(),
                                [&](const FavoriteDestination& known) { return known.path == favourite.string(); }),
                  static_cast<std::ptrdiff_t>(c.favourites));
    }
}

// Another process holding the mirror's pasteboards never holds the drain on the main loop: the
// mirrored commands stay queued, and a drain shortly after runs them once it lets go.
TEST_F(CoordinatorCommandsTests, AMirrorLockedByAnotherProcessLeavesItsCommandsQueuedForALaterDrain)
{
    const ScopedPasteboardStore pasteboards(std::make_shared<RuntimeFolderPasteboardStore>());
    auto& coordinator = start();
    const PendingFinderCommand mirrored(A::cutItems({item("a.txt")}));
    SharedStateBridge::enqueueCommand(mirrored);
    const auto pendingList =
        RuntimeDirectory::subfolder("pasteboards") /
        RuntimeDirectory::fileName(SharedStateBridge::pasteboardName(SharedStateBridge::pendingCommandsSuffix));
    {
        testing::LockHeldElsewhere otherProcess(pendingList);
        ASSERT_TRUE(otherProcess.isHeld());
        coordinator.processPendingCommands();
        coordinator.handleIncomingURL(FinderCommandURLCodec::processQueueURL());
        EXPECT_FALSE(coordinator.processedCommandIDs().count(mirrored.id));
        EXPECT_TRUE(otherProcess.letGo()) << "the drain waited for the other process to let go";
    }
    EXPECT_TRUE(testing::processEventsUntil([&] { return coordinator.processedCommandIDs().count(mirrored.id) == 1; }));
    ASSERT_EQ(coordinator.cutSession().count(), 1u);
    EXPECT_EQ(coordinator.cutSession().items[0].path, item("a.txt"));
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
}

TEST_F(CoordinatorCommandsTests, AURLWithoutTheRightTokenRunsNothingButStillDrains)
{
    auto& coordinator = start();
    const PendingFinderCommand inlineCommand(A::cutItems({item("a.txt")}));
    const auto url = FinderCommandURLCodec::encode(inlineCommand);
    ASSERT_TRUE(url);
    const auto tokenAt = url->find("token=");
    ASSERT_NE(tokenAt, std::string::npos);
    const std::vector<std::string> forged{url->substr(0, tokenAt) + "token=0000", url->substr(0, tokenAt - 1)};
    for (const auto& attempt : forged) {
        CommandQueueRepository(container).enqueue(A::copyItems({item("c.txt")}));
        coordinator.handleIncomingURL(attempt);
        EXPECT_EQ(coordinator.cutSession().mode, TransferOperationMode::copy);
        ASSERT_EQ(coordinator.cutSession().count(), 1u);
        EXPECT_EQ(coordinator.cutSession().items[0].path, item("c.txt"));
    }
    EXPECT_FALSE(coordinator.processedCommandIDs().count(inlineCommand.id));
    // A wake URL drains the mirror as well.
    SharedStateBridge::enqueueCommand(PendingFinderCommand(A::cutItems({item("b.txt")})));
    coordinator.handleIncomingURL(FinderCommandURLCodec::processQueueURL());
    EXPECT_EQ(coordinator.cutSession().items[0].path, item("b.txt"));
}

TEST_F(CoordinatorCommandsTests, TheSetOfExecutedIDsRestartsAfter200)
{
    auto& coordinator = start();
    std::vector<PendingFinderCommand> commands;
    for (int i = 0; i < 201; ++i) commands.emplace_back(A::undoLastMove());
    for (const auto& command : commands) coordinator.handleIncomingURL(*FinderCommandURLCodec::encode(command));
    EXPECT_EQ(coordinator.processedCommandIDs(), std::set<Uuid>{commands.back().id});

    // The first may run again; the 201st not. Each run says there is nothing to undo.
    int banners = 0;
    QObject::connect(&coordinator, &AppCoordinatorViewModel::feedbackBannerChanged, [&] { ++banners; });
    coordinator.handleIncomingURL(*FinderCommandURLCodec::encode(commands.front()));
    coordinator.handleIncomingURL(*FinderCommandURLCodec::encode(commands.back()));
    EXPECT_EQ(banners, 1);
}

TEST_F(CoordinatorCommandsTests, EveryActionReachesItsRow)
{
    auto& coordinator = start();
    const auto file = item("a.txt");
    logged.clear();
    coordinator.handleIncomingURL(*FinderCommandURLCodec::encode(PendingFinderCommand(A::inspectChecksum({}))));
    EXPECT_FALSE(loggedLine("executeInspectChecksum"));

    fakes.log.clear();
    coordinator.handleIncomingURL(*FinderCommandURLCodec::encode(PendingFinderCommand(A::addToDropShelf({}))));
    coordinator.handleIncomingURL(*FinderCommandURLCodec::encode(PendingFinderCommand(A::addToDropShelf({file}))));
    EXPECT_EQ(fakes.log, (testing::CallLog{"tools.showDropShelf", "shelf.add 1", "tools.showDropShelf"}));
}

TEST_F(CoordinatorCommandsTests, OpenMainWindowDrainedAtStartOpensNothing)
{
    CommandQueueRepository(container).enqueue(A::openMainWindow());
    auto& coordinator = start();
    EXPECT_EQ(testing::queuedCommandFiles(container), 0u);
    int opened = 0;
    QObject::connect(&coordinator, &AppCoordinatorViewModel::mainWindowRequested, [&] { ++opened; });
    CommandQueueRepository(container).enqueue(A::openMainWindow());
    coordinator.processPendingCommands();
    EXPECT_EQ(opened, 1);
}

TEST_F(CoordinatorCommandsTests, TheExtensionsNotificationDrainsTheQueue)
{
    auto& coordinator = start();
    // Enqueueing posts "commandQueued", which this coordinator observes.
    CommandQueueRepository(container).enqueue(A::cutItems({item("a.txt")}));
    EXPECT_TRUE(testing::processEventsUntil([&] { return coordinator.cutSession().count() == 1; }));
}

// Quitting while a command asked the user once lost every command taken after it. The command
// whose question the quit took down and every one after it stay on their queues, in order, for
// the next start (the mirror's on disk, where it was put as it was taken); what ran before the
// question has left.
TEST_F(CoordinatorCommandsTests, QuittingWithAPromptUpLeavesWhatDidNotRunQueued)
{
    auto& coordinator = start();
    const std::vector<FinderCommandAction> queued{A::copyItems({item("a.txt")}), A::permanentDelete({item("b.txt")}),
                                                  A::cutItems({item("c.txt")}), A::cancelCut()};
    const auto written = Dates::now();
    writeQueue(container, queued);
    // Taken after them, the mirrored command is queued behind the files, which are stamped a
    // millisecond apart from when they were written.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return Dates::now() > written + std::chrono::milliseconds(queued.size() + 1); }));
    const PendingFinderCommand mirrored(A::appendCutItems({item("a.txt")}));
    SharedStateBridge::enqueueCommand(mirrored);
    std::optional<MainThread::ScopedQuitting> quitting;
    fakes.prompts.onAlert = [&](const AlertRequest&) { quitting.emplace(); };
    coordinator.processPendingCommands();

    EXPECT_EQ(fakes.prompts.alerts.size(), 1u);
    EXPECT_TRUE(fs::exists(item("b.txt")));
    EXPECT_EQ(coordinator.cutSession().mode, TransferOperationMode::copy);
    EXPECT_EQ(coordinator.cutSession().itemPaths(), std::set<std::string>{item("a.txt")});
    std::vector<FinderCommandAction> left;
    for (const auto& waiting : CommandQueueRepository(container).pending()) left.push_back(waiting.command.action);
    auto notRun = std::vector<FinderCommandAction>(queued.begin() + 1, queued.end());
    notRun.push_back(mirrored.action);
    EXPECT_EQ(left, notRun);
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());

    // The next run asks again and runs the rest, in order.
    quitting.reset();
    fakes.prompts.onAlert = {};
    coordinator.processPendingCommands();
    EXPECT_EQ(fakes.prompts.alerts.size(), 2u);
    EXPECT_EQ(testing::queuedCommandFiles(container), 0u);
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
    EXPECT_EQ(coordinator.cutSession().mode, TransferOperationMode::cut);
    EXPECT_EQ(coordinator.cutSession().itemPaths(), std::set<std::string>{item("a.txt")});
}

}  // namespace
}  // namespace quorvex
