/*
 * Finds the mounted volume that holds a path, what its file system can do, and which disks lie
 * behind it. The mount table is parsed into MountedVolume rows, volumeOf picks the row for a
 * resolved path, and that row's type is looked up in a fixed table of traits. For the disks, a
 * volume leads to its block node under /sys and from there down to the underlying devices, whose
 * flags are merged into one answer. Results are not cached, and ScopedSources can swap both
 * sources for the whole process.
 */
#include "platform/Volumes.hpp"

#include "platform/LexicalPath.hpp"
#include "platform/MountRoots.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>

// Kernels since 5.8 report the mount of a file; older headers lack the name.
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace quorvex::Volumes {

namespace fs = std::filesystem;

namespace {

struct Sources {
    fs::path mountInfo = "/proc/self/mountinfo";
    fs::path sysRoot = "/sys";
};

std::mutex sourcesLock;
std::optional<Sources> overriddenSources;  // guarded by sourcesLock

// Hands out a copy, so the lock is held only while copying and the files are read without it.
Sources currentSources()
{
    std::lock_guard lock(sourcesLock);
    return overriddenSources.value_or(Sources{});
}

// The Linux file-system type names that stand where the original design named its own: its
// clonable and native volume format, its FAT, exFAT and NTFS, and its network file systems.
struct FileSystemRow {
    std::string_view type;
    bool clonesFiles;
    bool preallocatesContiguously;
    bool isSlowOrRemote;
    bool isNative;
    bool isMemoryOrContainer;
};

// clang-format off
constexpr FileSystemRow fileSystemTable[] = {
    // type        clones  contiguous  slow/remote  native  memory/container
    {"ext4",       false,  true,       false,       true,   false},
    {"xfs",        true,   true,       false,       true,   false},
    {"btrfs",      true,   true,       false,       true,   false},
    {"f2fs",       false,  true,       false,       true,   false},
    {"bcachefs",   true,   false,      false,       false,  false},
    {"tmpfs",      false,  false,      false,       false,  true},
    {"ramfs",      false,  false,      false,       false,  true},
    {"overlay",    false,  false,      false,       false,  true},
    {"vfat",       false,  false,      true,        false,  false},
    {"msdos",      false,  false,      true,        false,  false},
    {"exfat",      false,  false,      true,        false,  false},
    {"ntfs",       false,  false,      true,        false,  false},
    {"ntfs3",      false,  false,      true,        false,  false},
    {"fuseblk",    false,  false,      true,        false,  false},
    {"cifs",       false,  false,      true,        false,  false},
    {"smb3",       false,  false,      true,        false,  false},
    {"smbfs",      false,  false,      true,        false,  false},
    {"nfs",        false,  false,      true,        false,  false},
    {"nfs4",       false,  false,      true,        false,  false},
    {"fuse.davfs", false,  false,      true,        false,  false},
    {"davfs",      false,  false,      true,        false,  false},
};
// clang-format on

// mountinfo writes blanks, tabs, newlines and backslashes in paths as octal escapes ("\040").
std::string decodeEscapes(const std::string& field)
{
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 so that the value fits one byte: "\040" gives 0 * 64 + 4 * 8
        // + 0 = 32, a blank. A backslash without three such digits is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            text.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

std::optional<MountedVolume> parseLine(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> fields;
    for (std::string field; stream >> field;) fields.push_back(field);
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, ...
    if (fields.size() < 9) return std::nullopt;
    // The number of optional fields varies, so type and source are found from the lone "-". With
    // no optional fields it is at index 6, the type at 7 and the source at 8.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 2 >= fields.size()) return std::nullopt;

    MountedVolume volume;
    const auto colon = fields[2].find(':');
    if (colon == std::string::npos) return std::nullopt;
    // stoull and stoul throw on text that is no number or is out of range; such a line is dropped
    // and the rest of the table still counts.
    try {
        volume.mountId = std::stoull(fields[0]);
        volume.major = static_cast<unsigned>(std::stoul(fields[2].substr(0, colon)));
        volume.minor = static_cast<unsigned>(std::stoul(fields[2].substr(colon + 1)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Decoded only after the split: while escaped, a blank in a path cannot break the field in
    // two.
    volume.mountPoint = decodeEscapes(fields[4]);
    std::istringstream options(fields[5]);
    // Whole options are compared, so "errors=remount-ro" does not make a volume read-only.
    for (std::string option; std::getline(options, option, ',');)
        if (option == "ro") volume.isReadOnly = true;
    volume.fileSystemType = decodeEscapes(fields[separator + 1]);
    volume.source = decodeEscapes(fields[separator + 2]);
    return volume;
}

// Absent means the flag could not be read, which callers keep apart from a flag that reads 0.
std::optional<bool> readFlag(const fs::path& file)
{
    std::ifstream stream(file);
    int value = 0;
    if (!(stream >> value)) return std::nullopt;
    return value != 0;
}

// The /sys node of the volume's block device: by its device numbers, else (btrfs reports
// anonymous numbers) by the device it was mounted from.
std::optional<fs::path> blockNode(const MountedVolume& volume, const fs::path& sysRoot)
{
    std::error_code error;
    // Major number 0 marks an anonymous device, which has no entry under dev/block.
    if (volume.major != 0) {
        auto node = fs::canonical(
            sysRoot / "dev/block" / (std::to_string(volume.major) + ":" + std::to_string(volume.minor)), error);
        if (!error) return node;
    }
    if (!volume.source.starts_with("/dev/")) return std::nullopt;
    const auto name = volume.source.substr(5);
    // "/dev/sda1" is looked up by its name "sda1". A source with a further slash, such as
    // "/dev/mapper/root", is no single entry of class/block and goes on to stat.
    if (!name.empty() && name.find('/') == std::string::npos) {
        auto node = fs::canonical(sysRoot / "class/block" / name, error);
        if (!error) return node;
    }
    // stat follows symbolic links, so a link under /dev leads to the numbers of the device it
    // points to.
    struct stat status {};
    if (::stat(volume.source.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) return std::nullopt;
    auto node =
        fs::canonical(sysRoot / "dev/block" /
                          (std::to_string(::major(status.st_rdev)) + ":" + std::to_string(::minor(status.st_rdev))),
                      error);
    if (error) return std::nullopt;
    return node;
}

// A partition resolves to its disk; a mapped device (LVM, dm-crypt, RAID) to the disks under it.
void collectDisks(const fs::path& node, int depth, std::vector<fs::path>& disks)
{
    if (depth > 8) return;  // a cycle in a broken tree
    std::error_code error;
    fs::path device = node;
    // A partition's folder contains an entry named "partition" and lies inside its disk's folder,
    // so the parent of .../sda/sda1 is .../sda. This relies on node being a canonical path.
    if (fs::exists(device / "partition", error)) device = device.parent_path();
    bool hasSlaves = false;
    // If "slaves" is missing or empty the loop does not run, and the device itself is taken as the
    // disk.
    for (const auto& slave : fs::directory_iterator(device / "slaves", error)) {
        auto resolved = fs::canonical(slave.path(), error);
        if (error) continue;
        hasSlaves = true;
        collectDisks(resolved, depth + 1, disks);
    }
    if (!hasSlaves) {
        // Two partitions of one disk can sit under the same mapped device; the disk is listed
        // once.
        for (const auto& known : disks)
            if (known == device) return;
        disks.push_back(device);
    }
}

}  // namespace

std::vector<MountedVolume> mountedVolumes()
{
    std::vector<MountedVolume> volumes;
    std::ifstream stream(currentSources().mountInfo);
    for (std::string line; std::getline(stream, line);)
        if (auto volume = parseLine(line)) volumes.push_back(std::move(*volume));
    return volumes;
}

std::optional<MountedVolume> volumeOf(const fs::path& path)
{
    std::error_code error;
    // canonical needs an existing path. It also resolves symbolic links, without which the text
    // comparison below could pick the volume of the link instead of its target.
    const auto resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    const auto& text = resolved.native();
    std::optional<MountedVolume> best;
    // All mount points that hold the path are prefixes of it, so the longer text is the deeper
    // mount: for /home/u/a, "/home" beats "/".
    for (auto& volume : mountedVolumes()) {
        // The deepest mount point wins; of equal ones the later mount hides the earlier.
        if (LexicalPath::isAtOrBelow(text, volume.mountPoint) &&
            (!best || volume.mountPoint.size() >= best->mountPoint.size()))
            best = std::move(volume);
    }
    return best;
}

std::optional<std::string> fileSystemType(const fs::path& path)
{
    auto volume = volumeOf(path);
    if (!volume) return std::nullopt;
    return volume->fileSystemType;
}

FileSystemTraits traitsOfType(const std::string& type)
{
    // The lower-case copy serves only the lookup; the traits keep the type's spelling as given.
    std::string name = type;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    FileSystemTraits traits;
    traits.fileSystemType = type;
    const auto row = std::find_if(std::begin(fileSystemTable), std::end(fileSystemTable),
                                  [&](const FileSystemRow& each) { return each.type == name; });
    if (row == std::end(fileSystemTable)) return traits;
    traits.clonesFiles = row->clonesFiles;
    traits.preallocatesContiguously = row->preallocatesContiguously;
    traits.isSlowOrRemote = row->isSlowOrRemote;
    traits.isNative = row->isNative;
    traits.isMemoryOrContainer = row->isMemoryOrContainer;
    return traits;
}

FileSystemTraits traits(const fs::path& path)
{
    const auto type = fileSystemType(path);
    return type ? traitsOfType(*type) : FileSystemTraits{};
}

std::optional<MountIdentity> mountIdentity(const fs::path& path, Links links)
{
    const bool itself = links == Links::itself;
    struct statx status {};
    std::optional<dev_t> device;
    // A failure other than ENOSYS, such as a path that does not exist, leaves device empty and so
    // ends in an absent result.
    if (::statx(AT_FDCWD, path.c_str(), itself ? AT_SYMLINK_NOFOLLOW : 0, STATX_MNT_ID, &status) == 0) {
        device = ::makedev(status.stx_dev_major, status.stx_dev_minor);
        // statx can succeed without filling in the mount id; the mask tells whether it did. If
        // not, the device is kept and only the id is looked up below.
        if ((status.stx_mask & STATX_MNT_ID) != 0) return MountIdentity{status.stx_mnt_id, *device};
    } else if (errno == ENOSYS) {  // an old kernel, or a sandbox that forbids statx
        struct stat own {};
        if ((itself ? ::lstat(path.c_str(), &own) : ::stat(path.c_str(), &own)) == 0) device = own.st_dev;
    }
    if (!device) return std::nullopt;
    // No mount id from the kernel: the mount table's. A link itself is never a mount point, so
    // its folder's mount holds it.
    std::error_code error;
    // volumeOf resolves links, so passing the link itself would give the mount of its target.
    const auto volume = volumeOf(itself ? fs::absolute(path, error).parent_path() : path);
    if (!volume) return std::nullopt;
    return MountIdentity{volume->mountId, *device};
}

bool isSameMount(const fs::path& a, const fs::path& b)
{
    const auto first = mountIdentity(a);
    // The first identity has to be present: two absent ones compare equal, and two paths that
    // cannot be examined would pass as one mount.
    return first && first == mountIdentity(b);
}

// The last component of the subsystem link's target names the bus the disk's device belongs to.
// When the link cannot be read the disk counts as an ordinary one.
bool isParavirtual(const fs::path& disk)
{
    std::error_code error;
    const auto subsystem = fs::read_symlink(disk / "device/subsystem", error).filename();
    return !error && (subsystem == "virtio" || subsystem == "xen");
}

std::optional<VolumeMedium> mediumOf(const MountedVolume& volume)
{
    std::error_code error;
    auto sysRoot = currentSources().sysRoot;
    // The nodes found below are canonical, so the root has to be canonical too for
    // lexically_relative to give the path within the tree.
    sysRoot = fs::canonical(sysRoot, error);
    if (error) return std::nullopt;
    const auto node = blockNode(volume, sysRoot);
    if (!node) return std::nullopt;
    std::vector<fs::path> disks;
    collectDisks(*node, 0, disks);
    if (disks.empty()) return std::nullopt;
    // Directory order is not fixed; sorting by name gives the same list on each call, which
    // matters when two VolumeMedium values are compared.
    std::sort(disks.begin(), disks.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });

    VolumeMedium medium;
    bool anySolid = false;
    for (const auto& disk : disks) {
        medium.disks.push_back(disk.filename().string());
        // A paravirtual disk cannot know its host's medium; its flag is only the kernel's default.
        const auto rotational = isParavirtual(disk) ? std::nullopt : readFlag(disk / "queue/rotational");
        // An absent flag equals neither true nor false, so that disk has no say. Flags 1 and 0
        // together give true, 0 and absent give false, and all absent leaves the result absent.
        if (rotational == true) medium.rotational = true;
        if (rotational == false) anySolid = true;
        if (readFlag(disk / "removable") == true) medium.removable = true;
        // The path of a disk in the /sys tree runs through the buses it hangs from, so a component
        // such as "usb1" shows a USB connection.
        for (const auto& component : disk.lexically_relative(sysRoot))
            if (component.native().starts_with("usb")) medium.onUsb = true;
    }
    if (!medium.rotational && anySolid) medium.rotational = false;
    return medium;
}

bool isInternal(const MountedVolume& volume)
{
    // The mount point is checked first, which settles external volumes without reading /sys. A
    // volume with no known disk is not internal either.
    if (MountRoots::isOnExternalVolume(volume.mountPoint)) return false;
    const auto medium = mediumOf(volume);
    return medium && !medium->removable && !medium->onUsb;
}

// There is one override for all threads, and it takes effect at the next read of the sources.
ScopedSources::ScopedSources(fs::path mountInfo, fs::path sysRoot)
{
    std::lock_guard lock(sourcesLock);
    overriddenSources = Sources{std::move(mountInfo), std::move(sysRoot)};
}

// Goes back to the system's own files, not to an override set before this one, so these objects
// are not meant to be nested.
ScopedSources::~ScopedSources()
{
    std::lock_guard lock(sourcesLock);
    overriddenSources.reset();
}

}  // namespace quorvex::Volumes
