#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// One mounted file system, as /proc/self/mountinfo lists it.
struct MountedVolume {
    std::string mountPoint;      // where it is mounted (the volume's root folder)
    std::string fileSystemType;  // "ext4", "vfat", "fuse.davfs", ...
    std::string source;          // "/dev/sda1", "tmpfs", "server:/share", ...
    unsigned major = 0;          // device numbers the kernel reports for it
    unsigned minor = 0;
    bool isReadOnly = false;
    std::uint64_t mountId = 0;  // the kernel's number of the mount (first field of the table)
    bool operator==(const MountedVolume&) const = default;
};

// The disk (or disks, under LVM, RAID or other mapped devices) behind a volume.
struct VolumeMedium {
    std::vector<std::string> disks;  // block device names: "sda", "nvme0n1"
    std::optional<bool> rotational;  // true when any disk spins; absent when none reports it
    bool removable = false;          // any disk is removable media
    bool onUsb = false;              // any disk hangs off a USB bus
    bool operator==(const VolumeMedium&) const = default;
};

// What the copy and the planner need to know of a file-system type (Volumes::traitsOfType).
struct FileSystemTraits {
    std::string fileSystemType;             // as mounted; empty when the volume cannot be examined
    bool clonesFiles = false;               // a file can be cloned (reflinked) within the volume
    bool preallocatesContiguously = false;  // a file can be preallocated in contiguous extents
    // FAT, exFAT, NTFS and network file systems, some through FUSE: one request at a time serves
    // them best.
    bool isSlowOrRemote = false;
    bool isNative = false;             // the native file systems of this platform (ext4, xfs, btrfs, f2fs)
    bool isMemoryOrContainer = false;  // RAM-backed or a container's layer (tmpfs, ramfs, overlay)
    bool operator==(const FileSystemTraits&) const = default;
};

// Where a rename can reach: one mount of one file system. A rename between paths of different
// identities fails with EXDEV: a bind mount shows a folder of the same device under a mount of its
// own, and a btrfs subvolume is a device of its own within one mount.
struct MountIdentity {
    std::uint64_t mountId = 0;
    dev_t device = 0;
    bool operator==(const MountIdentity&) const = default;
};

namespace Volumes {

enum class Links { follow, itself };

// The identity of the place holding `path` (with Links::itself, a symbolic link's own, wherever
// it points); absent when the path cannot be examined. The mount id comes from statx, else from
// the deepest mount point of the mount table that holds the path.
[[nodiscard]] std::optional<MountIdentity> mountIdentity(const std::filesystem::path& path,
                                                         Links links = Links::follow);

// Both paths exist (links followed) and share one identity, so a rename between them can work.
[[nodiscard]] bool isSameMount(const std::filesystem::path& a, const std::filesystem::path& b);

// Every mounted file system in mount order (later ones may hide earlier ones).
[[nodiscard]] std::vector<MountedVolume> mountedVolumes();

// The volume holding `path` (symbolic links resolved); absent when the path cannot be examined.
[[nodiscard]] std::optional<MountedVolume> volumeOf(const std::filesystem::path& path);

// The file-system type of the volume holding `path`, as mounted ("ext4").
[[nodiscard]] std::optional<std::string> fileSystemType(const std::filesystem::path& path);

// The traits of a file-system type name as mounted, in any case; a name the table does not know
// has none of them.
[[nodiscard]] FileSystemTraits traitsOfType(const std::string& type);

// The traits of the volume holding `path`; none, and no type, when the path cannot be examined.
[[nodiscard]] FileSystemTraits traits(const std::filesystem::path& path);

// The disks behind a volume, partitions and mapped devices resolved; absent for a volume with no
// block device (tmpfs, network and FUSE file systems).
[[nodiscard]] std::optional<VolumeMedium> mediumOf(const MountedVolume& volume);

// A volume on a fixed disk of this machine: backed by a block device that is neither removable
// nor on USB, and not mounted under the folders of external volumes (MountRoots).
[[nodiscard]] bool isInternal(const MountedVolume& volume);

// Test seam: reads the mount table and the /sys tree from other files while the object lives.
class ScopedSources {
public:
    ScopedSources(std::filesystem::path mountInfo, std::filesystem::path sysRoot);
    ~ScopedSources();
    ScopedSources(const ScopedSources&) = delete;
    ScopedSources& operator=(const ScopedSources&) = delete;
};

}  // namespace Volumes

}  // namespace quorvex
