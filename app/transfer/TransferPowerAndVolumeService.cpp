/*
 * Counts overlapping requests to keep the machine awake so that they share one activity token, and
 * decides whether a folder lies on an external volume. The descriptor from that lookup carries the
 * mount root, which the eject call hands to the ejector.
 */
#include "app/transfer/TransferPowerAndVolumeService.hpp"

#include "app/platform/ProcessActivities.hpp"
#include "app/platform/VolumeEjector.hpp"
#include "core/base/FilePath.hpp"
#include "platform/MountRoots.hpp"
#include "platform/Volumes.hpp"

#include <system_error>

namespace quorvex {

TransferPowerAndVolumeService::TransferPowerAndVolumeService(ProcessActivities& activities, VolumeEjector& ejector)
    : activities_(activities), ejector_(ejector)
{
}

TransferPowerAndVolumeService::~TransferPowerAndVolumeService() = default;

void TransferPowerAndVolumeService::beginPreventSleep(const std::string& reason)
{
    ++activeSleepCount_;
    // A second overlapping call raises the count to 2 but keeps the first token, so its reason
    // goes unused.
    if (sleepActivityToken_) return;
    sleepActivityToken_ = activities_.beginPreventingSleep(reason);
}

void TransferPowerAndVolumeService::endPreventSleep()
{
    // Without this stop, an end after a forced release would make the count -1; the next begin and
    // end would give 0, then -1, and never release the token.
    if (activeSleepCount_ <= 0) return;
    --activeSleepCount_;
    if (activeSleepCount_ == 0) sleepActivityToken_.reset();
}

void TransferPowerAndVolumeService::forceEndAllSleepAssertions()
{
    activeSleepCount_ = 0;
    sleepActivityToken_.reset();
}

std::optional<ExternalVolumeDescriptor> TransferPowerAndVolumeService::externalVolume(
    const std::filesystem::path& folder) const
{
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return std::nullopt;
    const auto volume = Volumes::volumeOf(folder);
    if (!volume || volume->mountPoint.empty()) return std::nullopt;
    const auto root = FilePath::standardized(volume->mountPoint);
    if (root == "/") return std::nullopt;
    bool external = MountRoots::isOnExternalVolume(root);
    // The medium is asked only when the mount root doesn't settle it; an unknown medium counts as
    // internal.
    if (!external) {
        const auto medium = Volumes::mediumOf(*volume);
        external = medium && (medium->removable || medium->onUsb);
    }
    if (!external) return std::nullopt;
    // A root of "/mnt/STICK" gives the name "STICK".
    return ExternalVolumeDescriptor{root, std::filesystem::path(root).filename().string()};
}

void TransferPowerAndVolumeService::ejectExternalVolume(const ExternalVolumeDescriptor& volume,
                                                        EjectCompletion completion)
{
    ejector_.unmountAndEject(volume.volumeURL, std::move(completion));
}

}  // namespace quorvex
