#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace quorvex {

// A regular file open for reading, the only kind of file a service reads content from. The path
// is looked at first (symbolic links followed) and anything but a regular file is refused before
// it is opened, so a FIFO is never opened and a device never read; the open itself does not block
// and the descriptor is checked again (still a regular file, the same one), so a swap between the
// look and the open is refused too.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    [[nodiscard]] static RegularFile open(const std::filesystem::path& path);

    [[nodiscard]] bool isOpen() const { return descriptor_ >= 0; }
    [[nodiscard]] int descriptor() const { return descriptor_; }
    // Why the open failed: the item is there but no regular file (a folder, FIFO, socket, device).
    [[nodiscard]] bool isNotRegularFile() const { return notRegular_; }
    // The errno of a failed open (EINVAL when the item is no regular file); 0 when open.
    [[nodiscard]] int error() const { return error_; }
    // The status read from the open descriptor.
    [[nodiscard]] const struct stat& status() const { return status_; }
    // A path naming exactly this open file ("/proc/self/fd/N"), for a library that opens by name.
    [[nodiscard]] std::string pinnedPath() const;

private:
    int descriptor_ = -1;
    int error_ = EBADF;
    bool notRegular_ = false;
    struct stat status_ {};
};

}  // namespace quorvex
