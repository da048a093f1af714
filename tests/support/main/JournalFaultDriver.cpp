// One journalled operation in a process of its own, for the services tests to run it with a
// failing system call (the hostile-world kit's faultgrid), and the check of what it left:
//
//   journal_fault_driver run STATE OPERATION ROOT OUTCOME
//       OPERATION: rename, organize, flatten, group, or undo (of the latest undoable record).
//       OUTCOME, a file of 4 KiB made beforehand, receives "done" or the texts of the failures
//       through a shared mapping: a write(2) of them would meet the fault as well.
//   journal_fault_driver check STATE ROOT ORIGINAL OUTCOME
//       Recovers as the next start does, then: every file of ORIGINAL (a copy of the tree before
//       any operation) exists once under a visible name, byte-identical; undoing the history
//       brings ORIGINAL back; a failure the run reported says why. Exit status 1 with the reason
//       when one of these does not hold.
//
// The history lives in the state folder STATE.

#include "core/base/QuorvexError.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/UndoOperationService.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "tests/support/JournalWalks.hpp"
#include "tests/support/TestSupport.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

constexpr std::size_t outcomeSize = 4096;

// The outcome file, mapped; null when it cannot be.
char* mapOutcome(const char* path)
{
    const int file = ::open(path, O_RDWR | O_CLOEXEC);
    if (file < 0) return nullptr;
    void* mapped = ::mmap(nullptr, outcomeSize, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    ::close(file);
    return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
}

std::vector<std::string> runOperation(const std::string& operation, const fs::path& root,
                                      const OperationHistoryRepository& history,
                                      const SecurityBookmarkManager& bookmarks)
{
    std::vector<std::string> failures;
    try {
        if (operation == "rename") {
            const auto result = BatchRenameService{bookmarks, history}.execute(testing::journalWalkRenameItems(root),
                                                                               testing::shiftByOneRename());
            for (const auto& failure : result.failures)
                failures.push_back(TransferValidation::describeShort(failure.error));
            if (result.historyError) failures.push_back(TransferValidation::describeShort(*result.historyError));
        } else if (operation == "organize") {
            const FolderOrganizerService service{bookmarks, history};
            const auto result = service.execute(service.buildPlan(
                root, FolderOrganizeOptions(FolderOrganizeMode::byExtension, false), [](auto) { return "Other"; }));
            for (const auto& failure : result.failures)
                failures.push_back(TransferValidation::describeShort(failure.error));
            if (result.historyError) failures.push_back(TransferValidation::describeShort(*result.historyError));
        } else if (operation == "flatten") {
            const auto result = FinderQuickUtilitiesService{bookmarks, history}.flattenFolder(root);
            if (result.historyError) failures.push_back(TransferValidation::describeShort(*result.historyError));
        } else if (operation == "group") {
            const auto result = FinderQuickUtilitiesService{bookmarks, history}.groupItemsIntoNewFolder(
                {root / "a.txt", root / "b.txt", root / "c", root / "e.txt"}, "Bundle");
            if (result.historyError) failures.push_back(TransferValidation::describeShort(*result.historyError));
        } else {
            UndoOperationService undo{history, bookmarks};
            // faultgrid finds each point by a run recorded first: the work beside the moves (the
            // history's mark, the notice of it) is done in line, so that every run makes its calls
            // in the same order and on the same thread.
            undo.executor = [](const std::function<void()>& work) { work(); };
            const auto report = undo.undoLatest();
            for (const auto& failure : report.failures)
                failures.push_back(TransferValidation::describeShort(failure.error));
        }
    } catch (const QuorvexException& error) {
        failures.push_back(TransferValidation::describeShort(error.error()));
    } catch (const std::exception& error) {
        failures.push_back(error.what());
    }
    return failures;
}

int run(char** argv)
{
    char* outcome = mapOutcome(argv[5]);
    const SharedContainerStore container(argv[2], false, false);
    const OperationHistoryRepository history(container);
    const SecurityBookmarkManager bookmarks(container);
    const auto failures = runOperation(argv[3], argv[4], history, bookmarks);
    std::string text = failures.empty() ? "done" : "failed";
    for (const auto& failure : failures) text += "\n" + failure;
    if (outcome != nullptr) std::memcpy(outcome, text.data(), std::min(text.size(), outcomeSize - 1));
    return failures.empty() ? 0 : 1;
}

std::multiset<std::string> fileContents(const std::map<std::string, std::string>& tree)
{
    std::multiset<std::string> contents;
    for (const auto& [path, what] : tree)
        if (what.starts_with("file ")) contents.insert(what);
    return contents;
}

int check(char** argv)
{
    const SharedContainerStore container(argv[2], false, false);
    const OperationHistoryRepository history(container);
    const SecurityBookmarkManager bookmarks(container);
    const fs::path root = argv[3];
    const auto original = testing::treeOf(argv[4]);
    const auto outcome = testing::readFile(argv[5]);
    int status = 0;
    const auto fail = [&](const std::string& why) {
        std::printf("%s\n", why.c_str());
        status = 1;
    };
    if (outcome.starts_with("failed")) {
        for (std::size_t at = outcome.find('\n'); at != std::string::npos;) {
            const auto end = outcome.find('\n', at + 1);
            const auto line = outcome.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            // A reason in words, never empty, never the error value's own notation.
            if (line.find_first_not_of('\0') == std::string::npos || line.find("(path:") != std::string::npos ||
                line.find("(message:") != std::string::npos)
                fail("a failure that does not say why: \"" + line + "\"");
            at = end;
        }
    }

    const UndoOperationService undo{history, bookmarks};  // recovers what a run left
    const auto now = testing::treeOf(root);
    for (const auto& [path, what] : now)
        if (fs::path(path).filename().string().starts_with('.')) fail("hidden after recovery: " + path);
    if (fileContents(now) != fileContents(original)) fail("the files differ from the first tree after recovery");
    for (int guard = 0; guard < 10; ++guard) {
        const auto record = history.latestUndoable();
        if (!record) break;
        (void)undo.undo(*record);
    }
    if (testing::treeOf(root) != original) {
        fail("undoing the history does not bring the first tree back; now:");
        for (const auto& [path, what] : testing::treeOf(root)) std::printf("  %s: %s\n", path.c_str(), what.c_str());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string_view(argv[1]) == "run") return run(argv);
    if (argc == 6 && std::string_view(argv[1]) == "check") return check(argv);
    std::fprintf(stderr,
                 "usage: %s run STATE rename|organize|flatten|group|undo ROOT OUTCOME\n"
                 "       %s check STATE ROOT ORIGINAL OUTCOME\n",
                 argv[0], argv[0]);
    return 2;
}
