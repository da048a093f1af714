/*
 * Gives tests a desktop of their own, with an X server, a session bus and an accessibility
 * registry, and drives Nautilus on it through AT-SPI. FilesDesktop starts the servers and points
 * this process's environment at them; the free functions then find windows, file views and menu
 * items in the accessibility tree and act on them. Since the tree changes while windows load,
 * nearly everything is polled through waitUntil and looked up again on each try. LinkedAdapter
 * separately puts an extension into Nautilus's folder under a lock shared between test runs.
 */
#include "tests/support/desktop/FilesDesktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace quorvex::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Scans the applications registered on the accessibility desktop and returns the first of that
// name, or null when there is none. An error count of -1 simply skips the loop.
Accessible nautilus()
{
    Accessible desktop = ownAccessible(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible application = ownAccessible(atspi_accessible_get_child_at_index(desktop.get(), index, nullptr));
        if (application && accessibleName(application.get()) == "org.gnome.Nautilus") return application;
    }
    return ownAccessible(nullptr);
}

// Depth-first search that tests a node before its children, so the first match in tree order wins.
// visibleMenuItem depends on this order. The depth limit ends the recursion on a very deep or
// cyclic tree.
Accessible findBelow(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& matches, int depth)
{
    if (root == nullptr || depth > 60) return ownAccessible(nullptr);
    // The root is borrowed from the caller, so the result needs a reference of its own; without it
    // the same reference would be released twice.
    if (matches(root)) return ownAccessible(static_cast<AtspiAccessible*>(g_object_ref(root)));
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible child = ownAccessible(atspi_accessible_get_child_at_index(root, index, nullptr));
        if (auto found = findBelow(child.get(), matches, depth + 1)) return found;
    }
    return ownAccessible(nullptr);
}

// Prints one line a node, indented by its depth. Twelve children a node and forty levels bound the
// text, so an absent item in the dump may just have been cut off.
std::string describeBelow(AtspiAccessible* root, int depth)
{
    if (root == nullptr || depth > 40) return "";
    char* role = atspi_accessible_get_role_name(root, nullptr);
    std::string text =
        "\n" + std::string(depth, ' ') + (role != nullptr ? role : "?") + " '" + accessibleName(root) + "'";
    if (!accessibleVisible(root)) text += " (hidden)";
    g_free(role);
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int index = 0; index < count && index < 12; ++index) {
        Accessible child = ownAccessible(atspi_accessible_get_child_at_index(root, index, nullptr));
        text += describeBelow(child.get(), depth + 1);
    }
    return text;
}

}  // namespace

// Tests the condition at least once, even with a bound of zero. The deadline is looked at only
// between tests, so a slow condition can overrun the bound by its own length.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        if (condition()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline) return false;
        // Sleeps as long as the test took, but at least 50 ms: a 300 ms test is followed by a 300
        // ms pause, so polling leaves a busy machine at least about half the time for the work
        // awaited.
        std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(50ms, now - start));
    }
}

namespace {

// The fields of /proc/<pid>/stat after the program's name; empty when the process is gone.
std::vector<std::string> statFields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
    // last ')' is the one that ends it. In "12 (a) b) S 1" the fields start at "S".
    const auto end = text.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) return fields;
    std::string field;
    // Starts past the parenthesis and the space after it. Running one step beyond the last
    // character stores the final field, which no space follows.
    for (std::size_t index = end + 2; index <= text.size(); ++index) {
        if (index == text.size() || text[index] == ' ') {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field += text[index];
        }
    }
    return fields;
}

}  // namespace

bool processAlive(pid_t pid)
{
    const auto fields = statFields(pid);
    // The first field is the state. A zombie has already exited and only waits for its parent to
    // collect it, so it counts as gone.
    return !fields.empty() && fields[0] != "Z";
}

std::optional<std::chrono::milliseconds> processCpuTime(pid_t pid)
{
    // Fields 14 and 15 of the whole line: user and system time in clock ticks.
    const auto fields = statFields(pid);
    // The list starts at field 3 of the line, so field n is at index n - 3: fields 14 and 15 are
    // at 11 and 12, which takes at least 13 entries.
    if (fields.size() < 13) return std::nullopt;
    const long long ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    // Multiplied before dividing to keep fractions of a second: 250 ticks at 100 a second give
    // 2500 ms.
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Takes over a reference the caller already holds and adds none. A borrowed pointer must go
// through g_object_ref first, as findBelow does.
Accessible ownAccessible(AtspiAccessible* object) { return {object, &g_object_unref}; }

std::string accessibleName(AtspiAccessible* object)
{
    char* name = atspi_accessible_get_name(object, nullptr);
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

AtspiRole accessibleRole(AtspiAccessible* object) { return atspi_accessible_get_role(object, nullptr); }

bool accessibleVisible(AtspiAccessible* object)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool visible = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    if (states != nullptr) g_object_unref(states);
    return visible;
}

Accessible findAccessible(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& matches)
{
    return findBelow(root, matches, 0);
}

// Names of the view's direct children, in order. A cell with children is named by its first child,
// a cell without any by itself.
std::vector<std::string> listedNames(AtspiAccessible* view)
{
    std::vector<std::string> names;
    const int count = atspi_accessible_get_child_count(view, nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible cell = ownAccessible(atspi_accessible_get_child_at_index(view, index, nullptr));
        Accessible named = atspi_accessible_get_child_count(cell.get(), nullptr) > 0
                               ? ownAccessible(atspi_accessible_get_child_at_index(cell.get(), 0, nullptr))
                               : ownAccessible(static_cast<AtspiAccessible*>(g_object_ref(cell.get())));
        names.push_back(accessibleName(named.get()));
    }
    return names;
}

// One bracket per application, listing its direct children as role number and quoted name, for
// failure messages.
std::string describeDesktop()
{
    Accessible desktop = ownAccessible(atspi_get_desktop(0));
    std::string text;
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible application = ownAccessible(atspi_accessible_get_child_at_index(desktop.get(), index, nullptr));
        if (!application) continue;
        text += "[" + accessibleName(application.get()) + ":";
        const int frames = atspi_accessible_get_child_count(application.get(), nullptr);
        for (int frame = 0; frame < frames; ++frame) {
            Accessible child = ownAccessible(atspi_accessible_get_child_at_index(application.get(), frame, nullptr));
            if (child)
                text += " " + std::to_string(accessibleRole(child.get())) + " '" + accessibleName(child.get()) + "'";
        }
        text += "]";
    }
    return "desktop lists " + std::to_string(count) + " applications " + text;
}

std::string describeTree(AtspiAccessible* root) { return describeBelow(root, 0); }

// Matches the whole title of a top-level frame and returns the first such window, or null when
// Nautilus or the window is not there yet; callers poll it.
Accessible nautilusWindow(const std::string& title)
{
    Accessible application = nautilus();
    if (!application) return ownAccessible(nullptr);
    const int count = atspi_accessible_get_child_count(application.get(), nullptr);
    for (int index = 0; index < count; ++index) {
        Accessible frame = ownAccessible(atspi_accessible_get_child_at_index(application.get(), index, nullptr));
        if (frame && accessibleRole(frame.get()) == ATSPI_ROLE_FRAME && accessibleName(frame.get()) == title)
            return frame;
    }
    return ownAccessible(nullptr);
}

// Finds the first visible table or tree table that also offers a selection, since the callers
// select items through it. The selection is fetched here just to see that it exists, and its
// reference is dropped at once.
Accessible nautilusFileView(AtspiAccessible* frame)
{
    return findAccessible(frame, [](AtspiAccessible* object) {
        const auto role = accessibleRole(object);
        if ((role != ATSPI_ROLE_TABLE && role != ATSPI_ROLE_TREE_TABLE) || !accessibleVisible(object)) return false;
        AtspiSelection* selection = atspi_accessible_get_selection_iface(object);
        if (selection != nullptr) g_object_unref(selection);
        return selection != nullptr;
    });
}

// Clears the selection and reads the count back, trying again until it is zero. The window and
// view are looked up on every try, so a view replaced meanwhile does no harm.
bool selectNothingIn(const std::string& title)
{
    return waitUntil(
        [&] {
            const Accessible frame = nautilusWindow(title);
            const Accessible view = frame ? nautilusFileView(frame.get()) : ownAccessible(nullptr);
            if (!view) return false;
            AtspiSelection* selection = atspi_accessible_get_selection_iface(view.get());
            if (selection == nullptr) return false;
            atspi_selection_clear_selection(selection, nullptr);
            const bool none = atspi_selection_get_n_selected_children(selection, nullptr) == 0;
            g_object_unref(selection);
            return none;
        },
        std::chrono::seconds(60));
}

bool pressKeyIn(const std::string& title, const std::string& key, const std::filesystem::path& log)
{
    const auto run = [&](const std::vector<std::string>& arguments) {
        Program program(arguments, log);
        const auto status = program.waitForExit(std::chrono::seconds(60));
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    };
    // The anchors keep "Docs" from matching "Docs 2". xdotool reads the name as a regular
    // expression, so the title is a pattern too. The key is sent only if focusing succeeded;
    // otherwise it could land in another window.
    return run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "windowfocus"}) &&
           run({"xdotool", "key", "--clearmodifiers", key});
}

// With `after` given, skips all objects up to and including it in tree order, so that a submenu's
// entry is found rather than an earlier one with the same label. The match is by pointer: if
// `after` is no longer in the tree, nothing is found.
Accessible visibleMenuItem(AtspiAccessible* frame, const std::string& label, AtspiAccessible* after)
{
    bool passed = after == nullptr;
    return findAccessible(frame, [&](AtspiAccessible* object) {
        if (!passed) {
            passed = object == after;
            return false;
        }
        return accessibleRole(object) == ATSPI_ROLE_MENU_ITEM && accessibleName(object) == label &&
               accessibleVisible(object);
    });
}

// Performs the first action of that name the object accepts. False means no action interface, no
// such name, or a refusal, which callers treat as a reason to try again.
bool doAccessibleAction(AtspiAccessible* object, const std::string& name)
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

// Brings things up in the order they depend on each other: X server, session bus, environment,
// then the accessibility registry. A missing program or a server that does not start sets
// skipReason_; a registry that stays silent sets failure_ instead.
FilesDesktop::FilesDesktop()
{
    for (const char* program : {"nautilus", "Xvfb", "dbus-daemon"})
        if (!onPath(program)) {
            skipReason_ = std::string(program) + " is not installed (./scripts/setup installs it)";
            return;
        }
    // Both servers write to descriptor 3 what report() returns: the display number here, the bus
    // address below.
    display_ = std::make_unique<Program>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        folder_ / "xvfb.log", true);
    const std::string number = display_->report();
    // The accessibility bus the session bus starts keeps its socket in the session bus's runtime
    // folder, else in ~/.cache/at-spi, where another desktop's bus (any program run as this user)
    // would take its place: a folder of this desktop's own, for the bus alone (the programs
    // keep their home's, where the application's socket path stays short).
    const fs::path runtime = folder_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::string address;
    {
        // The block limits the runtime folder to the bus: the address is read inside it, when the
        // bus is already running with the setting.
        ScopedEnvironment busEnvironment;
        busEnvironment.set("XDG_RUNTIME_DIR", runtime.native());
        bus_ = std::make_unique<Program>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
            folder_ / "bus.log", true);
        address = bus_->report();
    }
    if (number.empty() || address.empty()) {
        skipReason_ = "no X server or session bus could start (see " + folder_.path().string() + ")";
        return;
    }
    // Has to precede atspi_init(), which connects from this process and finds the display and bus
    // through these variables.
    environment_.set("DISPLAY", ":" + number);
    environment_.set("DBUS_SESSION_BUS_ADDRESS", address);
    // Keeps settings in memory, away from the user's stored ones.
    environment_.set("GSETTINGS_BACKEND", "memory");
    environment_.set("GIO_USE_VOLUME_MONITOR", "unix");
    // If set, NO_AT_BRIDGE can keep a toolkit off the accessibility bus, and WAYLAND_DISPLAY can
    // draw programs to a Wayland session instead of this X server.
    environment_.unset("NO_AT_BRIDGE");
    environment_.unset("WAYLAND_DISPLAY");
    atspi_init();
    // The registry answering before Nautilus starts, so that Nautilus registers at once.
    if (!waitUntil(
            [] {
                Accessible desktop = ownAccessible(atspi_get_desktop(0));
                // The count is -1 on an error, so zero is already an answer: a registry with no
                // applications yet.
                return desktop && atspi_accessible_get_child_count(desktop.get(), nullptr) >= 0;
            },
            90s))
        failure_ = "the accessibility registry never answered (see " + folder_.path().string() + ")";
}

FilesDesktop::~FilesDesktop()
{
    // Ends the bus before the display, whatever order the members are declared in.
    bus_.reset();
    display_.reset();
}

// Finds the counter by text search rather than by parsing. A missing file or name gives 0, the
// same as a counter still at zero.
long long adapterCounter(const fs::path& counters, const std::string& name)
{
    std::ifstream in(counters);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto at = text.find("\"" + name + "\":");
    // Skips the two quotes and the colon besides the name: in {"hits": 7} the key is at 1, so
    // reading starts at 1 + 4 + 3 = 8. atoll passes over the space and stops at the brace.
    return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + name.size() + 3);
}

// Takes the lock first and links second, so that one run at a time changes the folder. Each
// failure leaves a reason in skipReason_ and link_ empty.
LinkedAdapter::LinkedAdapter(const fs::path& adapter, const fs::path& extensionFolder)
{
    if (::geteuid() != 0) {
        skipReason_ = "needs root to link the adapter into Nautilus's extension folder";
        return;
    }
    // Close-on-exec matters because the lock belongs to the open file: a child that inherited the
    // descriptor would hold it after this object is gone.
    lock_ = ::open("/run/lock/quorvex-nautilus-extension.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Asks without blocking, as a blocking flock could not be given the ten-minute limit.
    if (lock_ < 0 || !waitUntil([&] { return ::flock(lock_, LOCK_EX | LOCK_NB) == 0; }, 10min)) {
        skipReason_ = "another test run kept Nautilus's extension folder for 10 minutes";
        return;
    }
    const fs::path wanted = extensionFolder / adapter.filename();
    std::error_code error;
    fs::create_directories(extensionFolder, error);
    // Only a symbolic link is removed, and the lock is held, so it is not the link of a run still
    // holding it. A regular file stays and makes create_symlink report file_exists.
    if (fs::is_symlink(wanted, error)) fs::remove(wanted, error);  // left by a killed run
    fs::create_symlink(adapter, wanted, error);
    if (error == std::errc::file_exists) {
        skipReason_ = wanted.string() + " is an installed extension";
        return;
    }
    if (error) {
        skipReason_ = "cannot link the adapter into " + extensionFolder.string() + ": " + error.message();
        return;
    }
    // Set only once the link exists, so the destructor removes nothing that this object did not
    // create.
    link_ = wanted;
}

LinkedAdapter::~LinkedAdapter()
{
    std::error_code ignored;
    // Unlinks while the lock is still held; the other way round, the next run could have its new
    // link removed.
    if (!link_.empty()) fs::remove(link_, ignored);
    if (lock_ >= 0) ::close(lock_);
}

// Stops the processes that run this executable with this home, leaving the same program under
// other homes alone.
void stopProgramOfHome(const fs::path& program, const fs::path& home)
{
    std::error_code error;
    // The exe links in /proc name the resolved file, so the path is resolved too before comparing.
    const fs::path executable = fs::canonical(program, error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        if (fs::read_symlink(entry.path() / "exe", ignored) != executable) continue;
        std::ifstream environ(entry.path() / "environ");
        const std::string text((std::istreambuf_iterator<char>(environ)), {});
        // Entries in environ end with a null byte. Including it keeps /tmp/a from matching
        // /tmp/ab.
        if (text.find("HOME=" + home.native() + '\0') == std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        ::kill(pid, SIGTERM);
        // Allows 20 seconds for an orderly exit after SIGTERM before forcing it.
        if (!waitUntil([&] { return !processAlive(pid); }, 20s)) ::kill(pid, SIGKILL);
    }
}

// Opens nothing itself: waits until a window titled with the folder's last path component shows a
// file view.
bool openFolderView(const fs::path& folder, std::chrono::seconds bound)
{
    return waitUntil(
        [&] {
            Accessible frame = nautilusWindow(folder.filename().native());
            return frame && nautilusFileView(frame.get());
        },
        bound);
}

// Waits for the content view, then asks it for its menu. True means the request was accepted, not
// that the items are visible yet, so chooseForAll waits for each item itself.
bool popUpViewMenu(AtspiAccessible* frame, std::chrono::seconds bound)
{
    Accessible content = ownAccessible(nullptr);
    if (!waitUntil(
            [&] {
                content = findAccessible(
                    frame, [](AtspiAccessible* object) { return accessibleName(object) == "Content View"; });
                return bool(content);
            },
            bound))
        return false;
    // Refused now and then while the window is still settling: asked again until it opens.
    return waitUntil([&] { return doAccessibleAction(content.get(), "view.popup-menu"); }, 30s);
}

// Selects the folder's items, opens the context menu and clicks the labels in turn, as a path
// through submenus. A menu that fails to open, an absent item or a refused click starts a new
// attempt, up to four; a missing window or a wrong selection count ends the call at once.
bool chooseForAll(const fs::path& folder, int count, const std::vector<std::string>& labels,
                  const std::function<void()>& beforeLastClick)
{
    // A menu a busy window closed again before its item could be reached is opened anew.
    for (int attempt = 0; attempt < 4; ++attempt) {
        Accessible frame = ownAccessible(nullptr);
        Accessible view = ownAccessible(nullptr);
        if (!waitUntil(
                [&] {
                    frame = nautilusWindow(folder.filename().native());
                    view = frame ? nautilusFileView(frame.get()) : ownAccessible(nullptr);
                    return bool(view);
                },
                120s)) {
            std::fprintf(stderr, "chooseForAll: no window on %s showed its file view\n", folder.c_str());
            return false;
        }
        // Selected until all of them are: a folder still loading adds items unselected. A
        // selection that stays as it was keeps the menus Files built for it, as a user's does.
        AtspiSelection* selection = atspi_accessible_get_selection_iface(view.get());
        const bool selected = waitUntil(
            [&] {
                // A count of 0 clears the selection, so the menu is the one for the folder itself.
                // Otherwise the number must match exactly: with 2 of 3 items loaded, select-all
                // yields 2 and is repeated.
                if (count == 0) atspi_selection_clear_selection(selection, nullptr);
                else atspi_selection_select_all(selection, nullptr);
                return atspi_selection_get_n_selected_children(selection, nullptr) == count;
            },
            120s);
        // Read before the selection is released, for the message below.
        const int selectedCount = atspi_selection_get_n_selected_children(selection, nullptr);
        g_object_unref(selection);
        if (!selected) {
            std::fprintf(stderr, "chooseForAll: %d of %d items selected\n", selectedCount, count);
            return false;
        }
        if (!popUpViewMenu(frame.get(), 30s)) {
            std::fprintf(stderr, "chooseForAll: attempt %d: the context menu did not open\n", attempt + 1);
            continue;
        }
        bool chosen = true;
        Accessible previous = ownAccessible(nullptr);
        for (const auto& label : labels) {
            Accessible item = ownAccessible(nullptr);
            if (!waitUntil([&] { return bool(item = visibleMenuItem(frame.get(), label, previous.get())); }, 30s)) {
                std::fprintf(stderr, "chooseForAll: attempt %d: no menu item \"%s\" showed\n", attempt + 1,
                             label.c_str());
                chosen = false;
                break;
            }
            // Compares addresses, not text, so a label that occurs twice triggers the callback
            // only at its last place. It runs before the click is known to succeed, hence again if
            // a later attempt gets this far.
            if (&label == &labels.back() && beforeLastClick) beforeLastClick();
            if (!doAccessibleAction(item.get(), "click")) {
                std::fprintf(stderr, "chooseForAll: attempt %d: \"%s\" refused the click\n", attempt + 1,
                             label.c_str());
                chosen = false;
                break;
            }
            // The next label is sought after this item in the tree.
            previous = std::move(item);
        }
        if (chosen) return true;
    }
    return false;
}

}  // namespace quorvex::testing
