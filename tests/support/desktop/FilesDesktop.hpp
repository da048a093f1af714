#pragma once

// GNOME Files on a desktop of our own: a private X server and session bus, AT-SPI on that bus,
// and Nautilus driven through its accessibility tree as a user drives it. Shared by the tests
// and the benchmark that run the real file manager.

#include "tests/support/TestProgram.hpp"
#include "tests/support/TestSupport.hpp"

#include <atspi/atspi.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

// Polls the condition until it holds or the bound passes, resting between looks at least as
// long as the last look took (a look is hundreds of calls that Nautilus answers on its main loop).
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds bound);

// Whether a process runs (a zombie does not).
[[nodiscard]] bool processAlive(pid_t pid);
// The CPU time (user and system) a process has used so far; absent when it is gone.
[[nodiscard]] std::optional<std::chrono::milliseconds> processCpuTime(pid_t pid);

// What the accessibility tree shows, one object at a time; every object is a new reference.
using Accessible = std::unique_ptr<AtspiAccessible, decltype(&g_object_unref)>;
[[nodiscard]] Accessible ownAccessible(AtspiAccessible* object);
[[nodiscard]] std::string accessibleName(AtspiAccessible* object);
[[nodiscard]] AtspiRole accessibleRole(AtspiAccessible* object);
[[nodiscard]] bool accessibleVisible(AtspiAccessible* object);
// The first object under `root` (depth first) that matches.
[[nodiscard]] Accessible findAccessible(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& matches);
// Nautilus's window titled with the folder's name, and its file view (a table with selection).
[[nodiscard]] Accessible nautilusWindow(const std::string& title);
[[nodiscard]] Accessible nautilusFileView(AtspiAccessible* frame);
// Clears the selection of the window titled `title`, as a click on its empty space does; false when
// something stays selected within a minute.
[[nodiscard]] bool selectNothingIn(const std::string& title);
// The window titled `title` given the focus (there is no window manager here), and `key` pressed
// in it as a user presses it (xdotool, its output to `log`).
[[nodiscard]] bool pressKeyIn(const std::string& title, const std::string& key, const std::filesystem::path& log);
// A visible menu item of the window's open context menu; given `after`, the first one that
// follows it (a submenu's items come after it: Files' own "Cut" stays visible above our
// submenu's).
[[nodiscard]] Accessible visibleMenuItem(AtspiAccessible* frame, const std::string& label,
                                         AtspiAccessible* after = nullptr);
bool doAccessibleAction(AtspiAccessible* object, const std::string& name);
// The names of the items a file view lists, in order.
[[nodiscard]] std::vector<std::string> listedNames(AtspiAccessible* view);
// What the desktop shows: each application and its top-level objects (for a failure's message).
[[nodiscard]] std::string describeDesktop();
// An object and what lies under it, one line each (the first few children of each).
[[nodiscard]] std::string describeTree(AtspiAccessible* root);

// The X server, the session bus and the accessibility registry, made this process's for the
// object's life; the bus has a runtime folder of its own. `skipReason` says why where the
// machine cannot run them.
class FilesDesktop {
public:
    FilesDesktop();
    ~FilesDesktop();
    FilesDesktop(const FilesDesktop&) = delete;
    FilesDesktop& operator=(const FilesDesktop&) = delete;

    [[nodiscard]] const std::string& skipReason() const { return skipReason_; }
    [[nodiscard]] const std::string& failure() const { return failure_; }

private:
    TemporaryFolder folder_;
    std::unique_ptr<Program> display_;
    std::unique_ptr<Program> bus_;
    ScopedEnvironment environment_;
    std::string skipReason_;
    std::string failure_;
};

// A number of the adapter's counters file (QUORVEX_NAUTILUS_COUNTERS); 0 when absent.
[[nodiscard]] long long adapterCounter(const std::filesystem::path& counters, const std::string& name);

// Our adapter linked into Nautilus's extension folder (the system's: needs root) for the
// object's life. `skipReason` says why when it cannot be. The folder is one for the whole machine,
// so a machine-wide lock makes a test run in another checkout wait its turn, and a link a killed
// run left behind is replaced once the lock is ours.
class LinkedAdapter {
public:
    LinkedAdapter(const std::filesystem::path& adapter, const std::filesystem::path& extensionFolder);
    ~LinkedAdapter();
    LinkedAdapter(const LinkedAdapter&) = delete;
    LinkedAdapter& operator=(const LinkedAdapter&) = delete;

    [[nodiscard]] const std::string& skipReason() const { return skipReason_; }

private:
    std::filesystem::path link_;
    int lock_ = -1;
    std::string skipReason_;
};

// Stops (SIGTERM, then SIGKILL) every process of the program that runs with the given home: the
// application the extension started for a test.
void stopProgramOfHome(const std::filesystem::path& program, const std::filesystem::path& home);

// Whether a Nautilus window on the folder shows its file view within the bound.
bool openFolderView(const std::filesystem::path& folder, std::chrono::seconds bound);
// Opens the context menu of the window's file view: its selection's, or the folder's when nothing
// is selected. False when the view never showed within the bound or never took the request.
bool popUpViewMenu(AtspiAccessible* frame, std::chrono::seconds bound);
// Selects all `count` items of the folder's window (none when `count` is 0: the folder's own menu)
// and chooses the labelled items of their context menu, in order; `beforeLastClick` runs right before the last item is
// clicked. False when the items were never all selected or an item never showed.
bool chooseForAll(const std::filesystem::path& folder, int count, const std::vector<std::string>& labels,
                  const std::function<void()>& beforeLastClick = {});

}  // namespace quorvex::testing
