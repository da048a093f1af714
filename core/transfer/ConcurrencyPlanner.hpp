#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/model/TransferPreferences.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvex {

// How a volume takes parallel work.
enum class VolumeStorageClass { internalSSD, externalSSD, externalAPFS, rotationalHDD, serialFilesystem };

template <>
struct RawValues<VolumeStorageClass> {
    static constexpr std::array<std::pair<VolumeStorageClass, std::string_view>, 5> table{{
        {VolumeStorageClass::internalSSD, "internalSSD"},
        {VolumeStorageClass::externalSSD, "externalSSD"},
        {VolumeStorageClass::externalAPFS, "externalAPFS"},
        {VolumeStorageClass::rotationalHDD, "rotationalHDD"},
        {VolumeStorageClass::serialFilesystem, "serialFilesystem"},
    }};
};

// How much parallelism one transfer may use.
struct TransferConcurrencyPlan {
    static constexpr std::int64_t defaultLargeFileThresholdBytes = 33554432;  // 32 MiB

    VolumeStorageClass storageClass;
    int smallFileWorkers;     // concurrent file copies, at least 1
    int largeFileMaxStreams;  // concurrent large-file copies, 1 ... smallFileWorkers
    int cleanupWorkers;       // concurrent removals, at least 1
    std::int64_t largeFileThresholdBytes;

    // Clamps the counts into their ranges; the threshold is kept as given.
    TransferConcurrencyPlan(VolumeStorageClass storageClass, int smallFileWorkers, int largeFileMaxStreams,
                            int cleanupWorkers, std::int64_t largeFileThresholdBytes = defaultLargeFileThresholdBytes);

    bool operator==(const TransferConcurrencyPlan&) const = default;
};

// What a volume is, as far as planning needs it.
struct VolumeTraits {
    std::string fileSystemType;      // as mounted, any case
    std::optional<bool> rotational;  // absent: the medium is not reported
    bool isInternal = false;
    bool operator==(const VolumeTraits&) const = default;
};

namespace TransferConcurrencyPlanner {

inline constexpr int minManualWorkers = 1;
inline constexpr int maxManualWorkers = 8;

// The class of the volume holding `path`; never fails (a volume that cannot be examined is
// externalAPFS).
[[nodiscard]] VolumeStorageClass classifyVolume(const std::filesystem::path& path);
// The class of a volume with these traits; absent traits: the volume could not be examined.
[[nodiscard]] VolumeStorageClass classifyVolume(const std::optional<VolumeTraits>& traits);

// userMaxWorkers 0 or less: speed profile and storage class decide; 1 or more: a manual count.
[[nodiscard]] TransferConcurrencyPlan plan(const std::filesystem::path& path, TransferSpeedProfile speedProfile,
                                           int userMaxWorkers = 0);
[[nodiscard]] TransferConcurrencyPlan plan(VolumeStorageClass storageClass, TransferSpeedProfile speedProfile,
                                           int userMaxWorkers = 0);

// Workers for removing a moved folder's files from the volume holding `path`.
[[nodiscard]] int cleanupWorkerCount(const std::filesystem::path& path);

}  // namespace TransferConcurrencyPlanner

}  // namespace quorvex
