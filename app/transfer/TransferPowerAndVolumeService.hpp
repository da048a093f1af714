#pragma once

#include "app/platform/VolumeEjector.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvex {

class ProcessActivities;
class SleepInhibition;

struct ExternalVolumeDescriptor {
    std::filesystem::path volumeURL;  // the volume's root folder
    std::string volumeName;
    bool operator==(const ExternalVolumeDescriptor&) const = default;
};

// Keeps the computer from idle sleep while transfers run (one request for all of them), tells
// whether a destination lies on an external volume, and ejects one. Main thread only.
class TransferPowerAndVolumeService {
public:
    static constexpr const char* defaultSleepReason = "Halvetto active file transfer";

    TransferPowerAndVolumeService(ProcessActivities& activities, VolumeEjector& ejector);
    ~TransferPowerAndVolumeService();
    TransferPowerAndVolumeService(const TransferPowerAndVolumeService&) = delete;
    TransferPowerAndVolumeService& operator=(const TransferPowerAndVolumeService&) = delete;

    void beginPreventSleep(const std::string& reason = defaultSleepReason);
    void endPreventSleep();
    void forceEndAllSleepAssertions();
    [[nodiscard]] bool isPreventingSleep() const { return sleepActivityToken_ != nullptr; }
    [[nodiscard]] int activeSleepCount() const { return activeSleepCount_; }

    // The external volume holding the folder; none for the root volume, an internal disk, or a
    // folder that cannot be examined.
    [[nodiscard]] std::optional<ExternalVolumeDescriptor> externalVolume(const std::filesystem::path& folder) const;

    // Returns at once; the completion gets the failure with the system's text, or none. Nothing
    // here changes either way.
    void ejectExternalVolume(const ExternalVolumeDescriptor& volume, EjectCompletion completion);

private:
    ProcessActivities& activities_;
    VolumeEjector& ejector_;
    std::unique_ptr<SleepInhibition> sleepActivityToken_;
    int activeSleepCount_ = 0;
};

}  // namespace quorvex
