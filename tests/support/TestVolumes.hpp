#pragma once

// Volumes for tests: small real file systems mounted for one test (where the machine lets us
// mount), and a fake mount table with a fake /sys tree for the disks this machine does not have.

#include "platform/Volumes.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

// A file system mounted on a folder for the life of the object. Destroy it before the folder.
class ScratchVolume {
public:
    // A tmpfs of `bytes`, and of at most `inodes` files and folders when given; null, with the
    // reason in `whyNot`, where mounting is not allowed.
    static std::unique_ptr<ScratchVolume> tmpfs(const std::filesystem::path& mountPoint, std::size_t bytes,
                                                std::string& whyNot, std::optional<std::size_t> inodes = std::nullopt)
    {
        auto options = "size=" + std::to_string(bytes);
        if (inodes) options += ",nr_inodes=" + std::to_string(*inodes);
        return mountNew("tmpfs", mountPoint, options, whyNot);
    }

    // A ramfs: a volume that keeps no extended attributes at all. Null, with the reason in
    // `whyNot`, where mounting is not allowed.
    static std::unique_ptr<ScratchVolume> ramfs(const std::filesystem::path& mountPoint, std::string& whyNot)
    {
        return mountNew("ramfs", mountPoint, "", whyNot);
    }

    // An image of `bytes` made with mkfs.<type> (btrfs, xfs) and mounted through a loop device.
    static std::unique_ptr<ScratchVolume> loopImage(const std::filesystem::path& folder, const std::string& type,
                                                    std::size_t bytes, std::string& whyNot)
    {
        const auto mkfs = "/usr/sbin/mkfs." + type;
        if (::access(mkfs.c_str(), X_OK) != 0) {
            whyNot = mkfs + " is not installed";
            return nullptr;
        }
        const auto image = folder / (type + ".img");
        const auto mountPoint = folder / type;
        std::filesystem::create_directories(mountPoint);
        {
            std::ofstream create(image);
        }
        std::filesystem::resize_file(image, bytes);
        const auto quiet = " >/dev/null 2>&1";
        if (std::system((mkfs + " -q -f '" + image.string() + "'" + quiet).c_str()) != 0) {
            whyNot = "mkfs." + type + " failed";
            return nullptr;
        }
        if (std::system(("mount -o loop '" + image.string() + "' '" + mountPoint.string() + "'" + quiet).c_str()) !=
            0) {
            whyNot = "cannot mount a loop image here";
            return nullptr;
        }
        return std::unique_ptr<ScratchVolume>(new ScratchVolume(mountPoint));
    }

    ~ScratchVolume()
    {
        if (::umount2(path_.c_str(), 0) != 0) (void)::umount2(path_.c_str(), MNT_DETACH);
    }
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Takes up every byte left with a file `name` on the volume, so that the next write fails
    // with ENOSPC (an empty file can still be made).
    void fillUp(const std::string& name = "filler") const
    {
        const int filler = ::open((path_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (filler < 0) return;
        const std::string block(4096, 'x');
        while (::write(filler, block.data(), block.size()) > 0) {}
        ::close(filler);
    }

private:
    explicit ScratchVolume(std::filesystem::path path) : path_(std::move(path)) {}

    // A fresh in-memory file system of `type` (no device behind it) on `mountPoint`.
    static std::unique_ptr<ScratchVolume> mountNew(const std::string& type, const std::filesystem::path& mountPoint,
                                                   const std::string& options, std::string& whyNot)
    {
        std::filesystem::create_directories(mountPoint);
        if (::mount(type.c_str(), mountPoint.c_str(), type.c_str(), 0, options.empty() ? nullptr : options.c_str()) !=
            0) {
            whyNot = "cannot mount a " + type + " here: " + std::strerror(errno);
            return nullptr;
        }
        return std::unique_ptr<ScratchVolume>(new ScratchVolume(mountPoint));
    }

    std::filesystem::path path_;
};

// `folder` shown a second time at `mountPoint` (mount --bind) for the life of the object: one
// device under two mounts, between which a rename fails with EXDEV. Destroy it before the folders.
class BindMount {
public:
    // Null, with the reason in `whyNot`, where mounting is not allowed (not root, no privilege).
    static std::unique_ptr<BindMount> make(const std::filesystem::path& folder, const std::filesystem::path& mountPoint,
                                           std::string& whyNot)
    {
        if (::geteuid() != 0) {
            whyNot = "bind mounts need root";
            return nullptr;
        }
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(mountPoint);
        if (::mount(folder.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            whyNot = std::string("cannot bind-mount here: ") + std::strerror(errno);
            return nullptr;
        }
        return std::unique_ptr<BindMount>(new BindMount(mountPoint));
    }

    ~BindMount()
    {
        if (::umount2(path_.c_str(), 0) != 0) (void)::umount2(path_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    explicit BindMount(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// A mount table and a /sys tree of our own making, read by the Volumes layer while active().
class FakeVolumeSystem {
public:
    explicit FakeVolumeSystem(std::filesystem::path root) : root_(std::move(root))
    {
        std::filesystem::create_directories(sys() / "dev/block");
        std::filesystem::create_directories(sys() / "class/block");
        std::ofstream create(mountInfo());
    }

    // A whole disk below `bus` (a path under /sys/devices, "usb2/2-1" marks USB).
    void addDisk(const std::string& name, const std::string& bus, std::optional<bool> rotational,
                 bool removable = false)
    {
        const auto node = sys() / "devices" / bus / "block" / name;
        std::filesystem::create_directories(node / "queue");
        if (rotational) write(node / "queue/rotational", *rotational ? "1" : "0");
        write(node / "removable", removable ? "1" : "0");
        addNode(name, node);
    }

    void addPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor)
    {
        const auto node = nodes_.at(disk) / name;
        std::filesystem::create_directories(node);
        write(node / "partition", "1");
        addNode(name, node);
        number(name, major, minor);
    }

    // A mapped device (LVM, dm-crypt) over the named devices.
    void addMapped(const std::string& name, const std::vector<std::string>& over, unsigned major, unsigned minor)
    {
        const auto node = sys() / "devices/virtual/block" / name;
        std::filesystem::create_directories(node / "slaves");
        std::filesystem::create_directories(node / "queue");
        write(node / "queue/rotational", "0");
        for (const auto& slave : over)
            std::filesystem::create_directory_symlink(nodes_.at(slave), node / "slaves" / slave);
        addNode(name, node);
        number(name, major, minor);
    }

    void number(const std::string& name, unsigned major, unsigned minor)
    {
        std::filesystem::create_directory_symlink(
            nodes_.at(name), sys() / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
    }

    // A mounted volume: a real folder under the fake's root and its line in the mount table.
    std::filesystem::path mount(const std::string& name, const std::string& type, const std::string& source,
                                unsigned major, unsigned minor, bool readOnly = false)
    {
        const auto point = root_ / "mnt" / name;
        std::filesystem::create_directories(point);
        const int id = ++lastId_;
        std::ofstream table(mountInfo(), std::ios::app);
        table << id << " 1 " << major << ':' << minor << " / " << point.string() << ' ' << (readOnly ? "ro" : "rw")
              << ",relatime shared:" << id << " - " << type << ' ' << source << (readOnly ? " ro" : " rw") << '\n';
        return point;
    }

    [[nodiscard]] std::unique_ptr<Volumes::ScopedSources> active() const
    {
        return std::make_unique<Volumes::ScopedSources>(mountInfo(), sys());
    }

    [[nodiscard]] std::filesystem::path sys() const { return root_ / "sys"; }
    [[nodiscard]] std::filesystem::path mountInfo() const { return root_ / "mountinfo"; }

private:
    static void write(const std::filesystem::path& file, const std::string& text)
    {
        std::ofstream(file) << text << '\n';
    }

    void addNode(const std::string& name, const std::filesystem::path& node)
    {
        nodes_[name] = node;
        std::filesystem::create_directory_symlink(node, sys() / "class/block" / name);
    }

    std::filesystem::path root_;
    std::map<std::string, std::filesystem::path> nodes_;
    int lastId_ = 20;
};

}  // namespace quorvex::testing
