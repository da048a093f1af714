#pragma once

#include <QDBusConnection>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

namespace quorvex {

// A failed unmount or eject; the message is the system's own text, shown to the user as is.
class EjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How an eject ended: no failure, or the failure with the system's text.
using EjectCompletion = std::function<void(const std::optional<EjectError>& failure)>;

class VolumeEjector {
public:
    virtual ~VolumeEjector() = default;
    // Unmounts the file system mounted at the volume's root and ejects its drive. Returns at
    // once; the completion runs on the main loop when the system has answered.
    virtual void unmountAndEject(const std::filesystem::path& volumeRoot, EjectCompletion completion) = 0;
};

// UDisks2 on the system bus: Filesystem.Unmount of the block device mounted there, then
// Drive.Eject of its drive (a loop device is deleted instead, as it has no drive).
class UDisksVolumeEjector final : public VolumeEjector {
public:
    explicit UDisksVolumeEjector(QDBusConnection systemBus);
    void unmountAndEject(const std::filesystem::path& volumeRoot, EjectCompletion completion) override;

private:
    QDBusConnection bus_;
};

}  // namespace quorvex
