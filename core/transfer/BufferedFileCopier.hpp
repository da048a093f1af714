#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/model/TransferPreferences.hpp"
#include "core/transfer/DestinationTakenError.hpp"
#include "core/transfer/SourceIdentity.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/DirectoryHandle.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The outcome of copying one file.
struct SingleFileCopyResult {
    std::int64_t bytesCopied = 0;
    bool usedInstantClone = false;
    bool isVerified = false;
    std::optional<std::string> sha256Hex;  // lower-case hex of the destination, only when verified
    // The source as it was opened, for a move to check before it removes the source.
    SourceIdentity source;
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

// The folder below a pinned root that a worker last wrote into, kept open for its next file:
// files of one folder come one after another, and opening the folder for each costs two calls.
// Used by one thread at a time.
class DestinationFolderCache {
public:
    // The folder at `folderPart` below `root`, opened unless it is the one kept; not open (its
    // error set) when it can't be opened.
    const DirectoryHandle& folderBelow(const DirectoryHandle& root, std::string_view folderPart);

private:
    const DirectoryHandle* root_ = nullptr;
    std::string folderPart_;
    DirectoryHandle folder_;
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

    // One file to copy. Build it with designated initializers.
    struct Job {
        std::filesystem::path source;
        // The copy's full path: where errors point, and where it goes when no folder is pinned.
        std::filesystem::path destination;
        TransferControlHandle& control;
        // A pinned folder and the copy's path below it (its folders exist). Absent: the folder of
        // `destination`, opened as it is.
        const DirectoryHandle* destinationFolder = nullptr;
        std::string destinationName;
        // The folders of `destinationName` were made by this transfer: only a race puts anything
        // at its name, and the final no-replace step finds that, so no look comes first.
        bool destinationFolderIsNew = false;
        // The source's folder, open, and the source's name in it (absent: opened by its path).
        const DirectoryHandle* sourceFolder = nullptr;
        std::string_view sourceName;
        bool allowInstantClone = false;
        TransferSpeedProfile speedProfile = TransferSpeedProfile::balanced;
        // The caller made sure the source is not a cloud-only file.
        bool knownNotDataless = false;
        // Absent: asks the destination's volume.
        std::optional<bool> supportsPreallocation;
        // A worker's buffer lent to every file it copies (absent: a private one per file).
        ReusableIOBuffer* reusableBuffer = nullptr;
        // A worker's folder kept open between its files (absent: the folder is opened per file).
        DestinationFolderCache* destinationFolders = nullptr;
        // Every callback runs on the calling thread.
        BytesDelta onBytesDelta;
        std::function<void()> onVerificationStarted;
        std::function<void()> onWaitingForCloud;
    };

    // The copy is always a new file, whatever its size: written unnamed, or under a hidden name
    // (StagedFile), and put in place without replacing only once complete, so an interrupted copy,
    // a killed one too, never stands under the final name.
    // Mode bits, owner where permitted, extended attributes and times follow the source.
    // Throws CancellationError, DestinationTakenError or QuorvexException; whatever failed
    // leaves nothing behind.
    SingleFileCopyResult copyRegularFile(const Job& job) const;

    // The folder lies on a volume that preallocates files in contiguous extents (Volumes::traits).
    [[nodiscard]] static bool supportsContiguousPreallocation(const std::filesystem::path& folder);

    // Free bytes of the volume holding `path`; absent when it cannot be queried.
    [[nodiscard]] static std::optional<std::int64_t> availableBytes(const std::filesystem::path& path);

    // SHA-256 of a file, pausing and cancelling between reads.
    [[nodiscard]] static std::vector<std::uint8_t> computeFileSHA256(const std::filesystem::path& path,
                                                                     TransferControlHandle& control,
                                                                     std::int64_t chunkSize = defaultChunkSize);
};

}  // namespace quorvex
