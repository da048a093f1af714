/*
 * Checks what a FinderSyncController tells its host about badges, menus and watched folders, and
 * which commands it queues. A test prepares files, settings or a staged session in the shared
 * container, calls start(), then changes that state and lets the host's loop run so that the
 * controller reacts. What came of it is read from the records of the simulated host and from the
 * command queue in the container. Notices take effect when the loop runs, so an expectation placed
 * before that would see the old state.
 */
#include "extension/FinderSyncController.hpp"

#include "core/sharedstate/SettingsRepository.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/Log.hpp"
#include "platform/Volumes.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ExtensionTestSupport.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/SimulatedFinderHost.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string cutBadge(QuorvexIdentifiers::cutBadgeIdentifier);
const std::string copyBadge(QuorvexIdentifiers::copyBadgeIdentifier);

// The controller in this process on a shared folder of its own, with a recording host and a
// recorder in place of the application.
class FinderSyncControllerTest : public SharedStateFixture {
protected:
    IsolatedHome home;
    TestBundle bundle{"<key>HalvettoEdition</key><string>halvetto</string>"};
    SimulatedFinderHost host;
    std::vector<std::string> openedURLs;
    // Declared after the host and the URL list it reaches through references, so that it is
    // destroyed before them: members go in reverse order.
    std::unique_ptr<FinderSyncController> controller;
    fs::path files = folder / "files";

    FinderSyncControllerTest()
    {
        fs::create_directories(files / "Sub");
        for (const char* name : {"a.txt", "b.txt"}) std::ofstream(files / name) << name;
        // The folder has to exist first, since the link to the built localizations is made inside
        // it. The tests find menu items by titles such as "Cut 2 Items".
        fs::create_directories(bundle.bundlePath() / "Contents/Resources");
        fs::create_directory_symlink(fs::path(testing::builtBundle()) / "Contents/Resources/Localizations",
                                     bundle.bundlePath() / "Contents/Resources/Localizations");
    }

    // Separate from the constructor so that a test can first stage a session or replace the mount
    // table and see what the controller makes of it at its start.
    void start()
    {
        FinderSyncController::Options options;
        options.container = container;
        // With mounts unwatched, a changed mount table counts when a test calls
        // refreshMonitoredDirectories() itself.
        options.watchMounts = false;
        options.dispatchHooks.openURL = [this](const std::string& url, bool) { openedURLs.push_back(url); };
        // Answers yes with no application running, so commands stay in the queue, where queued()
        // finds them.
        options.dispatchHooks.isApplicationRunning = [] { return true; };
        controller = std::make_unique<FinderSyncController>(host, std::move(options));
    }
    [[nodiscard]] std::string path(const char* name) const { return (files / name).native(); }
    // Takes the commands out as it reads them, so a call returns what was queued since the last
    // one: after a "Cut" has been read, choosing "New Folder" yields createNewFolder alone.
    [[nodiscard]] std::vector<FinderCommandAction> queued() const
    {
        std::vector<FinderCommandAction> actions;
        for (const auto& command : CommandQueueRepository(container).dequeueAll()) actions.push_back(command.action);
        return actions;
    }
    // Passes the generation of the menu it was given, not of the newest one, so a test can choose
    // from an older menu. A failed ASSERT here leaves this helper, not the test that called it.
    void choose(const std::optional<ContextMenu>& menu, const std::string& title)
    {
        ASSERT_TRUE(menu);
        const auto* item = findItem(menu->items, title);
        ASSERT_NE(item, nullptr) << title;
        controller->perform(item->selector, item->tag, menu->generation);
    }
    void postAndDeliver(const std::string& name)
    {
        notifications->post(name);
        host.loop().runPending();
    }
};

TEST_F(FinderSyncControllerTest, BadgesFollowTheSessionItsModeAndTheBadgeSwitch)
{
    CutClipboardService(container).stage({files / "a.txt", files / "b.txt"}, TransferOperationMode::cut);
    // The session was staged before the controller existed, so these badges come from its start,
    // without a notice.
    start();
    EXPECT_EQ(host.badges, (std::map<std::string, std::string>{{path("a.txt"), cutBadge}, {path("b.txt"), cutBadge}}));
    EXPECT_EQ(host.badgeImages.at(cutBadge), (std::pair<std::string, std::string>{"quorvex-emblem-cut", "Cut"}));
    EXPECT_EQ(host.badgeImages.at(copyBadge), (std::pair<std::string, std::string>{"quorvex-emblem-copy", "Copied"}));

    // Staging replaces the session: a.txt is no longer part of it and must lose its badge, while
    // b.txt goes from cut to copy.
    CutClipboardService(container).stage({files / "b.txt"}, TransferOperationMode::copy);
    postAndDeliver(QuorvexIdentifiers::NamedNotification::stateChanged());
    EXPECT_EQ(host.badges, (std::map<std::string, std::string>{{path("b.txt"), copyBadge}}));

    host.badgeChanges.clear();
    controller->requestBadgeIdentifier(path("b.txt"));
    // A file that is not staged is answered with an empty badge, under the path exactly as it was
    // asked for, "/./" included. A tidied path would not match the host's request.
    controller->requestBadgeIdentifier(files.native() + "/./a.txt");
    EXPECT_EQ(host.badgeChanges, (std::vector<std::pair<std::string, std::string>>{{copyBadge, path("b.txt")},
                                                                                   {"", files.native() + "/./a.txt"}}));

    AppSettings settings;
    settings.showCutBadgeInFinder = false;
    SettingsRepository(container).save(settings);
    // No notice is posted by hand here: saving the settings and running the loop is enough.
    host.loop().runPending();
    EXPECT_TRUE(host.badges.empty());
    // The session stayed staged while the switch was off, so b.txt gets its copy badge back
    // without a new staging.
    settings.showCutBadgeInFinder = true;
    SettingsRepository(container).save(settings);
    host.loop().runPending();
    EXPECT_EQ(host.badges, (std::map<std::string, std::string>{{path("b.txt"), copyBadge}}));
}

// The application dims the icons of a cut of at most so many items and gives them back when the
// cut ends; the host is told which badges change just before their files do.
TEST_F(FinderSyncControllerTest, TheHostKnowsWhichBadgesChangeAheadOfADimmedIcon)
{
    std::vector<fs::path> many;
    // The "<=" is meant: indexes 0 to the maximum make one file more than may be dimmed, the
    // smallest cut that is too large.
    for (std::size_t index = 0; index <= CutIconDimmingService::maximumDimmedItems; ++index) {
        many.push_back(files / ("many " + std::to_string(index)));
        std::ofstream(many.back()) << index;
    }
    const std::vector<fs::path> two{files / "a.txt", files / "b.txt"};
    struct Case {
        const char* name;
        bool dimming;
        TransferOperationMode mode;
        const std::vector<fs::path>* items;
        // Whether dimming touches the files, and so whether the host must hear of them beforehand.
        bool filesChange;
    };
    for (const auto& test : {
             Case{"a small cut", true, TransferOperationMode::cut, &two, true},
             Case{"dimming off", false, TransferOperationMode::cut, &two, false},
             Case{"a copy", true, TransferOperationMode::copy, &two, false},
             Case{"a cut too large to dim", true, TransferOperationMode::cut, &many, false},
         }) {
        SCOPED_TRACE(test.name);
        AppSettings settings;
        settings.dimCutIcons = test.dimming;
        SettingsRepository(container).save(settings);
        CutClipboardService(container).clear();
        // The old controller goes before start() builds the next. Assigning over it would
        // construct the new one first, leaving two on the same host for a moment.
        controller.reset();
        host.changedBeforeFileChange.clear();
        start();
        // Delivers what the setup left pending, so that it is not mixed up with the staging below.
        host.loop().runPending();
        const std::set<std::string> paths = [&] {
            std::set<std::string> all;
            for (const auto& item : *test.items) all.insert(item.native());
            return all;
        }();
        const std::set<std::string> changing = test.filesChange ? paths : std::set<std::string>{};

        CutClipboardService(container).stage(*test.items, test.mode);
        postAndDeliver(QuorvexIdentifiers::NamedNotification::stateChanged());
        // Badges are due in all four cases, dimmed or not; what differs is the set announced ahead
        // of a file change, both paths for the small cut and none for the other three.
        EXPECT_EQ(host.badges.size(), paths.size());
        EXPECT_EQ(host.changedBeforeFileChange, changing);

        // Its end gives the icons back.
        host.changedBeforeFileChange.clear();
        CutClipboardService(container).clear();
        postAndDeliver(QuorvexIdentifiers::NamedNotification::stateChanged());
        EXPECT_TRUE(host.badges.empty());
        EXPECT_EQ(host.changedBeforeFileChange, changing);
    }
}

// A host that keeps the menus it built is told when what they offer changed: at each change of
// what is staged or of its mode, and not at a notice that changed neither.
TEST_F(FinderSyncControllerTest, TheHostIsToldOfEachChangeOfTheSessionThatItsMenusShow)
{
    start();
    ASSERT_EQ(host.menuChanges, 0);
    CutClipboardService service(container);
    // The steps build on each other, so their order matters: the removal of b.txt, for example,
    // needs the two items staged before it.
    const struct {
        const char* what;
        std::function<void()> change;
        int told;
    } steps[] = {
        {"a cut", [&] { service.stage({files / "a.txt"}, TransferOperationMode::cut); }, 1},
        {"nothing new", [] {}, 0},
        {"an item added",
         [&] {
             service.stage({files / "a.txt", files / "b.txt"}, TransferOperationMode::cut);
         },
         1},
        {"the same items copied",
         [&] {
             service.stage({files / "a.txt", files / "b.txt"}, TransferOperationMode::copy);
         },
         1},
        {"an item removed", [&] { service.removeItems({path("b.txt")}); }, 1},
        {"the session cleared", [&] { service.clear(); }, 1},
        {"nothing new again", [] {}, 0},
    };
    for (const auto& step : steps) {
        // The count runs on through the steps, so the difference is compared: 1, 0, 1, 1, 1, 1 and
        // 0, which makes 5 at the end.
        const int before = host.menuChanges;
        step.change();
        postAndDeliver(QuorvexIdentifiers::NamedNotification::stateChanged());
        EXPECT_EQ(host.menuChanges - before, step.told) << step.what;
    }
}

// A cut chosen in the menu is staged here and told three times: at once, by our own notice and by
// the application's after it takes the command. The host hears of each item once, and of one
// change of its menus; a notice after another program's change is heard again.
TEST_F(FinderSyncControllerTest, AMenuCutIsToldToTheHostOnceWhateverNoticesFollow)
{
    start();
    // Selection and target are set before the menu is asked for, because its title counts the
    // selected items.
    host.select({path("a.txt"), path("b.txt")});
    host.target(files.native());
    host.badgeChanges.clear();
    choose(controller->menu(0), "Cut 2 Items");
    host.loop().runPending();
    postAndDeliver(QuorvexIdentifiers::NamedNotification::stateChanged());
    postAndDeliver(QuorvexIdentifiers::NamedNotification::stateChanged());
    EXPECT_EQ(host.badgeChanges,
              (std::vector<std::pair<std::string, std::string>>{{cutBadge, path("a.txt")}, {cutBadge, path("b.txt")}}));
    EXPECT_EQ(host.menuChanges, 1);

    host.badgeChanges.clear();
    // The menu count is not reset with the badge log, so it goes from 1 to 2. Here a.txt is told
    // an empty badge as it leaves the session, and b.txt is told its cut badge again although it
    // was cut before.
    CutClipboardService(container).stage({files / "b.txt"}, TransferOperationMode::cut);
    postAndDeliver(QuorvexIdentifiers::NamedNotification::stateChanged());
    EXPECT_EQ(host.badgeChanges,
              (std::vector<std::pair<std::string, std::string>>{{"", path("a.txt")}, {cutBadge, path("b.txt")}}));
    EXPECT_EQ(host.menuChanges, 2);
}

TEST_F(FinderSyncControllerTest, MonitoredFoldersDropRootAndEmptyAndLetTheHomeSwallowWhatIsInside)
{
    ScopedEnvironment environment;
    environment.set("USER", "quorvex-tester");
    {
        // The block closes the stream, so the whole table is on disk before it is read.
        std::ofstream(folder / "mountinfo")
            << "21 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
               "40 21 8:17 / /media/quorvex-tester/USB rw,relatime - vfat /dev/sdb1 rw\n"
               "41 21 0:50 / /srv/data rw,relatime - ext4 /dev/sdc1 rw\n";
    }
    const Volumes::ScopedSources mountTable(folder / "mountinfo", folder / "sys");
    // Without a home, just the mount places remain. From the table, the USB volume below the
    // user's media folder is taken, while the root and /srv/data are not.
    const auto volumesOnly = FinderSyncController::monitoredDirectories({"/", ""}, std::nullopt);
    EXPECT_EQ(volumesOnly,
              (Lines{"/media/quorvex-tester", "/media/quorvex-tester/USB", "/mnt", "/run/media/quorvex-tester"}));

    // Work and Work/Sub lie inside the home and are dropped. /Users/ab stays, since it shares the
    // home's first letters but is not inside it, and /Data/x/ loses its trailing slash.
    const auto monitored = FinderSyncController::monitoredDirectories(
        {"/Users/a/Work", "/Users/a/Work/Sub", "/Users/ab", "/Data/x/"}, "/Users/a");
    EXPECT_EQ(monitored,
              (Lines{"/Data/x", "/Users/a", "/Users/a/Desktop", "/Users/a/Documents", "/Users/a/Downloads", "/Users/ab",
                     "/media/quorvex-tester", "/media/quorvex-tester/USB", "/mnt", "/run/media/quorvex-tester"}));

    // A home of "/" counts as none; taking it would bring the root back into the watched set.
    environment.set("HOME", "/");
    EXPECT_EQ(FinderSyncController::realUserHomeDirectoryURL(), std::nullopt);
    environment.set("HOME", files.native());
    EXPECT_EQ(FinderSyncController::realUserHomeDirectoryURL(), files.native());
}

TEST_F(FinderSyncControllerTest, AuthorizedFolderChangesRecomputeTheWatchedSet)
{
    start();
    EXPECT_TRUE(std::ranges::find(host.directories, home.home().native()) != host.directories.end());
    EXPECT_TRUE(std::ranges::find(host.directories, path("Sub")) == host.directories.end());
    {
        // The path goes between the quotes unescaped, so it must contain no quote or backslash.
        // The stream closes with the block, before the notice makes the controller read the list.
        std::ofstream(container.monitoredPathsFileURL()) << "[\"" << path("Sub") << "\"]";
    }
    postAndDeliver(QuorvexIdentifiers::NamedNotification::authorizedFoldersChanged());
    EXPECT_TRUE(std::ranges::find(host.directories, path("Sub")) != host.directories.end());
}

TEST_F(FinderSyncControllerTest, OnlyAMountThatChangesTheWatchedSetIsLogged)
{
    ScopedEnvironment environment;
    environment.set("USER", "quorvex-tester");
    // Rewrites the table each time, keeping the root line, so the USB line further down takes the
    // place of the snap line instead of joining it.
    const auto mountTable = [&](const std::string& extra) {
        std::ofstream(folder / "mountinfo") << "21 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n" << extra;
    };
    mountTable("");
    const Volumes::ScopedSources sources(folder / "mountinfo", folder / "sys");
    start();
    std::vector<std::string> lines;
    // Set up after start(), so that messages from the start are not counted.
    const Log::ScopedSink sink(
        [&](LogLevel, std::string_view, std::string_view message) { lines.emplace_back(message); });

    // A snap's mount is outside the places that are watched, so the set stays the same and the
    // refresh must be silent.
    mountTable("60 21 7:3 / /snap/core/123 ro,relatime - squashfs /dev/loop3 ro\n");
    controller->refreshMonitoredDirectories();
    EXPECT_EQ(lines, std::vector<std::string>{});

    mountTable("40 21 8:17 / /media/quorvex-tester/USB rw,relatime - vfat /dev/sdb1 rw\n");
    controller->refreshMonitoredDirectories();
    // An ASSERT, because the next line reads lines[0].
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].starts_with("Monitored directories updated: ")) << lines[0];
    EXPECT_TRUE(std::ranges::find(host.directories, "/media/quorvex-tester/USB") != host.directories.end());
}

TEST_F(FinderSyncControllerTest, AnItemRunsWhatItsOwnMenuSaidEvenAfterANewerMenu)
{
    start();
    host.select({path("a.txt")});
    host.target(files.native());
    const auto itemsMenu = controller->menu(0);
    const auto backgroundMenu = controller->menu(1);  // built for the same click, tags overlap
    ASSERT_TRUE(itemsMenu && backgroundMenu);
    EXPECT_NE(itemsMenu->generation, backgroundMenu->generation);
    // The background menu is newer and its tags overlap, so the generation is what leads this
    // choice to the right item.
    choose(itemsMenu, "Cut");
    EXPECT_EQ(queued(), std::vector{FinderCommandAction::cutItems({path("a.txt")})});
    choose(backgroundMenu, "New Folder");
    EXPECT_EQ(queued(), std::vector{FinderCommandAction::createNewFolder(files.native())});

    // A menu no longer kept takes the fallback: cut of the current selection.
    for (std::size_t count = 0; count < FinderSyncController::keptMenuCount; ++count) (void)controller->menu(1);
    // Another selection tells the two outcomes apart: a.txt in the queue would mean that the old
    // menu was still kept.
    host.select({path("b.txt")});
    choose(itemsMenu, "Cut");
    EXPECT_EQ(queued(), std::vector{FinderCommandAction::cutItems({path("b.txt")})});

    EXPECT_EQ(outline(controller->menu(9)), Lines{"<no menu>"});
    // An unknown selector from a menu no longer kept has no fallback, so nothing is queued.
    controller->perform("handleNoSuchAction:", 1000, itemsMenu->generation);
    EXPECT_TRUE(queued().empty());
}

TEST_F(FinderSyncControllerTest, UndoIsOfferedAfterOurMoveOnlyUntilTheHistoryTakesOver)
{
    start();
    host.target(files.native());
    // Builds a new menu at each call, because the offer is decided when the menu is built.
    const auto undoOffered = [&] {
        const auto menu = controller->menu(1);
        return menu && findItem(menu->items, "Undo Last Move") != nullptr;
    };
    EXPECT_FALSE(undoOffered());

    CutClipboardService(container).stage({files / "a.txt"}, TransferOperationMode::cut);
    // Nothing takes the paste from the queue here, so the history stays empty and the offer rests
    // on the controller's own note of the move.
    choose(controller->menu(1), "Paste Here");
    EXPECT_TRUE(controller->hasRecentLocalMove());
    EXPECT_TRUE(undoOffered());  // the record has not landed yet

    const OperationHistoryRepository history(container);
    const FileOperationRecord record(FileOperationKind::move,
                                     {MovedItemPair(path("a.txt"), (files / "Sub/a.txt").native())}, path("Sub"));
    // The test writes the record in the application's place. From then on the offer comes from the
    // history, and the controller's note is gone once the menu has been asked for.
    history.append(record, 50);
    EXPECT_TRUE(undoOffered());
    EXPECT_FALSE(controller->hasRecentLocalMove());

    // This shows why the note must go: were it still held, Undo would be offered for a move
    // already undone.
    history.markUndone(record.id);
    EXPECT_FALSE(undoOffered());
}

}  // namespace
}  // namespace quorvex::testing
