// The application's transfer queue against the engine alone: the same copy, once run by the
// engine on this thread without a progress handler, once pasted through the queue, which runs
// the engine on a pool thread and forwards its progress to the job's progress model on the main
// loop. Prints one JSON line with the best times, their ratio and the longest time one event
// held the main loop:
//
//   queue_bench [--runs N] SRC... DEST_PARENT
//
// Each run copies into a fresh folder below DEST_PARENT, removed afterwards (untimed); the two
// ways take turns so that both see the same cache. Exit status 0 when every run copied everything.

#include "app/platform/ProcessActivities.hpp"
#include "app/platform/VolumeEjector.hpp"
#include "app/transfer/ConflictPromptWindowController.hpp"
#include "app/transfer/EngineTransferQueueManager.hpp"
#include "app/transfer/TransferPowerAndVolumeService.hpp"
#include "app/transfer/TransferProgressWindowController.hpp"
#include "bench/BenchSupport.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"

#include <QGuiApplication>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

using Seconds = std::chrono::duration<double>;

// Times every event the main loop delivers; the longest is what a user would feel as a stall.
class TimedApplication final : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;

    // Qt passes events through here, including those a handler sends while it runs. Such a nested
    // event is counted by itself, and its time is also part of the outer one's.
    bool notify(QObject* receiver, QEvent* event) override
    {
        const auto start = std::chrono::steady_clock::now();
        const bool handled = QGuiApplication::notify(receiver, event);
        const auto held = std::chrono::steady_clock::now() - start;
        // Checked after delivery, so the event whose handler ends the loop still counts: main
        // clears the flag only once exec has returned.
        if (measuring) {
            longestHold = std::max(longestHold, std::chrono::duration_cast<std::chrono::nanoseconds>(held));
            ++events;
        }
        return handled;
    }

    // Set by main around the queue's runs only. The two figures below are not reset between runs,
    // so they cover all of them together.
    bool measuring = false;
    std::chrono::nanoseconds longestHold{0};
    long events = 0;
};

// Stands in for the platform's sleep control and hands out no inhibition, so the benchmark leaves
// the machine's power state alone.
struct NoSleepPrevention final : ProcessActivities {
    std::unique_ptr<SleepInhibition> beginPreventingSleep(const std::string&) override { return nullptr; }
};

// Ejects nothing but still calls the completion, at once and with an empty result, so that a
// caller waiting for it can go on.
struct NoEject final : VolumeEjector {
    void unmountAndEject(const fs::path&, EjectCompletion completion) override { completion(std::nullopt); }
};

// A panel that is never shown: the panel setting is off, and the benchmark runs without a display.
PanelFactory noPanels()
{
    return [](const QUrl&, QObject*, PanelOptions) -> std::unique_ptr<Panel> { return nullptr; };
}

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--runs N] SRC... DEST_PARENT\n", program);
    std::exit(2);
}

// Both ways get their request from here, so they differ only in how the copy is run and in the
// destination folder.
TransferRequest makeRequest(const AppSettings& settings, const std::vector<fs::path>& sources,
                            const fs::path& destination)
{
    // Mode and conflict strategy are fixed; speed profile, workers, cloning and excluded patterns
    // follow the settings, which main leaves at their defaults.
    return TransferRequest{
        .sourceURLs = sources,
        .destinationDirectory = destination,
        .mode = TransferOperationMode::copy,
        .speedProfile = settings.speedProfile,
        .maxConcurrentFileWorkers = static_cast<int>(settings.maxConcurrentFileWorkers),
        .conflictStrategy = ConflictResolutionStrategy::autoRename,
        .allowInstantAPFSClone = settings.useInstantAPFSClone,
        .clearCutSessionAfterSuccess = settings.autoClearCutAfterPaste,
        .maxHistoryEntries = static_cast<int>(settings.effectiveMaxHistoryEntries()),
        .excludedPatterns = settings.activeExcludedPatterns(),
    };
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    std::vector<fs::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // As the last argument, --runs has no value and falls through to usage. A value that is no
        // number reads as 0 and is raised to 1, so each way runs at least once.
        if (argument == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (argument.starts_with("--")) usage(argv[0]);
        else paths.emplace_back(argument);
    }
    // One source and the destination are the least; the last path is the destination and must
    // leave the list before the rest serve as sources.
    if (paths.size() < 2) usage(argv[0]);
    const fs::path destinationParent = paths.back();
    paths.pop_back();

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Built after the environment variable is set, because the constructor picks the platform
    // plugin. The 0 above keeps a platform the caller has already chosen.
    TimedApplication application(argc, argv);

    const fs::path state = bench::temporaryStateFolder("queue-bench");
    const SharedContainerStore container(state, false, false);
    // The engine's services all work on the temporary container, so the copies leave their records
    // there.
    const HighSpeedTransferEngine engine{CutClipboardService(container), OperationHistoryRepository(container),
                                         SecurityBookmarkManager(container)};
    const LocalizationEngine localization(container, "en", {"en"});
    // Declared before the power service that is given them, and so destroyed after it.
    NoSleepPrevention activities;
    NoEject ejector;
    TransferPowerAndVolumeService power(activities, ejector);
    // Runs a step later on the main loop. The application object is the timer's context, so a step
    // still waiting when it goes away is dropped.
    const auto schedule = [](std::chrono::milliseconds delay, std::function<void()> step) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(step));
    };
    TransferProgressWindowController progressWindow(noPanels(), schedule);
    ConflictPromptWindowController conflictWindow(noPanels());
    EngineTransferQueueManager queue(engine, progressWindow, conflictWindow, power, localization, schedule);

    AppSettings settings;
    // Has to stay off: the panel factory gives out null panels.
    settings.showTransferProgressHUD = false;
    settings.preventSleepDuringTransfers = false;
    int progressReports = 0;
    // Snapshots are signalled by the view model, not the queue, so each change of the active one
    // needs a new connection. The count adds up over all queue runs.
    QObject::connect(&queue, &EngineTransferQueueManager::activeViewModelChanged, [&] {
        QObject::connect(queue.activeViewModel().get(), &TransferProgressViewModel::snapshotChanged,
                         [&] { ++progressReports; });
    });

    // Empty until the first run, so that a starting 0 is not taken for the best time.
    std::optional<double> bestEngine;
    std::optional<double> bestQueue;
    int status = 0;
    long files = 0;
    const auto keep = [](std::optional<double>& best, double seconds) {
        if (!best || seconds < *best) best = seconds;
    };
    for (int run = 0; run < runs; ++run) {
        // Engine first, then queue, within each run: run 0 fills "run-0-engine" and then
        // "run-0-queue".
        for (const bool throughQueue : {false, true}) {
            const auto destination =
                destinationParent / ("run-" + std::to_string(run) + (throughQueue ? "-queue" : "-engine"));
            // Made before the clock starts, so that only the copy is timed.
            fs::create_directories(destination);
            const auto request = makeRequest(settings, paths, destination);
            const auto start = std::chrono::steady_clock::now();
            // Stays empty when the transfer fails in either way, which the check after the timing
            // turns into status 1.
            std::optional<TransferExecutionSummary> summary;
            if (throughQueue) {
                // The handler writes to this round's summary and then ends the loop started below;
                // without the exit, exec would not return.
                const auto finished =
                    QObject::connect(&queue, &TransferQueueManager::transferFinished,
                                     [&](const TransferExecutionSummary& result, const TransferRequest&) {
                                         summary = result;
                                         QCoreApplication::exit(0);
                                     });
                const auto failed = QObject::connect(&queue, &TransferQueueManager::transferFailed,
                                                     [&](const std::exception& error, const TransferRequest&) {
                                                         std::fprintf(stderr, "transfer failed: %s\n", error.what());
                                                         QCoreApplication::exit(1);
                                                     });
                application.measuring = true;
                // Exit ends only a loop that is already running, so the finished and failed
                // signals have to come from within exec, not out of enqueue itself.
                queue.enqueue(request, settings, false);
                if (QCoreApplication::exec() != 0) status = 1;
                // The handlers hold references to this round's summary. Left connected, they would
                // run again in the next queue round and write to a variable that no longer exists.
                QObject::disconnect(finished);
                QObject::disconnect(failed);
                application.measuring = false;
            } else {
                TransferControlHandle control(false);
                try {
                    // The empty braces leave the handlers out, which makes this the bare engine
                    // time the queue is compared with.
                    summary = engine.execute(request, control, {}, {});
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "transfer failed: %s\n", error.what());
                    status = 1;
                }
            }
            // Taken before the cleaning below. For the queue it includes connecting the handlers,
            // enqueue and the return from exec.
            const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
            // A transfer can end without an exception and still be incomplete, so failures and
            // cancellation count too. The round's time is kept even then: read the figures
            // together with the exit status.
            if (!summary || summary->hasFailures() || summary->wasCancelled) status = 1;
            if (summary) files = static_cast<long>(summary->completedCount());
            keep(throughQueue ? bestQueue : bestEngine, seconds);
            std::error_code ignored;
            // Errors in removing are ignored and do not change the status. The sync after it
            // writes out what is pending, so that one copy's leftover writes do not slow the next
            // timed one.
            fs::remove_all(destination, ignored);
            ::sync();
        }
    }
    std::error_code ignored;
    fs::remove_all(state, ignored);

    // Best is compared with best, not run with run: 2.0 s for the engine and 2.1 s for the queue
    // give a ratio of 1.0500. An engine time of 0 prints 0 rather than dividing by it.
    const double engineSeconds = bestEngine.value_or(0);
    const double queueSeconds = bestQueue.value_or(0);
    std::printf(
        "{\"engineSeconds\":%.6f,\"queueSeconds\":%.6f,\"queueOverEngine\":%.4f,"
        "\"longestMainLoopHoldMs\":%.3f,\"mainLoopEvents\":%ld,\"progressReports\":%d,\"topLevelItems\":%ld}\n",
        engineSeconds, queueSeconds, engineSeconds > 0 ? queueSeconds / engineSeconds : 0.0,
        std::chrono::duration<double, std::milli>(application.longestHold).count(), application.events, progressReports,
        files);
    // One bad round is enough for 1, as nothing sets the status back to 0.
    return status;
}
