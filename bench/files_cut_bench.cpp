// The cost to GNOME Files of a cut of many selected files chosen in its own context menu (our
// adapter's submenu): the real Nautilus on a private X server, driven through its accessibility
// tree, with the built application answering.
//
//   files_cut_bench BUNDLE EXTENSION_FOLDER WORK N [--no-dimming]
//       makes N files in a home under WORK, opens them in Nautilus, selects all and chooses
//       "Cut N Items"; prints one JSON line: Files' CPU from the choice until it settles, the
//       time from the choice to the last emblem it drew (the last icon redrawn), the adapter's
//       counts, or "skipped" with the reason where Files, Xvfb or root are missing.

#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/desktop/FilesDesktop.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace quorvex;
using namespace quorvex::testing;
using namespace std::chrono_literals;

namespace {

void printSkipped(const std::string& reason) { std::printf("{\"skipped\":\"%s\"}\n", reason.c_str()); }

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

    LinkedAdapter adapter(bundle / "Contents/PlugIns/nautilus/libquorvex-nautilus.so", extensionFolder);
    if (!adapter.skipReason().empty()) {
        printSkipped(adapter.skipReason());
        return 0;
    }
    ScopedEnvironment temporary;
    temporary.set("TMPDIR", workFolder.native());
    IsolatedHome home;
    home.environment().set("XDG_CONFIG_HOME", (home.home() / ".config").native());
    const fs::path counters = home.root() / "counters.json";
    home.environment().set("QUORVEX_NAUTILUS_COUNTERS", counters.native());
    FilesDesktop desktop;
    if (!desktop.skipReason().empty()) {
        printSkipped(desktop.skipReason());
        return 0;
    }
    if (!desktop.failure().empty()) {
        std::fprintf(stderr, "%s\n", desktop.failure().c_str());
        return 1;
    }
    Bundle::overrideMain(bundle);
    const SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    if (!dimming) {
        SettingsRepository settings(container);
        auto values = settings.load(false);
        values.dimCutIcons = false;
        settings.save(values);
    }
    const fs::path work = home.home() / "Work";
    fs::create_directories(work);
    for (int index = 0; index < count; ++index)
        std::ofstream(work / ("file " + std::to_string(index) + ".txt")) << index;

    Program files({"nautilus", "--new-window", work.native()}, home.root() / "nautilus.log");
    const fs::path state = RuntimeDirectory::path() / "file-manager-adapter.json";
    if (!openFolderView(work, 120s) || !waitUntil([&] { return fs::exists(state); }, 60s)) {
        std::fprintf(stderr, "Nautilus never showed the folder (see %s)\n", (home.root() / "nautilus.log").c_str());
        return 1;
    }
    // Selected, with the menu open, before the count starts: what the cut costs is measured, not
    // what Files does for a selection and its menu.
    const std::string label = "Cut " + std::to_string(count) + " Items";
    std::chrono::milliseconds before{};
    gint64 chosenAt = 0;
    if (!chooseForAll(work, count, {QuorvexIdentifiers::displayName(), label}, [&] {
            (void)settledCpu(files.pid(), 120s);
            before = processCpuTime(files.pid()).value_or(0ms);
            chosenAt = g_get_monotonic_time();
        })) {
        std::fprintf(stderr, "the cut could not be chosen\n");
        return 1;
    }
    const auto staged = waitUntil(
        [&] { return CutClipboardService(container).currentSession().itemPaths().size() == std::size_t(count); }, 180s);
    // With dimming, Files settles only after the application told it of the dimmed icons; a cut
    // of more than may be dimmed is left to Files' own look of what the clipboard holds cut.
    if (dimming && std::size_t(count) <= CutIconDimmingService::maximumDimmedItems) {
        const CutIconDimmingService icons(container, SecurityBookmarkManager(container));
        (void)waitUntil([&] { return icons.dimmedPaths().size() == std::size_t(count); }, 300s);
    }
    const auto after = settledCpu(files.pid(), 300s);
    const gint64 lastEmblem = adapterCounter(counters, "lastEmblemMicroseconds");
    std::printf(
        "{\"staged\":%s,\"cpuSeconds\":%.3f,\"lastIconSeconds\":%.3f,\"invalidations\":%lld,"
        "\"invalidationPasses\":%lld,\"emblems\":%lld,\"fileMenus\":%lld,\"backgroundMenus\":%lld}\n",
        staged ? "true" : "false", double((after - before).count()) / 1000.0,
        lastEmblem > chosenAt ? double(lastEmblem - chosenAt) / 1e6 : -1.0, adapterCounter(counters, "invalidations"),
        adapterCounter(counters, "invalidationPasses"), adapterCounter(counters, "emblems"),
        adapterCounter(counters, "fileMenus"), adapterCounter(counters, "backgroundMenus"));
    Program quit({"nautilus", "--quit"}, home.root() / "nautilus.log");
    (void)files.waitForExit(30s);
    stopProgramOfHome(bundle / "Contents/MacOS/Quorvex", home.home());
    Bundle::overrideMain(std::nullopt);
    return 0;
}
