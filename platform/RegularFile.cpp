/*
 * Opens a file in checked steps and returns an object that owns the descriptor, closing it when
 * destroyed or assigned over. When a step of open() fails, the object comes back with descriptor
 * -1 and the reason in error_. A move leaves -1 behind, so no descriptor is closed twice.
 */
#include "platform/RegularFile.hpp"
#include "platform/DirectoryHandle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvex {

RegularFile::~RegularFile()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), error_(other.error_), notRegular_(other.notRegular_),
      status_(other.status_)
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        error_ = other.error_;
        notRegular_ = other.notRegular_;
        status_ = other.status_;
    }
    return *this;
}

RegularFile RegularFile::open(const std::filesystem::path& path)
{
    RegularFile file;
    const auto refuse = [&] {
        file.notRegular_ = true;
        file.error_ = EINVAL;
        return std::move(file);
    };
    // Kept to compare with what the open really reached.
    struct stat looked {};
    if (::stat(path.c_str(), &looked) != 0) {
        file.error_ = errno;
        return file;
    }
    if (!S_ISREG(looked.st_mode)) return refuse();
    int descriptor = -1;
    // O_NOCTTY keeps a terminal swapped in from becoming the controlling one, and O_CLOEXEC keeps
    // the descriptor out of programs this process executes. A signal may interrupt the open, so
    // EINTR tries again.
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        file.error_ = errno;
        return file;
    }
    file.descriptor_ = descriptor;
    if (::fstat(descriptor, &file.status_) != 0) {
        // Saved before the close, which may change errno.
        file.error_ = errno;
        ::close(std::exchange(file.descriptor_, -1));
        return file;
    }
    // Both numbers are compared because an inode number is unique only within its own file system.
    if (!S_ISREG(file.status_.st_mode) || file.status_.st_dev != looked.st_dev ||
        file.status_.st_ino != looked.st_ino) {
        ::close(std::exchange(file.descriptor_, -1));
        return refuse();
    }
    // Reads of a regular file never block for lack of a writer; the flag only mattered for the open.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) (void)::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    file.error_ = 0;
    return file;
}

std::string RegularFile::pinnedPath() const { return quorvex::pinnedPath(descriptor_); }

}  // namespace quorvex
