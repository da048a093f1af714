// The cost to GNOME Files of a cut of many selected files chosen in its own context menu (our
// adapter's submenu): the real Nautilus on a private X server, driven through its accessibility
// tree, with the built application answering.
//
//   files_cut_bench BUNDLE EXTENSION_FOLDER WORK N [--no-dimming | --files-own-cut]
//       makes N files in a home under WORK, opens them in Nautilus, selects all and chooses
//       "Cut N Items"; prints one JSON line: Files' CPU from the choice until it settles, the
//       time from the choice to the last emblem it drew (the last icon redrawn), the adapter's
//       counts, and Files' CPU for a click elsewhere after that (nothing selected, until it
//       settles again), or "skipped" with the reason where Files, Xvfb or root are missing. With
//       --files-own-cut, Files' own Cut of the same selection instead, for comparison. With
//       QUORVEX_FILES_CUT_PROFILE set to a file, `perf record` samples Files' call stacks into it
//       over that window only (from the choice until Files settled).
//
//   files_cut_bench BUNDLE EXTENSION_FOLDER WORK N --restart cut|text|none
//       makes N files and puts them on the clipboard (another client owns it), as a cut in
//       Files' own form or as their paths in plain text, or leaves the clipboard empty (what
//       Files costs without us); then starts Files on their folder and,
//       once it settled, opens a second window on it. Prints one JSON line: Files' CPU and busy
//       time (from the launch, or the request of the window, until a second passes with under
//       30 ms of CPU) for the start and the second window.
//
//   files_cut_bench BUNDLE EXTENSION_FOLDER WORK N --paste-files-own-cut ours|files
//       makes N files, cuts them with Files' own Cut and pastes them in a second window: with our
//       Ctrl+V (the application running) or, for comparison, Files' own Paste. Prints one JSON
//       line: Files' CPU and busy time from the paste until every file moved and Files settled.

#include "core/base/CountFormatter.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileURIs.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/desktop/FilesDesktop.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvex;
using namespace quorvex::testing;
using namespace std::chrono_literals;

namespace {

void printSkipped(const std::string& reason) { std::printf("{\"skipped\":\"%s\"}\n", reason.c_str()); }

// One run: a home of its own under WORK (its temporary files there too), Files' desktop, and the
// application's bundle in use while it lasts. `exitCode` says how the driver ends where the run
// cannot go on: 0 with "skipped" printed where the machine cannot run Files, 1 where the desktop
// failed.
class Run {
    // Set before the home is made, which takes its folder from TMPDIR.
    struct TemporaryFilesIn {
        explicit TemporaryFilesIn(const fs::path& folder) { environment.set("TMPDIR", folder.native()); }
        ScopedEnvironment environment;
    } temporary_;

public:
    Run(const fs::path& bundle, const fs::path& workFolder) : temporary_(workFolder)
    {
        home.environment().set("XDG_CONFIG_HOME", (home.home() / ".config").native());
        if (!desktop_.skipReason().empty()) {
            printSkipped(desktop_.skipReason());
            exitCode = 0;
            return;
        }
        if (!desktop_.failure().empty()) {
            std::fprintf(stderr, "%s\n", desktop_.failure().c_str());
            exitCode = 1;
            return;
        }
        Bundle::overrideMain(bundle);
        fs::create_directories(work());
    }
    ~Run() { Bundle::overrideMain(std::nullopt); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    [[nodiscard]] fs::path work() const { return home.home() / "Work"; }
    // `count` small files in the work folder, each holding its number.
    [[nodiscard]] std::vector<fs::path> makeFiles(int count) const
    {
        std::vector<fs::path> made;
        for (int index = 0; index < count; ++index) {
            made.push_back(work() / ("file " + std::to_string(index) + ".txt"));
            std::ofstream(made.back()) << index;
        }
        return made;
    }

    IsolatedHome home;
    std::optional<int> exitCode;

private:
    FilesDesktop desktop_;
};

// Waits until Files used less than 30 ms of CPU in a second (its work done), up to the bound;
// returns its CPU time then.
std::chrono::milliseconds settledCpu(pid_t files, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto last = processCpuTime(files).value_or(0ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1s);
        const auto now = processCpuTime(files).value_or(last);
        if (now - last < 30ms) return now;
        last = now;
    }
    return last;
}

// Waits until Files used less than 30 ms of CPU in a second; returns its CPU time then and how
// long after `from` (the user's request: the launch, the new window) its last busy second ended.
// Files counts as busy until the call: the caller waited for it (to show its window).
struct Busy {
    std::chrono::milliseconds cpu{};
    double seconds = 0;
};
Busy busyFrom(pid_t files, std::chrono::milliseconds cpuBefore, std::chrono::steady_clock::time_point from,
              std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto last = processCpuTime(files).value_or(cpuBefore);
    auto lastBusy = std::max(from, std::chrono::steady_clock::now());
    while (std::chrono::steady_clock::now() < deadline) {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        const auto now = processCpuTime(files).value_or(last);
        if (now - last < 30ms) break;
        // Busy in that second: about until its end, less the idle share.
        lastBusy = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(now - last);
        last = now;
    }
    return {last - cpuBefore, std::chrono::duration<double>(lastBusy - from).count()};
}

// What the X clipboard holds in the given form, read by another client (xclip); empty when it
// holds nothing in that form, absent when its owner did not answer within the bound.
std::optional<std::string> clipboardText(const fs::path& folder, const std::string& type, std::chrono::seconds bound)
{
    const fs::path read = folder / "clipboard";
    fs::remove(read);
    Program reader({"xclip", "-o", "-selection", "clipboard", "-t", type}, read);
    const auto status = reader.waitForExit(bound);
    if (!status) return std::nullopt;
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::string();
    std::ifstream text(read, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(text)), {});
}

enum class Held { cut, text, none };

// Files started with the clipboard holding the files (cut in its own form, or their paths as
// text) or nothing, then a second window on their folder.
int measureRestart(const fs::path& bundle, const fs::path& workFolder, int count, Held form)
{
    const bool asCut = form == Held::cut;
    Run run(bundle, workFolder);
    if (run.exitCode) return *run.exitCode;
    IsolatedHome& home = run.home;
    const fs::path work = run.work();
    std::string held = asCut ? "cut" : "";
    for (const auto& file : run.makeFiles(count))
        held += asCut ? "\n" + FileURIs::fromPath(file) : file.native() + "\n";
    const fs::path heldFile = home.root() / "held";
    std::ofstream(heldFile, std::ios::binary) << held;
    std::vector<std::string> owner{"xclip", "-quiet", "-selection", "clipboard", "-i", heldFile.native()};
    if (asCut) owner.insert(owner.begin() + 4, {"-t", "x-special/gnome-copied-files"});
    std::optional<Program> clipboard;
    if (form != Held::none) clipboard.emplace(owner, home.root() / "xclip.log");
    std::this_thread::sleep_for(500ms);

    const auto startedAt = std::chrono::steady_clock::now();
    Program files({"nautilus", "--new-window", work.native()}, home.root() / "nautilus.log");
    if (!openFolderView(work, 300s)) {
        std::fprintf(stderr, "Nautilus never showed the folder (see %s)\n", (home.root() / "nautilus.log").c_str());
        return 1;
    }
    const auto start = busyFrom(files.pid(), 0ms, startedAt, 600s);
    const auto cpuBefore = processCpuTime(files.pid()).value_or(0ms);
    const auto secondAt = std::chrono::steady_clock::now();
    Program second({"nautilus", "--new-window", work.native()}, home.root() / "nautilus.log");
    const auto window = busyFrom(files.pid(), cpuBefore, secondAt, 600s);
    std::printf(
        "{\"startCpuSeconds\":%.3f,\"startBusySeconds\":%.3f,\"windowCpuSeconds\":%.3f,"
        "\"windowBusySeconds\":%.3f}\n",
        double(start.cpu.count()) / 1000.0, start.seconds, double(window.cpu.count()) / 1000.0, window.seconds);
    Program quit({"nautilus", "--quit"}, home.root() / "nautilus.log");
    (void)files.waitForExit(60s);
    if (clipboard) clipboard->stop();
    return 0;
}

// Files' own Cut of the files, then a paste in a second window: ours (the key) or Files' own.
int measurePasteOfFilesOwnCut(const fs::path& bundle, const fs::path& workFolder, int count, bool ours)
{
    Run run(bundle, workFolder);
    if (run.exitCode) return *run.exitCode;
    IsolatedHome& home = run.home;
    const fs::path work = run.work();
    const auto made = run.makeFiles(count);
    const fs::path destination = home.home() / "Dest";
    fs::create_directories(destination);
    const fs::path filesLog = home.root() / "nautilus.log";
    Program files({"nautilus", "--new-window", work.native()}, filesLog);
    if (!openFolderView(work, 120s)) {
        std::fprintf(stderr, "Nautilus never showed the folder (see %s)\n", filesLog.c_str());
        return 1;
    }
    const fs::path applicationLog = home.root() / "application.log";
    std::optional<Program> application;
    if (ours) {
        application.emplace(std::vector<std::string>{(bundle / "Contents/MacOS/Quorvex").native(), "--background"},
                            applicationLog);
        const auto keysTaken = [&] {
            std::ifstream said(applicationLog);
            const std::string text((std::istreambuf_iterator<char>(said)), {});
            return text.find("key grab activated") != std::string::npos;
        };
        if (!waitUntil(keysTaken, 120s)) {
            std::fprintf(stderr, "the application never took its keys (see %s)\n", applicationLog.c_str());
            return 1;
        }
    }
    // Only the list of forms is read: asking Files for a list this long would hang it.
    const auto offersCut = [&] {
        const auto forms = clipboardText(home.root(), "TARGETS", 30s);
        return forms && forms->find("x-special/gnome-copied-files") != std::string::npos;
    };
    if (!chooseForAll(work, count, {"Cut"}) || !waitUntil(offersCut, 120s)) {
        std::fprintf(stderr, "Files' own Cut did not put its files on the clipboard\n");
        return 1;
    }
    Program second({"nautilus", "--new-window", destination.native()}, filesLog);
    if (!openFolderView(destination, 120s)) {
        std::fprintf(stderr, "Nautilus never showed the second window (see %s)\n", filesLog.c_str());
        return 1;
    }
    const auto cpuBefore = settledCpu(files.pid(), 300s);
    const auto pastedAt = std::chrono::steady_clock::now();
    const bool pasted = ours ? pressKeyIn(destination.filename().native(), "ctrl+v", home.root() / "xdotool.log")
                             : chooseForAll(destination, 0, {"Paste"});
    const bool moved = pasted && waitUntil(
                                     [&] {
                                         return std::ranges::all_of(made, [&](const fs::path& file) {
                                             return !fs::exists(file) && fs::exists(destination / file.filename());
                                         });
                                     },
                                     600s);
    const auto busy = busyFrom(files.pid(), cpuBefore, pastedAt, 900s);
    std::printf("{\"moved\":%s,\"pasteCpuSeconds\":%.3f,\"pasteBusySeconds\":%.3f}\n", moved ? "true" : "false",
                double(busy.cpu.count()) / 1000.0, busy.seconds);
    Program quit({"nautilus", "--quit"}, filesLog);
    (void)files.waitForExit(60s);
    if (application) stopProgramOfHome(bundle / "Contents/MacOS/Quorvex", home.home());
    return moved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s BUNDLE EXTENSION_FOLDER WORK N [--no-dimming]\n", argv[0]);
        return 2;
    }
    const fs::path bundle = argv[1];
    const fs::path extensionFolder = argv[2];
    const fs::path workFolder = argv[3];
    const int count = std::atoi(argv[4]);
    const bool dimming = !(argc > 5 && std::string(argv[5]) == "--no-dimming");
    // Files' own Cut of the same selection, for comparison.
    const bool filesOwnCut = argc > 5 && std::string(argv[5]) == "--files-own-cut";

    LinkedAdapter adapter(bundle / "Contents/PlugIns/nautilus/libquorvex-nautilus.so", extensionFolder);
    if (!adapter.skipReason().empty()) {
        printSkipped(adapter.skipReason());
        return 0;
    }
    const bool restart = argc > 6 && std::string(argv[5]) == "--restart";
    const bool pasteOfFilesOwnCut = argc > 6 && std::string(argv[5]) == "--paste-files-own-cut";
    for (const char* tool : {"xclip", "xdotool"}) {
        const bool needed =
            std::string_view(tool) == "xclip" ? restart || filesOwnCut || pasteOfFilesOwnCut : pasteOfFilesOwnCut;
        if (needed && std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
            printSkipped(std::string(tool) + " is not installed (./scripts/setup installs it)");
            return 0;
        }
    }
    if (pasteOfFilesOwnCut) return measurePasteOfFilesOwnCut(bundle, workFolder, count, std::string(argv[6]) == "ours");
    if (restart) {
        const std::string form = argv[6];
        return measureRestart(bundle, workFolder, count,
                              form == "cut"    ? Held::cut
                              : form == "none" ? Held::none
                                               : Held::text);
    }
    Run run(bundle, workFolder);
    if (run.exitCode) return *run.exitCode;
    IsolatedHome& home = run.home;
    const fs::path counters = home.root() / "counters.json";
    home.environment().set("QUORVEX_NAUTILUS_COUNTERS", counters.native());
    const SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    if (!dimming) {
        SettingsRepository settings(container);
        auto values = settings.load(false);
        values.dimCutIcons = false;
        settings.save(values);
    }
    const fs::path work = run.work();
    (void)run.makeFiles(count);

    Program files({"nautilus", "--new-window", work.native()}, home.root() / "nautilus.log");
    const fs::path state = RuntimeDirectory::path() / "file-manager-adapter.json";
    if (!openFolderView(work, 120s) || !waitUntil([&] { return fs::exists(state); }, 60s)) {
        std::fprintf(stderr, "Nautilus never showed the folder (see %s)\n", (home.root() / "nautilus.log").c_str());
        return 1;
    }
    // Selected, with the menu open, before the count starts: what the cut costs is measured, not
    // what Files does for a selection and its menu.
    // Worded as the menu words it: "Cut 5,000 Items".
    const std::string label = "Cut " + CountFormatter::string(count) + " Items";
    std::chrono::milliseconds before{};
    gint64 chosenAt = 0;
    const auto labels = filesOwnCut ? std::vector<std::string>{"Cut"}
                                    : std::vector<std::string>{QuorvexIdentifiers::displayName(), label};
    const char* profileFile = std::getenv("QUORVEX_FILES_CUT_PROFILE");
    std::unique_ptr<Program> profiler;
    if (!chooseForAll(work, count, labels, [&] {
            (void)settledCpu(files.pid(), 120s);
            if (profileFile != nullptr) {
                fs::remove(profileFile);
                profiler = std::make_unique<Program>(
                    std::vector<std::string>{"perf", "record", "--call-graph", "dwarf,32768", "-F", "499", "-p",
                                             std::to_string(files.pid()), "-o", profileFile},
                    home.root() / "perf.log");
                (void)waitUntil([&] { return fs::exists(profileFile); }, 30s);
            }
            before = processCpuTime(files.pid()).value_or(0ms);
            chosenAt = g_get_monotonic_time();
        })) {
        std::fprintf(stderr, "the cut could not be chosen\n");
        return 1;
    }
    const auto staged =
        filesOwnCut ||
        waitUntil(
            [&] { return CutClipboardService(container).currentSession().itemPaths().size() == std::size_t(count); },
            180s);
    // With dimming, Files settles only after the application told it of the dimmed icons; a cut
    // of more than may be dimmed is left to Files' own look of what the clipboard holds cut.
    if (dimming && !filesOwnCut && std::size_t(count) <= CutIconDimmingService::maximumDimmedItems) {
        const CutIconDimmingService icons(container, SecurityBookmarkManager(container));
        (void)waitUntil([&] { return icons.dimmedPaths().size() == std::size_t(count); }, 300s);
    }
    const auto after = settledCpu(files.pid(), 300s);
    if (profiler) profiler->stop();  // perf writes its samples out on SIGTERM
    const gint64 lastEmblem = adapterCounter(counters, "lastEmblemMicroseconds");
    // What the next click elsewhere costs: a large cut's selected files are marked only then.
    const auto beforeClick = processCpuTime(files.pid()).value_or(after);
    const bool clicked = selectNothingIn(work.filename().native());
    const auto afterClick = settledCpu(files.pid(), 300s);
    // Files' own Cut is measured only where it took place: once Files settled (a read costs
    // Files a reply), the clipboard offers Files' form of a cut, and holds the whole selection
    // flagged cut where Files serves it. Files answers the list of forms itself, but writes a cut
    // out on its main loop, which blocks for good on a cut that must go in parts (thousands of
    // files): the read never ends and Files hangs, so it is read last, within a bound.
    if (filesOwnCut) {
        const auto forms = clipboardText(home.root(), "TARGETS", 30s);
        if (!forms || forms->find("x-special/gnome-copied-files") == std::string::npos) {
            std::fprintf(stderr, "Files' own Cut did not put its files on the clipboard\n");
            return 1;
        }
        const auto held = clipboardText(home.root(), "x-special/gnome-copied-files", 30s);
        if (!held) {
            std::fprintf(stderr, "Files hung serving its own Cut of %d files to another program\n", count);
        } else {
            const auto listed =
                std::count(held->begin(), held->end(), '\n') + (held->empty() || held->ends_with('\n') ? 0 : 1);
            if (!held->starts_with("cut\n") || listed != count + 1) {
                std::fprintf(stderr, "Files' own Cut left %lld lines on the clipboard, not \"cut\" and %d files\n",
                             static_cast<long long>(listed), count);
                return 1;
            }
        }
    }
    std::printf(
        "{\"staged\":%s,\"cpuSeconds\":%.3f,\"lastIconSeconds\":%.3f,\"invalidations\":%lld,"
        "\"invalidationPasses\":%lld,\"emblems\":%lld,\"fileMenus\":%lld,\"backgroundMenus\":%lld,"
        "\"clickElsewhereCpuSeconds\":%.3f}\n",
        staged ? "true" : "false", double((after - before).count()) / 1000.0,
        lastEmblem > chosenAt ? double(lastEmblem - chosenAt) / 1e6 : -1.0, adapterCounter(counters, "invalidations"),
        adapterCounter(counters, "invalidationPasses"), adapterCounter(counters, "emblems"),
        adapterCounter(counters, "fileMenus"), adapterCounter(counters, "backgroundMenus"),
        clicked ? double((afterClick - beforeClick).count()) / 1000.0 : -1.0);
    Program quit({"nautilus", "--quit"}, home.root() / "nautilus.log");
    (void)files.waitForExit(30s);
    stopProgramOfHome(bundle / "Contents/MacOS/Quorvex", home.home());
    return 0;
}
