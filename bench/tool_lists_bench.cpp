// The drop shelf and the batch rename window with many items, as their windows ask them on the
// main thread: the shelf's add of 5,000 files and one evaluation of its "has deletable items",
// and the rename window's filter of 10,000 dropped paths (volume roots left out). Prints one JSON
// line with the best and the worst time of each, in milliseconds, and for the shelf's add also
// the first (cold) one and the processor time it took, which a busy machine does not inflate:
//
//   tool_lists_bench [--runs N] [--shelf-items N] [--rename-items N] FOLDER
//
//   {"shelfItems":N,"shelfAddBestMs":F,"shelfAddWorstMs":F,"shelfAddColdMs":F,
//    "shelfAddProcessorColdMs":F,"shelfAddProcessorWorstMs":F,"hasDeletableBestMs":F,
//    "hasDeletableWorstMs":F,"renameItems":N,"renameFilterBestMs":F,"renameFilterWorstMs":F}
//
// The files are made under FOLDER (untimed); the shared state goes to a temporary folder, removed
// afterwards. Exit status 0 when every item was taken.

#include "app/tools/BatchRenameViewModel.hpp"
#include "app/tools/DropShelfModel.hpp"
#include "bench/BenchSupport.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/services/BatchRenameService.hpp"

#include <QCoreApplication>
#include <QThreadPool>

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
    std::fprintf(stderr, "usage: %s [--runs N] [--shelf-items N] [--rename-items N] FOLDER\n", program);
    std::exit(2);
}

std::vector<fs::path> makeFiles(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    std::vector<fs::path> paths;
    paths.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        paths.push_back(folder / ("Holiday Snap " + std::to_string(index) + ".jpeg"));
        const int descriptor = ::open(paths.back().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            std::perror(paths.back().c_str());
            std::exit(1);
        }
        ::close(descriptor);
    }
    return paths;
}

struct Times {
    double best = 0;
    double worst = 0;
    double first = 0;
    int count = 0;

    void add(double milliseconds)
    {
        if (count == 0) first = milliseconds;
        best = count++ == 0 ? milliseconds : std::min(best, milliseconds);
        worst = std::max(worst, milliseconds);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    int shelfItems = 5'000;
    int renameItems = 10'000;
    fs::path folder;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--runs" && index + 1 < argc) runs = std::max(1, std::atoi(argv[++index]));
        else if (argument == "--shelf-items" && index + 1 < argc) shelfItems = std::max(1, std::atoi(argv[++index]));
        else if (argument == "--rename-items" && index + 1 < argc) renameItems = std::max(1, std::atoi(argv[++index]));
        else if (folder.empty() && !argument.starts_with("--")) folder = argument;
        else usage(argv[0]);
    }
    if (folder.empty()) usage(argv[0]);
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);

    const auto shelfFiles = makeFiles(folder / "shelf", shelfItems);
    auto renameFiles = makeFiles(folder / "rename", renameItems);
    // Volume roots the filter leaves out.
    renameFiles.insert(renameFiles.begin(), {"/", "/mnt/QuorvexBenchVolume"});

    const auto state = bench::temporaryStateFolder("quorvex-tool-lists-bench");
    const SharedContainerStore container(state / "shared", true, true);
    LocalizationEngine localization(container, "en", {"en"});
    Times shelfAdd;
    Times shelfAddProcessor;
    Times hasDeletable;
    Times renameFilter;
    bool whole = true;
    for (int run = 0; run < runs; ++run) {
        DropShelfModel shelf(localization, SecurityBookmarkManager(container), {});
        const auto processorBefore = bench::threadProcessorMilliseconds();
        auto start = std::chrono::steady_clock::now();
        shelf.addURLs(shelfFiles);
        shelfAdd.add(bench::millisecondsSince(start));
        shelfAddProcessor.add(bench::threadProcessorMilliseconds() - processorBefore);
        start = std::chrono::steady_clock::now();
        const bool deletable = shelf.hasDeletableItems();
        hasDeletable.add(bench::millisecondsSince(start));
        whole = whole && deletable && shelf.itemCount() == shelfItems;

        BatchRenameViewModel rename(
            {}, BatchRenameService(SecurityBookmarkManager(container), OperationHistoryRepository(container)),
            localization, 50, {}, {}, {});
        start = std::chrono::steady_clock::now();
        rename.addDroppedFiles(renameFiles);
        renameFilter.add(bench::millisecondsSince(start));
        whole = whole && rename.sourceCount() == renameItems;
        // The preview the new sources started ends before the model goes.
        QThreadPool::globalInstance()->waitForDone();
    }
    std::printf(
        "{\"shelfItems\":%d,\"shelfAddBestMs\":%.1f,\"shelfAddWorstMs\":%.1f,\"shelfAddColdMs\":%.1f,"
        "\"shelfAddProcessorColdMs\":%.1f,\"shelfAddProcessorWorstMs\":%.1f,\"hasDeletableBestMs\":%.1f,"
        "\"hasDeletableWorstMs\":%.1f,\"renameItems\":%d,\"renameFilterBestMs\":%.1f,"
        "\"renameFilterWorstMs\":%.1f}\n",
        shelfItems, shelfAdd.best, shelfAdd.worst, shelfAdd.first, shelfAddProcessor.first, shelfAddProcessor.worst,
        hasDeletable.best, hasDeletable.worst, renameItems, renameFilter.best, renameFilter.worst);
    std::error_code ignored;
    fs::remove_all(state, ignored);
    return whole ? 0 : 1;
}
