#pragma once

#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferRequest.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// How much a queued job will write.
struct TransferSizeEstimate {
    std::int64_t totalBytes = 0;
    int fileCount = 0;
    bool operator==(const TransferSizeEstimate&) const = default;
};

// A permission a path lacks for this user.
enum class AccessPermission { read, write };

struct MissingAccess {
    std::filesystem::path path;
    AccessPermission permission = AccessPermission::read;
    bool operator==(const MissingAccess&) const = default;
};

// The questions asked before a transfer runs. They change no file, keep no state and never
// throw; the engine offers them under the same names, with its own bookmark manager.
namespace TransferPreflight {

// "/" and the folders that hold external volumes (`folder` standardized): a denied item directly
// inside one is explained by the item itself, not by such a folder (the application asks this when
// it picks the folder behind a denial).
[[nodiscard]] bool isVolumeContainer(const std::string& folder);

// Both paths exist (links followed) on one mount of one device, so a rename between them can
// work; a bind mount is a mount of its own.
[[nodiscard]] bool isSameVolume(const std::filesystem::path& a, const std::filesystem::path& b);

// Bytes and files of the items, folders scanned with the exclusions (each folder counts at least
// one file), a missing item as one file of no bytes. (0, the number of items) when the
// authorized folders cannot be opened.
[[nodiscard]] TransferSizeEstimate estimateTotalBytes(const SecurityBookmarkManager& bookmarks,
                                                      const std::vector<std::filesystem::path>& urls,
                                                      const std::vector<std::string>& excludedPatterns);

// Whether this user's permissions deny it on the path: read is opening a file or listing a
// folder, write is changing a folder's entries (a folder needs search for both). A missing path or
// a read-only disk is no denial; a folder on the way that cannot be searched denies reading.
[[nodiscard]] bool isDenied(const std::filesystem::path& path, AccessPermission permission);

// The first of the paths this user may not read or, a folder, may not write into; for a path
// behind a folder it cannot search, that folder.
[[nodiscard]] std::optional<MissingAccess> firstDeniedAccess(const std::vector<std::filesystem::path>& paths);

// What this user's permissions deny a transfer, standardized, one entry per path, in the order
// found: an item it cannot read (the folder on the way when that cannot be searched), for a cut an
// item's folder it cannot write into, then the destination it cannot write into. A read-only disk
// is not a permission: the transfer reports it itself.
[[nodiscard]] std::vector<MissingAccess> missingAccess(const SecurityBookmarkManager& bookmarks,
                                                       const std::vector<std::filesystem::path>& sources,
                                                       const std::filesystem::path& destinationDirectory,
                                                       TransferOperationMode mode);

// Whether the progress window opens at once instead of after a short delay: verifying, three or
// more items, an item from another volume, a folder that clashes or is copied (always walked
// file by file), or a file of at least `thresholdBytes`.
[[nodiscard]] bool shouldShowProgressImmediately(const SecurityBookmarkManager& bookmarks,
                                                 const TransferRequest& request, std::int64_t thresholdBytes,
                                                 bool verifyByDefault);

}  // namespace TransferPreflight

}  // namespace quorvex
