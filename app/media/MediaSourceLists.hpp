#pragma once

#include "core/model/MediaToolRecords.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// The media tools' lists of images: which paths they hold, and what a run's outputs make of them.
namespace quorvex::MediaSourceLists {

[[nodiscard]] std::string standardized(const std::filesystem::path& path);
// Standardized supported images in the order given, the first of each path kept.
[[nodiscard]] std::vector<std::filesystem::path> deduplicateImages(const std::vector<std::filesystem::path>& urls);
[[nodiscard]] std::set<std::string> pathsOf(const std::vector<std::filesystem::path>& urls);
// The cleaned output of each target that succeeded. The service writes outputs in the order of
// the targets it did not name among its failures; a result that does not fit that pairing maps
// nothing, so no image is swapped for the wrong file.
[[nodiscard]] std::map<std::string, std::filesystem::path> outputsByTarget(
    const std::vector<std::filesystem::path>& targets, const MediaBatchResult& result);
// The list with each cleaned image replaced in place by its output; images that failed, were
// added meanwhile or were never targets stay, and removed ones are not brought back.
[[nodiscard]] std::vector<std::filesystem::path> withOutputsApplied(
    const std::vector<std::filesystem::path>& list, const std::map<std::string, std::filesystem::path>& outputs);
// The summaries of the listed images that could be read.
[[nodiscard]] std::vector<ImageMetadataSummary> summariesOf(const std::vector<ImageMetadataSummary>& summaries,
                                                            const std::vector<std::filesystem::path>& sources);
// The folders of the paths, each once, in the order first met.
[[nodiscard]] std::vector<std::string> distinctParents(const std::vector<std::string>& paths);

}  // namespace quorvex::MediaSourceLists
