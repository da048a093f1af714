/*
 * Checks where the shared state is kept and how its folder is looked after. live() takes the app
 * group's folder if it can be written and otherwise a folder under the data home, into which it
 * may copy files of an older sandboxed location. Stores built directly on a path test the
 * accessors, the privacy of the folders and the sweeping of temporary files apart from that
 * choice. The tests work in an isolated home, and several block the app-group folder on purpose to
 * force the fallback.
 */
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "tests/support/LogLines.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

class SharedContainerStoreTest : public ::testing::Test {
protected:
    testing::IsolatedHome home;
    testing::TestBundle bundle{""};

    fs::path fallbackRoot() const { return home.dataHome() / "Quorvex/SharedState"; }
    // The path contains the app's bundle id, which is worked out at the call, so the fixture's
    // bundle has to be in place by then.
    fs::path legacyFolder() const
    {
        return home.home() / "Library/Containers" / QuorvexIdentifiers::appBundleIdentifier() /
               "Data/Library/Application Support/Quorvex/SharedState";
    }
    // Hidden entries are listed too, so a leftover write probe or the migration marker shows up.
    // The sort is needed because a directory is read in no fixed order.
    static std::vector<std::string> names(const fs::path& folder)
    {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename());
        std::sort(result.begin(), result.end());
        return result;
    }
};

TEST_F(SharedContainerStoreTest, UsesAWritableAppGroupAndLeavesNoProbe)
{
    const auto store = SharedContainerStore::live("group.test");
    EXPECT_EQ(store.rootDirectory, home.dataHome() / "app-groups/group.test/QuorvexState");
    EXPECT_TRUE(store.isUsingAppGroup);
    EXPECT_TRUE(store.usesCrossProcessPasteboardMirror);
    // Whether the folder can be written is found out by writing a probe into it, and an empty
    // listing shows that the probe was removed again.
    EXPECT_TRUE(names(store.rootDirectory).empty());
}

TEST_F(SharedContainerStoreTest, DefaultsToTheResolvedAppGroup)
{
    const auto store = SharedContainerStore::live();
    EXPECT_EQ(store.rootDirectory,
              home.dataHome() / "app-groups" / QuorvexIdentifiers::fallbackAppGroupIdentifier() / "QuorvexState");
}

TEST_F(SharedContainerStoreTest, FallsBackWhenTheAppGroupCannotBeWritten)
{
    // A file where the app-group folders would go makes the container unusable.
    writeFile(home.dataHome() / "app-groups", "not a folder");
    const auto store = SharedContainerStore::live("group.test");
    EXPECT_EQ(store.rootDirectory, fallbackRoot());
    EXPECT_FALSE(store.isUsingAppGroup);
    EXPECT_TRUE(store.usesCrossProcessPasteboardMirror);
    EXPECT_TRUE(fs::is_directory(fallbackRoot()));
    EXPECT_FALSE(fs::exists(fallbackRoot() / ".migrated_from_sandbox"));  // no legacy folder: no marker
}

// A state folder that holds state but became read-only: the state is kept elsewhere, which the
// log says and the store carries for the user to be told. A first start says nothing.
TEST_F(SharedContainerStoreTest, AReadOnlyStateFolderIsLoggedAndNotedForTheUser)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("a read-only volume needs root");
    const auto stateFolder = home.dataHome() / "app-groups/group.test/QuorvexState";
    std::string whyNot;
    // The volume is mounted on the state folder itself, with a size of 1 << 20 bytes, or 1 MiB.
    // Only this folder can thus be made read-only while the rest of the home, with the fallback,
    // stays writable. The returned object is kept for the whole test.
    const auto volume = testing::ScratchVolume::tmpfs(stateFolder, 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // Has to be written before the remount, after which nothing can be. This file is what makes
    // the folder one that already holds state.
    writeFile(stateFolder / "settings.json", "{}");
    ASSERT_EQ(::mount("none", stateFolder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // Collecting starts just before live(), so the count below concerns this start alone.
    const testing::LogLines log;
    const auto store = SharedContainerStore::live("group.test");
    EXPECT_EQ(store.rootDirectory, fallbackRoot());
    ASSERT_TRUE(store.unwritableStateFolder.has_value());
    EXPECT_NE(store.unwritableStateFolder->find(stateFolder.string()), std::string::npos);
    EXPECT_NE(store.unwritableStateFolder->find(fallbackRoot().string()), std::string::npos);
    // The text handed to the user is also the one logged, and it is logged once.
    EXPECT_EQ(log.count(*store.unwritableStateFolder), 1u) << log.text();

    // This group's own folder is not on the read-only volume and holds nothing yet, so there is no
    // state to warn about.
    EXPECT_FALSE(SharedContainerStore::live("group.other").unwritableStateFolder.has_value());
}

// Folders of the state found open to others (an older version, a careless script) are closed at
// start, not at their next write.
TEST_F(SharedContainerStoreTest, FoldersFoundOpenAreNarrowedAtStart)
{
    // The store comes first and the folders are opened up afterwards, by plain paths and not
    // through the accessors, so that only narrowFolders() can have closed them again. They go from
    // 0755 to 0700.
    const SharedContainerStore store(home.root() / "state", false, false);
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    for (const char* name : {"dimmed_icons", "custom_languages"}) {
        fs::create_directories(store.rootDirectory / name);
        fs::permissions(store.rootDirectory / name, open);
    }
    store.narrowFolders();
    for (const char* name : {"dimmed_icons", "custom_languages"})
        EXPECT_EQ(fs::status(store.rootDirectory / name).permissions() & fs::perms::all, fs::perms::owner_all) << name;
}

TEST_F(SharedContainerStoreTest, MigratesTheSixLegacyFilesOnceWithoutReplacing)
{
    // Blocks the app group, since the migration belongs to the fallback folder.
    writeFile(home.dataHome() / "app-groups", "not a folder");
    for (const char* name : {"settings.json", "history.json", "authorized_folders.json", "monitored_paths.json",
                             "cut_session.json", "dimmed_icons.json", "other.json"})
        writeFile(legacyFolder() / name, std::string("legacy ") + name);
    // Together with "other.json" this stands for what must stay behind: the copying goes by a
    // fixed list of names and does not descend into folders.
    writeFile(legacyFolder() / "commands/x.json", "legacy command");
    // A file already in the new place is newer than the migration and has to survive it.
    writeFile(fallbackRoot() / "history.json", "current history");

    (void)SharedContainerStore::live("group.test");
    EXPECT_EQ(names(fallbackRoot()),
              (std::vector<std::string>{".migrated_from_sandbox", "authorized_folders.json", "cut_session.json",
                                        "dimmed_icons.json", "history.json", "monitored_paths.json", "settings.json"}));
    EXPECT_EQ(readFile(fallbackRoot() / "history.json"), "current history");
    EXPECT_EQ(readFile(fallbackRoot() / "settings.json"), "legacy settings.json");
    EXPECT_EQ(readFile(fallbackRoot() / ".migrated_from_sandbox"), "migrated");

    // Once marked, later starts copy nothing again.
    fs::remove(fallbackRoot() / "settings.json");
    (void)SharedContainerStore::live("group.test");
    // The legacy settings are still there and the target is gone, so only the marker can have
    // prevented a second copy. Without it, a file deleted later on would come back at the next
    // start.
    EXPECT_FALSE(fs::exists(fallbackRoot() / "settings.json"));
}

TEST_F(SharedContainerStoreTest, NoMigrationInsideASandboxContainer)
{
    // Puts the data home inside a sandbox container. The app group is blocked there as well, and a
    // legacy file lies ready, so the location alone can be why nothing is copied and no marker is
    // written.
    home.environment().set("XDG_DATA_HOME", (home.home() / "Library/Containers/x/Data").string());
    writeFile(home.home() / "Library/Containers/x/Data/app-groups", "not a folder");
    writeFile(legacyFolder() / "settings.json", "legacy");
    const auto store = SharedContainerStore::live("group.test");
    EXPECT_FALSE(store.isUsingAppGroup);
    EXPECT_FALSE(fs::exists(store.rootDirectory / "settings.json"));
    EXPECT_FALSE(fs::exists(store.rootDirectory / ".migrated_from_sandbox"));
}

TEST_F(SharedContainerStoreTest, AccessorsNameTheFilesAndMakeTheFolders)
{
    const SharedContainerStore store(home.root() / "state", false, false);
    EXPECT_TRUE(fs::is_directory(store.rootDirectory));
    EXPECT_EQ(store.settingsFileURL(), store.rootDirectory / "settings.json");
    EXPECT_EQ(store.cutSessionFileURL(), store.rootDirectory / "cut_session.json");
    EXPECT_EQ(store.historyFileURL(), store.rootDirectory / "history.json");
    EXPECT_EQ(store.authorizedFoldersFileURL(), store.rootDirectory / "authorized_folders.json");
    EXPECT_EQ(store.monitoredPathsFileURL(), store.rootDirectory / "monitored_paths.json");
    EXPECT_EQ(store.dimmedIconsFileURL(), store.rootDirectory / "dimmed_icons.json");
    // The file accessors only build paths; naming a file does not create it.
    EXPECT_FALSE(fs::exists(store.settingsFileURL()));

    const auto commands = store.commandsDirectoryURL();
    EXPECT_EQ(commands, store.rootDirectory / "commands");
    EXPECT_EQ(fs::status(commands).permissions() & fs::perms::all, fs::perms::owner_all);
    // Removed to show that the accessor makes the folder at each call, not just once, so callers
    // may write into it straight away even if it was deleted in between.
    fs::remove(commands);
    EXPECT_TRUE(fs::is_directory(store.commandsDirectoryURL()));
    EXPECT_TRUE(fs::is_directory(store.customLanguagePacksDirectoryURL()));
}

// Another user must not list the names, sizes and dates of what the state folder holds: it and
// its folders are private like "commands", those an older version made open are narrowed.
TEST_F(SharedContainerStoreTest, TheStateFolderAndItsFoldersArePrivate)
{
    const auto permissions = [](const fs::path& folder) { return fs::status(folder).permissions() & fs::perms::all; };
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    const auto root = home.root() / "state";
    // The first round finds nothing at the path, the second finds the root and both folders at
    // 0755. Both must end at 0700, so setting the mode only on creation would fail the second
    // round.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "made open by an older version" : "made now");
        if (existing)
            for (const char* name : {"", "commands", "custom_languages"}) {
                // The empty name stands for the root itself, which is opened up along with the
                // folders in it.
                fs::create_directories(root / name);
                fs::permissions(root / name, open);
            }
        const SharedContainerStore store(root, false, false);
        EXPECT_EQ(permissions(store.rootDirectory), fs::perms::owner_all);
        EXPECT_EQ(permissions(store.commandsDirectoryURL()), fs::perms::owner_all);
        EXPECT_EQ(permissions(store.customLanguagePacksDirectoryURL()), fs::perms::owner_all);
        // Clears the path, so that the second round's folders are made by the test and not left
        // over from the first.
        fs::remove_all(root);
    }
    // The app group's folder, found writable, too.
    const auto live = SharedContainerStore::live("group.test");
    // Without this check a fallback to the other folder would pass the test without touching the
    // app group's.
    ASSERT_TRUE(live.isUsingAppGroup);
    EXPECT_EQ(permissions(live.rootDirectory), fs::perms::owner_all);
}

// A start sweeps what writes killed midway left behind, write probes included.
TEST_F(SharedContainerStoreTest, TemporariesOfKilledWritesAreSweptAtStart)
{
    const SharedContainerStore store(home.root() / "state", false, false);
    // Three of the names are a dot, the final name, and a random ending of six characters; the
    // other is a write probe, known by its prefix. They lie in three different folders, and the
    // two accessors called here also create theirs.
    const std::vector<fs::path> leftovers{
        store.rootDirectory / ".history.json.Ab12Cd",
        store.rootDirectory / (std::string(SharedContainerStore::writeProbePrefix) + "0F6A"),
        store.commandsDirectoryURL() / ".00000017_X.json.zzZZ99",
        store.customLanguagePacksDirectoryURL() / ".fr.json.q1w2e3",
    };
    for (const auto& file : leftovers) writeFile(file, "partial");
    writeFile(store.historyFileURL(), "[]");
    // The moment given lies a second ahead, so that files written just now already count as older
    // than it. The result is the number removed, here 4; "history.json" itself is not among them
    // and keeps its content.
    EXPECT_EQ(store.sweepTemporaries(Dates::now() + std::chrono::seconds(1)), leftovers.size());
    for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_EQ(readFile(store.historyFileURL()), "[]");
}

}  // namespace
}  // namespace quorvex
