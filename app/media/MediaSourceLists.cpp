/*
 * Filters, pairs and rewrites lists of image paths, keeping nothing between calls. Paths are
 * standardized before they are compared, so different spellings of one file can count as the same
 * image; paths inside summaries and failures are compared as they come. After a cleaning,
 * outputsByTarget() pairs images with their new files and withOutputsApplied() puts those into the
 * list.
 */
#include "app/media/MediaSourceLists.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "platform/Log.hpp"

namespace quorvex::MediaSourceLists {

namespace {

using Path = std::filesystem::path;

constexpr std::string_view logCategory = "media";

}  // namespace

std::string standardized(const Path& path) { return FilePath::standardized(path.string()); }

std::vector<Path> deduplicateImages(const std::vector<Path>& urls)
{
    std::vector<Path> kept;
    std::set<std::string> taken;
    for (const auto& url : urls) {
        std::string path = standardized(url);
        if (!MediaPrivacyService::isSupportedImage(path)) continue;
        if (!taken.insert(path).second) continue;
        // The set holds its own copy of the text, so moving the string out here leaves the
        // duplicate check intact.
        kept.emplace_back(std::move(path));
    }
    return kept;
}

std::set<std::string> pathsOf(const std::vector<Path>& urls)
{
    std::set<std::string> paths;
    for (const auto& url : urls) paths.insert(standardized(url));
    return paths;
}

std::map<std::string, Path> outputsByTarget(const std::vector<Path>& targets, const MediaBatchResult& result)
{
    std::set<std::string> failed;
    for (const auto& failure : result.failures) failed.insert(failure.sourcePath);
    std::vector<std::string> succeeded;
    // Repeated or unsupported targets are dropped first, as they would take up a position and
    // shift the pairing below.
    for (const auto& target : deduplicateImages(targets))
        if (!failed.contains(target.string())) succeeded.push_back(target.string());
    std::map<std::string, Path> outputs;
    // Five distinct targets with one failure need exactly four outputs. With three, their
    // positions could not tell which image lacks its file. Having no outputs at all is not logged.
    if (succeeded.size() != result.outputURLs.size()) {
        if (!result.outputURLs.empty())
            Log::error(logCategory, "Cleaned files do not match their images; the list is kept as it is");
        return outputs;
    }
    // With targets a, b and c, b failed and outputs x and y, this maps a to x and c to y.
    for (std::size_t index = 0; index < succeeded.size(); ++index)
        outputs.emplace(succeeded[index], standardized(result.outputURLs[index]));
    return outputs;
}

std::vector<Path> withOutputsApplied(const std::vector<Path>& list, const std::map<std::string, Path>& outputs)
{
    std::vector<Path> replaced;
    replaced.reserve(list.size());
    for (const auto& url : list) {
        // Only the lookup uses the standardized spelling; an image without an output keeps its
        // path as given.
        const auto found = outputs.find(standardized(url));
        replaced.push_back(found == outputs.end() ? url : found->second);
    }
    // A cleaned copy may already be listed: it keeps its first place.
    std::vector<Path> unique;
    std::set<std::string> taken;
    // If a becomes x and x is already listed, the list a, x turns into x, x above and into a
    // single x here.
    for (auto& url : replaced)
        if (taken.insert(standardized(url)).second) unique.push_back(std::move(url));
    return unique;
}

std::vector<ImageMetadataSummary> summariesOf(const std::vector<ImageMetadataSummary>& summaries,
                                              const std::vector<Path>& sources)
{
    // A summary's path is matched unchanged against these standardized paths, so it must already
    // be spelt that way.
    const auto paths = pathsOf(sources);
    std::vector<ImageMetadataSummary> kept;
    // An image that could not be read has no tags to show, and must not look clean; cleaning
    // it says why.
    for (const auto& summary : summaries)
        if (paths.contains(summary.filePath) && !summary.failure) kept.push_back(summary);
    return kept;
}

std::vector<std::string> distinctParents(const std::vector<std::string>& paths)
{
    std::vector<std::string> parents;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        std::string parent = FilePath::parent(FilePath::standardized(path));
        if (seen.insert(parent).second) parents.push_back(std::move(parent));
    }
    return parents;
}

}  // namespace quorvex::MediaSourceLists
