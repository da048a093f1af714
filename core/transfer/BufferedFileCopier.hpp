#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/model/TransferPreferences.hpp"
#include "core/transfer/TransferControlHandle.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The outcome of copying one file.
struct SingleFileCopyResult {
    std::int64_t bytesCopied = 0;
    bool usedInstantClone = false;
    bool isVerified = false;
    std::optional<std::string> sha256Hex;  // lower-case hex of the destination, only when verified
    bool operator==(const SingleFileCopyResult&) const = default;
};

// A page-aligned buffer that one worker lends to every file it copies, so small files cost no
// allocation each. Used by one thread at a time; it only grows.
class ReusableIOBuffer {
public:
    explicit ReusableIOBuffer(std::size_t initialCapacity = 4194304);
    ~ReusableIOBuffer();
    ReusableIOBuffer(const ReusableIOBuffer&) = delete;
    ReusableIOBuffer& operator=(const ReusableIOBuffer&) = delete;

    [[nodiscard]] std::byte* pointer() const { return pointer_; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    // A buffer of at least `size` bytes; a smaller one is replaced (contents are not kept).
    std::byte* ensureCapacity(std::size_t size);

private:
    std::byte* pointer_ = nullptr;
    std::size_t capacity_ = 0;
};

// Copies one regular file as fast as the volume allows: a copy-on-write clone when it may (tried
// once per pair of volumes that refuse it), else streamed through one buffer (under 16 MiB) or a
// two-slot pipeline with its own reader thread, hashed on the way when verification is on. Any
// failure after the destination was opened removes it. Stateless: many workers call one copier
// at once.
struct BufferedFileCopier {
    static constexpr std::int64_t defaultChunkSize = 4194304;
    static constexpr std::int64_t preallocationThreshold = 1048576;
    static constexpr std::int64_t doubleBufferThreshold = 16777216;
    static constexpr std::int64_t doubleBufferChunkSize = 4194304;

    using BytesDelta = std::function<void(std::int64_t)>;

    // Callbacks run on the calling thread. `supportsPreallocation` absent: asks the destination's
    // volume. `reusableBuffer` absent: a private buffer for this file. Throws CancellationError
    // or QuorvexException.
    SingleFileCopyResult copyRegularFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                                         bool allowInstantClone, TransferSpeedProfile speedProfile,
                                         TransferControlHandle& control, bool knownNotDataless,
                                         std::optional<bool> supportsPreallocation, ReusableIOBuffer* reusableBuffer,
                                         const BytesDelta& onBytesDelta, const std::function<void()>& onVerificationStarted,
                                         const std::function<void()>& onWaitingForCloud = {}) const;

    // A clone of a regular file at a destination where nothing exists yet (FICLONE), with the
    // source's mode and times; false, leaving nothing behind, where the volume cannot clone.
    [[nodiscard]] bool tryInstantAPFSClone(const std::filesystem::path& source,
                                           const std::filesystem::path& destination) const;

    // The folder lies on a volume that preallocates files in contiguous extents (ext4, xfs, btrfs, f2fs).
    [[nodiscard]] static bool supportsContiguousPreallocation(const std::filesystem::path& folder);

    // Free bytes of the volume holding `path`; absent when it cannot be queried.
    [[nodiscard]] static std::optional<std::int64_t> availableBytes(const std::filesystem::path& path);

    // SHA-256 of a file, pausing and cancelling between reads.
    [[nodiscard]] static std::vector<std::uint8_t> computeFileSHA256(const std::filesystem::path& path,
                                                                     TransferControlHandle& control,
                                                                     std::int64_t chunkSize = defaultChunkSize);

    // The one mapping of an errno from a file call on `path`: EPERM/EACCES → permissionDenied,
    // ENOSPC → insufficientDiskSpace of the parent folder, else underlyingFailure with the
    // system's text and the file name.
    [[nodiscard]] static QuorvexError mapPosixError(int error, const std::filesystem::path& path);
};

}  // namespace quorvex
