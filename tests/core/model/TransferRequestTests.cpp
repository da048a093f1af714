#include "core/model/TransferRequest.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(TransferRequest, UnspecifiedFieldsTakeTheDefaults)
{
    const TransferRequest request({"/a/one", "/a/two"}, "/b", TransferOperationMode::copy);
    EXPECT_EQ(request.sourceURLs(), (std::vector<fs::path>{"/a/one", "/a/two"}));
    EXPECT_EQ(request.destinationDirectory(), fs::path("/b"));
    EXPECT_EQ(request.mode(), TransferOperationMode::copy);
    EXPECT_EQ(request.speedProfile(), TransferSpeedProfile::turbo);
    EXPECT_EQ(request.maxConcurrentFileWorkers(), 0);
    EXPECT_EQ(request.conflictStrategy(), ConflictResolutionStrategy::autoRename);
    EXPECT_TRUE(request.allowInstantAPFSClone());
    EXPECT_TRUE(request.clearCutSessionAfterSuccess());
    EXPECT_EQ(request.maxHistoryEntries(), 50);
    EXPECT_TRUE(request.excludedPatterns().empty());
    EXPECT_TRUE(request.explicitDestinationDirectoriesBySourcePath().empty());
    EXPECT_EQ(request.undoRecordIDToMarkDone(), std::nullopt);
}

TEST(TransferRequest, KeepsEveryValueAsGiven)
{
    const Uuid undo = Uuid::random();
    // Nothing is standardized, trimmed or validated here: the engine does that when it runs.
    const TransferRequest request({"/a/./one/", "relative"}, "/not/checked/..", TransferOperationMode::cut,
                                  TransferSpeedProfile::balanced, -2, ConflictResolutionStrategy::skip, false, false,
                                  0, {" *.tmp ", ""}, {{"/a/one", "/c"}}, undo);
    EXPECT_EQ(request.sourceURLs(), (std::vector<fs::path>{"/a/./one/", "relative"}));
    EXPECT_EQ(request.destinationDirectory(), fs::path("/not/checked/.."));
    EXPECT_EQ(request.mode(), TransferOperationMode::cut);
    EXPECT_EQ(request.speedProfile(), TransferSpeedProfile::balanced);
    EXPECT_EQ(request.maxConcurrentFileWorkers(), -2);
    EXPECT_EQ(request.conflictStrategy(), ConflictResolutionStrategy::skip);
    EXPECT_FALSE(request.allowInstantAPFSClone());
    EXPECT_FALSE(request.clearCutSessionAfterSuccess());
    EXPECT_EQ(request.maxHistoryEntries(), 0);
    EXPECT_EQ(request.excludedPatterns(), (std::vector<std::string>{" *.tmp ", ""}));
    EXPECT_EQ(request.explicitDestinationDirectoriesBySourcePath(),
              (std::map<std::string, fs::path>{{"/a/one", "/c"}}));
    EXPECT_EQ(request.undoRecordIDToMarkDone(), undo);
}

}  // namespace
}  // namespace quorvex
