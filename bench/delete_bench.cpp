// Deletes the given items through the permanent delete service, as the command does once the user
// confirmed, and prints its outcome as one JSON line:
//
//   delete_bench [--state DIR] PATH...
//
//   {"deleted":N,"failed":N,"removedInside":N,"freed":N,"seconds":F}
//
// removedInside counts what went inside folders that failed partway; freed is in bytes.
//
// Each failed item (a refused one included) goes to standard error with its error. The history
// goes to a temporary folder, removed afterwards, unless --state names one. Exit status 0 when
// nothing failed.

#include "bench/BenchSupport.hpp"
#include "core/services/PermanentDeleteService.hpp"
#include "core/transfer/TransferValidation.hpp"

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

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--state DIR] PATH...\n", program);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<fs::path> stateFolder;
    std::vector<fs::path> paths;
    bool onlyPaths = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!onlyPaths && argument == "--") onlyPaths = true;
        else if (!onlyPaths && argument == "--state" && i + 1 < argc) stateFolder = argv[++i];
        else if (!onlyPaths && argument.starts_with("--")) usage(argv[0]);
        else paths.emplace_back(argument);
    }
    if (paths.empty()) usage(argv[0]);

    const bool ownsState = !stateFolder;
    const fs::path state = ownsState ? bench::temporaryStateFolder("delete-bench") : *stateFolder;
    const SharedContainerStore container(state, false, false);
    const PermanentDeleteService service{SecurityBookmarkManager(container), OperationHistoryRepository(container)};

    const auto start = std::chrono::steady_clock::now();
    const auto report = service.deletePermanently(paths, 50);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"deleted\":%d,\"failed\":%zu,\"removedInside\":%lld,\"freed\":%lld,\"seconds\":%.6f}\n",
                report.deletedCount(), report.failures.size(), static_cast<long long>(report.removedInsideCount),
                static_cast<long long>(report.totalBytesFreed), seconds);
    for (const auto& failure : report.failures)
        std::fprintf(stderr, "failed: %s: %s\n", failure.sourcePath.c_str(),
                     TransferValidation::describeShort(failure.error).c_str());

    if (ownsState) {
        std::error_code ignored;
        fs::remove_all(state, ignored);
    }
    return report.failures.empty() ? 0 : 1;
}
