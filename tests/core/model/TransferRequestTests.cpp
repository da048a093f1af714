/*
 * Pins what a transfer request holds: its defaults, that given values come back unaltered, and
 * that equality takes in its fields one by one. The request is filled by field name, so a test
 * sets what it needs and leaves the rest to the defaults. No test depends on another.
 */
#include "core/model/TransferRequest.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(TransferRequest, UnspecifiedFieldsTakeTheDefaults)
{
    // Sources and destination are given; the checks below also cover the ten fields left out, so a
    // changed default shows up here.
    const TransferRequest request{.sourceURLs = {"/a/one", "/a/two"}, .destinationDirectory = "/b"};
    EXPECT_EQ(request.sourceURLs, (std::vector<fs::path>{"/a/one", "/a/two"}));
    EXPECT_EQ(request.destinationDirectory, fs::path("/b"));
    EXPECT_EQ(request.mode, TransferOperationMode::copy);
    EXPECT_EQ(request.speedProfile, TransferSpeedProfile::turbo);
    EXPECT_EQ(request.maxConcurrentFileWorkers, 0);
    EXPECT_EQ(request.conflictStrategy, ConflictResolutionStrategy::autoRename);
    EXPECT_TRUE(request.allowInstantAPFSClone);
    EXPECT_TRUE(request.clearCutSessionAfterSuccess);
    EXPECT_EQ(request.maxHistoryEntries, 50);
    EXPECT_TRUE(request.excludedPatterns.empty());
    EXPECT_TRUE(request.explicitDestinationDirectoriesBySourcePath.empty());
    EXPECT_EQ(request.undoRecordIDToMarkDone, std::nullopt);
}

TEST(TransferRequest, KeepsEveryValueAsGiven)
{
    const Uuid undo = Uuid::random();
    // Nothing is standardized, trimmed or validated here: the engine does that when it runs.
    const TransferRequest request{
        .sourceURLs = {"/a/./one/", "relative"},
        .destinationDirectory = "/not/checked/..",
        .mode = TransferOperationMode::cut,
        .speedProfile = TransferSpeedProfile::balanced,
        .maxConcurrentFileWorkers = -2,
        .conflictStrategy = ConflictResolutionStrategy::skip,
        .allowInstantAPFSClone = false,
        .clearCutSessionAfterSuccess = false,
        .maxHistoryEntries = 0,
        .excludedPatterns = {" *.tmp ", ""},
        .explicitDestinationDirectoriesBySourcePath = {{"/a/one", "/c"}},
        .undoRecordIDToMarkDone = undo,
    };
    // Paths compare part by part without being resolved, so "/a/./one/" would not equal "/a/one",
    // and any tidying of the input would show.
    EXPECT_EQ(request.sourceURLs, (std::vector<fs::path>{"/a/./one/", "relative"}));
    EXPECT_EQ(request.destinationDirectory, fs::path("/not/checked/.."));
    EXPECT_EQ(request.mode, TransferOperationMode::cut);
    EXPECT_EQ(request.speedProfile, TransferSpeedProfile::balanced);
    EXPECT_EQ(request.maxConcurrentFileWorkers, -2);
    EXPECT_EQ(request.conflictStrategy, ConflictResolutionStrategy::skip);
    EXPECT_FALSE(request.allowInstantAPFSClone);
    EXPECT_FALSE(request.clearCutSessionAfterSuccess);
    EXPECT_EQ(request.maxHistoryEntries, 0);
    EXPECT_EQ(request.excludedPatterns, (std::vector<std::string>{" *.tmp ", ""}));
    EXPECT_EQ(request.explicitDestinationDirectoriesBySourcePath, (std::map<std::string, fs::path>{{"/a/one", "/c"}}));
    EXPECT_EQ(request.undoRecordIDToMarkDone, undo);
}

// A row changes one field of a fresh copy of the base, so a field missing from the comparison
// leaves the two equal and the trace names it. A new field of the request needs a row of its own,
// since nothing here notices a field without one.
TEST(TransferRequest, EveryFieldTakesPartInEquality)
{
    const TransferRequest base{.sourceURLs = {"/a/one"}, .destinationDirectory = "/b"};
    EXPECT_EQ(base, (TransferRequest{.sourceURLs = {"/a/one"}, .destinationDirectory = "/b"}));

    // A new value must differ from the one in the base. "/b/" does differ from "/b", because the
    // trailing slash adds an empty last part to a path. The lambdas have separate types, so
    // std::function gives them one type to share the array.
    const std::pair<const char*, std::function<void(TransferRequest&)>> changes[] = {
        {"sourceURLs", [](auto& r) { r.sourceURLs.emplace_back("/a/two"); }},
        {"destinationDirectory", [](auto& r) { r.destinationDirectory = "/b/"; }},
        {"mode", [](auto& r) { r.mode = TransferOperationMode::cut; }},
        {"speedProfile", [](auto& r) { r.speedProfile = TransferSpeedProfile::verified; }},
        {"maxConcurrentFileWorkers", [](auto& r) { r.maxConcurrentFileWorkers = 4; }},
        {"conflictStrategy", [](auto& r) { r.conflictStrategy = ConflictResolutionStrategy::ask; }},
        {"allowInstantAPFSClone", [](auto& r) { r.allowInstantAPFSClone = false; }},
        {"clearCutSessionAfterSuccess", [](auto& r) { r.clearCutSessionAfterSuccess = false; }},
        {"maxHistoryEntries", [](auto& r) { r.maxHistoryEntries = 10; }},
        {"excludedPatterns", [](auto& r) { r.excludedPatterns = {"*.tmp"}; }},
        {"explicitDestinationDirectoriesBySourcePath",
         [](auto& r) {
             r.explicitDestinationDirectoriesBySourcePath = {{"/a/one", "/c"}};
         }},
        {"undoRecordIDToMarkDone", [](auto& r) { r.undoRecordIDToMarkDone = Uuid::random(); }},
    };
    for (const auto& [field, change] : changes) {
        SCOPED_TRACE(field);
        TransferRequest changed = base;
        change(changed);
        EXPECT_NE(changed, base);
    }
}

}  // namespace
}  // namespace quorvex
