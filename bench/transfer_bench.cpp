// Runs one transfer through the engine, as a paste would, and prints its outcome as one JSON line:
//
//   transfer_bench copy|move [--verify] [--workers N] [--profile turbo|balanced|verified]
//                  [--conflict ask|replaceIfNewer|autoRename|skip|replaceWithTrash] [--no-clone]
//                  [--state DIR] SRC... DEST
//
// What it is not told comes from the settings' defaults. Under `ask` every conflict is answered
// with the choice that keeps both items. The shared state (history, cut session) goes to a
// temporary folder, removed afterwards, unless --state names one. Exit status 0 when nothing failed.

#include "bench/BenchSupport.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/model/AppSettings.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"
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

// Status 2 marks a bad command line, apart from the 1 of a failed transfer. As this does not
// return, callers need no value after it.
[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s copy|move [--verify] [--workers N] [--profile turbo|balanced|verified]\n"
                 "       [--conflict ask|replaceIfNewer|autoRename|skip|replaceWithTrash] [--no-clone]\n"
                 "       [--state DIR] SRC... DEST\n",
                 program);
    std::exit(2);
}

// The settings start from their defaults and the command line overwrites single fields. No state
// folder means a temporary one. The paths hold the sources with the destination last, until main
// splits them.
struct Options {
    TransferOperationMode mode = TransferOperationMode::copy;
    bool verify = false;
    AppSettings settings;
    std::optional<fs::path> stateFolder;
    std::vector<fs::path> paths;
};

// Text that names no value of the enum ends the program through usage, so a mistyped profile or
// strategy never falls back to a default.
template <typename E>
E parseRaw(const char* program, const std::string& text)
{
    if (const auto value = fromRawValue<E>(text)) return *value;
    usage(program);
}

Options parse(int argc, char** argv)
{
    if (argc < 2) usage(argv[0]);
    Options options;
    // Taken before the loop, so --verify can only switch checking on; no option switches it off.
    options.verify = options.settings.verifyTransfersWithChecksum;
    const std::string mode = argv[1];
    if (mode == "copy") options.mode = TransferOperationMode::copy;
    else if (mode == "move") options.mode = TransferOperationMode::cut;
    else usage(argv[0]);
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the word after the option and moves the index past it, so the loop does not read
        // it again as a path: in "--workers 4 a b" it returns "4" and the loop goes on at "a". An
        // option that ends the line goes to usage.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(argv[0]);
            return argv[++i];
        };
        // The order matters: known options come first, then anything else with two dashes is
        // refused, and only what is left counts as a path. A file whose name begins with two
        // dashes has to be given as "./--name".
        if (argument == "--verify") options.verify = true;
        else if (argument == "--no-clone") options.settings.useInstantAPFSClone = false;
        else if (argument == "--workers") options.settings.maxConcurrentFileWorkers = std::atoi(value().c_str());
        else if (argument == "--profile")
            options.settings.speedProfile = parseRaw<TransferSpeedProfile>(argv[0], value());
        else if (argument == "--conflict")
            options.settings.conflictStrategy = parseRaw<ConflictResolutionStrategy>(argv[0], value());
        else if (argument == "--state") options.stateFolder = value();
        else if (argument.starts_with("--")) usage(argv[0]);
        else options.paths.emplace_back(argument);
    }
    // One source and the destination are the least that makes sense: "copy a b c" leaves three
    // paths, with a and b going into c.
    if (options.paths.size() < 2) usage(argv[0]);
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    // A copy, because the element it comes from is removed on the next line.
    const fs::path destination = options.paths.back();
    options.paths.pop_back();

    // Decides the cleanup at the end: a folder named with --state belongs to the caller and is
    // kept.
    const bool ownsState = !options.stateFolder;
    const fs::path state = ownsState ? bench::temporaryStateFolder("transfer-bench") : *options.stateFolder;
    const SharedContainerStore container(state, false, false);
    const HighSpeedTransferEngine engine{CutClipboardService(container), OperationHistoryRepository(container),
                                         SecurityBookmarkManager(container)};

    const auto& settings = options.settings;
    // Exclusion patterns go along only with a copy; a move gets an empty list, so none of the
    // settings' patterns apply to it.
    const TransferRequest request{
        .sourceURLs = options.paths,
        .destinationDirectory = destination,
        .mode = options.mode,
        .speedProfile = settings.speedProfile,
        .maxConcurrentFileWorkers = static_cast<int>(settings.maxConcurrentFileWorkers),
        .conflictStrategy = settings.conflictStrategy,
        .allowInstantAPFSClone = settings.useInstantAPFSClone,
        .clearCutSessionAfterSuccess = settings.autoClearCutAfterPaste,
        .maxHistoryEntries = static_cast<int>(settings.effectiveMaxHistoryEntries()),
        .excludedPatterns = options.mode == TransferOperationMode::copy ? settings.activeExcludedPatterns()
                                                                        : std::vector<std::string>{},
    };
    // Checksum verification travels in the control handle, not in the request.
    TransferControlHandle control(options.verify);
    // Gives every prompt the same answer, so a run never waits for a person.
    const TransferConflictPromptHandler keepBoth = [](const TransferConflictPrompt&) {
        return TransferConflictResponse{TransferConflictDecision::autoRename, true};
    };

    // Collected instead of returned early, so that the caught errors also reach the removal of the
    // temporary folder.
    int status = 0;
    try {
        // Only the engine's call is timed; parsing and the setup of the services stay outside.
        const auto start = std::chrono::steady_clock::now();
        const auto summary = engine.execute(request, control, keepBoth, {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "{\"completed\":%d,\"failed\":%zu,\"skipped\":%zu,\"bytes\":%lld,\"seconds\":%.6f,\"cancelled\":%s}\n",
            summary.completedCount(), summary.failures.size(), summary.skippedPaths.size(),
            static_cast<long long>(summary.totalBytesTransferred), seconds, summary.wasCancelled ? "true" : "false");
        // Failures go to the error stream, so standard output holds just the JSON line.
        for (const auto& failure : summary.failures)
            std::fprintf(stderr, "failed: %s: %s\n", failure.sourcePath.c_str(),
                         TransferValidation::describeShort(failure.error).c_str());
        // Skipped items do not change the status, but a cancelled run counts as failed even
        // without a failure in its list.
        if (summary.hasFailures() || summary.wasCancelled) status = 1;
    } catch (const QuorvexException& error) {
        // An exception from the engine skips the JSON line, so a caller sees only the message and
        // status 1.
        std::fprintf(stderr, "transfer not started: %s\n", TransferValidation::describeShort(error.error()).c_str());
        status = 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transfer failed: %s\n", error.what());
        status = 1;
    }
    if (ownsState) {
        // The overload with an error code does not throw for a file system error, so a folder that
        // cannot be removed leaves the status as it was.
        std::error_code ignored;
        fs::remove_all(state, ignored);
    }
    return status;
}
