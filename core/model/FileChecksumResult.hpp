#pragma once

#include "core/model/ChecksumAlgorithm.hpp"
#include "platform/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex {

// The digests of one file, computed in one read.
struct FileChecksumResult {
    Uuid id = Uuid::random();
    // Standardized.
    std::string filePath;
    std::string fileName;
    // As the file's attributes gave it when the computation started.
    std::int64_t fileSize = 0;
    // Lower-case hexadecimal; absent when that digest was not asked for.
    std::optional<std::string> sha256;
    std::optional<std::string> md5;
    // Wall time of the whole computation.
    double durationSeconds = 0;

    [[nodiscard]] const std::optional<std::string>& digest(ChecksumAlgorithm algorithm) const
    {
        return algorithm == ChecksumAlgorithm::sha256 ? sha256 : md5;
    }

    bool operator==(const FileChecksumResult&) const = default;
};

}  // namespace quorvex
