// Organizes one folder by extension as the folder organizer window would, or undoes the latest
// operation of the history, and prints the outcome as one JSON line:
//
//   organize_bench organize [--mode byType|byExtension|byYearMonth] --state DIR FOLDER
//   organize_bench undo --state DIR
//
// The history lives in the state folder DIR, so that `undo` finds what `organize` recorded.
// Exit status 0 when nothing failed.

#include "core/base/QuorvexError.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/UndoOperationService.hpp"
#include "core/transfer/TransferValidation.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

// Status 2 keeps a wrong command line apart from the 1 that a failed operation gives.
[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s organize [--mode byType|byExtension|byYearMonth] --state DIR FOLDER\n"
                 "       %s undo --state DIR\n",
                 program, program);
    std::exit(2);
}

// What parse hands on. The two optionals tell "not given" from an empty path; after parse,
// stateFolder is set and folder is set exactly when the command is organize.
struct Options {
    std::string command;
    FolderOrganizeMode mode = FolderOrganizeMode::byExtension;
    std::optional<fs::path> stateFolder;
    std::optional<fs::path> folder;
};

Options parse(int argc, char** argv)
{
    if (argc < 2) usage(argv[0]);
    Options options;
    options.command = argv[1];
    if (options.command != "organize" && options.command != "undo") usage(argv[0]);
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the word after an option and moves i onto it, so the loop does not read it again
        // as an argument. With "organize --state S F", i is 2 at --state, the call returns argv[3]
        // and leaves i at 3, and the loop goes on with F at 4.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(argv[0]);
            return argv[++i];
        };
        if (argument == "--state") {
            options.stateFolder = value();
        } else if (argument == "--mode") {
            const auto mode = fromRawValue<FolderOrganizeMode>(value());
            if (!mode) usage(argv[0]);
            options.mode = *mode;
        } else if (argument.starts_with("--") || options.folder) {
            // Reached by an unknown option and by a second folder, since only one can be
            // organized.
            usage(argv[0]);
        } else {
            options.folder = argument;
        }
    }
    // Two truth values that must agree: organize without a folder gives true != false, undo with
    // one gives false != true, and both end in usage.
    if (!options.stateFolder || (options.command == "organize") != options.folder.has_value()) usage(argv[0]);
    return options;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int organize(const FolderOrganizerService& service, const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    // Categories go by their raw values, so the run needs no localization engine.
    const auto plan = service.buildPlan(*options.folder, FolderOrganizeOptions(options.mode, false),
                                        [](OrganizeFileCategory category) { return std::string(rawValue(category)); });
    // Read before execute, so planSeconds is a part of seconds: 0.2 s of planning and 1.3 s of
    // moving print as 0.2 and 1.5.
    const double planned = secondsSince(start);
    const auto result = service.execute(plan);
    std::printf("{\"moved\":%d,\"folders\":%d,\"failed\":%zu,\"planSeconds\":%.6f,\"seconds\":%.6f}\n",
                result.movedCount, result.createdFoldersCount, result.failures.size(), planned, secondsSince(start));
    // Failures go to stderr, which leaves the JSON line alone on stdout.
    for (const auto& failure : result.failures)
        std::fprintf(stderr, "failed: %s: %s\n", failure.sourcePath.c_str(),
                     TransferValidation::describeShort(failure.error).c_str());
    return result.failures.empty() ? 0 : 1;
}

// Needs no folder: what to restore comes from the history the service was built on.
int undo(const UndoOperationService& service)
{
    const auto start = std::chrono::steady_clock::now();
    const auto report = service.undoLatest();
    std::printf("{\"restored\":%d,\"failed\":%zu,\"seconds\":%.6f}\n", report.restoredCount, report.failures.size(),
                secondsSince(start));
    for (const auto& failure : report.failures)
        std::fprintf(stderr, "failed: %s: %s\n", failure.sourcePath.c_str(),
                     TransferValidation::describeShort(failure.error).c_str());
    return report.isFullSuccess() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    // The dereference relies on parse, which exits when --state is missing. History and bookmarks
    // share this one container.
    const SharedContainerStore container(*options.stateFolder, false, false);
    const OperationHistoryRepository history(container);
    const SecurityBookmarkManager bookmarks(container);
    try {
        if (options.command == "organize") return organize(FolderOrganizerService(bookmarks, history), options);
        // Only undo can get here, as parse lets no other command through. Mind the argument order,
        // which is the reverse of the organizer's.
        return undo(UndoOperationService(history, bookmarks));
    } catch (const QuorvexException& error) {
        // An error that stops the whole operation is worded by describeShort, like the failures of
        // single items.
        std::fprintf(stderr, "%s failed: %s\n", options.command.c_str(),
                     TransferValidation::describeShort(error.error()).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s failed: %s\n", options.command.c_str(), error.what());
    }
    // Reached only after an exception, since both branches above return.
    return 1;
}
