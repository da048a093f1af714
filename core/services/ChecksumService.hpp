#pragma once

#include "core/model/JsonCoding.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace quorvex {

// The digests the checksum tools compute and verify.
enum class ChecksumAlgorithm { sha256, md5 };

template <>
struct RawValues<ChecksumAlgorithm> {
    static constexpr std::array<std::pair<ChecksumAlgorithm, std::string_view>, 2> table{{
        {ChecksumAlgorithm::sha256, "sha256"},
        {ChecksumAlgorithm::md5, "md5"},
    }};
};

namespace ChecksumAlgorithms {

// Fixed English label, the same in every language.
[[nodiscard]] constexpr std::string_view displayName(ChecksumAlgorithm algorithm)
{
    return algorithm == ChecksumAlgorithm::sha256 ? "SHA-256" : "MD5";
}

// Length of the digest written as hexadecimal text.
[[nodiscard]] constexpr int expectedHexLength(ChecksumAlgorithm algorithm)
{
    return algorithm == ChecksumAlgorithm::sha256 ? 64 : 32;
}

}  // namespace ChecksumAlgorithms

namespace ChecksumService {

// Each byte as two lower-case hexadecimal digits, in order, without separators.
[[nodiscard]] std::string hexString(std::span<const std::uint8_t> digest);

}  // namespace ChecksumService

}  // namespace quorvex
