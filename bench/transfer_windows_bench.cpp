// The progress window's model fed a large job: a snapshot of N files (100,000 by default) passed
// to `update` once per engine tick while the window is shown offscreen, once with the file list
// collapsed and once expanded. Each tick moves a few neighbouring rows on, as the engine does.
// Prints one JSON line with, per layout, the median, 95th percentile and longest time of the
// update call alone and of the update together with the main-loop turn that follows it (the
// window's bindings, layout and frame), and for reference the median time of one plain copy of
// the snapshot (what any hand-over of it costs):
//
//   transfer_windows_bench [--files N] [--ticks N] [--bundle DIR]
//
// The views, icons and texts come from the bundle DIR, by default the build's. Exit status 0
// when the window loaded and every tick ran.

#include "app/controls/ViewModule.hpp"
#include "app/platform/PanelHost.hpp"
#include "app/platform/SymbolImages.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "bench/BenchSupport.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Bundle.hpp"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--files N] [--ticks N] [--bundle DIR]\n", program);
    std::exit(2);
}

// Builds the job as it stands before the first tick: the phase is already transferring, but no
// byte has moved. The total is summed from the files, so advance can derive the remaining time
// from it.
TransferProgressSnapshot largeJob(int fileCount)
{
    TransferProgressSnapshot snapshot;
    snapshot.transferId = Uuid::random();
    snapshot.mode = TransferOperationMode::copy;
    snapshot.destinationDirectory = "/media/backup/Photos";
    snapshot.phase = TransferPhase::transferring;
    snapshot.totalFilesCount = fileCount;
    snapshot.discoveredItemsCount = fileCount;
    snapshot.files.reserve(static_cast<std::size_t>(fileCount));
    for (int index = 0; index < fileCount; ++index) {
        TransferFileProgress file;
        file.fileName = "IMG_" + std::to_string(100000 + index) + ".jpg";
        file.sourcePath = "/home/user/Pictures/2026/" + file.fileName;
        file.destinationPath = snapshot.destinationDirectory + "/" + file.fileName;
        // Sizes run from 2,000,000 to 2,996,000 bytes and repeat after 997 files, so neighbouring
        // files can need a different number of ticks.
        file.totalBytes = 2'000'000 + (index % 997) * 1'000;
        snapshot.totalBytes += file.totalBytes;
        snapshot.files.push_back(std::move(file));
    }
    return snapshot;
}

// One engine tick: the files in flight move on, finished ones complete and the next start.
void advance(TransferProgressSnapshot& snapshot, std::size_t& next, int tick)
{
    // Eight rows move by at most 700,000 bytes a tick. A file of 2,000,000 bytes ends on its third
    // tick (700,000, 700,000, 600,000), one of 2,996,000 on its fifth.
    constexpr std::size_t inFlight = 8;
    constexpr std::int64_t step = 700'000;
    for (std::size_t row = next; row < std::min(next + inFlight, snapshot.files.size()); ++row) {
        auto& file = snapshot.files[row];
        // A row that finished behind a slower one is still in the window and passes here again; it
        // has nothing left to move, so the test below sets it back to completed.
        file.state = TransferFileState::transferring;
        // Capped at what is left, so the count lands exactly on the total and the equality test
        // below can be met.
        const auto moved = std::min(step, file.totalBytes - file.transferredBytes);
        file.transferredBytes += moved;
        snapshot.transferredBytes += moved;
        if (file.transferredBytes == file.totalBytes) file.state = TransferFileState::completed;
    }
    // Counts only the unbroken run of completed files at the front. A finished row behind an
    // unfinished one waits, which keeps next on the first file that is not done and counts each
    // file once.
    while (next < snapshot.files.size() && snapshot.files[next].state == TransferFileState::completed) {
        ++snapshot.completedFilesCount;
        ++next;
    }
    // Once every file is done the last name stays, as there is no row left to read.
    if (next < snapshot.files.size()) snapshot.currentFileName = snapshot.files[next].fileName;
    snapshot.preparedItemsCount = snapshot.completedFilesCount;
    // The speed runs through 40 to 56 with the tick, so the shown value keeps changing. It is
    // never zero, which the division below relies on.
    snapshot.bytesPerSecond = (40 + tick % 17) * 1'048'576.0;
    snapshot.speedHistoryMBps.push_back(40 + tick % 17);
    // One value is added per tick, so dropping a single one holds the history at 48.
    if (snapshot.speedHistoryMBps.size() > 48) snapshot.speedHistoryMBps.erase(snapshot.speedHistoryMBps.begin());
    snapshot.estimatedSecondsRemaining =
        static_cast<double>(snapshot.totalBytes - snapshot.transferredBytes) / snapshot.bytesPerSecond;
}

// All in milliseconds; they stay zero when there was nothing to measure.
struct Figures {
    double median = 0;
    double p95 = 0;
    double longest = 0;
};

// Takes its own copy of the times, because sorting would otherwise reorder the caller's.
Figures figuresOf(std::vector<double> times)
{
    if (times.empty()) return {};
    std::sort(times.begin(), times.end());
    // Picks a measured value without interpolating: with 300 times the median is index 150 and the
    // 95th percentile index 285. The cap keeps the index on the last element.
    const auto at = [&](double quantile) {
        return times[std::min(times.size() - 1,
                              static_cast<std::size_t>(quantile * static_cast<double>(times.size())))];
    };
    return {at(0.5), at(0.95), times.back()};
}

// The tick figures include the update, since both are measured from the same start.
struct LayoutResult {
    Figures update;
    Figures tick;
    Figures copy;
};

}  // namespace

int main(int argc, char** argv)
{
    int fileCount = 100'000;
    int ticks = 300;
    fs::path bundle = QUORVEX_BENCH_BUNDLE_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--files" && i + 1 < argc) fileCount = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--ticks" && i + 1 < argc) ticks = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--bundle" && i + 1 < argc) bundle = argv[++i];
        else usage(argv[0]);
    }

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 0);
    // The variables above must be set before this, as Qt picks its platform while the application
    // is constructed. Their last argument, 0, leaves values already in the environment alone.
    QGuiApplication application(argc, argv);
    Bundle::overrideMain(bundle);
    ViewModule::link();

    const fs::path state = bench::temporaryStateFolder("transfer-windows-bench");
    int status = 0;
    // Collapsed first, expanded second. A layout that did not run keeps zeros, and the JSON line
    // is printed all the same.
    LayoutResult results[2];
    {
        // The inner block ends the engine, the localization and the container before their folder
        // is removed.
        const SharedContainerStore container(state, false, false);
        const LocalizationEngine localization(container, "en", {"en"});
        QQmlEngine engine;
        SymbolImages::install(engine);

        // Each layout gets a new job and model, so the expanded run also starts with no bytes
        // moved and does the same work.
        for (const bool expanded : {false, true}) {
            auto snapshot = largeJob(fileCount);
            TransferProgressViewModel model(snapshot, std::make_shared<TransferControlHandle>(false), localization,
                                            false, std::nullopt, false, true);
            model.setExpanded(expanded);
            // Declared after the model it points to, so it is destroyed first, also when the loop
            // is left early.
            std::unique_ptr<PanelHost> panel;
            try {
                panel = std::make_unique<PanelHost>(engine, ViewFiles::url("TransferProgressView.qml"), &model,
                                                    PanelOptions{.title = "Transfer"});
            } catch (const std::exception& error) {
                std::fprintf(stderr, "the window did not load: %s\n", error.what());
                status = 1;
                break;
            }
            panel->show();
            // Lets the work that showing the window queued run before timing starts, so it does
            // not weigh on the first ticks.
            for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents);

            std::vector<double> updates;
            std::vector<double> whole;
            std::vector<double> copies;
            std::size_t next = 0;
            for (int tick = 0; tick < ticks; ++tick) {
                advance(snapshot, next, tick);
                const auto copyStart = std::chrono::steady_clock::now();
                // Lives until the end of the tick, so freeing its files falls outside all three
                // measurements.
                const TransferProgressSnapshot copy = snapshot;
                copies.push_back(Milliseconds(std::chrono::steady_clock::now() - copyStart).count());
                if (copy.files.size() != snapshot.files.size()) status = 1;
                const auto start = std::chrono::steady_clock::now();
                model.update(snapshot);
                const auto updated = std::chrono::steady_clock::now();
                // Asks for a frame on every tick, even if the update itself left nothing to
                // redraw; the event turn that follows is part of the tick's time.
                panel->window()->update();
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                const auto settled = std::chrono::steady_clock::now();
                updates.push_back(Milliseconds(updated - start).count());
                whole.push_back(Milliseconds(settled - start).count());
            }
            // The model must still hold one row per file after the last tick, or the figures would
            // describe a smaller list.
            if (model.files()->count() != fileCount) status = 1;
            results[expanded ? 1 : 0] = {figuresOf(updates), figuresOf(whole), figuresOf(copies)};
            // The window goes while its model still exists, and the turns after it run events it
            // left behind.
            panel.reset();
            for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
    std::error_code ignored;
    fs::remove_all(state, ignored);

    const auto& collapsed = results[0];
    const auto& expanded = results[1];
    // The copy does not depend on the layout, so only the collapsed run's median is printed for
    // it.
    std::printf(
        "{\"files\":%d,\"ticks\":%d,\"snapshotCopyMedianMs\":%.3f,"
        "\"collapsedUpdateMedianMs\":%.3f,\"collapsedUpdateP95Ms\":%.3f,\"collapsedUpdateMaxMs\":%.3f,"
        "\"collapsedTickMedianMs\":%.3f,\"collapsedTickP95Ms\":%.3f,\"collapsedTickMaxMs\":%.3f,"
        "\"expandedUpdateMedianMs\":%.3f,\"expandedUpdateP95Ms\":%.3f,\"expandedUpdateMaxMs\":%.3f,"
        "\"expandedTickMedianMs\":%.3f,\"expandedTickP95Ms\":%.3f,\"expandedTickMaxMs\":%.3f}\n",
        fileCount, ticks, collapsed.copy.median, collapsed.update.median, collapsed.update.p95,
        collapsed.update.longest, collapsed.tick.median, collapsed.tick.p95, collapsed.tick.longest,
        expanded.update.median, expanded.update.p95, expanded.update.longest, expanded.tick.median, expanded.tick.p95,
        expanded.tick.longest);
    return status;
}
