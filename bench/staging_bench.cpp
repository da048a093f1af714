// One staging of many items as the application makes it for a Services call or a queued cut
// command: the session file written and the cross-process mirror published in one call, on a
// worker thread of the application. Beside it, what its main loop still does for a queued cut of
// that many items: the command taken off the queue (read and decoded). Prints one JSON line with
// the best and the worst time of each over the runs:
//
//   staging_bench [--runs N] [--items N] FOLDER
//
//   {"items":N,"bestSeconds":F,"worstSeconds":F,"sessionBytes":N,"intakeBestSeconds":F,"intakeWorstSeconds":F}
//
// The items are empty files made under FOLDER (untimed); the shared state goes to a temporary
// folder, removed afterwards. Exit status 0 when every run staged every item.
//
// For the memory of the running application, the same writes go to the live shared state (that
// of the environment, where the application reads), as another program of the system makes them:
//
//   staging_bench --live cut [--items N] FOLDER      stages N items made under FOLDER
//   staging_bench --live history --mib M             appends moves of many items to the history
//                                                    until it holds M MiB

#include "bench/BenchSupport.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/FinderCommand.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--items N] FOLDER\n       %s --live cut [--items N] FOLDER\n"
                 "       %s --live history --mib M\n",
                 program, program, program);
    std::exit(2);
}

std::vector<fs::path> makeItems(const fs::path& folder, int items)
{
    std::vector<fs::path> urls;
    urls.reserve(static_cast<std::size_t>(items));
    fs::create_directories(folder);
    for (int index = 0; index < items; ++index) {
        urls.push_back(folder / ("photo with a longer name " + std::to_string(index) + ".jpeg"));
        const int descriptor = ::open(urls.back().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            std::perror(urls.back().c_str());
            std::exit(1);
        }
        ::close(descriptor);
    }
    return urls;
}

// Moves of 30,000 items each (paths of usual length, with the identity a move records), appended
// until the history file holds `mebibytes`.
int appendHistory(const OperationHistoryRepository& history, int mebibytes)
{
    const auto file = history.container.historyFileURL();
    const auto bytes = [&] {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        return error ? std::uintmax_t{0} : size;
    };
    int records = 0;
    while (bytes() < static_cast<std::uintmax_t>(mebibytes) * 1024 * 1024) {
        std::vector<MovedItemPair> pairs;
        for (int index = 0; index < 30'000; ++index) {
            const auto name =
                "photo with a longer name " + std::to_string(records) + "-" + std::to_string(index) + ".jpeg";
            pairs.emplace_back("/home/someone/Pictures/Holiday 2026/" + name, "/home/someone/Documents/Sorted/" + name);
            pairs.back().identity = RecordedIdentity{2049,
                                                     1'000'000U + static_cast<std::uint64_t>(index),
                                                     1'700'000'000'000'000'000LL,
                                                     std::nullopt,
                                                     std::nullopt,
                                                     std::nullopt};
        }
        history.append(FileOperationRecord(FileOperationKind::move, std::move(pairs), "/home/someone/Documents/Sorted"),
                       100);
        ++records;
    }
    std::printf("{\"historyRecords\":%d,\"historyBytes\":%llu}\n", records, static_cast<unsigned long long>(bytes()));
    return 0;
}

int live(const std::string& what, int items, int mebibytes, const fs::path& folder)
{
    const auto container = SharedContainerStore::live();
    if (what == "history") return appendHistory(OperationHistoryRepository(container), mebibytes);
    const auto session = CutClipboardService(container).stage(makeItems(folder, items), TransferOperationMode::cut);
    std::printf("{\"stagedItems\":%zu}\n", session.count());
    return session.count() == static_cast<std::size_t>(items) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    int items = 100'000;
    int mebibytes = 100;
    std::string liveState;
    fs::path folder;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--runs" && index + 1 < argc) runs = std::max(1, std::atoi(argv[++index]));
        else if (argument == "--live" && index + 1 < argc) liveState = argv[++index];
        else if (argument == "--mib" && index + 1 < argc) mebibytes = std::max(1, std::atoi(argv[++index]));
        else if (argument == "--items" && index + 1 < argc) items = std::max(1, std::atoi(argv[++index]));
        else if (folder.empty() && !argument.starts_with("--")) folder = argument;
        else usage(argv[0]);
    }
    if (liveState == "history") return live(liveState, items, mebibytes, folder);
    if (folder.empty() || !(liveState.empty() || liveState == "cut")) usage(argv[0]);
    if (!liveState.empty()) return live(liveState, items, mebibytes, folder);

    const auto urls = makeItems(folder, items);

    const auto state = bench::temporaryStateFolder("quorvex-staging-bench");
    const CutClipboardService clipboard(SharedContainerStore(state / "shared", true, true));
    double best = 0;
    double worst = 0;
    bool whole = true;
    for (int run = 0; run < runs; ++run) {
        clipboard.clear();
        const auto start = std::chrono::steady_clock::now();
        const auto session = clipboard.stage(urls, TransferOperationMode::cut);
        const double seconds = bench::millisecondsSince(start) / 1000;
        best = run == 0 ? seconds : std::min(best, seconds);
        worst = std::max(worst, seconds);
        whole = whole && session.count() == static_cast<std::size_t>(items);
    }
    std::error_code ignored;
    const auto bytes = fs::file_size(state / "shared" / "cut_session.json", ignored);

    const CommandQueueRepository queue(SharedContainerStore(state / "shared", true, true));
    std::vector<std::string> paths(urls.begin(), urls.end());
    queue.enqueue(FinderCommandAction::cutItems(paths));
    double intakeBest = 0;
    double intakeWorst = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto pending = queue.pending();
        const double seconds = bench::millisecondsSince(start) / 1000;
        intakeBest = run == 0 ? seconds : std::min(intakeBest, seconds);
        intakeWorst = std::max(intakeWorst, seconds);
        whole = whole && pending.size() == 1;
    }
    std::printf(
        "{\"items\":%d,\"bestSeconds\":%.3f,\"worstSeconds\":%.3f,\"sessionBytes\":%llu,"
        "\"intakeBestSeconds\":%.3f,\"intakeWorstSeconds\":%.3f}\n",
        items, best, worst, static_cast<unsigned long long>(bytes == static_cast<std::uintmax_t>(-1) ? 0 : bytes),
        intakeBest, intakeWorst);
    fs::remove_all(state, ignored);
    return whole ? 0 : 1;
}
