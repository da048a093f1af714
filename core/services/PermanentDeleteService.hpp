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

    // The guards every command that deletes, organizes or renames asks.

    // "/", a mount point (the path itself or where its links lead), or a folder directly under
    // one of the roots where external volumes are mounted.
    [[nodiscard]] static bool isMountedVolume(const std::filesystem::path& path);
    // The root file system's own root, reached directly or through links.
    [[nodiscard]] static bool isBootRootVolume(const std::filesystem::path& path);
    // A mounted volume, one of the system's top folders, a home folder or one of its user
    // folders. Exact matches only: what lies inside those folders is not protected by this.
    [[nodiscard]] static bool isProtectedPath(const std::filesystem::path& path);
};

}  // namespace quorvex
