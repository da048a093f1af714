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

#include "bench/BenchSupport.hpp"
#include "core/model/FinderCommand.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/sharedstate/CommandQueue.hpp"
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
    std::fprintf(stderr, "usage: %s [--runs N] [--items N] FOLDER\n", program);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    int items = 100'000;
    fs::path folder;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--runs" && index + 1 < argc) runs = std::max(1, std::atoi(argv[++index]));
        else if (argument == "--items" && index + 1 < argc) items = std::max(1, std::atoi(argv[++index]));
        else if (folder.empty() && !argument.starts_with("--")) folder = argument;
        else usage(argv[0]);
    }
    if (folder.empty()) usage(argv[0]);

    std::vector<fs::path> urls;
    urls.reserve(static_cast<std::size_t>(items));
    fs::create_directories(folder);
    for (int index = 0; index < items; ++index) {
        urls.push_back(folder / ("photo with a longer name " + std::to_string(index) + ".jpeg"));
        const int descriptor = ::open(urls.back().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            std::perror(urls.back().c_str());
            return 1;
        }
        ::close(descriptor);
    }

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
