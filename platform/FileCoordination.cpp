#include "platform/FileCoordination.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quorvex {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

CoordinationLock::CoordinationLock(const std::filesystem::path& file, Mode mode)
{
    auto folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const auto lockPath = folder / std::string(lockFileName);
    descriptor_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor_ < 0) descriptor_ = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor_ < 0) return;
    const int operation = mode == Mode::reading ? LOCK_SH : LOCK_EX;
    while (::flock(descriptor_, operation) != 0) {
        if (errno != EINTR) {
            ::close(descriptor_);
            descriptor_ = -1;
            return;
        }
    }
}

CoordinationLock::~CoordinationLock()
{
    if (descriptor_ >= 0) ::close(descriptor_);  // closing releases the lock
}

namespace AtomicFile {

void write(const std::filesystem::path& file, std::string_view bytes, mode_t mode)
{
    auto folder = file.parent_path();
    if (folder.empty()) folder = ".";
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throwErrno(errno, "cannot create a temporary file beside " + file.string());

    auto fail = [&](const std::string& what) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        throwErrno(error, what);
    };

    if (::fchmod(fd, mode) != 0) fail("cannot set the mode of " + temporary);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write " + temporary);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail("cannot sync " + temporary);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error, "cannot close " + temporary);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error, "cannot replace " + file.string());
    }
}

std::string read(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "cannot open " + file.string());
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throwErrno(error, "cannot read " + file.string());
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contents;
}

}  // namespace AtomicFile

}  // namespace quorvex
