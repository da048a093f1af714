#pragma once

#include "core/base/JsonCoding.hpp"
#include "platform/Digest.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace quorvex {

// The digests the checksum tools compute and verify.
using ChecksumAlgorithm = DigestAlgorithm;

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

}  // namespace quorvex
