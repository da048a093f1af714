#pragma once

#include "core/model/ChecksumAlgorithm.hpp"
#include "core/model/FileChecksumResult.hpp"
#include "core/model/MediaToolRecords.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex {

// SHA-256 and MD5 digests of a file in one read, recognition of a pasted hash, comparison with
// one, and the SHA-256 manifest beside a file. Works on the caller's thread; when both digests
// are asked for, MD5 runs on a helper thread of its own over the same buffers, joined before
// the call returns.
struct ChecksumService {
    static constexpr std::int64_t defaultChunkSize = 4194304;
    // From this size the file's pages are read without crowding others out of the page cache.
    static constexpr std::int64_t uncachedReadThreshold = 33554432;

    // A fraction from 0 to 1; called on the computing thread.
    using Progress = std::function<void(double)>;

    SecurityBookmarkManager bookmarkManager;
    // Bytes per read; at least 1.
    std::int64_t chunkSize = defaultChunkSize;

    explicit ChecksumService(SecurityBookmarkManager bookmarkManager, std::int64_t chunkSize = defaultChunkSize);

    // The digests asked for, read in one pass. Only a regular file is read (links followed).
    // Throws sourceNotFound (missing), underlyingFailure (a folder, a pipe, device or socket; open
    // or read failures other than refusals) or permissionDenied (open refused).
    [[nodiscard]] FileChecksumResult computeChecksums(
        const std::filesystem::path& url,
        const std::set<ChecksumAlgorithm>& algorithms = {ChecksumAlgorithm::sha256, ChecksumAlgorithm::md5},
        const Progress& onProgress = {}) const;

    // The file's digest of the algorithm the pasted text names by its length, against that text.
    [[nodiscard]] ChecksumVerificationResult verify(const std::filesystem::path& url, std::string_view rawInput,
                                                    const Progress& onProgress = {}) const;

    // "<sha256>  <name>\n" as "<name>.sha256" beside the file; its path. Nothing is replaced: when
    // that name is taken the manifest takes the first free one ("<name> (2).sha256"), unless a file
    // of one of those names already holds exactly this line, whose path is then returned.
    // Throws the platform's error when it cannot be written.
    std::filesystem::path writeSHA256Manifest(const FileChecksumResult& result) const;

    // The first piece of the text that is 64 (SHA-256) or 32 (MD5) hexadecimal digits, in lower case.
    [[nodiscard]] static std::optional<std::pair<ChecksumAlgorithm, std::string>> parseCandidateHash(
        std::string_view text);

    // Each byte as two lower-case hexadecimal digits, in order, without separators.
    [[nodiscard]] static std::string hexString(std::span<const std::uint8_t> digest);
};

}  // namespace quorvex
