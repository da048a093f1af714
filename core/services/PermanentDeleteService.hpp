#pragma once

#include "core/model/MediaToolRecords.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace quorvex {

// Removes files and folders at once, without the Trash. Synchronous and never throws: every
// problem becomes a failure entry of the report.
//
// Folders are walked through open folder descriptors (openat/unlinkat, never a path built from
// names), so a symbolic link swapped in for a folder during the delete is removed as a link and
// nothing outside the given items is touched. Locked items are those with the immutable or the
// append-only flag; they are unlocked on the way when the process may do so.
struct PermanentDeleteService {
    SecurityBookmarkManager bookmarkManager;
    OperationHistoryRepository historyRepository;

    PermanentDeleteService(SecurityBookmarkManager bookmarkManager, OperationHistoryRepository historyRepository)
        : bookmarkManager(std::move(bookmarkManager)), historyRepository(std::move(historyRepository))
    {
    }

    // Folders below each item are walked for at most this many entries, so sizes of larger
    // folders are partial.
    static constexpr int walkLimit = 5000;

    // What the confirmation shows. Reads only.
    [[nodiscard]] PermanentDeleteEstimate estimateTargets(const std::vector<std::filesystem::path>& urls) const;

    // Deletes the items in order, each one wholly or with a failure entry, and appends one
    // "permanentDelete" history entry when anything went.
    PermanentDeleteReport deletePermanently(const std::vector<std::filesystem::path>& urls,
                                            std::int64_t maxHistoryEntries) const;

    // The volume and system-folder guards it keeps to are PathGuards'.
};

}  // namespace quorvex
