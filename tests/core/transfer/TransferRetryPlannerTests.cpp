/*
 * Checks how TransferRetryPlanner turns the failures of a finished transfer into a new request.
 * Sources and folders come from the failures, with paths normalized and duplicates dropped, while
 * the remaining settings come from the original request. The tests feed it hand-made summaries
 * along with originalCut, and no path has to exist on disk.
 */
#include "core/transfer/TransferRetryPlanner.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Folders = std::map<std::string, fs::path>;

// The error is the same for all cases, so a difference in the outcome can only come from the
// source and the folder.
MoveItemFailure failure(std::string source, std::optional<std::string> folder)
{
    return MoveItemFailure{std::move(source), QuorvexError::permissionDenied("/x"), std::move(folder)};
}

// Carries a per-item folder and an undo id, the two things a retry must not inherit. The id is new
// on every call.
TransferRequest originalCut()
{
    return TransferRequest{
        .sourceURLs = {"/home/u/a", "/home/u/b", "/home/u/c"},
        .destinationDirectory = "/dst/original",
        .mode = TransferOperationMode::cut,
        .speedProfile = TransferSpeedProfile::verified,
        .maxConcurrentFileWorkers = 3,
        .conflictStrategy = ConflictResolutionStrategy::ask,
        .allowInstantAPFSClone = false,
        .clearCutSessionAfterSuccess = false,
        .maxHistoryEntries = 20,
        .excludedPatterns = {"*.tmp"},
        .explicitDestinationDirectoriesBySourcePath = Folders{{"/home/u/a", "/elsewhere"}},
        .undoRecordIDToMarkDone = Uuid::random(),
    };
}

// Text is stricter than path comparison: "/a//b" and "/a/b" are equal as paths but not as strings.
std::vector<std::string> paths(const std::vector<fs::path>& urls)
{
    std::vector<std::string> texts;
    for (const auto& url : urls) texts.push_back(url.string());
    return texts;
}

TEST(TransferRetryPlanner, NothingFailedGivesNoRequest)
{
    EXPECT_FALSE(TransferRetryPlanner::makeRetryRequest(TransferExecutionSummary{}, originalCut()).has_value());
}

TEST(TransferRetryPlanner, ChoosesSourcesAndDestinations)
{
    struct Case {
        const char* name;
        std::vector<MoveItemFailure> failures;
        std::vector<std::string> sources;
        std::string destination;
        Folders folders;
    };
    // Paths are compared after normalizing: "/home/u/./x/../a" is the same item as "/home/u/a", so
    // its second failure is dropped together with "/dst/two". A single distinct folder becomes the
    // destination; with two, the original destination stays and the map sends each item to its
    // own. Sources keep the order of the failures. An absent folder and an empty one both count as
    // unknown and get no map entry.
    const Case cases[] = {
        {"the first failure of a path decides",
         {failure("/home/u/a", "/dst/one"), failure("/home/u/./x/../a", "/dst/two")},
         {"/home/u/a"},
         "/dst/one",
         {{"/home/u/a", "/dst/one"}}},
        {"one named folder becomes the destination",
         {failure("/home/u/a", "/dst/one/"), failure("/home/u/b", "/dst/./one")},
         {"/home/u/a", "/home/u/b"},
         "/dst/one",
         {{"/home/u/a", "/dst/one"}, {"/home/u/b", "/dst/one"}}},
        {"two folders keep the earlier destination",
         {failure("/home/u/b", "/dst/one"), failure("/home/u/a", "/dst/two")},
         {"/home/u/b", "/home/u/a"},
         "/dst/original",
         {{"/home/u/b", "/dst/one"}, {"/home/u/a", "/dst/two"}}},
        {"an unknown folder follows the single named one",
         {failure("/home/u/a", std::nullopt), failure("/home/u/b", "/dst/one"), failure("/home/u/c", "")},
         {"/home/u/a", "/home/u/b", "/home/u/c"},
         "/dst/one",
         {{"/home/u/b", "/dst/one"}}},
        {"no folder known keeps the earlier destination",
         {failure("/home/u/c/", std::nullopt)},
         {"/home/u/c"},
         "/dst/original",
         {}},
        {"an empty source path is no item",
         {failure("", "/dst/one"), failure("/home/u/b", std::nullopt)},
         {"/home/u/b"},
         "/dst/original",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferExecutionSummary summary;
        // The second-to-last case strips a trailing slash. In the last one the nameless failure
        // takes its folder with it, so "/dst/one" does not become the destination.
        summary.failures = c.failures;
        const auto retry = TransferRetryPlanner::makeRetryRequest(summary, originalCut());
        // Has to be an ASSERT, as retry is dereferenced below.
        ASSERT_TRUE(retry.has_value());
        EXPECT_EQ(paths(retry->sourceURLs), c.sources);
        EXPECT_EQ(retry->destinationDirectory, c.destination);
        EXPECT_EQ(retry->explicitDestinationDirectoriesBySourcePath, c.folders);
    }
}

TEST(TransferRetryPlanner, KeepsTheEarlierSettingsButNeverAnUndo)
{
    const auto original = originalCut();
    TransferExecutionSummary summary;
    // Without a folder in the failure, nothing new can enter the map, so an entry there could only
    // stem from the original request.
    summary.failures = {failure("/home/u/b", std::nullopt)};

    const auto retry = TransferRetryPlanner::makeRetryRequest(summary, original);
    ASSERT_TRUE(retry.has_value());
    EXPECT_EQ(retry->mode, TransferOperationMode::cut);
    EXPECT_EQ(retry->speedProfile, TransferSpeedProfile::verified);
    EXPECT_EQ(retry->maxConcurrentFileWorkers, 3);
    EXPECT_EQ(retry->conflictStrategy, ConflictResolutionStrategy::ask);
    EXPECT_FALSE(retry->allowInstantAPFSClone);
    EXPECT_FALSE(retry->clearCutSessionAfterSuccess);
    EXPECT_EQ(retry->maxHistoryEntries, 20);
    EXPECT_EQ(retry->excludedPatterns, std::vector<std::string>{"*.tmp"});
    // The earlier per-item folders are not carried over.
    EXPECT_TRUE(retry->explicitDestinationDirectoriesBySourcePath.empty());
    // With the id kept, the retry would carry the order to mark an undo record as done.
    EXPECT_EQ(retry->undoRecordIDToMarkDone, std::nullopt);
}

}  // namespace
}  // namespace quorvex
