// The running application over a state volume that stops answering (frozen) and over a pasteboard
// folder another process keeps locked: no client waits for the disk or the lock.

#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FsZoo.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

const std::string application = testing::applicationExecutable();

class StateVolumeStallTests : public ::testing::Test {
protected:
    StateVolumeStallTests() { testing::prepareProgramEnvironment(home_, session_); }

    // Whether the running application takes a message on its socket (its sender waits up to 5 s
    // for the receipt).
    [[nodiscard]] bool answers() const
    {
        return ApplicationInstance::send(ipc_, {FinderCommandURLCodec::processQueueURL()});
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

}  // namespace
}  // namespace quorvex
