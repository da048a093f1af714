#include "core/services/ChecksumService.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quorvex {
namespace {

TEST(ChecksumAlgorithm, RawValuesLabelsAndDigestLengths)
{
    struct Row { ChecksumAlgorithm algorithm; std::string_view raw, label; int hexLength; };
    const Row rows[] = {
        {ChecksumAlgorithm::sha256, "sha256", "SHA-256", 64},
        {ChecksumAlgorithm::md5, "md5", "MD5", 32},
    };
    const auto cases = allCases<ChecksumAlgorithm>();
    ASSERT_EQ(cases.size(), std::size(rows));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(std::string(row.raw));
        EXPECT_EQ(cases[i], row.algorithm);
        EXPECT_EQ(rawValue(row.algorithm), row.raw);
        EXPECT_EQ(fromRawValue<ChecksumAlgorithm>(row.raw), row.algorithm);
        EXPECT_EQ(ChecksumAlgorithms::displayName(row.algorithm), row.label);
        EXPECT_EQ(ChecksumAlgorithms::expectedHexLength(row.algorithm), row.hexLength);
    }
    for (const auto* text : {"SHA256", "sha-256", "MD5", "sha1"})
        EXPECT_EQ(fromRawValue<ChecksumAlgorithm>(text), std::nullopt) << text;
}

TEST(ChecksumService, HexStringWritesEveryByteAsTwoLowerCaseDigits)
{
    struct Case { std::vector<std::uint8_t> bytes; std::string hex; };
    const Case cases[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0x0f, 0xf0, 0xff, 0x7a}, "0ff0ff7a"},
        {{0xde, 0xad, 0xbe, 0xef, 0x01}, "deadbeef01"},
    };
    for (const auto& c : cases) EXPECT_EQ(ChecksumService::hexString(c.bytes), c.hex);
}

TEST(ChecksumService, HexStringOfKnownDigestsHasTheAlgorithmsLength)
{
    // SHA-256 of "abc" and MD5 of the empty input.
    const std::array<std::uint8_t, 32> sha256{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                              0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                              0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    const std::array<std::uint8_t, 16> md5{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                           0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    const auto sha256Hex = ChecksumService::hexString(sha256);
    const auto md5Hex = ChecksumService::hexString(md5);
    EXPECT_EQ(sha256Hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(md5Hex, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(std::ssize(sha256Hex), ChecksumAlgorithms::expectedHexLength(ChecksumAlgorithm::sha256));
    EXPECT_EQ(std::ssize(md5Hex), ChecksumAlgorithms::expectedHexLength(ChecksumAlgorithm::md5));
}

}  // namespace
}  // namespace quorvex
