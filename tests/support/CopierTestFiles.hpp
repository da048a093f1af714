/*
 * Makes files with repeatable contents and examines files, so that a copy can be compared with its
 * source by digest, status and times. writePatternFile hashes the bytes in memory as it writes
 * them, and sha256HexOfFile reads a file back through the same digest and hex form, so the two
 * strings compare directly. Mode and times are set after the last write, which would otherwise
 * move the modification time.
 */
#pragma once

// Real files with known contents for the copier's tests.

#include "core/services/ChecksumService.hpp"
#include "platform/Digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex::testing {

// Writes `size` bytes that differ at every offset (so a chunk out of place shows), with the given
// mode and times; returns the lower-case SHA-256 hex of the contents.
inline std::string writePatternFile(const std::filesystem::path& path, std::int64_t size, std::uint64_t seed = 1,
                                    mode_t mode = 0754)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    Digest digest(DigestAlgorithm::sha256);
    std::vector<std::uint64_t> words(512 * 1024);  // 4 MiB
    // An xorshift state of zero would stay zero, so 1 is added: seed 0 starts at 1. Equal seeds
    // and sizes give equal bytes.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::int64_t written = 0; written < size;) {
        for (auto& word : words) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // For 5,000,000 bytes the slices are 4,194,304 and 805,696. A size of zero skips the loop
        // and leaves an empty file.
        const auto slice = static_cast<std::size_t>(std::min<std::int64_t>(size - written, words.size() * 8));
        digest.update(words.data(), slice);
        // write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        for (std::size_t done = 0; done < slice;) {
            const ssize_t n = ::write(fd, reinterpret_cast<const char*>(words.data()) + done, slice - done);
            if (n <= 0) {
                ::close(fd);
                throw std::runtime_error("cannot write " + path.string());
            }
            done += static_cast<std::size_t>(n);
        }
        written += static_cast<std::int64_t>(slice);
    }
    ::fchmod(fd, mode);
    // Times with a fraction of a second, so a copy that rounds them shows.
    const timespec times[2] = {{1600000000, 111111111}, {1650000000, 987654321}};
    ::futimens(fd, times);
    ::close(fd);
    return ChecksumService::hexString(digest.finalize());
}

inline std::string sha256HexOfFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    Digest digest(DigestAlgorithm::sha256);
    std::vector<char> buffer(4 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("cannot read " + path.string());
        }
        if (n == 0) break;
        digest.update(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ChecksumService::hexString(digest.finalize());
}

// lstat describes a symbolic link itself, not its target.
inline struct stat lstatOf(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot examine " + path.string());
    return status;
}

inline bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace quorvex::testing
