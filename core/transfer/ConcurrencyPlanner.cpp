/*
 * Sorts a volume into a storage class from its file system, medium and location, then turns the
 * class into worker counts. The overloads that take a path only gather the facts and pass them to
 * the overloads that take plain values, which decide without touching the disk. A manual worker
 * count replaces the speed profile. Every plan passes through the constructor, which clamps its
 * counts.
 */
#include "core/transfer/ConcurrencyPlanner.hpp"

#include "platform/Volumes.hpp"

#include <algorithm>

namespace quorvex {

// The stream limit reads this->smallFileWorkers, the clamped member and not the parameter of the
// same name. That works because smallFileWorkers is declared before largeFileMaxStreams and so is
// initialized first; keep that order. Given 0 workers and 3 streams, the plan holds 1 and 1.
TransferConcurrencyPlan::TransferConcurrencyPlan(VolumeStorageClass storageClass, int smallFileWorkers,
                                                 int largeFileMaxStreams, int cleanupWorkers,
                                                 std::int64_t largeFileThresholdBytes)
    : storageClass(storageClass), smallFileWorkers(std::max(smallFileWorkers, 1)),
      largeFileMaxStreams(largeFileMaxStreams < 1 ? 1 : std::min(largeFileMaxStreams, this->smallFileWorkers)),
      cleanupWorkers(std::max(cleanupWorkers, 1)), largeFileThresholdBytes(largeFileThresholdBytes)
{
}

namespace TransferConcurrencyPlanner {

namespace {

int table(TransferSpeedProfile profile, int turbo, int balanced, int verified)
{
    switch (profile) {
    case TransferSpeedProfile::turbo: return turbo;
    case TransferSpeedProfile::balanced: return balanced;
    case TransferSpeedProfile::verified: return verified;
    }
    return balanced;
}

bool isSlow(VolumeStorageClass storageClass)
{
    return storageClass == VolumeStorageClass::rotationalHDD || storageClass == VolumeStorageClass::serialFilesystem;
}

// An unreported medium stays absent and is not turned into false, because classifyVolume treats
// "not rotational" and "unknown" differently.
std::optional<VolumeTraits> traitsOf(const std::filesystem::path& path)
{
    const auto volume = Volumes::volumeOf(path);
    if (!volume) return std::nullopt;
    const auto medium = Volumes::mediumOf(*volume);
    VolumeTraits traits;
    traits.fileSystemType = volume->fileSystemType;
    traits.rotational = medium ? medium->rotational : std::nullopt;
    traits.isInternal = Volumes::isInternal(*volume);
    return traits;
}

}  // namespace

VolumeStorageClass classifyVolume(const std::optional<VolumeTraits>& traits)
{
    if (!traits) return VolumeStorageClass::externalAPFS;
    const auto fileSystem = Volumes::traitsOfType(traits->fileSystemType);
    if (fileSystem.isSlowOrRemote) return VolumeStorageClass::serialFilesystem;
    // RAM-backed and container volumes: never planned as one worker.
    if (fileSystem.isMemoryOrContainer) return VolumeStorageClass::internalSSD;
    // A spinning disk answers before the internal test: an internal HDD is still an HDD.
    if (traits->rotational == true) return VolumeStorageClass::rotationalHDD;
    // An internal volume whose medium is unknown also counts as an SSD.
    if (traits->isInternal) return VolumeStorageClass::internalSSD;
    // Past this test only external volumes of unknown medium remain, and the file system type
    // decides for them.
    if (traits->rotational == false) return VolumeStorageClass::externalSSD;
    // This platform's native file systems stand where the volume format of the original design did.
    return fileSystem.isNative ? VolumeStorageClass::externalAPFS : VolumeStorageClass::rotationalHDD;
}

VolumeStorageClass classifyVolume(const std::filesystem::path& path) { return classifyVolume(traitsOf(path)); }

TransferConcurrencyPlan plan(VolumeStorageClass storageClass, TransferSpeedProfile speedProfile, int userMaxWorkers)
{
    // The speed profile plays no part here. On an SSD, a request for 12 gives 8 workers, 3 streams
    // and 8 cleanup workers; 4 gives 4, 2 and 4; 1 gives 1, 1 and 4. On a slow volume, 6 gives 6
    // workers but 1 stream and 2 cleanup workers.
    if (userMaxWorkers >= 1) {
        const int workers = std::min(userMaxWorkers, maxManualWorkers);
        int streams = 1;
        if (userMaxWorkers != 1 && !isSlow(storageClass))
            streams = userMaxWorkers > 5 ? 3 : std::min(userMaxWorkers, 2);
        streams = std::min(streams, workers);
        const int cleanup = isSlow(storageClass) ? std::min(userMaxWorkers, 2) : std::max(workers, 4);
        return {storageClass, workers, streams, cleanup};
    }
    // Each table call lists turbo, balanced and verified in that order, so balanced on an internal
    // SSD gives 3 workers, 1 stream and 6 cleanup workers. Slow classes leave the switch for a
    // plan of one worker throughout.
    switch (storageClass) {
    case VolumeStorageClass::internalSSD:
        return {storageClass, table(speedProfile, 6, 3, 4), table(speedProfile, 2, 1, 2), table(speedProfile, 8, 6, 6)};
    case VolumeStorageClass::externalSSD:
    case VolumeStorageClass::externalAPFS:
        return {storageClass, table(speedProfile, 5, 3, 3), table(speedProfile, 2, 1, 2), table(speedProfile, 6, 4, 4)};
    case VolumeStorageClass::rotationalHDD:
    case VolumeStorageClass::serialFilesystem: break;
    }
    return {storageClass, 1, 1, 1};
}

TransferConcurrencyPlan plan(const std::filesystem::path& path, TransferSpeedProfile speedProfile, int userMaxWorkers)
{
    return plan(classifyVolume(path), speedProfile, userMaxWorkers);
}

// Depends on the storage class alone; neither a speed profile nor a manual count reaches it.
int cleanupWorkerCount(const std::filesystem::path& path)
{
    switch (classifyVolume(path)) {
    case VolumeStorageClass::internalSSD: return 8;
    case VolumeStorageClass::externalSSD:
    case VolumeStorageClass::externalAPFS: return 6;
    case VolumeStorageClass::rotationalHDD:
    case VolumeStorageClass::serialFilesystem: return 1;
    }
    return 1;
}

}  // namespace TransferConcurrencyPlanner

}  // namespace quorvex
