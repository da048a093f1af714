// GNOME Files itself with our adapter in its extension folder: a private X server, session bus
// and home, Nautilus driven through its accessibility tree (AT-SPI) as a user drives it, and the
// built application answering the commands. Needs root (the extension folder is the system's);
// skips, saying why, where the machine cannot run it.

#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a step of Nautilus may take on a loaded machine (a full ctest -j beside programs that
// take every core): a start of Nautilus with its extension then takes minutes, not seconds.
constexpr auto loadedMachineBound = 240s;

// Polls the condition until it holds or the (generous) bound passes. A look through the
// accessibility tree is hundreds of calls that Nautilus answers on its main loop ahead of its
// layout, so looking without a break starves a busy machine's Nautilus of the very redraw we
// wait for: it rests at least as long as the last look took.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds bound = loadedMachineBound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        if (condition()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline) return false;
        std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(50ms, now - start));
    }
}

// Whether a process runs; a zombie no longer does (the application is detached from its
// starter, so whoever reaps it may take its time).
bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

// What the accessibility tree shows, one object at a time; every object is a new reference.
using Accessible = std::unique_ptr<AtspiAccessible, decltype(&g_object_unref)>;
Accessible own(AtspiAccessible* object) { return {object, &g_object_unref}; }

std::string nameOf(AtspiAccessible* object)
{
    char* name = atspi_accessible_get_name(object, nullptr);
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

AtspiRole roleOf(AtspiAccessible* object) { return atspi_accessible_get_role(object, nullptr); }

bool isVisible(AtspiAccessible* object)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool visible = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    if (states != nullptr) g_object_unref(states);
    return visible;
}

// The first object under `root` (depth first) that matches.
Accessible find(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& matches, int depth = 0)
{
    if (root == nullptr || depth > 60) return own(nullptr);
    if (matches(root)) return own(static_cast<AtspiAccessible*>(g_object_ref(root)));
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible child = own(atspi_accessible_get_child_at_index(root, index, nullptr));
        if (auto found = find(child.get(), matches, depth + 1)) return found;
    }
    return own(nullptr);
}

bool doAction(AtspiAccessible* object, const std::string& name)
{
    AtspiAction* action = atspi_accessible_get_action_iface(object);
    if (action == nullptr) return false;
    bool done = false;
    const int count = atspi_action_get_n_actions(action, nullptr);
    for (int index = 0; index < count && !done; ++index) {
        char* actionName = atspi_action_get_action_name(action, index, nullptr);
        if (actionName != nullptr && name == actionName) done = atspi_action_do_action(action, index, nullptr);
        g_free(actionName);
    }
    g_object_unref(action);
    return done;
}

Accessible nautilus()
{
    Accessible desktop = own(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible application = own(atspi_accessible_get_child_at_index(desktop.get(), index, nullptr));
        if (application && nameOf(application.get()) == "org.gnome.Nautilus") return application;
    }
    return own(nullptr);
}

// What the desktop shows: each application and its top-level objects (for a failure's message).
std::string describeDesktop()
{
    Accessible desktop = own(atspi_get_desktop(0));
    std::string text;
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible application = own(atspi_accessible_get_child_at_index(desktop.get(), index, nullptr));
        if (!application) continue;
        text += "[" + nameOf(application.get()) + ":";
        const int frames = atspi_accessible_get_child_count(application.get(), nullptr);
        for (int frame = 0; frame < frames; ++frame) {
            Accessible child = own(atspi_accessible_get_child_at_index(application.get(), frame, nullptr));
            if (child) text += " " + std::to_string(roleOf(child.get())) + " '" + nameOf(child.get()) + "'";
        }
        text += "]";
    }
    return "desktop lists " + std::to_string(count) + " applications " + text;
}

// An object and what lies under it, one line each (the first few children of each).
std::string describeTree(AtspiAccessible* root, int depth = 0)
{
    if (root == nullptr || depth > 40) return "";
    char* role = atspi_accessible_get_role_name(root, nullptr);
    std::string text = "\n" + std::string(depth, ' ') + (role != nullptr ? role : "?") + " '" + nameOf(root) + "'";
    if (!isVisible(root)) text += " (hidden)";
    g_free(role);
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int index = 0; index < count && index < 12; ++index) {
        Accessible child = own(atspi_accessible_get_child_at_index(root, index, nullptr));
        text += describeTree(child.get(), depth + 1);
    }
    return text;
}

// The window Nautilus shows for a folder (titled with its name).
Accessible window(const std::string& title)
{
    Accessible application = nautilus();
    if (!application) return own(nullptr);
    const int count = atspi_accessible_get_child_count(application.get(), nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible frame = own(atspi_accessible_get_child_at_index(application.get(), index, nullptr));
        if (frame && roleOf(frame.get()) == ATSPI_ROLE_FRAME && nameOf(frame.get()) == title) return frame;
    }
    return own(nullptr);
}

// The names of the items a window's file view lists, in order.
std::vector<std::string> listedNames(AtspiAccessible* view)
{
    std::vector<std::string> names;
    const int count = atspi_accessible_get_child_count(view, nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible cell = own(atspi_accessible_get_child_at_index(view, index, nullptr));
        Accessible named = atspi_accessible_get_child_count(cell.get(), nullptr) > 0
                               ? own(atspi_accessible_get_child_at_index(cell.get(), 0, nullptr))
                               : own(static_cast<AtspiAccessible*>(g_object_ref(cell.get())));
        names.push_back(nameOf(named.get()));
    }
    return names;
}

Accessible fileView(AtspiAccessible* frame)
{
    return find(frame, [](AtspiAccessible* object) {
        const auto role = roleOf(object);
        if ((role != ATSPI_ROLE_TABLE && role != ATSPI_ROLE_TREE_TABLE) || !isVisible(object)) return false;
        AtspiSelection* selection = atspi_accessible_get_selection_iface(object);
        if (selection != nullptr) g_object_unref(selection);
        return selection != nullptr;
    });
}

// An item of the context menu a window shows (its popovers are inside its frame).
Accessible menuItem(AtspiAccessible* frame, const std::string& label)
{
    return find(frame, [&](AtspiAccessible* object) {
        return roleOf(object) == ATSPI_ROLE_MENU_ITEM && nameOf(object) == label && isVisible(object);
    });
}

// The suite's desktop: an X server and a session bus of its own, and AT-SPI on that bus.
class GnomeFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0) {
            skipReason() = "needs root to link the adapter into Nautilus's extension folder";
            return;
        }
        for (const char* program : {"nautilus", "Xvfb", "dbus-daemon"})
            if (!onPath(program)) {
                skipReason() = std::string(program) + " is not installed (./scripts/setup installs it)";
                return;
            }
        if (std::string_view(QUORVEX_APP_EXECUTABLE).empty()) {
            skipReason() = "the application is not built here (no Qt)";
            return;
        }
        static TemporaryFolder folder;
        display() = std::make_unique<Program>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            folder / "xvfb.log", true);
        const std::string number = display()->report();
        // The accessibility bus the session bus starts keeps its socket in the runtime folder, else
        // in ~/.cache/at-spi, where another suite's bus (any program run as this user) would take
        // its place: a folder of the suite's own.
        const fs::path runtime = folder / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        environment().set("XDG_RUNTIME_DIR", runtime.native());
        bus() = std::make_unique<Program>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
            folder / "bus.log", true);
        const std::string address = bus()->report();
        if (number.empty() || address.empty()) {
            skipReason() = "no X server or session bus could start (see " + folder.path().string() + ")";
            return;
        }
        environment().set("DISPLAY", ":" + number);
        environment().set("DBUS_SESSION_BUS_ADDRESS", address);
        environment().set("GSETTINGS_BACKEND", "memory");
        environment().set("GIO_USE_VOLUME_MONITOR", "unix");
        environment().unset("NO_AT_BRIDGE");
        environment().unset("WAYLAND_DISPLAY");
        atspi_init();
        // The registry answering before Nautilus starts, so that Nautilus registers at once.
        if (!waitFor([] {
                Accessible desktop = own(atspi_get_desktop(0));
                return desktop && atspi_accessible_get_child_count(desktop.get(), nullptr) >= 0;
            }))
            setupFailure() = "the accessibility registry never answered (see " + folder.path().string() + ")";
    }
    static void TearDownTestSuite()
    {
        bus().reset();
        display().reset();
    }
    static std::string& skipReason()
    {
        static std::string reason;
        return reason;
    }
    static std::string& setupFailure()
    {
        static std::string failure;
        return failure;
    }
    static std::unique_ptr<Program>& display()
    {
        static std::unique_ptr<Program> program;
        return program;
    }
    static std::unique_ptr<Program>& bus()
    {
        static std::unique_ptr<Program> program;
        return program;
    }
    static ScopedEnvironment& environment()
    {
        static ScopedEnvironment scoped;
        return scoped;
    }

    void SetUp() override
    {
        if (!skipReason().empty()) GTEST_SKIP() << skipReason();
        ASSERT_TRUE(setupFailure().empty()) << setupFailure();
        const fs::path folder = QUORVEX_NAUTILUS_EXTENSION_DIR;
        const fs::path wanted = folder / "libquorvex-nautilus.so";
        std::error_code error;
        fs::create_directories(folder, error);
        fs::create_symlink(fs::path(QUORVEX_APP_BUNDLE_DIR) / "Contents/PlugIns/nautilus/libquorvex-nautilus.so", wanted, error);
        if (error == std::errc::file_exists)
            GTEST_SKIP() << wanted << " is already there (an installed extension, or another run of this test)";
        ASSERT_FALSE(error) << "cannot link the adapter into " << folder << ": " << error.message();
        link = wanted;  // ours to remove
        home.environment().set("XDG_CONFIG_HOME", (home.home() / ".config").native());
        home.environment().set("XDG_CACHE_HOME", (home.home() / ".cache").native());
        Bundle::overrideMain(fs::path(QUORVEX_APP_BUNDLE_DIR));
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
        Bundle::overrideMain(std::nullopt);
        std::error_code ignored;
        if (!link.empty()) fs::remove(link, ignored);
    }

    // The folder's window and its file view, kept from the last look while the view still
    // shows: finding them walks the whole window.
    static bool locate(const fs::path& folder, Accessible& frame, Accessible& view)
    {
        if (view && isVisible(view.get())) return true;
        frame = window(folder.filename().native());
        view = frame ? fileView(frame.get()) : own(nullptr);
        return bool(view);
    }

    // Nautilus showing a folder; true once its window lists the folder's items.
    bool open(const fs::path& folder, const std::vector<std::string>& names)
    {
        launches.push_back(std::make_unique<Program>(std::vector<std::string>{"nautilus", "--new-window", folder.native()},
                                                     home.root() / "nautilus.log"));
        if (!files) files = std::move(launches.back());
        bool shown = false;
        std::string seen;
        Accessible lastFrame = own(nullptr);
        Accessible view = own(nullptr);
        (void)waitFor([&] {
            if (files->exited()) return true;
            if (!locate(folder, lastFrame, view)) {
                seen = lastFrame ? "a window without a file view" : "no window";
                return false;
            }
            const auto listed = listedNames(view.get());
            seen = "a view listing:";
            for (const auto& name : listed) seen += " '" + name + "'";
            return shown = std::ranges::all_of(names, [&](const std::string& name) {
                       return std::ranges::find(listed, name) != listed.end();
                   });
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
        // The window, its view and every name to select, once the folder has loaded.
        Accessible frame = own(nullptr);
        Accessible view = own(nullptr);
        std::vector<std::string> listed;
        const bool loaded = waitFor([&] {
            if (!locate(folder, frame, view)) return false;
            listed = listedNames(view.get());
            return std::ranges::all_of(names, [&](const std::string& name) {
                return std::ranges::any_of(listed, [&](const std::string& entry) { return entry.starts_with(name); });
            });
        }, 60s);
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
        if (!selected) return false;
        Accessible content = own(nullptr);
        if (!waitFor([&] {
                content = find(frame.get(), [](AtspiAccessible* object) { return nameOf(object) == "Content View"; });
                return bool(content);
            }, 60s))
            return false;
        // Refused now and then while the window is still settling: asked again until it opens.
        return waitFor([&] { return doAction(content.get(), "view.popup-menu"); }, 30s);
    }

    // Chooses an item of our submenu in the open context menu, through the submenus named first.
    static bool choose(const fs::path& folder, const std::vector<std::string>& labels)
    {
        Accessible frame = window(folder.filename().native());
        if (!frame) return false;
        std::vector<std::string> path{QuorvexIdentifiers::displayName()};
        path.insert(path.end(), labels.begin(), labels.end());
        for (const auto& label : path) {
            Accessible item = own(nullptr);
            if (!waitFor([&] { return bool(item = menuItem(frame.get(), label)); }, 15s) || !doAction(item.get(), "click"))
                return false;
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
            Accessible frame = window(folder.filename().native());
            Accessible item = own(nullptr);
            if (frame && waitFor([&] { return bool(item = menuItem(frame.get(), label)); }, 15s) &&
                doAction(item.get(), "click"))
                return true;
        }
        return false;
    }

    // What the X clipboard holds in the given form, read by another client (xclip).
    std::string clipboard(const std::string& type)
    {
        const fs::path read = home.root() / "clipboard";
        fs::remove(read);
        Program reader({"xclip", "-o", "-selection", "clipboard", "-t", type}, read);
        (void)reader.waitForExit(20s);
        std::ifstream text(read, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(text)), {});
    }

    [[nodiscard]] static fs::path stateFile()
    {
        return RuntimeDirectory::path() / "file-manager-adapter.json";
    }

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
        (void)waitFor([&] {
            stopApplicationProcesses();
            return !applicationRuns();
        }, 60s);
    }
    void stopApplicationProcesses()
    {
        std::error_code error;
        const fs::path program = fs::canonical(QUORVEX_APP_EXECUTABLE, error);
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ignored;
            if (fs::read_symlink(entry.path() / "exe", ignored) != program) continue;
            std::ifstream environ(entry.path() / "environ");
            const std::string text((std::istreambuf_iterator<char>(environ)), {});
            if (text.find(std::string("HOME=") + home.home().native() + '\0') == std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            ::kill(pid, SIGTERM);
            if (!waitFor([&] { return !alive(pid); }, 20s)) ::kill(pid, SIGKILL);
        }
    }

    IsolatedHome home;
    fs::path work = home.home() / "Work";
    fs::path destination = home.home() / "Dest";
    fs::path link;
    std::unique_ptr<Program> files;  // the first Nautilus, the one that stays
    std::vector<std::unique_ptr<Program>> launches;
};

TEST_F(GnomeFilesTest, StartsWithItemsStagedAndLeavesNoStateWhenItQuits)
{
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    CutClipboardService(container).stage({work / "a.txt"}, TransferOperationMode::cut);

    ASSERT_TRUE(open(work, {"a.txt", "b.txt", "keep.txt"})) << "no window; Nautilus exited with " << files->exited().value_or(-1);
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
    ASSERT_TRUE(open(work, {"a.txt", "b.txt", "keep.txt"})) << "no window; Nautilus exited with " << files->exited().value_or(-1);
    ASSERT_TRUE(waitFor([&] { return fs::exists(stateFile()); }));

    ASSERT_TRUE(chooseFromContextMenu(work, {"a.txt", "b.txt"}, {"Cut 2 Items"}));
    const std::set<std::string> staged{(work / "a.txt").native(), (work / "b.txt").native()};
    ASSERT_TRUE(waitFor([&] { return CutClipboardService(container).currentSession().itemPaths() == staged; }));

    // A folder opened right after the cut loads.
    ASSERT_TRUE(open(destination, {"present.txt"}));

    // The cut started the application; without it the paste starts it anew.
    ASSERT_TRUE(waitFor(applicationRuns));
    stopApplication();
    ASSERT_FALSE(applicationRuns());
    ASSERT_TRUE(chooseFromContextMenu(destination, {}, {"Paste 2 Items Here"}));

    ASSERT_TRUE(waitFor([&] {
        return fs::exists(destination / "a.txt") && fs::exists(destination / "b.txt") && !fs::exists(work / "a.txt") &&
               !fs::exists(work / "b.txt");
    })) << "commands still queued: " << queuedCommands(container) << ", application running: " << applicationRuns();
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
    if (!onPath("xclip")) GTEST_SKIP() << "xclip is not installed (./scripts/setup installs it)";
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(open(work, {"a.txt", "b.txt", "keep.txt"})) << "no window; Nautilus exited with " << files->exited().value_or(-1);
    ASSERT_TRUE(waitFor([&] { return fs::exists(stateFile()); }));

    ASSERT_TRUE(chooseFromContextMenu(work, {"a.txt", "b.txt"}, {"Cut 2 Items"}));
    const std::set<std::string> staged{(work / "a.txt").native(), (work / "b.txt").native()};
    ASSERT_TRUE(waitFor([&] { return CutClipboardService(container).currentSession().itemPaths() == staged; }));
    ASSERT_TRUE(waitFor([&] { return clipboard("x-special/gnome-copied-files").starts_with("cut\n"); }))
        << "the clipboard holds: " << clipboard("x-special/gnome-copied-files");

    ASSERT_TRUE(open(destination, {"present.txt"}));
    ASSERT_TRUE(chooseOwnItem(destination, "Paste"));
    ASSERT_TRUE(waitFor([&] {
        return fs::exists(destination / "a.txt") && fs::exists(destination / "b.txt") && !fs::exists(work / "a.txt") &&
               !fs::exists(work / "b.txt");
    })) << "Files' Paste did not move them";
    EXPECT_TRUE(fs::exists(work / "keep.txt"));
    EXPECT_TRUE(waitFor([&] { return CutClipboardService(container).currentSession().isEmpty(); }))
        << "still staged: " << CutClipboardService(container).currentSession().count();
    EXPECT_FALSE(files->exited().has_value());
}

TEST_F(GnomeFilesTest, CopyPathOfANameThatIsNotUTF8PutsItsOwnBytesOnTheClipboard)
{
    if (!onPath("xclip")) GTEST_SKIP() << "xclip is not installed (./scripts/setup installs it)";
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
