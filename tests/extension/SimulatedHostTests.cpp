// The extension module as a file manager loads it: dlopen from the bundle's PlugIns folder, the C
// entry, menus as values, and a second process playing the application.

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/Bundle.hpp"
#include "platform/Log.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ExtensionTestSupport.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/SimulatedFinderHost.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const fs::path& testApplicationBundle()
{
    return extensionTestBundle(testing::builtBundle(), testing::extensionModule(), testing::nautilusAdapter());
}

// The path leads into the same bundle whose Contents/MacOS/Quorvex the FakeApplication starts.
fs::path testModule()
{
    return testApplicationBundle() /
           "Contents/PlugIns/QuorvexFinderExtension.appex/Contents/MacOS/libQuorvexFinderExtension.so";
}

// Waits (generously) for something another process or thread does.
template <typename Predicate>
bool eventually(Predicate&& predicate)
{
    // Up to 600 tries with 50 ms between them make about 30 seconds; the call after the loop gives
    // the condition one last look after the final sleep.
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

// The application's stand-in: this program, started with the log variable set.
class FakeApplication {
public:
    explicit FakeApplication(fs::path log) : log_(std::move(log)) {}
    ~FakeApplication()
    {
        std::ofstream(log_.native() + ".quit") << "";
        eventually([] { return !ApplicationInstance::isRunning(QuorvexIdentifiers::ipcNamespace()); });
    }
    // Returns once the log has its first line, so a host started afterwards finds the application
    // up.
    void start()
    {
        ASSERT_TRUE(ApplicationInstance::spawnDetached(testApplicationBundle() / "Contents/MacOS/Quorvex", {}));
        ASSERT_TRUE(eventually([&] { return !lines().empty(); }));
    }
    // Reads the log anew on each call, so eventually() can poll it while the other process writes;
    // a log that does not exist yet gives an empty list.
    [[nodiscard]] Lines lines() const
    {
        Lines result;
        std::ifstream input(log_);
        for (std::string line; std::getline(input, line);) result.push_back(line);
        return result;
    }
    // Cuts the four characters "url " off the lines that begin with them: "url x" gives "x", while
    // "started x" is passed over.
    [[nodiscard]] std::vector<std::string> urls() const
    {
        std::vector<std::string> found;
        for (const auto& line : lines())
            if (line.starts_with("url ")) found.push_back(line.substr(4));
        return found;
    }

private:
    fs::path log_;
};

// The order of the members matters: home and files are built first and destroyed last, so the
// application's destructor can still write its .quit file into the folder.
class SimulatedHostTest : public ::testing::Test {
protected:
    // Made before any test isolates the temporary folder, so it outlives each test's.
    static void SetUpTestSuite() { (void)testApplicationBundle(); }

    IsolatedHome home;
    TemporaryFolder files;
    fs::path applicationLog = files / "application.log";
    FakeApplication application{applicationLog};
    std::unique_ptr<SimulatedFinderHost> host;
    // The override has to be in place before the app group identifier is resolved, hence one
    // initializer that does both.
    SharedContainerStore container = [] {
        Bundle::overrideMain(testApplicationBundle());
        return SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    }();

    // The variables are set before a test body runs, since the application is started either by
    // the test or by the extension's own action.
    SimulatedHostTest()
    {
        home.environment().set("QUORVEX_FAKE_APPLICATION_LOG", applicationLog.native());
        home.environment().set("QUORVEX_FAKE_APPLICATION_BUNDLE", testApplicationBundle().native());
        for (const char* name : {"a.txt", "b.txt"}) std::ofstream(files / name) << name;
    }
    // The host is reset by hand because its member would otherwise be destroyed only after this
    // body, with the bundle override already lifted.
    ~SimulatedHostTest() override
    {
        host.reset();
        Bundle::overrideMain(std::nullopt);
    }
    void startHost()
    {
        host = std::make_unique<SimulatedFinderHost>(testModule());
        ASSERT_NE(host->extension(), nullptr);
    }
    [[nodiscard]] std::string path(const char* name) const { return (files / name).native(); }
    // Runs the host's loop until the condition holds.
    template <typename Predicate>
    bool pumpUntil(Predicate&& predicate)
    {
        // When something ran, the condition is looked at again at once; the loop sleeps only when
        // nothing was pending. Needs startHost() first, as host is null until then.
        for (int attempt = 0; attempt < 600 && !predicate(); ++attempt)
            if (host->loop().runPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return predicate();
    }
    // Asks for a fresh menu each time, so the title has to fit the current selection: two files
    // give "Cut 2 Items", one gives plain "Copy".
    void choose(int kind, const std::string& title)
    {
        const auto menu = host->menu(kind);
        ASSERT_TRUE(menu) << kind;
        ASSERT_TRUE(host->choose(*menu, title)) << title;
    }
};

TEST_F(SimulatedHostTest, TheModuleStartsWithFoldersBadgesAndToolbar)
{
    startHost();
    EXPECT_TRUE(std::ranges::find(host->directories, home.home().native()) != host->directories.end());
    EXPECT_EQ(host->badgeImages.at(std::string(QuorvexIdentifiers::cutBadgeIdentifier)),
              (std::pair<std::string, std::string>{"quorvex-emblem-cut", "Cut"}));
    auto* extension = host->extension();
    EXPECT_EQ(extension->toolbarItemName(), "Zelbrin Pro");
    EXPECT_EQ(extension->toolbarItemToolTip(), "True cut and paste for your files");
    EXPECT_EQ(extension->toolbarItemIconName(), "edit-cut-symbolic");
    EXPECT_FALSE(extension->menu(5));
    EXPECT_FALSE(extension->menu(-1));
    extension->perform("handleNoSuchAction:", 1000, 1);  // logged, nothing thrown
}

TEST_F(SimulatedHostTest, CutStagesBadgesAndQueuesTheCommandForTheRunningApplication)
{
    // Started before the host, so that the cut finds a running application and its command goes
    // through the queue and a notification, with no URL.
    application.start();
    startHost();
    host->select({path("a.txt"), path("b.txt")});
    choose(0, "Cut 2 Items");

    const auto session = CutClipboardService(container).currentSession();
    EXPECT_EQ(session.itemPaths(), (std::set<std::string>{path("a.txt"), path("b.txt")}));
    EXPECT_TRUE(fs::exists(container.cutSessionFileURL()));
    EXPECT_EQ(host->badges, (std::map<std::string, std::string>{{path("a.txt"), "quorvex.badge.cut"},
                                                                {path("b.txt"), "quorvex.badge.cut"}}));
    EXPECT_TRUE(eventually([&] {
        const auto lines = application.lines();
        return std::ranges::count(lines, "commandQueued") >= 1 && std::ranges::count(lines, "stateChanged") >= 1;
    }));
    std::vector<FinderCommandAction> queued;
    for (const auto& command : CommandQueueRepository(container).dequeueAll()) queued.push_back(command.action);
    EXPECT_EQ(queued, std::vector{FinderCommandAction::cutItems({path("a.txt"), path("b.txt")})});
    EXPECT_TRUE(application.urls().empty());
}

TEST_F(SimulatedHostTest, WithoutTheApplicationTheCommandTravelsByURLAndStartsIt)
{
    startHost();
    host->select({path("a.txt")});
    choose(0, "Copy");
    ASSERT_TRUE(eventually([&] { return !application.urls().empty(); }));
    // The first log line shows the launch, made with the URL for processing the queue; the
    // command's own URL is logged separately as a "url " line.
    EXPECT_EQ(application.lines().front(), "started " + FinderCommandURLCodec::processQueueURL());
    const auto url = application.urls().front();
    EXPECT_NE(url.find("token="), std::string::npos);
    const auto command = FinderCommandURLCodec::decode(url);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->action, FinderCommandAction::copyItems({path("a.txt")}));
}

TEST_F(SimulatedHostTest, ACommandTooLongForAURLWaitsOnTheMirrorAndOnlyAWakeURLIsSent)
{
    startHost();
    std::vector<std::string> selection;
    FinderCommandAction::Paths paths;
    // The names add 2,330 characters (ten of 38 and fifty of 39, slash included) before the
    // folder's path is counted. The files are never created: the selection is only a list of
    // paths.
    for (int index = 0; index < 60; ++index) {
        selection.push_back(files.path().native() + "/an-item-with-a-long-enough-name-" + std::to_string(index) +
                            ".txt");
        paths.push_back(selection.back());
    }
    host->select(selection);
    choose(0, "Copy 60 Items");
    ASSERT_TRUE(eventually([&] { return !application.urls().empty(); }));
    const auto mirrored = SharedStateBridge::dequeueCommands();
    ASSERT_EQ(mirrored.size(), 1U);
    EXPECT_EQ(mirrored[0].action, FinderCommandAction::copyItems(paths));
    // Built from the id of the mirrored command, which ties the one URL to the one command that
    // waits.
    EXPECT_EQ(application.urls().front(), FinderCommandURLCodec::makeMailboxWakeURL(mirrored[0].id));
}

TEST_F(SimulatedHostTest, NotificationsFromTheApplicationRefreshBadgesAndFolders)
{
    startHost();
    CutClipboardService(container).stage({files / "a.txt"}, TransferOperationMode::copy);
    EXPECT_TRUE(pumpUntil([&] { return host->badges.size() == 1; }));
    EXPECT_EQ(host->badges[path("a.txt")], "quorvex.badge.copy");

    AppSettings settings;
    settings.showCutBadgeInFinder = false;
    SettingsRepository(container).save(settings);
    EXPECT_TRUE(pumpUntil([&] { return host->badges.empty(); }));

    {
        // The inner block closes the stream, so the JSON is written out before the notification is
        // posted; a reader woken earlier could find the file empty.
        std::ofstream(container.monitoredPathsFileURL()) << "[\"" << files.path().native() << "\"]";
    }
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::authorizedFoldersChanged());
    EXPECT_TRUE(pumpUntil(
        [&] { return std::ranges::find(host->directories, files.path().native()) != host->directories.end(); }));
}

TEST_F(SimulatedHostTest, AMountedVolumeJoinsTheWatchedFolders)
{
    startHost();
    const fs::path mountPoint = fs::path("/mnt") / ("quorvex-test-" + std::to_string(::getpid()));
    fs::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
        fs::remove(mountPoint);
        QUORVEX_CANNOT_RUN_HERE("this machine does not allow a tmpfs mount");
    }
    // Kept and checked at the end: a fatal assertion here would leave the test before the tmpfs is
    // unmounted and its folder removed.
    const bool joined =
        pumpUntil([&] { return std::ranges::find(host->directories, mountPoint.native()) != host->directories.end(); });
    ::umount(mountPoint.c_str());
    const bool left =
        pumpUntil([&] { return std::ranges::find(host->directories, mountPoint.native()) == host->directories.end(); });
    // Has to follow the unmount, since a folder that is still a mount point cannot be removed.
    fs::remove(mountPoint);
    EXPECT_TRUE(joined);
    EXPECT_TRUE(left);
}

TEST(SimulatedHostLoading, AModuleThatWillNotLoadIsLoggedAndTheHostRunsWithoutIt)
{
    std::vector<std::string> logged;
    // Installed before the host is built, because the load is tried, and its failure logged,
    // during construction.
    const Log::ScopedSink sink(
        [&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    const SimulatedFinderHost host("/nonexistent/libQuorvexFinderExtension.so");
    EXPECT_EQ(host.extension(), nullptr);
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_NE(logged[0].find("cannot load the extension module"), std::string::npos);
}

}  // namespace
}  // namespace quorvex::testing
