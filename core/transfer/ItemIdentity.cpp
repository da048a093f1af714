#include "core/transfer/ItemIdentity.hpp"

#include "platform/DirectoryHandle.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200
#endif

namespace quorvex::ItemIdentity {

namespace {

constexpr long overlayMagic = 0x794c7630, fuseMagic = 0x65735546;

// FS_IOC_GETFSUUID (Linux 6.5), which the C library's headers may not name yet.
struct VolumeUuid {
    std::uint8_t length;
    std::uint8_t bytes[16];
};
constexpr unsigned long getVolumeUuid = _IOR(0x15, 0, VolumeUuid);

// The type (statfs) of the file system of the item read as `status` at `name` in `folder`, asked
// once per mount; 0 when it cannot be asked.
long fileSystemType(const struct statx& status, int folder, const std::string& name)
{
    static std::mutex guard;
    static std::map<std::pair<std::uint64_t, std::uint64_t>, long> known;
    const std::pair key{::makedev(status.stx_dev_major, status.stx_dev_minor), mountOf(status)};
    // Items come a folder at a time: the last mount asked on this thread is asked again at once.
    thread_local std::optional<std::pair<decltype(key), long>> last;
    if (last && last->first == key) return last->second;
    {
        const std::lock_guard lock(guard);
        if (const auto found = known.find(key); found != known.end()) {
            last.emplace(key, found->second);
            return found->second;
        }
    }
    // A link lies on its folder's volume, and is never followed to another.
    struct statfs volume {};
    const bool asked =
        S_ISLNK(status.stx_mode) || name.empty()
            ? ::fstatfs(folder, &volume) == 0
            : ::statfs(folder == AT_FDCWD ? name.c_str() : pinnedPath(folder, name).c_str(), &volume) == 0;
    if (!asked) return 0;
    const long type = volume.f_type;
    const std::lock_guard lock(guard);
    known.emplace(key, type);
    last.emplace(key, type);
    return type;
}

// Whether the mount of an item with a birth time still needs its handle: an overlay copies a file
// of its lower layer up on the first change (a rename too), and the copy has a birth time of its
// own, so that only the handle, which names the original there, tells it.
bool isOverlay(const struct statx& status, int folder, const std::string& name)
{
    // An overlay, like every file system without a disk of its own, has an anonymous device.
    return status.stx_dev_major == 0 && fileSystemType(status, folder, name) == overlayMagic;
}

std::optional<std::string> handleAt(int folder, const std::string& name)
{
    constexpr unsigned mostBytes = 128;  // MAX_HANDLE_SZ
    // The header and its bytes in one buffer: the header's own array has no size.
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + mostBytes]{};
    auto* header = reinterpret_cast<struct file_handle*>(storage);
    const unsigned char* bytes = storage + offsetof(struct file_handle, f_handle);
    header->handle_bytes = mostBytes;
    int mount = 0;
    // A handle that only identifies (AT_HANDLE_FID) is what every file system can give.
    const int flags = AT_HANDLE_FID | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::name_to_handle_at(folder, name.c_str(), header, &mount, flags) != 0) return std::nullopt;
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text = std::to_string(header->handle_type) + ":";
    for (unsigned at = 0; at < header->handle_bytes && at < mostBytes; ++at) {
        text += digits[bytes[at] >> 4];
        text += digits[bytes[at] & 0xf];
    }
    return text;
}

// The UUID of the file system of the item read as `status` at `name` in `folder`, asked of the
// folder that holds it (a link is never opened), once per mount. A mount is known by its id that
// is never given out again (Linux 6.8): another volume often gets the number an earlier mount had.
// That id comes with the item's own status; read otherwise, it is asked of the item once more.
std::optional<std::string> volumeOf(const struct statx& status, int folder, const std::string& name)
{
    std::uint64_t mountId = 0;
    if ((status.stx_mask & uniqueMountIdMask) != 0) {
        mountId = status.stx_mnt_id;
    } else {
        struct statx mount {};
        const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
        if (::statx(folder, name.c_str(), flags, uniqueMountIdMask, &mount) != 0 ||
            (mount.stx_mask & uniqueMountIdMask) == 0 || mount.stx_dev_major != status.stx_dev_major ||
            mount.stx_dev_minor != status.stx_dev_minor)
            return std::nullopt;
        mountId = mount.stx_mnt_id;
    }
    static std::mutex guard;
    static std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<std::string>> known;
    const std::pair key{::makedev(status.stx_dev_major, status.stx_dev_minor), mountId};
    // Items come a folder at a time: the last mount asked on this thread is asked again at once.
    thread_local std::optional<std::pair<decltype(key), std::optional<std::string>>> last;
    if (last && last->first == key) return last->second;
    {
        const std::lock_guard lock(guard);
        if (const auto found = known.find(key); found != known.end()) {
            last.emplace(key, found->second);
            return found->second;
        }
    }
    const auto slash = name.rfind('/');
    const std::string holder = name.empty() ? "." : slash == std::string::npos ? "." : name.substr(0, slash + 1);
    const int opened = ::openat(folder, holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return std::nullopt;
    // The folder asked must lie on the item's own mount (not so for a mount point), and on its own
    // file system (not so for a btrfs subvolume, with inode numbers of its own). An overlay gives
    // its files the device number of their layer, a number it takes anew at every mount, and its
    // folders its own: there the mount alone tells, and its UUID names the files' volume again once
    // it was plugged back.
    struct statx there {};
    VolumeUuid uuid{};
    const bool onMount = ::statx(opened, "", AT_EMPTY_PATH, uniqueMountIdMask, &there) == 0 &&
                         (there.stx_mask & uniqueMountIdMask) != 0 && there.stx_mnt_id == mountId;
    struct statfs kind {};
    const bool sameMount =
        onMount && ((there.stx_dev_major == status.stx_dev_major && there.stx_dev_minor == status.stx_dev_minor) ||
                    (::fstatfs(opened, &kind) == 0 && kind.f_type == overlayMagic));
    const bool asked = sameMount && ::ioctl(opened, getVolumeUuid, &uuid) == 0;
    ::close(opened);
    if (!sameMount) return std::nullopt;
    std::optional<std::string> volume;
    if (asked && uuid.length > 0 && uuid.length <= sizeof uuid.bytes) {
        constexpr std::string_view digits = "0123456789abcdef";
        auto& text = volume.emplace();
        for (unsigned at = 0; at < uuid.length; ++at) {
            text += digits[uuid.bytes[at] >> 4];
            text += digits[uuid.bytes[at] & 0xf];
        }
    }
    const std::lock_guard lock(guard);
    known.emplace(key, volume);
    last.emplace(key, volume);
    return volume;
}

}  // namespace

std::uint64_t mountOf(const struct statx& status)
{
    if ((status.stx_mask & uniqueMountIdMask) != 0) return status.stx_mnt_id;
    if ((status.stx_mask & STATX_MNT_ID) != 0) return status.stx_mnt_id | std::uint64_t{1} << 63;
    return 0;
}

RecordedIdentity identityOf(const struct statx& status)
{
    const auto nanoseconds = [](const statx_timestamp& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    RecordedIdentity identity{
        ::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, {}, {}, {}, {}, {}};
    if ((status.stx_mask & STATX_BTIME) != 0) identity.birthTime = nanoseconds(status.stx_btime);
    if (!S_ISDIR(status.stx_mode)) {
        identity.changeTime = nanoseconds(status.stx_ctime);
        identity.size = status.stx_size;
    }
    return identity;
}

bool needsHandle(const struct statx& status, int folder, const std::string& name)
{
    return (status.stx_mask & STATX_BTIME) == 0 || isOverlay(status, folder, name);
}

RecordedIdentity identityOf(const struct statx& status, int folder, const std::string& name)
{
    auto identity = identityOf(status);
    if (needsHandle(status, folder, name)) identity.handle = handleAt(folder, name);
    // exFAT and FAT through FUSE number their items anew at every mount.
    if ((status.stx_mask & STATX_BTIME) == 0 && fileSystemType(status, folder, name) == fuseMagic)
        identity.mount = mountOf(status);
    identity.volume = volumeOf(status, folder, name);
    return identity;
}

std::optional<RecordedIdentity> identityAt(int folder, const std::string& name)
{
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name.c_str(), flags, identityMask, &status) != 0) return std::nullopt;
    return identityOf(status, folder, name);
}

std::optional<RecordedIdentity> identityOf(const DirectoryHandle& folder)
{
    if (!folder.isOpen()) return std::nullopt;
    return identityAt(folder.descriptor(), "");
}

QuorvexError changedSince(const std::string& currentPath) { return QuorvexError::itemChangedSince(currentPath); }

}  // namespace quorvex::ItemIdentity
