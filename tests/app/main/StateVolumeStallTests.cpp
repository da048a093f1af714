// The running application over a state volume that stops answering (frozen) and over a pasteboard
// folder another process keeps locked: no client waits for the disk or the lock. The changes the
// settings make on their own are tried on a coordinator of the test's.

#include "core/localization/LocalizationEngine.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FsZoo.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include "app/integration/ServicesProviderBus.hpp"
#include "platform/FileURIs.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

const std::string application = testing::applicationExecutable();

class StateVolumeStallTests : public ::testing::Test {
protected:
    StateVolumeStallTests() { testing::prepareProgramEnvironment(home_, session_); }

public:
    // Whether the running application takes a message on its socket (its sender waits up to 5 s
    // for the receipt).
    [[nodiscard]] bool answers() const
    {
        return ApplicationInstance::send(ipc_, {FinderCommandURLCodec::processQueueURL()});
    }

    // Whether the application just started answers on its socket and holds its name on the bus.
    [[nodiscard]] bool answersBothWays()
    {
        return testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)) &&
               session_.waitForName(QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier()));
    }
    // A file under `root` whose path a Services call copies, a call that touches no state.
    [[nodiscard]] static fs::path pathToCopy(const fs::path& root)
    {
        const auto path = root / "path of.txt";
        testing::writeFile(path, "p");
        return path;
    }

    [[nodiscard]] const std::string& ipc() const { return ipc_; }
    [[nodiscard]] testing::PrivateBus& bus() { return session_; }

protected:
    // The kinds of volume a case with a frozen state volume walks: ext4 in the suite, every kind
    // that freezes with QUORVEX_FULL_WALK=1 (bench/runtime_attack.sh).
    [[nodiscard]] static std::vector<std::string> freezingKinds()
    {
        if (std::getenv("QUORVEX_FULL_WALK") == nullptr) return {"ext4"};
        return {"ext4", "xfs", "btrfs"};
    }
    // Thaws the volume before it is taken down, which it could not be while frozen.
    struct ThawThenTakeDown {
        void operator()(testing::FsZooVolume* volume) const
        {
            volume->thaw();
            delete volume;
        }
    };
    // A volume of that kind holding the state of the programs the test starts; null, with why,
    // when this machine cannot make one.
    std::unique_ptr<testing::FsZooVolume, ThawThenTakeDown> stateVolume(const std::string& kind, std::string& whyNot)
    {
        auto volume = testing::FsZooVolume::up(home_.root() / ("zoo-" + kind), kind, whyNot);
        if (volume) home_.environment().set("XDG_DATA_HOME", (volume->path() / "data").string());
        return std::unique_ptr<testing::FsZooVolume, ThawThenTakeDown>(volume.release());
    }

    testing::PrivateBus session_;
    testing::IsolatedHome home_;
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
};

// Thaws the volume when the test ends, before the application is stopped: a process blocked on a
// frozen volume cannot be killed.
struct ThawFirst {
    testing::FsZooVolume& volume;
    ~ThawFirst() { volume.thaw(); }
};

// Thaws the volume should the test's call not come back within a generous while: a call stuck on
// the frozen disk then ends, and the test fails instead of hanging for good.
class ThawIfStuck {
public:
    explicit ThawIfStuck(testing::FsZooVolume& volume)
        : watchdog_([this, &volume] {
              std::unique_lock guard(lock_);
              if (!changed_.wait_for(guard, std::chrono::seconds(30), [this] { return cameBack_; })) {
                  stuck_ = true;
                  volume.thaw();
              }
          })
    {
    }
    ~ThawIfStuck() { (void)cameBack(); }
    ThawIfStuck(const ThawIfStuck&) = delete;
    ThawIfStuck& operator=(const ThawIfStuck&) = delete;

    // The call came back: true when it did so with the volume still frozen.
    bool cameBack()
    {
        {
            const std::lock_guard guard(lock_);
            cameBack_ = true;
        }
        changed_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        return !stuck_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool cameBack_ = false;
    bool stuck_ = false;
    std::thread watchdog_;
};

// With the state volume frozen, wake-ups sent to the running application are answered: its main
// loop never waits on the frozen disk. After the thaw it goes on as before.
TEST_F(StateVolumeStallTests, AFrozenStateVolumeHoldsUpNoClient)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    std::string whyNot;
    const auto volume = testing::FsZooVolume::up(home_.root() / "zoo", "ext4", whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    home_.environment().set("XDG_DATA_HOME", (volume->path() / "data").string());
    testing::ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
    const ThawFirst thaw{*volume};
    ASSERT_TRUE(volume->freeze());
    for (int wake = 0; wake < 4; ++wake) EXPECT_TRUE(answers()) << "wake-up " << wake << " was not answered";
    volume->thaw();
    EXPECT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
    const int status = program.signalAndWait(SIGTERM);
    EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

// With the state volume frozen, commands that change the state (a cut, a favourite) are answered,
// and so is every client after them: their writes wait on a thread of their own and land once the
// volume thaws.
TEST_F(StateVolumeStallTests, CommandsThatWriteTheStateHoldUpNoClientOnAFrozenVolume)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    std::string whyNot;
    const auto volume = testing::FsZooVolume::up(home_.root() / "zoo", "ext4", whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    home_.environment().set("XDG_DATA_HOME", (volume->path() / "data").string());
    const auto favourite = home_.home() / "Favourite";
    fs::create_directories(favourite);
    const auto cut = home_.home() / "cut me.txt";
    testing::writeFile(cut, "x");
    testing::ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());

    const ThawFirst thaw{*volume};
    ASSERT_TRUE(volume->freeze());
    const std::vector<std::pair<const char*, FinderCommandAction>> commands{
        {"a cut", FinderCommandAction::cutItems({cut.string()})},
        {"a favourite", FinderCommandAction::toggleFavoriteDestination(favourite.string())},
    };
    for (const auto& [name, action] : commands) {
        const auto url = FinderCommandURLCodec::encode(PendingFinderCommand(action));
        ASSERT_TRUE(url);
        EXPECT_TRUE(ApplicationInstance::send(ipc_, {*url})) << name << " was not answered";
        for (int wake = 0; wake < 3; ++wake)
            EXPECT_TRUE(answers()) << "wake-up " << wake << " after " << name << " was not answered";
    }
    volume->thaw();
    EXPECT_TRUE(testing::processEventsUntil(
        [&] {
            const auto favourites = SettingsRepository(container).load(false).favoriteDestinations;
            return std::any_of(favourites.begin(), favourites.end(),
                               [&](const FavoriteDestination& entry) { return entry.path == favourite.string(); });
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(testing::processEventsUntil(
        [&] {
            const auto paths = CutClipboardService(container).currentSession().itemPaths();
            return paths.contains(cut.string());
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(answers());
    const int status = program.signalAndWait(SIGTERM);
    EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

// New files made while the state volume is frozen: each is made at once, whatever its history
// record waits for, and every client is answered; the records land, in order, once the volume
// thaws. On ext4 in the suite; QUORVEX_FULL_WALK=1 (bench/runtime_attack.sh) walks every volume
// that freezes.
TEST_F(StateVolumeStallTests, NewFilesAreMadeWhileTheirRecordsWaitOnAFrozenVolume)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    const auto kinds = freezingKinds();
    const auto filesIn = [](const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator{});
    };
    const auto templateId = AppSettings{}.templates.front().id;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind);
        std::string whyNot;
        const auto volume = stateVolume(kind, whyNot);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        const std::vector<fs::path> folders{home_.home() / (kind + " first"), home_.home() / (kind + " second")};
        for (const auto& folder : folders) fs::create_directories(folder);
        testing::ChildProcess program({application});
        ASSERT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
        const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
        {
            const ThawFirst thaw{*volume};
            ASSERT_TRUE(volume->freeze());
            for (const auto& folder : folders) {
                const auto url = FinderCommandURLCodec::encode(
                    PendingFinderCommand(FinderCommandAction::createNewFile(folder.string(), templateId)));
                ASSERT_TRUE(url);
                EXPECT_TRUE(ApplicationInstance::send(ipc_, {*url})) << folder;
                // Made while the volume is still frozen: the main loop did not wait for the record.
                EXPECT_TRUE(testing::processEventsUntil([&] { return filesIn(folder) == 1; }, std::chrono::seconds(30)))
                    << "no new file in " << folder << " while the state volume is frozen";
                EXPECT_TRUE(answers()) << "after the new file in " << folder;
            }
        }
        const OperationHistoryRepository history(container);
        EXPECT_TRUE(testing::processEventsUntil(
            [&] {
                const auto records = history.loadAll();
                return records.size() == 2 && records.front().destinationDirectory == folders[1].string() &&
                       records.back().destinationDirectory == folders[0].string();
            },
            std::chrono::seconds(60)));
        EXPECT_EQ(filesIn(folders[0]), 1);
        EXPECT_EQ(filesIn(folders[1]), 1);
        EXPECT_TRUE(answers());
        const int status = program.signalAndWait(SIGTERM);
        EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
    }
}

// Letting go of a cut gives its dimmed icons back, a change of the state folder (their records and
// images): clearing the cut, or pasting it where it already is, with the state volume frozen, is
// answered and so is every client after it; the icons' records are emptied once the volume thaws.
// On ext4 in the suite; QUORVEX_FULL_WALK=1 (bench/runtime_attack.sh) walks every volume that
// freezes.
TEST_F(StateVolumeStallTests, GivingDimmedIconsBackHoldsUpNoClientOnAFrozenVolume)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    const auto kinds = freezingKinds();
    const auto items = home_.home() / "Items";
    fs::create_directories(items);
    const auto item = items / "dimmed.txt";
    testing::writeFile(item, "x");
    const std::vector<std::pair<const char*, FinderCommandAction>> cases{
        {"clearing the cut", FinderCommandAction::cancelCut()},
        {"a paste where the items are", FinderCommandAction::pasteInto(items.string())},
    };
    for (const auto& kind : kinds) {
        std::string whyNot;
        const auto volume = stateVolume(kind, whyNot);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
        const CutIconDimmingService dimming(container, SecurityBookmarkManager(container));
        for (const auto& [action, command] : cases) {
            const auto name = kind + ", " + action;
            // The cut as an earlier run left it: staged, its icon dimmed.
            (void)CutClipboardService(container).stage({item}, TransferOperationMode::cut);
            CoordinatedJSONStore{}.write(std::vector<DimmedIconRecord>{DimmedIconRecord(item.string(), Dates::now())},
                                         container.dimmedIconsFileURL());
            testing::writeFile(dimming.iconImagesDirectoryURL() / "icon.png", "png");
            testing::ChildProcess program({application});
            ASSERT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60))) << name;

            const ThawFirst thaw{*volume};
            ASSERT_TRUE(volume->freeze()) << name;
            const auto url = FinderCommandURLCodec::encode(PendingFinderCommand(command));
            ASSERT_TRUE(url);
            EXPECT_TRUE(ApplicationInstance::send(ipc_, {*url})) << name << " was not answered";
            for (int wake = 0; wake < 3; ++wake)
                EXPECT_TRUE(answers()) << "wake-up " << wake << " after " << name << " was not answered";
            volume->thaw();
            EXPECT_TRUE(testing::processEventsUntil(
                [&] { return dimming.dimmedPaths().empty() && !fs::exists(dimming.iconImagesDirectoryURL()); },
                std::chrono::seconds(60)))
                << name;
            EXPECT_TRUE(testing::processEventsUntil(
                [&] { return CutClipboardService(container).currentSession().items.empty(); },
                std::chrono::seconds(60)))
                << name;
            EXPECT_TRUE(answers()) << name;
            const int status = program.signalAndWait(SIGTERM);
            EXPECT_TRUE(testing::endedOnSIGTERM(status)) << name << ": " << status;
        }
    }
}

// One command of every kind the extension sends, with what shows it ran once the state answers
// again. Its files lie under `root`, off the state volume.
struct WalkedCommand {
    std::string name;
    PendingFinderCommand command;
    std::function<bool()> ran = [] { return true; };
    // The Services entry that sends the same command, with the items it is called on; none for
    // a kind no entry sends.
    const char* servicesEntry = nullptr;
    std::vector<fs::path> servicesItems = {};
    // Whether what shows it ran still shows when it runs after the commands sent after it.
    bool mayRunLate = true;
    // Whether the Services entry acts on what is staged: behind a staging the frozen state volume
    // failed, it pastes nothing stale and says why.
    bool servicesActsOnTheStaging = false;
};

std::vector<WalkedCommand> everyCommandKind(const fs::path& root, const SharedContainerStore& container)
{
    using A = FinderCommandAction;
    const auto file = [&](const fs::path& path) {
        fs::create_directories(path.parent_path());
        testing::writeFile(path, path.filename().string());
        return path.string();
    };
    const auto folder = [&](const fs::path& path) {
        fs::create_directories(path);
        return path.string();
    };
    const auto entries = [](const fs::path& path) {
        return std::distance(fs::directory_iterator(path), fs::directory_iterator{});
    };
    const auto staged = root / "staged";
    const auto pasted = root / "pasted";
    const auto newFiles = root / "new file";
    const auto grouped = root / "grouped";
    const auto flat = root / "flatten";
    const auto sent = root / "sent";
    const auto favourite = root / "favourite";
    const auto checked = file(root / "checked.txt");
    const auto photo = file(root / "photo.jpg");
    (void)file(flat / "inner" / "deep.txt");
    const auto templateId = AppSettings{}.templates.front().id;
    const auto session = [container] { return CutClipboardService(container).currentSession(); };
    std::vector<WalkedCommand> commands{
        // First: the staging and the transfers after it leave nothing of theirs to undo.
        // The undo and the stagings change what the commands after them show: run late, they
        // would undo another's move, or leave the cut staged.
        {.name = "undo", .command = PendingFinderCommand(A::undoLastMove()), .mayRunLate = false},
        {.name = "a cut",
         .command = PendingFinderCommand(A::cutItems({file(staged / "cut.txt")})),
         .servicesEntry = "cutSelectedItems",
         .servicesItems = {staged / "cut.txt"},
         .mayRunLate = false},
        {.name = "a copy",
         .command = PendingFinderCommand(A::copyItems({file(staged / "copy.txt")})),
         .ran = [=] { return !session().itemPaths().contains((staged / "cut.txt").string()); },
         .servicesEntry = "copySelectedItems",
         .servicesItems = {staged / "copy.txt"},
         .mayRunLate = false},
        {.name = "an appended cut",
         .command = PendingFinderCommand(A::appendCutItems({file(staged / "append cut.txt")})),
         .mayRunLate = false},
        {.name = "an appended copy",
         .command = PendingFinderCommand(A::appendCopyItems({file(staged / "append copy.txt")})),
         .mayRunLate = false},
        {"a paste",
         PendingFinderCommand(A::pasteInto(folder(pasted), std::vector{(staged / "append copy.txt").string()},
                                           TransferOperationMode::copy)),
         [=] { return fs::exists(pasted / "append copy.txt"); },
         "pasteIntoSelectedItem",
         {pasted},
         true,
         true},
        {"a cancelled cut", PendingFinderCommand(A::cancelCut()), [=] { return session().items.empty(); }},
        {"a new file",
         PendingFinderCommand(A::createNewFile(folder(newFiles), templateId)),
         [=] { return entries(newFiles) == 1; },
         "createNewFileInSelectedItem",
         {newFiles}},
        {"the main window", PendingFinderCommand(A::openMainWindow())},
        {"a checksum inspected", PendingFinderCommand(A::inspectChecksum({checked}))},
        {"a checksum copied", PendingFinderCommand(A::copyChecksum(checked, "sha256"))},
        {"a checksum verified", PendingFinderCommand(A::verifyChecksumAgainstClipboard(checked))},
        {"a group", PendingFinderCommand(A::groupIntoFolder({file(grouped / "one.txt"), file(grouped / "two.txt")})),
         [=] { return !fs::exists(grouped / "one.txt") && !fs::exists(grouped / "two.txt"); }},
        {"a flattened folder", PendingFinderCommand(A::flattenFolder(flat.string())),
         [=] { return fs::exists(flat / "deep.txt"); }},
        {"a terminal", PendingFinderCommand(A::openInTerminal(root.string()))},
        {"a quick send",
         PendingFinderCommand(A::quickSend({file(root / "send me.txt")}, folder(sent), TransferOperationMode::cut)),
         [=] { return fs::exists(sent / "send me.txt") && !fs::exists(root / "send me.txt"); }},
        {"a favourite", PendingFinderCommand(A::toggleFavoriteDestination(folder(favourite))),
         [=] {
             const auto favourites = SettingsRepository(container).load(false).favoriteDestinations;
             return std::any_of(favourites.begin(), favourites.end(),
                                [&](const FavoriteDestination& entry) { return entry.path == favourite.string(); });
         }},
        {"the drop shelf", PendingFinderCommand(A::addToDropShelf({checked}))},
        {"the EXIF cleaner", PendingFinderCommand(A::openExifCleaner({photo}))},
        {"the converter", PendingFinderCommand(A::openImageConverter({photo}))},
        {"a PDF merge", PendingFinderCommand(A::mergeToPDF({photo}))},
        {"a batch rename", PendingFinderCommand(A::openBatchRename({checked}))},
        {"the organizer", PendingFinderCommand(A::openFolderOrganizer(root.string()))},
    };
    return commands;
}

// How a walk holds the state up: from `holdUp` until `letGo`, around the whole walk or around each
// command.
struct StateHold {
    std::function<bool()> holdUp;
    std::function<void()> letGo;
    bool aroundEachCommand = false;
};

// The state held up until let go, or until the end of the test's scope: before the writers that
// wait for it are waited for.
struct Holding {
    explicit Holding(const StateHold& hold) : hold(hold) {}
    const StateHold& hold;
    bool held = false;
    void letGo()
    {
        if (std::exchange(held, false)) hold.letGo();
    }
    ~Holding() { letGo(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
};

// A way a command comes to the running application, as the extension or a file manager sends it.
struct CommandWay {
    const char* name;
    // Whether it fits the command (only some kinds have a Services entry).
    std::function<bool(const WalkedCommand&)> fits;
    // Sends it; true once answered. A command file is written as the extension writes it, on the
    // state volume: its writer may wait there for the disk.
    std::function<bool(StateVolumeStallTests&, const WalkedCommand&)> deliver;
    bool writesTheStateVolume = false;
    // The command is the application's own making, under an id of its own: its effect shows it ran.
    bool makesItsOwnCommand = false;
};

std::vector<CommandWay> commandWays()
{
    const auto any = [](const WalkedCommand&) { return true; };
    return {
        {"link", any,
         [](StateVolumeStallTests& test, const WalkedCommand& walked) {
             const auto url = FinderCommandURLCodec::encode(walked.command);
             return url && ApplicationInstance::send(test.ipc(), {*url});
         }},
        {"command file", any,
         [](StateVolumeStallTests& test, const WalkedCommand& walked) {
             const CommandQueueRepository queue(
                 SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier()));
             try {
                 queue.jsonStore.write(walked.command, queue.container.commandsDirectoryURL() /
                                                           CommandQueueRepository::fileName(walked.command));
             } catch (const std::exception& error) {
                 ADD_FAILURE() << walked.name << " could not be queued: " << error.what();
                 return false;
             }
             return ApplicationInstance::send(test.ipc(), {FinderCommandURLCodec::processQueueURL()});
         },
         true},
        {"mirror", any,
         [](StateVolumeStallTests& test, const WalkedCommand& walked) {
             SharedStateBridge::enqueueCommand(walked.command);
             return ApplicationInstance::send(test.ipc(),
                                              {FinderCommandURLCodec::makeMailboxWakeURL(walked.command.id)});
         }},
        {"Services call", [](const WalkedCommand& walked) { return walked.servicesEntry != nullptr; },
         [](StateVolumeStallTests& test, const WalkedCommand& walked) {
             std::string uris;
             for (const auto& item : walked.servicesItems) uris += FileURIs::fromPath(item) + "\r\n";
             auto call = QDBusMessage::createMethodCall(
                 QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier()),
                 QString::fromLatin1(ServicesBusObject::objectPath),
                 QString::fromLatin1(ServicesBusObject::interfaceName), QString::fromLatin1(walked.servicesEntry));
             call << QString::fromStdString(uris) << QVariant::fromValue(QByteArrayList()) << QString();
             // As long as a link's sender waits for its receipt.
             const auto reply = test.bus().connection().call(call, QDBus::Block, 5000);
             EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
             return reply.type() == QDBusMessage::ReplyMessage;
         },
         false, true},
    };
}

// The way each command of a walk comes by: the ways in turn from `rotation` on, a command that
// has no entry of the way's taking the next way that fits. The walks of rotations 0 to 3 between
// them send every kind by every way it can come. With `frozenThroughout` (the state volume stays
// frozen for the whole walk), a command file lands only once it thaws, after the commands sent
// after it: a staging, whose effect the later ones change, takes the next way; so does a paste
// whose Services entry pastes what the stagings, failed, did not stage.
std::vector<CommandWay> waysInTurn(const std::vector<WalkedCommand>& commands, std::size_t rotation,
                                   bool frozenThroughout = false)
{
    const auto ways = commandWays();
    const auto fits = [&](const CommandWay& way, const WalkedCommand& walked) {
        return way.fits(walked) && !(frozenThroughout && way.writesTheStateVolume && !walked.mayRunLate) &&
               !(frozenThroughout && way.makesItsOwnCommand && walked.servicesActsOnTheStaging);
    };
    std::vector<CommandWay> chosen;
    for (std::size_t index = 0; index < commands.size(); ++index) {
        auto way = (index + rotation) % ways.size();
        while (!fits(ways[way], commands[index])) way = (way + 1) % ways.size();
        chosen.push_back(ways[way]);
    }
    return chosen;
}

// The rotations a walk of every kind takes: one in the suite (`sampled`, a different one per
// case), all with QUORVEX_FULL_WALK=1 (bench/runtime_attack.sh).
std::vector<std::size_t> rotations(std::size_t sampled)
{
    if (std::getenv("QUORVEX_FULL_WALK") == nullptr) return {sampled};
    return {0, 1, 2, 3};
}

// Starts the application and sends it `commands` (every kind that opens no prompt), each by its
// way of `ways`, while the state is held up: each is answered, and the main loop turns after it (a
// new file in a folder off the state volume is made; when the state is held around each command,
// the probe is answered while it is held and made once it is let go, as a staging waits for the
// state by design). A command file's writer, which may wait on the held volume as the extension
// would, is answered once the state is let go. Once the state is let go each has run once.
void walkEveryCommand(StateVolumeStallTests& test, const fs::path& root, const std::vector<WalkedCommand>& commands,
                      const StateHold& hold, const std::vector<CommandWay>& ways)
{
    qDBusRegisterMetaType<QByteArrayList>();
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    const auto templateId = AppSettings{}.templates.front().id;
    int probes = 0;
    const auto probe = [&] {
        const auto into = root / "probes" / std::to_string(++probes);
        fs::create_directories(into);
        const auto url = FinderCommandURLCodec::encode(
            PendingFinderCommand(FinderCommandAction::createNewFile(into.string(), templateId)));
        return url && ApplicationInstance::send(test.ipc(), {*url}) ? std::optional(into) : std::nullopt;
    };
    const auto made = [](const std::optional<fs::path>& into) {
        return into && testing::processEventsUntil([&] { return !fs::is_empty(*into); }, std::chrono::seconds(30));
    };
    testing::ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return test.answers(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(test.bus().waitForName(QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier())));
    // The writers of command files; should the walk end early, the state is let go before they
    // are waited for.
    std::vector<std::pair<std::string, std::future<bool>>> writers;
    Holding holding(hold);
    if (!hold.aroundEachCommand) {
        ASSERT_TRUE(holding.held = hold.holdUp());
    }
    for (std::size_t index = 0; index < commands.size(); ++index) {
        const auto& walked = commands[index];
        const auto& way = ways[index];
        const auto name = walked.name + " by " + way.name;
        if (hold.aroundEachCommand) {
            ASSERT_TRUE(holding.held = hold.holdUp()) << name;
        }
        if (way.writesTheStateVolume)
            writers.emplace_back(name, std::async(std::launch::async, way.deliver, std::ref(test), walked));
        else EXPECT_TRUE(way.deliver(test, walked)) << name << " was not answered";
        const auto into = probe();
        EXPECT_TRUE(into) << "the probe after " << name << " was not answered";
        if (hold.aroundEachCommand) holding.letGo();
        EXPECT_TRUE(made(into)) << name << " held the main loop";
    }
    holding.letGo();
    for (auto& [name, answered] : writers) EXPECT_TRUE(answered.get()) << name << " was not answered";
    const CommandQueueRepository queue(container);
    for (std::size_t index = 0; index < commands.size(); ++index) {
        const auto& walked = commands[index];
        // A Services call is the command of the application's own making: its effect shows it.
        const bool byServices = ways[index].makesItsOwnCommand;
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return (byServices || queue.executedIds().contains(walked.command.id)) && walked.ran(); },
            std::chrono::seconds(60)))
            << walked.name << " by " << ways[index].name << " did not run once the state was let go";
    }
    EXPECT_TRUE(test.answers());
    const int status = program.signalAndWait(SIGTERM);
    EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

// Every command with the state volume frozen, each by a way in turn. On ext4 in the suite;
// QUORVEX_FULL_WALK=1 (bench/runtime_attack.sh) walks every volume that freezes, each kind by
// every way.
TEST_F(StateVolumeStallTests, EveryCommandKindHoldsUpNoClientOnAFrozenVolume)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    const auto kinds = freezingKinds();
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind);
        std::string whyNot;
        const auto volume = stateVolume(kind, whyNot);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
        for (const auto rotation : rotations(1)) {
            const auto root = home_.home() / ("walk " + kind + " " + std::to_string(rotation));
            auto commands = everyCommandKind(root, container);
            walkEveryCommand(*this, root, commands, {[&] { return volume->freeze(); }, [&] { volume->thaw(); }},
                             waysInTurn(commands, rotation, true));
        }
    }
}

// The commands that ask first (a new folder's name, a permanent delete's confirmation), sent with
// the state volume frozen: while the prompt is up, a Services call and a wake-up are answered. The
// quit takes the prompt down and leaves its command queued, so each start after the first asks
// again at once: it answers all the same (it held its start in the prompt before).
TEST_F(StateVolumeStallTests, APromptUpOnAFrozenVolumeHoldsUpNoClient)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    qDBusRegisterMetaType<QByteArrayList>();
    const auto root = home_.home() / "asked";
    fs::create_directories(root);
    const auto doomed = root / "delete me.txt";
    testing::writeFile(doomed, "d");
    const auto pathOf = root / "copy my path.txt";
    testing::writeFile(pathOf, "p");
    const std::vector<std::pair<const char*, FinderCommandAction>> commands{
        {"a new folder", FinderCommandAction::createNewFolder(root.string())},
        {"a permanent delete", FinderCommandAction::permanentDelete({doomed.string()})},
    };
    for (const auto& kind : freezingKinds()) {
        std::string whyNot;
        const auto volume = stateVolume(kind, whyNot);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        for (const auto& [name, action] : commands) {
            SCOPED_TRACE(kind + ", " + name);
            testing::ChildProcess program({application});
            ASSERT_TRUE(answersBothWays());
            const ThawFirst thaw{*volume};
            ASSERT_TRUE(volume->freeze());
            const auto url = FinderCommandURLCodec::encode(PendingFinderCommand(action));
            ASSERT_TRUE(url);
            // Answered by the receipt's deadline: its prompt is up and waits for the user.
            EXPECT_TRUE(ApplicationInstance::send(ipc_, {*url}));
            auto call = QDBusMessage::createMethodCall(
                QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier()),
                QString::fromLatin1(ServicesBusObject::objectPath),
                QString::fromLatin1(ServicesBusObject::interfaceName), QStringLiteral("copySelectedPaths"));
            call << QString::fromStdString(FileURIs::fromPath(pathOf) + "\r\n") << QVariant::fromValue(QByteArrayList())
                 << QString();
            const auto reply = session_.connection().call(call, QDBus::Block, 10000);
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
            EXPECT_TRUE(answers());
            volume->thaw();
            EXPECT_TRUE(testing::endedOnSIGTERM(program.signalAndWait(SIGTERM)));
        }
    }
}

// Every command with the state folder locked by another program while it comes in, each by a way
// in turn (every kind by every way with QUORVEX_FULL_WALK=1): each is answered, the loop goes on, and it runs once,
// what it writes landing once the lock is free. A cancelled cut the lock keeps out is told and not tried again: the cut
// may stay staged.
TEST_F(StateVolumeStallTests, EveryCommandKindRunsOnceWithTheStateFolderLockedElsewhere)
{
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    for (const auto rotation : rotations(0)) {
        const auto root = home_.home() / ("walk " + std::to_string(rotation));
        auto commands = everyCommandKind(root, container);
        const auto cancel = std::find_if(commands.begin(), commands.end(),
                                         [](const WalkedCommand& walked) { return walked.name == "a cancelled cut"; });
        ASSERT_NE(cancel, commands.end());
        cancel->ran = [] { return true; };
        std::unique_ptr<testing::LockHeldElsewhere> otherProgram;
        walkEveryCommand(*this, root, commands,
                         {[&] {
                              otherProgram = std::make_unique<testing::LockHeldElsewhere>(container.settingsFileURL());
                              return otherProgram->isHeld();
                          },
                          [&] { otherProgram.reset(); }, true},
                         waysInTurn(commands, rotation));
    }
}

// Commands sent by every way in while the state is held up, then a quit (SIGTERM) and a start:
// each runs exactly once and in the order it came. A favourite toggled twice goes away again and
// a new file made twice makes two, so a command run twice shows; the favourites' order and the new
// files' times show the order. Sent again after that, by link, none runs again. The state is let
// go just before the quit (a process blocked on a frozen volume cannot end). `filesLandLate` (a
// frozen volume): a command file, which the extension writes on the state volume, comes once its
// write lands then.
void sendHeldUpThenRestart(StateVolumeStallTests& test, const fs::path& root, const StateHold& hold, bool filesLandLate)
{
    qDBusRegisterMetaType<QByteArrayList>();
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    const auto templateId = AppSettings{}.templates.front().id;
    std::vector<WalkedCommand> commands;
    for (int index = 0; index < 12; ++index) {
        const auto name = std::to_string(index);
        if (index % 3 == 0) {
            const auto folder = root / ("favourite " + name);
            fs::create_directories(folder);
            commands.push_back(
                {.name = "favourite " + name,
                 .command = PendingFinderCommand(FinderCommandAction::toggleFavoriteDestination(folder.string()))});
        } else {
            const auto folder = root / ("new file " + name);
            fs::create_directories(folder);
            commands.push_back(
                {.name = "new file " + name,
                 .command = PendingFinderCommand(FinderCommandAction::createNewFile(folder.string(), templateId)),
                 .servicesEntry = "createNewFileInSelectedItem",
                 .servicesItems = {folder}});
        }
    }
    const auto ways = waysInTurn(commands, 0);
    // The order they came in.
    std::vector<const WalkedCommand*> cameIn;
    std::vector<std::pair<const WalkedCommand*, std::future<bool>>> writers;
    {
        auto program = std::make_unique<testing::ChildProcess>(std::vector{application});
        ASSERT_TRUE(testing::processEventsUntil([&] { return test.answers(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(test.bus().waitForName(QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier())));
        Holding holding(hold);
        ASSERT_TRUE(holding.held = hold.holdUp());
        for (std::size_t index = 0; index < commands.size(); ++index) {
            const auto& walked = commands[index];
            if (filesLandLate && ways[index].writesTheStateVolume) {
                writers.emplace_back(&walked,
                                     std::async(std::launch::async, ways[index].deliver, std::ref(test), walked));
                continue;
            }
            EXPECT_TRUE(ways[index].deliver(test, walked)) << walked.name << " by " << ways[index].name;
            cameIn.push_back(&walked);
        }
        holding.letGo();
        for (auto& [walked, answered] : writers) {
            EXPECT_TRUE(answered.get()) << walked->name << " by command file";
            cameIn.push_back(walked);
        }
        EXPECT_TRUE(testing::endedOnSIGTERM(program->signalAndWait(SIGTERM)));
        program = std::make_unique<testing::ChildProcess>(std::vector{application});
        EXPECT_TRUE(testing::processEventsUntil([&] { return test.answers(); }, std::chrono::seconds(60)));

        std::vector<std::string> favourites;
        std::vector<fs::path> newFiles;
        for (const auto* walked : cameIn) {
            if (const auto* toggle = walked->command.action.as<FinderCommandAction::ToggleFavoriteDestination>())
                favourites.push_back(toggle->path);
            else if (const auto* file = walked->command.action.as<FinderCommandAction::CreateNewFile>())
                newFiles.emplace_back(file->directoryPath);
        }
        const auto shownFavourites = [&] {
            std::vector<std::string> shown;
            for (const auto& favourite : SettingsRepository(container).load(false).favoriteDestinations)
                if (favourite.path.starts_with(root.string())) shown.push_back(favourite.path);
            return shown;
        };
        // The folders of the new files, oldest first; a folder with other than one file twice.
        const auto madeInOrder = [&] {
            std::vector<std::pair<fs::file_time_type, fs::path>> made;
            for (const auto& folder : newFiles) {
                for (const auto& entry : fs::directory_iterator(folder))
                    made.emplace_back(fs::last_write_time(entry.path()), folder);
                if (fs::is_empty(folder)) made.emplace_back(fs::file_time_type::max(), folder);
            }
            std::sort(made.begin(), made.end());
            std::vector<fs::path> folders;
            for (const auto& [time, folder] : made) folders.push_back(folder);
            return folders;
        };
        const auto ranOnceInOrder = [&] { return shownFavourites() == favourites && madeInOrder() == newFiles; };
        EXPECT_TRUE(testing::processEventsUntil(ranOnceInOrder, std::chrono::seconds(60)))
            << ::testing::PrintToString(shownFavourites()) << "\n"
            << ::testing::PrintToString(madeInOrder());

        // Sent again, by link (but for those a Services call made): answered, and none runs again
        // (a probe after them is made once they have been taken).
        for (std::size_t index = 0; index < commands.size(); ++index) {
            if (!ways[index].makesItsOwnCommand) {
                EXPECT_TRUE(commandWays().front().deliver(test, commands[index])) << commands[index].name;
            }
        }
        const auto probe = root / "probe";
        fs::create_directories(probe);
        const auto url = FinderCommandURLCodec::encode(
            PendingFinderCommand(FinderCommandAction::createNewFile(probe.string(), templateId)));
        ASSERT_TRUE(url && ApplicationInstance::send(test.ipc(), {*url}));
        EXPECT_TRUE(testing::processEventsUntil([&] { return !fs::is_empty(probe); }, std::chrono::seconds(30)));
        EXPECT_TRUE(ranOnceInOrder()) << ::testing::PrintToString(shownFavourites()) << "\n"
                                      << ::testing::PrintToString(madeInOrder());
        EXPECT_TRUE(testing::endedOnSIGTERM(program->signalAndWait(SIGTERM)));
    }
}

// With the state volume frozen: thawed, the application quits at once and starts again. On ext4
// in the suite; QUORVEX_FULL_WALK=1 (bench/runtime_attack.sh) walks every volume that freezes.
TEST_F(StateVolumeStallTests, CommandsSentOnAFrozenVolumeRunOnceInOrderAcrossARestart)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    for (const auto& kind : freezingKinds()) {
        SCOPED_TRACE(kind);
        std::string whyNot;
        const auto volume = stateVolume(kind, whyNot);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        sendHeldUpThenRestart(*this, home_.home() / ("restart " + kind),
                              {[&] { return volume->freeze(); }, [&] { volume->thaw(); }}, true);
    }
}

// With the state folder locked by another program.
TEST_F(StateVolumeStallTests, CommandsSentWithTheStateFolderLockedElsewhereRunOnceInOrderAcrossARestart)
{
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    std::unique_ptr<testing::LockHeldElsewhere> otherProgram;
    sendHeldUpThenRestart(*this, home_.home() / "restart",
                          {[&] {
                               otherProgram = std::make_unique<testing::LockHeldElsewhere>(container.settingsFileURL());
                               return otherProgram->isHeld();
                           },
                           [&] { otherProgram.reset(); }},
                          false);
}

// Another process keeps the pasteboard folder locked from before the start: the application comes
// up and answers while the lock is still held, and what it publishes lands once it is let go.
TEST_F(StateVolumeStallTests, APasteboardLockHeldElsewhereHoldsUpNoClient)
{
    const auto pasteboards = RuntimeDirectory::subfolder("pasteboards");
    const auto flag =
        pasteboards / RuntimeDirectory::fileName(SharedStateBridge::pasteboardName(SharedStateBridge::undoFlagSuffix));
    testing::LockHeldElsewhere otherProgram(flag);
    ASSERT_TRUE(otherProgram.isHeld());
    testing::ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
    for (int wake = 0; wake < 4; ++wake) EXPECT_TRUE(answers()) << "wake-up " << wake << " was not answered";
    EXPECT_TRUE(otherProgram.letGo()) << "the application answered only once the other program let go";
    EXPECT_TRUE(testing::processEventsUntil([&] { return SharedStateBridge::readHasUndoableMove().has_value(); },
                                            std::chrono::seconds(60)));
    const int status = program.signalAndWait(SIGTERM);
    EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

// A coordinator of the test's whose shared folder lies on a volume of the fs-zoo.
class StateVolumeStallCoordinatorTests : public testing::CoordinatorFixture {
protected:
    // The coordinator goes before the volume it keeps files open on.
    ~StateVolumeStallCoordinatorTests() override { coordinator.reset(); }

    // Puts the shared folder on a volume that freezes; why not, when this machine cannot make one.
    [[nodiscard]] std::optional<std::string> stateOnAVolumeThatFreezes()
    {
        if (::geteuid() != 0) return "freezing a volume needs root";
        std::string whyNot;
        volume_ = testing::FsZooVolume::up(folder / "zoo", "ext4", whyNot);
        if (!volume_) return whyNot;
        container = SharedContainerStore(volume_->path() / "shared", true, true);
        return std::nullopt;
    }
    // Runs `body` with the volume frozen, thawed after it; the body must come back while frozen.
    void whileFrozen(const std::function<void()>& body)
    {
        const ThawFirst thaw{*volume_};
        ASSERT_TRUE(volume_->freeze());
        ThawIfStuck stuck(*volume_);
        body();
        EXPECT_TRUE(stuck.cameBack()) << "the call waited for the frozen volume";
    }
    [[nodiscard]] bool showsLanguage(const std::string& code) const
    {
        const auto& languages = coordinator->availableLanguages();
        return std::any_of(languages.begin(), languages.end(),
                           [&](const LanguageDescriptor& language) { return language.code == code; });
    }

    std::unique_ptr<testing::FsZooVolume> volume_;
};

// A change of the settings that the frozen volume keeps past the deadline is told, in the user's
// language, and lands once the volume thaws.
TEST_F(StateVolumeStallCoordinatorTests, AChangePastTheDeadlineIsToldInTheUsersLanguageAndLandsAfterTheThaw)
{
    if (const auto whyNot = stateOnAVolumeThatFreezes()) QUORVEX_CANNOT_RUN_HERE(*whyNot);
    auto& coordinator = start();
    coordinator.updateSettings([](AppSettings& settings) { settings.preferredLanguageCode = "de"; });

    whileFrozen([&] {
        coordinator.updateSettings([](AppSettings& settings) { settings.excludedPatterns = {"late"}; });
        ASSERT_TRUE(coordinator.feedbackBanner());
        EXPECT_TRUE(bannerIsError());
        EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackStateSavedLater));
        EXPECT_EQ(banner().rfind("Der Datenträger", 0), 0u) << banner();
    });
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return SettingsRepository(container).load(false).excludedPatterns == std::vector<std::string>{"late"}; },
        std::chrono::seconds(60)));
}

// A new file made while the volume is frozen: made and revealed, shown in the history at once,
// the record's wait told in the user's language; the record lands once the volume thaws.
TEST_F(StateVolumeStallCoordinatorTests, ANewFilesRecordPastTheDeadlineIsToldAndLandsAfterTheThaw)
{
    if (const auto whyNot = stateOnAVolumeThatFreezes()) QUORVEX_CANNOT_RUN_HERE(*whyNot);
    auto& coordinator = start();
    coordinator.updateSettings([](AppSettings& settings) { settings.preferredLanguageCode = "de"; });
    const auto target = makeFolder("Target");
    whileFrozen([&] {
        const auto url = FinderCommandURLCodec::encode(
            PendingFinderCommand(FinderCommandAction::createNewFile(target.string(), "builtin.md")));
        ASSERT_TRUE(url);
        coordinator.handleIncomingURL(*url);
        EXPECT_TRUE(testing::processEventsUntil([&] { return fakes.workspace.revealed.size() == 1; },
                                                std::chrono::seconds(20)));
        ASSERT_FALSE(coordinator.history().empty());
        EXPECT_EQ(coordinator.history().front().kind, FileOperationKind::createFile);
        EXPECT_TRUE(bannerIsError());
        EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackStateSavedLater));
    });
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target), std::filesystem::directory_iterator{}), 1);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] {
            const auto records = OperationHistoryRepository(container).loadAll();
            return records.size() == 1 && records.front().kind == FileOperationKind::createFile;
        },
        std::chrono::seconds(60)));
}

// A change of the staged items made while the volume is frozen lands after the deadline: a paste
// behind it never takes the items staged before (it says why it cannot paste), and once the change
// lands a paste takes what the user staged last.
TEST_F(StateVolumeStallCoordinatorTests, APasteBehindAStagingPastTheDeadlineNeverTakesTheEarlierCut)
{
    if (const auto whyNot = stateOnAVolumeThatFreezes()) QUORVEX_CANNOT_RUN_HERE(*whyNot);
    auto& coordinator = start();
    const auto earlier = (makeFolder("Earlier") / "earlier.txt").string();
    const auto later = (makeFolder("Later") / "later.txt").string();
    const auto target = makeFolder("Target");
    testing::writeFile(earlier, "e");
    testing::writeFile(later, "l");
    struct Row {
        const char* name;
        FinderCommandAction change;
        std::vector<std::string> stagedAfter;
    };
    const std::vector<Row> rows{
        {"a cut", FinderCommandAction::cutItems({later}), {later}},
        {"an appended cut", FinderCommandAction::appendCutItems({later}), {earlier, later}},
        {"a cancelled cut", FinderCommandAction::cancelCut(), {}},
    };
    const auto send = [&](FinderCommandAction action) {
        const PendingFinderCommand command(std::move(action));
        coordinator.handleIncomingURL(*FinderCommandURLCodec::encode(command));
        EXPECT_TRUE(testing::processEventsUntil([&] { return coordinator.processedCommandIDs().contains(command.id); },
                                                std::chrono::seconds(30)));
    };
    const auto paths = [](const CutSession& session) {
        std::vector<std::string> staged;
        for (const auto& item : session.items) staged.push_back(item.path);
        return staged;
    };
    const auto& pasted = fakes.transferQueue.enqueued;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        send(FinderCommandAction::cutItems({earlier}));
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return paths(CutClipboardService(container).currentSession()) == std::vector{earlier}; }));
        fakes.transferQueue.enqueued.clear();
        whileFrozen([&] {
            send(row.change);
            send(FinderCommandAction::pasteInto(target.string()));
            EXPECT_TRUE(bannerIsError());
            EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackStateSavedLater));
            EXPECT_TRUE(pasted.empty()) << "the paste took what was staged before";
        });
        EXPECT_TRUE(testing::processEventsUntil(
            [&] {
                return paths(CutClipboardService(container).currentSession()) == row.stagedAfter &&
                       paths(coordinator.cutSession()) == row.stagedAfter;
            },
            std::chrono::seconds(60)));
        send(FinderCommandAction::pasteInto(target.string()));
        if (row.stagedAfter.empty()) {
            EXPECT_EQ(banner(), coordinator.t(LocalizationKey::queueEmpty));
            EXPECT_TRUE(pasted.empty());
            continue;
        }
        // The move waits for its items' icons to be given back.
        ASSERT_TRUE(testing::processEventsUntil([&] { return !pasted.empty(); }, std::chrono::seconds(30))) << banner();
        ASSERT_EQ(pasted.size(), 1u);
        const auto& sources = pasted.front().request.sourceURLs;
        EXPECT_EQ(std::vector<std::string>(sources.begin(), sources.end()), row.stagedAfter);
    }
}

// A group and a flatten made while the volume is frozen are made once it thaws, and each one's
// record then shows in the history: "undo the latest" reaches the operation the user saw last.
TEST_F(StateVolumeStallCoordinatorTests, AFolderUtilityPastTheDeadlineIsRecordedInTheHistoryOnceItLands)
{
    if (const auto whyNot = stateOnAVolumeThatFreezes()) QUORVEX_CANNOT_RUN_HERE(*whyNot);
    auto& coordinator = start();
    const auto grouped = makeFolder("Grouped");
    const auto flat = makeFolder("Flat");
    testing::writeFile(grouped / "one.txt", "1");
    testing::writeFile(grouped / "two.txt", "2");
    fs::create_directories(flat / "inner");
    testing::writeFile(flat / "inner" / "deep.txt", "d");
    struct Row {
        const char* name;
        std::function<void()> run;
        std::function<bool()> done;
    };
    const std::vector<Row> rows{
        {"a group",
         [&] {
             coordinator.fileCommands()->executeGroupIntoFolder({grouped / "one.txt", grouped / "two.txt"});
         },
         [&] { return !fs::exists(grouped / "one.txt") && !fs::exists(grouped / "two.txt"); }},
        {"a flatten", [&] { coordinator.fileCommands()->executeFlattenFolder(flat); },
         [&] { return fs::exists(flat / "deep.txt"); }},
    };
    std::size_t records = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ++records;
        whileFrozen([&] {
            row.run();
            EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackStateSavedLater));
        });
        EXPECT_TRUE(testing::processEventsUntil(row.done, std::chrono::seconds(60)));
        EXPECT_TRUE(testing::processEventsUntil(
            [&] {
                return coordinator.history().size() == records &&
                       OperationHistoryRepository(container).loadAll().size() == records;
            },
            std::chrono::seconds(60)))
            << "the history shown lacks the operation";
        ASSERT_FALSE(coordinator.history().empty());
        EXPECT_EQ(coordinator.history().front().kind, FileOperationKind::move);
        EXPECT_TRUE(coordinator.history().front().canUndo());
    }
}

// Folders authorized and taken away while the volume is frozen: the loop waits at most the
// deadline, and once the changes land the folders shown are the disk's.
TEST_F(StateVolumeStallCoordinatorTests, AuthorizedFoldersChangedPastTheDeadlineShowOnceTheyLand)
{
    if (const auto whyNot = stateOnAVolumeThatFreezes()) QUORVEX_CANNOT_RUN_HERE(*whyNot);
    auto& coordinator = start();
    const auto shown = [&] {
        std::vector<std::string> paths;
        for (const auto& folder : coordinator.authorizedFolders()) paths.push_back(folder.path);
        return paths;
    };
    const auto before = makeFolder("Before");
    const auto added = makeFolder("Added");
    fakes.prompts.openAnswers.push_back({before});
    ASSERT_TRUE(coordinator.settingsCommands()->promptAndAuthorizeFolder());
    ASSERT_EQ(shown(), std::vector{before.string()});
    whileFrozen([&] {
        fakes.prompts.openAnswers.push_back({added});
        (void)coordinator.settingsCommands()->promptAndAuthorizeFolder();
        coordinator.settingsCommands()->removeAuthorizedFolder(coordinator.authorizedFolders().front());
        EXPECT_EQ(shown(), std::vector{before.string()});
    });
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return shown() == std::vector{added.string()}; }, std::chrono::seconds(60)))
        << ::testing::PrintToString(shown());
    const auto stored = SecurityBookmarkManager(container).loadFolders();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().path, added.string());
}

// The same on a FUSE volume whose server stopped answering: a writer waits there asleep but
// interruptibly, and the change is given up after the deadline all the same, told, and lands
// once the server answers again. On FAT in the suite; QUORVEX_FULL_WALK=1
// (bench/runtime_attack.sh) walks every FUSE kind.
TEST_F(StateVolumeStallCoordinatorTests, AChangeOnAStalledFuseVolumeIsGivenUpAfterTheDeadlineAndLandsLater)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("mounting a FUSE volume needs root");
    const bool full = std::getenv("QUORVEX_FULL_WALK") != nullptr;
    const auto kinds = full ? std::vector<std::string>{"fat-fuse", "exfat-fuse"} : std::vector<std::string>{"fat-fuse"};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind);
        std::string whyNot;
        const auto volume = testing::FsZooVolume::up(folder / ("zoo-" + kind), kind, whyNot);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        container = SharedContainerStore(volume->path() / "shared", true, true);
        auto& coordinator = start();
        const std::vector<std::string> patterns{"late " + kind};
        {
            // Should the change wait for the server after all, it answers again in a while: the
            // test then fails instead of hanging.
            const testing::StalledServer stalled(*volume, std::chrono::seconds(30));
            ASSERT_TRUE(stalled.isStalled());
            const auto started = std::chrono::steady_clock::now();
            coordinator.updateSettings([&](AppSettings& settings) { settings.excludedPatterns = patterns; });
            const auto waited = std::chrono::steady_clock::now() - started;
            EXPECT_LT(waited, std::chrono::seconds(10));
            EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackStateSavedLater));
        }
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return SettingsRepository(container).load(false).excludedPatterns == patterns; },
            std::chrono::seconds(60)));
        // Before the volume goes.
        this->coordinator.reset();
    }
}

// A language pack imported, and a template exported, while the volume is frozen: the loop waits
// at most the deadline, and the pack is taken up once the volume thaws.
TEST_F(StateVolumeStallCoordinatorTests, LanguagePacksAreWrittenOffTheLoopOnAFrozenVolume)
{
    if (const auto whyNot = stateOnAVolumeThatFreezes()) QUORVEX_CANNOT_RUN_HERE(*whyNot);
    auto& coordinator = start();
    const auto pack = folder / "xx.json";
    testing::writeFile(pack, R"({"code": "xx", "nativeName": "Xenish", "englishName": "Xen", "isRTL": false,
                                 "strings": {"queue.empty": "leer"}})");
    const auto exported = volume_->path() / "template.json";

    whileFrozen([&] {
        fakes.prompts.openAnswers.push_back({pack});
        coordinator.settingsCommands()->promptImportCustomLanguagePack();
        fakes.prompts.saveAnswers.push_back(exported);
        coordinator.settingsCommands()->promptExportLanguageTemplate();
        EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackStateSavedLater));
        EXPECT_FALSE(showsLanguage("xx"));
    });
    EXPECT_TRUE(testing::processEventsUntil([&] { return showsLanguage("xx"); }, std::chrono::seconds(60)));
    EXPECT_EQ(coordinator.settings().preferredLanguageCode, "xx");
    EXPECT_EQ(coordinator.t(LocalizationKey::queueEmpty), "leer");
    EXPECT_TRUE(fs::exists(container.customLanguagePacksDirectoryURL() / "xx.json"));
    EXPECT_TRUE(testing::processEventsUntil([&] { return fs::exists(exported); }, std::chrono::seconds(60)));
}

// The state folder that holds the user's state cannot be written: the start says so in the user's
// language, naming where the state is kept meanwhile.
TEST_F(StateVolumeStallCoordinatorTests, AnUnwritableStateFolderIsToldInTheUsersLanguage)
{
    container.unwritableStateFolder = "The state folder /data/QuorvexState cannot be written (Read-only file system)";
    SettingsRepository(container).save([] {
        AppSettings settings;
        settings.preferredLanguageCode = "de";
        return settings;
    }());
    auto& coordinator = start();
    ASSERT_TRUE(coordinator.feedbackBanner());
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::errorStateFolderUnwritable, {container.rootDirectory.string()}));
    EXPECT_EQ(banner().rfind("Ihre Einstellungen", 0), 0u) << banner();
    EXPECT_NE(banner().find(container.rootDirectory.string()), std::string::npos) << banner();
}

// A call of the Services entries on the private bus: the seconds until its reply, and whether it
// was answered.
std::pair<double, bool> callServices(const testing::PrivateBus& bus, const char* method, const fs::path& item)
{
    auto call = QDBusMessage::createMethodCall(QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier()),
                                               QString::fromLatin1(ServicesBusObject::objectPath),
                                               QString::fromLatin1(ServicesBusObject::interfaceName),
                                               QString::fromLatin1(method));
    call << QString::fromStdString(FileURIs::fromPath(item) + "\r\n") << QVariant::fromValue(QByteArrayList())
         << QString();
    const auto started = std::chrono::steady_clock::now();
    const auto reply = bus.connection().call(call, QDBus::Block, 30000);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    return {took.count(), reply.type() == QDBusMessage::ReplyMessage};
}

// How long the main loop stands for one command of each kind, and for each Services entry that
// hands a command on, while the state is held up: the seconds from sending it until a Services
// call sent right after it is answered. Held up around each command (let go and caught up between
// them) with the volume frozen and with the state folder locked by another program, and around the
// whole walk with the volume frozen. Prints them; run by bench/runtime_attack.sh.
TEST_F(StateVolumeStallTests, DISABLED_MainLoopWaitOfEachCommandKindWhileTheStateIsHeldUp)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    qDBusRegisterMetaType<QByteArrayList>();
    std::string whyNot;
    const auto volume = stateVolume("ext4", whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto root = home_.home() / "measured";
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    const auto pathOf = pathToCopy(root);
    testing::ChildProcess program({application});
    ASSERT_TRUE(answersBothWays());
    const CommandQueueRepository queue(container);
    std::unique_ptr<testing::LockHeldElsewhere> otherProgram;
    const std::vector<std::pair<std::string, StateHold>> holds{
        {"frozen", {[&] { return volume->freeze(); }, [&] { volume->thaw(); }, true}},
        {"locked elsewhere",
         {[&] {
              otherProgram = std::make_unique<testing::LockHeldElsewhere>(container.settingsFileURL());
              return otherProgram->isHeld();
          },
          [&] { otherProgram.reset(); }, true}},
        {"frozen throughout", {[&] { return volume->freeze(); }, [&] { volume->thaw(); }, false}},
    };
    const auto held = [&](const std::string& hold, const std::string& name, const std::function<bool()>& send) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(send()) << name << " was not answered";
        EXPECT_TRUE(callServices(session_, "copySelectedPaths", pathOf).second) << "after " << name;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf("  %-18s %-44s main loop held %6.3f s\n", hold.c_str(), name.c_str(), took.count());
        (void)std::fflush(stdout);
    };
    int walk = 0;
    for (const auto& [hold, how] : holds) {
        const auto commands = everyCommandKind(root / std::to_string(++walk), container);
        if (!how.aroundEachCommand) {
            ASSERT_TRUE(how.holdUp());
        }
        for (const auto& walked : commands) {
            if (how.aroundEachCommand) {
                ASSERT_TRUE(how.holdUp()) << walked.name;
            }
            const auto url = FinderCommandURLCodec::encode(walked.command);
            ASSERT_TRUE(url);
            held(hold, walked.name, [&] { return ApplicationInstance::send(ipc_, {*url}); });
            if (!how.aroundEachCommand) continue;
            how.letGo();
            EXPECT_TRUE(testing::processEventsUntil([&] { return queue.executedIds().contains(walked.command.id); },
                                                    std::chrono::seconds(60)))
                << walked.name;
        }
        if (!how.aroundEachCommand) {
            how.letGo();
            continue;
        }
        // The Services entries that hand a command on.
        const auto item = root / std::to_string(walk) / "by services.txt";
        testing::writeFile(item, "s");
        for (const auto* method : {"cutSelectedItems", "copySelectedItems", "createNewFileInSelectedItem"}) {
            const auto target = std::string(method) == "createNewFileInSelectedItem" ? item.parent_path() : item;
            ASSERT_TRUE(how.holdUp()) << method;
            held(hold, std::string("Services ") + method,
                 [&] { return callServices(session_, method, target).second; });
            how.letGo();
            EXPECT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
        }
    }
    EXPECT_TRUE(answers());
    const int status = program.signalAndWait(SIGTERM);
    EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

// Sends one command with `send` while the state is held up: it holds the main loop about one
// deadline in all, not one per state change it makes; a Services call sent right behind it is
// answered within the deadline and half a second.
void expectTheLoopHeldAboutOneDeadline(const testing::PrivateBus& bus, const std::string& name,
                                       const std::function<bool()>& send, const fs::path& pathOf)
{
    // Generous, yet short of a second deadline on top of the first.
    const std::chrono::duration<double> bound = StateFolderThread::deadline + std::chrono::milliseconds(500);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(send()) << name << " was not answered";
    EXPECT_TRUE(callServices(bus, "copySelectedPaths", pathOf).second) << "after " << name;
    const std::chrono::duration<double> held = std::chrono::steady_clock::now() - started;
    EXPECT_LT(held.count(), bound.count()) << name << " held the main loop";
}

// One command that makes several state writes (queued, recorded as run, its journal and history),
// sent with the state volume frozen, holds the main loop about one deadline in all, not one per
// write: a Services call sent right behind it is answered within the deadline and a second, and
// the loop turns (a probe's new file is made while the volume is still frozen). So is a Services
// entry that hands a command on. Each lands once the volume thaws. On ext4 in the suite;
// QUORVEX_FULL_WALK=1 (bench/runtime_attack.sh) walks every volume that freezes.
TEST_F(StateVolumeStallTests, OneCommandHoldsTheLoopAboutOneDeadlineOnAFrozenVolume)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("freezing a volume needs root");
    qDBusRegisterMetaType<QByteArrayList>();
    for (const auto& kind : freezingKinds()) {
        SCOPED_TRACE(kind);
        std::string whyNot;
        const auto volume = stateVolume(kind, whyNot);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        const auto root = home_.home() / ("bounded " + kind);
        const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
        const auto pathOf = pathToCopy(root);
        const auto templateId = AppSettings{}.templates.front().id;
        testing::ChildProcess program({application});
        ASSERT_TRUE(answersBothWays());
        const CommandQueueRepository queue(container);
        int probes = 0;
        // Sent while frozen: the loop answers behind it and turns.
        const auto heldAboutOneDeadline = [&](const std::string& name, const std::function<bool()>& send) {
            expectTheLoopHeldAboutOneDeadline(session_, name, send, pathOf);
            const auto into = root / "probes" / std::to_string(++probes);
            fs::create_directories(into);
            const auto probe = FinderCommandURLCodec::encode(
                PendingFinderCommand(FinderCommandAction::createNewFile(into.string(), templateId)));
            EXPECT_TRUE(probe && ApplicationInstance::send(ipc_, {*probe})) << "the probe after " << name;
            EXPECT_TRUE(testing::processEventsUntil([&] { return !fs::is_empty(into); }, std::chrono::seconds(30)))
                << "the loop did not turn after " << name;
        };
        const std::vector<std::string> severalWrites{"a cut",        "a new file", "a group", "a flattened folder",
                                                     "a quick send", "a favourite"};
        for (const auto& walked : everyCommandKind(root / "links", container)) {
            if (std::find(severalWrites.begin(), severalWrites.end(), walked.name) == severalWrites.end()) continue;
            ASSERT_TRUE(volume->freeze()) << walked.name;
            const auto url = FinderCommandURLCodec::encode(walked.command);
            ASSERT_TRUE(url);
            heldAboutOneDeadline(walked.name, [&] { return ApplicationInstance::send(ipc_, {*url}); });
            volume->thaw();
            EXPECT_TRUE(testing::processEventsUntil(
                [&] { return queue.executedIds().contains(walked.command.id) && walked.ran(); },
                std::chrono::seconds(60)))
                << walked.name << " did not run once the volume thawed";
        }
        const auto item = root / "services" / "cut me.txt";
        fs::create_directories(item.parent_path());
        testing::writeFile(item, "s");
        const std::vector<std::tuple<const char*, fs::path, std::function<bool()>>> entries{
            {"cutSelectedItems", item,
             [&] { return CutClipboardService(container).currentSession().itemPaths().contains(item.string()); }},
            {"createNewFileInSelectedItem", item.parent_path(),
             [&] { return std::distance(fs::directory_iterator(item.parent_path()), fs::directory_iterator{}) == 2; }},
        };
        for (const auto& [method, target, ran] : entries) {
            ASSERT_TRUE(volume->freeze()) << method;
            heldAboutOneDeadline(method, [&] { return callServices(session_, method, target).second; });
            volume->thaw();
            EXPECT_TRUE(testing::processEventsUntil(ran, std::chrono::seconds(60))) << method << " did not run";
        }
        EXPECT_TRUE(answers());
        const int status = program.signalAndWait(SIGTERM);
        EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
    }
}

// The same with the state folder and its command queue locked by another program: the command's
// queue entry, its record of having run and its own changes each wait for a lock, one after the
// other, in one deadline in all. A group and a flatten are made once the locks are let go.
TEST_F(StateVolumeStallTests, OneCommandHoldsTheLoopAboutOneDeadlineWithTheStateLockedElsewhere)
{
    qDBusRegisterMetaType<QByteArrayList>();
    const auto root = home_.home() / "bounded";
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    const auto pathOf = pathToCopy(root);
    testing::ChildProcess program({application});
    ASSERT_TRUE(answersBothWays());
    const CommandQueueRepository queue(container);
    const std::vector<std::string> severalWrites{"a group", "a flattened folder"};
    for (const auto& walked : everyCommandKind(root / "links", container)) {
        if (std::find(severalWrites.begin(), severalWrites.end(), walked.name) == severalWrites.end()) continue;
        {
            const testing::LockHeldElsewhere state(container.settingsFileURL());
            const testing::LockHeldElsewhere commands(container.commandsDirectoryURL() / "any.json");
            ASSERT_TRUE(state.isHeld() && commands.isHeld()) << walked.name;
            const auto url = FinderCommandURLCodec::encode(walked.command);
            ASSERT_TRUE(url);
            expectTheLoopHeldAboutOneDeadline(
                session_, walked.name, [&] { return ApplicationInstance::send(ipc_, {*url}); }, pathOf);
        }
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return queue.executedIds().contains(walked.command.id) && walked.ran(); }, std::chrono::seconds(60)))
            << walked.name << " did not run once the locks were let go";
    }
    EXPECT_TRUE(answers());
    const int status = program.signalAndWait(SIGTERM);
    EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

}  // namespace
}  // namespace quorvex
