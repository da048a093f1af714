/*
 * Turns the failures of a finished transfer into a new request. It first gathers each failed path
 * once, with its intended folder if known, then picks a common destination and copies the
 * remaining settings from the original request.
 */
#include "core/transfer/TransferRetryPlanner.hpp"

#include "core/base/FilePath.hpp"

#include <set>

namespace quorvex::TransferRetryPlanner {

std::optional<TransferRequest> makeRetryRequest(const TransferExecutionSummary& summary,
                                                const TransferRequest& original)
{
    std::vector<std::filesystem::path> sources;
    std::set<std::string> seen;
    std::map<std::string, std::filesystem::path> folders;

    for (const auto& failure : summary.failures) {
        // An empty path would stand for the working folder, which never failed as an item.
        if (failure.sourcePath.empty()) continue;
        // The standardized path is the key for spotting duplicates and for the folder map, so two
        // spellings of one path count as one item.
        auto key = FilePath::standardized(failure.sourcePath);
        // A file can fail twice (in the scan and in the copy); its first failure decides.
        if (!seen.insert(key).second) continue;
        // Copies the key; it must stay ahead of the emplace below, which moves the key away.
        sources.emplace_back(key);
        if (failure.destinationDirectory && !failure.destinationDirectory->empty())
            folders.emplace(std::move(key), FilePath::standardized(*failure.destinationDirectory));
    }
    // Also reached when each failure had an empty path.
    if (sources.empty()) return std::nullopt;

    // With one distinct folder among the failures, that folder becomes the destination. With none,
    // or with two such as /x and /y, the original destination stays and the map carries the
    // individual folders.
    std::set<std::string> distinctFolders;
    for (const auto& [source, folder] : folders) distinctFolders.insert(folder.native());
    std::filesystem::path destination =
        distinctFolders.size() == 1 ? std::filesystem::path(*distinctFolders.begin()) : original.destinationDirectory;

    return TransferRequest{
        .sourceURLs = std::move(sources),
        .destinationDirectory = std::move(destination),
        .mode = original.mode,
        .speedProfile = original.speedProfile,
        .maxConcurrentFileWorkers = original.maxConcurrentFileWorkers,
        .conflictStrategy = original.conflictStrategy,
        .allowInstantAPFSClone = original.allowInstantAPFSClone,
        .clearCutSessionAfterSuccess = original.clearCutSessionAfterSuccess,
        .maxHistoryEntries = original.maxHistoryEntries,
        .excludedPatterns = original.excludedPatterns,
        .explicitDestinationDirectoriesBySourcePath = std::move(folders),
        .undoRecordIDToMarkDone = std::nullopt,
    };
}

}  // namespace quorvex::TransferRetryPlanner
