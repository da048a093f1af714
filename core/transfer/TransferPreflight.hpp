#pragma once

#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferRequest.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex {

// How much a queued job will write.
struct TransferSizeEstimate {
    std::int64_t totalBytes = 0;
    int fileCount = 0;
    bool operator==(const TransferSizeEstimate&) const = default;
};

// The questions asked before a transfer runs. They change no file, keep no state and never
// throw; the engine offers them under the same names, with its own bookmark manager.
namespace TransferPreflight {

// "/" and the folders that hold external volumes (`folder` standardized): asking for access to
// them would ask for far too much, so the item itself is asked for instead. The application asks
// it too when it picks the folder to authorize after a denial.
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

// The folders the user must authorize first, standardized, without duplicates, in the order
// found: an item's folder (the item itself when that folder is "/" or a folder of external
// volumes) when the item cannot be read or, for a cut, its folder cannot be written on a
// writable volume; then the destination when it cannot be written on a writable volume.
[[nodiscard]] std::vector<std::filesystem::path>
missingAccessDirectories(const SecurityBookmarkManager& bookmarks, const std::vector<std::filesystem::path>& sources,
                         const std::filesystem::path& destinationDirectory, TransferOperationMode mode);

// Whether the progress window opens at once instead of after a short delay: verifying, three or
// more items, an item from another volume, a folder that clashes or is copied (always walked
// file by file), or a file of at least `thresholdBytes`.
[[nodiscard]] bool shouldShowProgressImmediately(const SecurityBookmarkManager& bookmarks,
                                                 const TransferRequest& request, std::int64_t thresholdBytes,
                                                 bool verifyByDefault);

}  // namespace TransferPreflight

}  // namespace quorvex
