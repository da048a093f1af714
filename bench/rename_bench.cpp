// The batch rename service on every entry of one folder, with the three rules of the benchmark:
// "Snap" replaced by "Shot", letter case lowered, and a number of five digits from 1 behind the
// name after a hyphen ("Holiday Snap 00001.JPG" becomes "holiday shot 00001-00001.jpg").
//
//   rename_bench preview [--repeat N] DIR   the preview N times (default 10); prints the best and
//                                           the median time in milliseconds as one JSON line
//   rename_bench apply DIR                  renames them; prints the outcome as one JSON line
//
// The history goes to a temporary folder, removed afterwards. Exit status 0 when nothing failed.

#include "bench/BenchSupport.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/transfer/TransferValidation.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s preview [--repeat N] DIR\n       %s apply DIR\n", program, program);
    std::exit(2);
}

BatchRenameOptions benchmarkRules()
{
    return BatchRenameOptions({.findText = "Snap",
                               .replaceText = "Shot",
                               .caseTransform = BatchRenameCaseTransform::lowercase,
                               .numberingPosition = BatchRenameNumberingPosition::suffix,
                               .startNumber = 1,
                               .numberPadding = 5,
                               .numberSeparator = "-"});
}

// Read with readdir rather than directory_iterator, whose entries each build a path only to be
// copied: the listing is part of the driver's run, not of the renames.
std::vector<fs::path> entriesOf(const fs::path& folder)
{
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        throw fs::filesystem_error("cannot list", folder, std::error_code(errno, std::generic_category()));
    // Room for every entry at once (a folder's size is at least some 24 bytes an entry on the usual
    // file systems): a list that grows is copied into ever new memory, and fresh pages cost a fault each.
    std::vector<fs::path> entries;
    struct stat status {};
    if (::fstat(::dirfd(directory), &status) == 0) entries.reserve(static_cast<std::size_t>(status.st_size) / 24);
    std::string path = folder.native();
    if (!path.ends_with('/')) path += '/';
    const std::size_t prefix = path.size();
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        path.resize(prefix);
        path.append(name);
        entries.emplace_back(path);
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0) throw fs::filesystem_error("cannot list", folder, std::error_code(error, std::generic_category()));
    return entries;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) usage(argv[0]);
    const std::string mode = argv[1];
    int repeat = 10;
    int next = 2;
    if (mode == "preview" && std::string(argv[next]) == "--repeat") {
        if (argc < next + 3) usage(argv[0]);
        repeat = std::max(1, std::atoi(argv[next + 1]));
        next += 2;
    }
    if ((mode != "preview" && mode != "apply") || next != argc - 1) usage(argv[0]);
    const fs::path folder = argv[next];

    const fs::path state = bench::temporaryStateFolder("rename-bench");
    const SharedContainerStore container(state, false, false);
    // Its rules read no photo date: the image metadata library stays out of its start-up.
    const BatchRenameService service{SecurityBookmarkManager(container), OperationHistoryRepository(container),
                                     nullptr};
    const auto urls = entriesOf(folder);
    const auto options = benchmarkRules();

    int status = 0;
    if (mode == "preview") {
        std::vector<double> times;
        std::size_t conflicts = 0;
        for (int run = 0; run < repeat; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const auto items = service.preview(urls, options);
            times.push_back(bench::millisecondsSince(start));
            conflicts = static_cast<std::size_t>(
                std::count_if(items.begin(), items.end(), [](const auto& item) { return item.hasConflict; }));
        }
        std::sort(times.begin(), times.end());
        std::printf("{\"files\":%zu,\"conflicts\":%zu,\"bestMs\":%.3f,\"medianMs\":%.3f}\n", urls.size(), conflicts,
                    times.front(), times[times.size() / 2]);
        if (conflicts != 0) status = 1;
    } else {
        try {
            const auto start = std::chrono::steady_clock::now();
            const auto result = service.execute(urls, options);
            std::printf("{\"renamed\":%d,\"skipped\":%d,\"failed\":%zu,\"ms\":%.3f}\n", result.renamedCount,
                        result.skippedCount, result.failures.size(), bench::millisecondsSince(start));
            for (const auto& failure : result.failures)
                std::fprintf(stderr, "failed: %s: %s\n", failure.sourcePath.c_str(),
                             TransferValidation::describeShort(failure.error).c_str());
            if (!result.failures.empty()) status = 1;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "rename not started: %s\n", error.what());
            status = 1;
        }
    }
    std::error_code ignored;
    fs::remove_all(state, ignored);
    return status;
}
