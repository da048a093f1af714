// GNOME Files itself with our adapter in its extension folder: a private X server, session bus
// and home, Nautilus driven through its accessibility tree (AT-SPI) as a user drives it, and the
// built application answering the commands. Needs root (the extension folder is the system's);
// skips, saying why, where the machine cannot run it.

#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileManagerSelections.hpp"
#include "platform/FileURIs.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/desktop/FilesDesktopTest.hpp"

#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a step of Nautilus may take on a loaded machine (a full ctest -j beside programs that
// take every core): a start of Nautilus with its extension then takes minutes, not seconds.
constexpr auto loadedMachineBound = 240s;

// Waits for the condition within a bound that fits a loaded machine.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds bound = loadedMachineBound)
{
    return waitUntil(condition, bound);
}

// The suite's desktop, with three small files in the work folder and one in the destination.
class GnomeFilesTest : public FilesDesktopTest {
protected:
    void SetUp() override
    {
        FilesDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(work);
        fs::create_directories(destination);
        for (const char* name : {"a.txt", "b.txt", "keep.txt"}) std::ofstream(work / name) << name;
        std::ofstream(destination / "present.txt") << "present";
    }
    void TearDown() override
    {
        if (files) {
            files->stop();
            files.reset();
        }
        stopApplication();
        FilesDesktopTest::TearDown();
    }

    // The folder's window and its file view, kept from the last look while the view still
    // shows: finding them walks the whole window.
    static bool locate(const fs::path& folder, Accessible& frame, Accessible& view)
    {
        if (view && accessibleVisible(view.get())) return true;
        frame = nautilusWindow(folder.filename().native());
        view = frame ? nautilusFileView(frame.get()) : ownAccessible(nullptr);
        return bool(view);
    }

    // Nautilus showing a folder; true once its window lists the folder's items.
    bool open(const fs::path& folder, const std::vector<std::string>& names)
    {
        launches.push_back(std::make_unique<Program>(
            std::vector<std::string>{"nautilus", "--new-window", folder.native()}, home.root() / "nautilus.log"));
        if (!files) files = std::move(launches.back());
        bool shown = false;
        std::string seen;
        Accessible lastFrame = ownAccessible(nullptr);
        Accessible view = ownAccessible(nullptr);
        (void)waitFor([&] {
            if (files->exited()) return true;
            if (!locate(folder, lastFrame, view)) {
                seen = lastFrame ? "a window without a file view" : "no window";
                return false;
            }
            const auto listed = listedNames(view.get());
            seen = "a view listing:";
            for (const auto& name : listed) seen += " '" + name + "'";
            return shown = std::ranges::all_of(
                       names, [&](const std::string& name) { return std::ranges::find(listed, name) != listed.end(); });
        });
        if (!shown) {
            std::ifstream log(home.root() / "nautilus.log");
            ADD_FAILURE() << describeDesktop() << "\nlast seen: " << seen
                          << (lastFrame ? describeTree(lastFrame.get()) : "") << "\nNautilus said:\n"
                          << std::string((std::istreambuf_iterator<char>(log)), {});
        }
        return shown;
    }

    // Selects the items of the folder's window whose shown names begin with the given ones and
    // opens their context menu (the folder's own when no name is given).
    bool openContextMenu(const fs::path& folder, const std::set<std::string>& names)
    {
        Accessible frame = ownAccessible(nullptr);
        return select(folder, names, frame) && popUpViewMenu(frame.get(), 60s);
    }

    // Selects the items of the folder's window whose shown names begin with the given ones (none
    // when no name is given); `frame` is then the window.
    bool select(const fs::path& folder, const std::set<std::string>& names, Accessible& frame)
    {
        // The window, its view and every name to select, once the folder has loaded.
        Accessible view = ownAccessible(nullptr);
        std::vector<std::string> listed;
        const bool loaded = waitFor(
            [&] {
                if (!locate(folder, frame, view)) return false;
                listed = listedNames(view.get());
                return std::ranges::all_of(names, [&](const std::string& name) {
                    return std::ranges::any_of(listed,
                                               [&](const std::string& entry) { return entry.starts_with(name); });
                });
            },
            60s);
        if (!loaded) return false;
        AtspiSelection* selection = atspi_accessible_get_selection_iface(view.get());
        atspi_selection_clear_selection(selection, nullptr);
        for (std::size_t index = 0; index < listed.size(); ++index)
            if (std::ranges::any_of(names, [&](const std::string& name) { return listed[index].starts_with(name); }))
                atspi_selection_select_child(selection, static_cast<int>(index), nullptr);
        const bool selected = waitFor([&] {
            return atspi_selection_get_n_selected_children(selection, nullptr) == static_cast<int>(names.size());
        });
        g_object_unref(selection);
        return selected;
    }

    // Chooses an item of our submenu in the open context menu, through the submenus named first.
    static bool choose(const fs::path& folder, const std::vector<std::string>& labels)
    {
        Accessible frame = nautilusWindow(folder.filename().native());
        if (!frame) return false;
        std::vector<std::string> path{QuorvexIdentifiers::displayName()};
        path.insert(path.end(), labels.begin(), labels.end());
        Accessible previous = ownAccessible(nullptr);
        for (const auto& label : path) {
            Accessible item = ownAccessible(nullptr);
            if (!waitFor([&] { return bool(item = visibleMenuItem(frame.get(), label, previous.get())); }, 15s) ||
                !doAccessibleAction(item.get(), "click"))
                return false;
            previous = std::move(item);
        }
        return true;
    }

    // Opens the context menu of the selected items (or of the folder) and chooses in it. A menu
    // a busy window closed again before its item could be reached is opened anew.
    bool chooseFromContextMenu(const fs::path& folder, const std::set<std::string>& names,
                               const std::vector<std::string>& labels)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
            if (openContextMenu(folder, names) && choose(folder, labels)) return true;
        return false;
    }

    // Opens the context menu of the folder's window (nothing selected) and chooses one of Files'
    // own items in it.
    bool chooseOwnItem(const fs::path& folder, const std::string& label)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!openContextMenu(folder, {})) continue;
            Accessible frame = nautilusWindow(folder.filename().native());
            Accessible item = ownAccessible(nullptr);
            if (frame && waitFor([&] { return bool(item = visibleMenuItem(frame.get(), label)); }, 15s) &&
                doAccessibleAction(item.get(), "click"))
                return true;
        }
        return false;
    }

    // Nautilus listing the work folder's three files, with the adapter running in it.
    bool openWork()
    {
        if (!open(work, {"a.txt", "b.txt", "keep.txt"})) {
            ADD_FAILURE() << "no window; Nautilus exited with " << files->exited().value_or(-1);
            return false;
        }
        return waitFor([&] { return fs::exists(stateFile()); });
    }
    // a.txt and b.txt cut through our submenu, and staged.
    bool cutBothFromTheMenu(const SharedContainerStore& container)
    {
        const std::set<std::string> staged{(work / "a.txt").native(), (work / "b.txt").native()};
        return chooseFromContextMenu(work, {"a.txt", "b.txt"}, {"Cut 2 Items"}) &&
               waitFor([&] { return CutClipboardService(container).currentSession().itemPaths() == staged; });
    }
    // Whether a.txt and b.txt left the work folder for the destination.
    [[nodiscard]] bool bothMoved() const
    {
        return fs::exists(destination / "a.txt") && fs::exists(destination / "b.txt") && !fs::exists(work / "a.txt") &&
               !fs::exists(work / "b.txt");
    }

    [[nodiscard]] static fs::path stateFile() { return RuntimeDirectory::path() / "file-manager-adapter.json"; }

    static std::size_t queuedCommands(const SharedContainerStore& container)
    {
        std::error_code error;
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(container.commandsDirectoryURL(), error))
            if (!entry.path().filename().native().starts_with(".")) ++count;
        return count;
    }
    static bool applicationRuns() { return ApplicationInstance::isRunning(QuorvexIdentifiers::ipcNamespace()); }
    // The application the extension started, found by its program and this test's home. Looked
    // for again until none runs: one the extension spawned may not be that program yet when
    // the first look passes.
    void stopApplication()
    {
        (void)waitFor(
            [&] {
                stopApplicationProcesses();
                return !applicationRuns();
            },
            60s);
    }
    void stopApplicationProcesses() { stopProgramOfHome(testing::applicationExecutable(), home.home()); }

    fs::path work = home.home() / "Work";
    fs::path destination = home.home() / "Dest";
    std::unique_ptr<Program> files;  // the first Nautilus, the one that stays
    std::vector<std::unique_ptr<Program>> launches;
};

TEST_F(GnomeFilesTest, StartsWithItemsStagedAndLeavesNoStateWhenItQuits)
{
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    CutClipboardService(container).stage({work / "a.txt"}, TransferOperationMode::cut);

    ASSERT_TRUE(open(work, {"a.txt", "b.txt", "keep.txt"}))
        << "no window; Nautilus exited with " << files->exited().value_or(-1);
    // The extension runs once it wrote its state; Nautilus has lived through its first badges.
    ASSERT_TRUE(waitFor([&] { return fs::exists(stateFile()); }));
    EXPECT_EQ(fs::status(stateFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(AtomicFile::read(stateFile()).find("\"pid\" : " + std::to_string(files->pid())), std::string::npos);
    EXPECT_FALSE(files->exited().has_value());

    Program quit({"nautilus", "--quit"}, home.root() / "nautilus.log");
    const auto status = files->waitForExit(loadedMachineBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(GnomeFilesTest, CutTwoFilesAndPasteThemIntoAnotherFolder)
{
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_FALSE(applicationRuns());
    ASSERT_TRUE(openWork());

    ASSERT_TRUE(cutBothFromTheMenu(container));

    // A folder opened right after the cut loads.
    ASSERT_TRUE(open(destination, {"present.txt"}));

    // The cut started the application; without it the paste starts it anew.
    ASSERT_TRUE(waitFor(applicationRuns));
    stopApplication();
    ASSERT_FALSE(applicationRuns());
    ASSERT_TRUE(chooseFromContextMenu(destination, {}, {"Paste 2 Items Here"}));

    ASSERT_TRUE(waitFor([&] { return bothMoved(); }))
        << "commands still queued: " << queuedCommands(container) << ", application running: " << applicationRuns();
    EXPECT_TRUE(fs::exists(work / "keep.txt"));
    EXPECT_TRUE(waitFor([&] { return OperationHistoryRepository(container).hasUndoableMove(); }));
    const std::string history = AtomicFile::read(container.historyFileURL());
    EXPECT_NE(history.find((destination / "a.txt").native()), std::string::npos) << history;
    EXPECT_NE(history.find((destination / "b.txt").native()), std::string::npos) << history;
    EXPECT_TRUE(applicationRuns());
    EXPECT_FALSE(files->exited().has_value());
}

// After our cut, Files' own Paste moves what was cut: the application put it on the clipboard in
// Files' own form, flagged cut. The session then lets go of the items that went.
TEST_F(GnomeFilesTest, FilesOwnPasteMovesWhatWasCutAndTheSessionLetsItGo)
{
    if (!onPath("xclip")) QUORVEX_CANNOT_RUN_HERE("xclip is not installed (./scripts/setup installs it)");
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(openWork());

    ASSERT_TRUE(cutBothFromTheMenu(container));
    ASSERT_TRUE(waitFor([&] { return clipboard("x-special/gnome-copied-files").starts_with("cut\n"); }))
        << "the clipboard holds: " << clipboard("x-special/gnome-copied-files");

    ASSERT_TRUE(open(destination, {"present.txt"}));
    ASSERT_TRUE(chooseOwnItem(destination, "Paste"));
    ASSERT_TRUE(waitFor([&] { return bothMoved(); })) << "Files' Paste did not move them";
    EXPECT_TRUE(fs::exists(work / "keep.txt"));
    EXPECT_TRUE(waitFor([&] { return CutClipboardService(container).currentSession().isEmpty(); }))
        << "still staged: " << CutClipboardService(container).currentSession().count();
    EXPECT_FALSE(files->exited().has_value());
}

// The clipboard lists a cut only while it is staged: after Cancel Cut and after our Paste, Files
// greys nothing and its own Paste finds nothing to move.
TEST_F(GnomeFilesTest, TheClipboardHoldsOurCutOnlyWhileItIsStaged)
{
    if (!onPath("xclip")) QUORVEX_CANNOT_RUN_HERE("xclip is not installed (./scripts/setup installs it)");
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(openWork());
    const std::string cutOfA = "cut\n" + FileURIs::fromPath(work / "a.txt");
    const auto holdsNoFiles = [&] {
        return clipboard("x-special/gnome-copied-files").empty() && clipboard("text/uri-list").empty();
    };

    ASSERT_TRUE(chooseFromContextMenu(work, {"a.txt"}, {"Cut"}));
    ASSERT_TRUE(waitFor([&] { return clipboard("x-special/gnome-copied-files") == cutOfA; }))
        << clipboard("x-special/gnome-copied-files");
    ASSERT_TRUE(chooseFromContextMenu(work, {"b.txt"}, {"Cancel Cut (1)"}));
    ASSERT_TRUE(waitFor([&] { return CutClipboardService(container).currentSession().isEmpty(); }));
    EXPECT_TRUE(waitFor(holdsNoFiles)) << clipboard("x-special/gnome-copied-files");

    ASSERT_TRUE(chooseFromContextMenu(work, {"a.txt"}, {"Cut"}));
    ASSERT_TRUE(waitFor([&] { return clipboard("x-special/gnome-copied-files") == cutOfA; }));
    ASSERT_TRUE(open(destination, {"present.txt"}));
    ASSERT_TRUE(chooseFromContextMenu(destination, {}, {"Paste Here"}));
    ASSERT_TRUE(waitFor([&] { return fs::exists(destination / "a.txt") && !fs::exists(work / "a.txt"); }));
    EXPECT_TRUE(waitFor(holdsNoFiles)) << clipboard("x-special/gnome-copied-files");
    EXPECT_TRUE(fs::exists(work / "b.txt"));
    EXPECT_FALSE(files->exited().has_value());
}

// Files builds a window's menus when its selection changes and keeps them while it stays: after a
// cut, the menu of the same selection opened again offers to cancel it and then to cut again, and
// the folder's menu of a window opened before, nothing selected there, offers to paste it.
TEST_F(GnomeFilesTest, AMenuOpenedAgainOnAnUnchangedSelectionOffersWhatTheSessionNowAllows)
{
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(openWork());
    ASSERT_TRUE(open(destination, {"present.txt"}));
    const std::set<std::string> staged{(work / "a.txt").native(), (work / "b.txt").native()};
    const auto isStaged = [&] { return CutClipboardService(container).currentSession().itemPaths() == staged; };
    const auto isEmpty = [&] { return CutClipboardService(container).currentSession().isEmpty(); };
    // The window's menu opened as its selection stands; a menu shown a moment before Files
    // rebuilt it is opened again.
    const auto chooseAsSelected = [&](const fs::path& folder, const std::string& label) {
        return waitFor([&] {
            Accessible window = nautilusWindow(folder.filename().native());
            return window && popUpViewMenu(window.get(), 60s) && choose(folder, {label});
        });
    };

    Accessible frame = ownAccessible(nullptr);
    ASSERT_TRUE(select(work, {"a.txt", "b.txt"}, frame));
    ASSERT_TRUE(chooseAsSelected(work, "Cut 2 Items"));
    ASSERT_TRUE(waitFor(isStaged));
    ASSERT_TRUE(chooseAsSelected(work, "Cancel Cut (2)"));
    ASSERT_TRUE(waitFor(isEmpty));
    ASSERT_TRUE(chooseAsSelected(work, "Cut 2 Items"));
    ASSERT_TRUE(waitFor(isStaged));

    // Staged from elsewhere while the application does not run (the clipboard stays as it was):
    // the menus follow the session, not the clipboard.
    stopApplication();
    CutClipboardService(container).stage({work / "keep.txt"}, TransferOperationMode::cut);
    ASSERT_TRUE(chooseAsSelected(work, "Add to Cut Items (+2)"));
    ASSERT_TRUE(waitFor([&] { return CutClipboardService(container).currentSession().count() == 3; }));

    ASSERT_TRUE(chooseAsSelected(destination, "Paste 3 Items Here"));
    ASSERT_TRUE(waitFor([&] {
        return std::ranges::all_of(
            std::vector<std::string>{"a.txt", "b.txt", "keep.txt"},
            [&](const std::string& name) { return fs::exists(destination / name) && !fs::exists(work / name); });
    }));
    EXPECT_TRUE(waitFor(isEmpty));
    EXPECT_FALSE(files->exited().has_value());
}

// The product's Ctrl+X in Files stages what is selected there at every press, without a
// synthetic Ctrl+C that Files might answer too late: the selection comes from our adapter, which
// Files tells of every change of it.
TEST_F(GnomeFilesTest, EveryCtrlXInFilesStagesItsSelection)
{
    if (!onPath("xdotool")) QUORVEX_CANNOT_RUN_HERE("xdotool is not installed (./scripts/setup installs it)");
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(openWork());
    Program application({testing::applicationExecutable(), "--background"}, home.root() / "application.log");
    ASSERT_TRUE(waitFor(applicationRuns));
    // No window manager here: the window is given the focus as one would.
    const auto run = [&](const std::vector<std::string>& arguments) {
        Program program(arguments, home.root() / "xdotool.log");
        const auto status = program.waitForExit(60s);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    };
    // Only a shown window takes the focus: Files' unmapped leader window has its class too.
    ASSERT_TRUE(run({"xdotool", "search", "--onlyvisible", "--class", "org.gnome.Nautilus", "windowfocus"}));

    // The application takes the key a moment after it runs, as it starts; until then a press is
    // Files' own. As a user would, the first press is made again until the key is ours; from then
    // on every press counts.
    {
        Accessible frame = ownAccessible(nullptr);
        ASSERT_TRUE(select(work, {"keep.txt"}, frame));
        const std::set<std::string> first{(work / "keep.txt").native()};
        ASSERT_TRUE(waitFor([&] {
            const auto told = FileManagerSelections::read(work);
            return told && std::set<std::string>(told->items.begin(), told->items.end()) == first;
        }));
        ASSERT_TRUE(waitFor([&] {
            return run({"xdotool", "key", "--clearmodifiers", "ctrl+x"}) &&
                   waitUntil([&] { return CutClipboardService(container).currentSession().itemPaths() == first; }, 10s);
        })) << "the application never took Ctrl+X in Files";
    }

    const std::vector<std::set<std::string>> selections{
        {"a.txt"}, {"b.txt", "keep.txt"}, {"keep.txt"}, {"a.txt", "b.txt", "keep.txt"}, {"b.txt"},
    };
    for (int press = 0; press < 10; ++press) {
        const auto& names = selections[std::size_t(press) % selections.size()];
        std::set<std::string> expected;
        for (const auto& name : names) expected.insert((work / name).native());
        Accessible frame = ownAccessible(nullptr);
        ASSERT_TRUE(select(work, names, frame)) << "press " << press;
        // As a user looks at the selection before the key: Files has told the adapter of it.
        ASSERT_TRUE(waitFor([&] {
            const auto told = FileManagerSelections::read(work);
            return told && std::set<std::string>(told->items.begin(), told->items.end()) == expected;
        })) << "press "
            << press;
        ASSERT_TRUE(run({"xdotool", "key", "--clearmodifiers", "ctrl+x"}));
        EXPECT_TRUE(waitFor([&] { return CutClipboardService(container).currentSession().itemPaths() == expected; }))
            << "press " << press << ": " << readFile(home.root() / "application.log");
    }
    EXPECT_TRUE(fs::exists(work / "a.txt"));
    EXPECT_FALSE(files->exited().has_value());
}

// A session staged before the application started is on the clipboard again once it runs, so
// Files greys it and its own Paste moves it; quitting takes it back.
TEST_F(GnomeFilesTest, AStagedCutIsOnTheClipboardAgainWhenTheApplicationStarts)
{
    if (!onPath("xclip")) QUORVEX_CANNOT_RUN_HERE("xclip is not installed (./scripts/setup installs it)");
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    CutClipboardService(container).stage({work / "a.txt", work / "b.txt"}, TransferOperationMode::cut);
    ASSERT_TRUE(open(destination, {"present.txt"}));
    ASSERT_TRUE(waitFor([&] { return fs::exists(stateFile()); }));

    Program application({testing::applicationExecutable(), "--background"}, home.root() / "application.log");
    const std::string cutOfBoth =
        "cut\n" + FileURIs::fromPath(work / "a.txt") + "\n" + FileURIs::fromPath(work / "b.txt");
    ASSERT_TRUE(waitFor([&] { return clipboard("x-special/gnome-copied-files") == cutOfBoth; }))
        << clipboard("x-special/gnome-copied-files");
    ASSERT_TRUE(chooseOwnItem(destination, "Paste"));
    ASSERT_TRUE(waitFor([&] {
        return fs::exists(destination / "a.txt") && fs::exists(destination / "b.txt") && !fs::exists(work / "a.txt");
    }));
    EXPECT_TRUE(waitFor([&] { return CutClipboardService(container).currentSession().isEmpty(); }));

    CutClipboardService(container).stage({work / "keep.txt"}, TransferOperationMode::cut);
    ASSERT_TRUE(waitFor(
        [&] { return clipboard("x-special/gnome-copied-files") == "cut\n" + FileURIs::fromPath(work / "keep.txt"); }));
    // Quit every instance: the adapter may have started one of its own beside ours.
    stopApplication();
    EXPECT_TRUE(waitFor([&] { return clipboard("x-special/gnome-copied-files").empty(); }));
    EXPECT_TRUE(fs::exists(work / "keep.txt"));
}

TEST_F(GnomeFilesTest, CopyPathOfANameThatIsNotUTF8PutsItsOwnBytesOnTheClipboard)
{
    if (!onPath("xclip")) QUORVEX_CANNOT_RUN_HERE("xclip is not installed (./scripts/setup installs it)");
    const fs::path odd = work / "n\xFF\xFE.txt";
    std::ofstream(odd) << "odd";
    ASSERT_TRUE(open(work, {"keep.txt"})) << "no window; Nautilus exited with " << files->exited().value_or(-1);
    ASSERT_TRUE(waitFor([&] { return fs::exists(stateFile()); }));

    // Nautilus shows the name with U+FFFD for each stray byte.
    ASSERT_TRUE(chooseFromContextMenu(work, {"n\xEF\xBF\xBD"}, {"Copy Path", "Full Path"}));
    const fs::path pasted = home.root() / "pasted";
    EXPECT_TRUE(waitFor([&] {
        fs::remove(pasted);
        Program reader({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, pasted);
        (void)reader.waitForExit(20s);
        std::ifstream text(pasted, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(text)), {}) == odd.native();
    }));
}

}  // namespace
}  // namespace quorvex::testing
