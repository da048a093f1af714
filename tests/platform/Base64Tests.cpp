/*
 * Checks the standard and URL-safe Base64 codecs against each other's inverse and against fixed
 * texts.
 */
#include "platform/Base64.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(Base64, RoundTripsEveryLengthInBothAlphabets)
{
    std::string bytes;
    // Lengths 0 to 69 meet each remainder modulo 3, and so each padding case.
    for (int length = 0; length < 70; ++length) {
        EXPECT_EQ(Base64::decode(Base64::encode(bytes)), bytes);
        EXPECT_EQ(Base64::decodeURLSafe(Base64::encodeURLSafe(bytes)), bytes);
        bytes.push_back(static_cast<char>(length * 37 + 251));
    }
}

TEST(Base64, KnownValues)
{
    EXPECT_EQ(Base64::encode("ok"), "b2s=");
    EXPECT_EQ(Base64::encode("\xfb\xff"), "+/8=");
    EXPECT_EQ(Base64::encodeURLSafe("\xfb\xff"), "-_8");
    // The URL-safe decoder takes padding as well as its absence.
    EXPECT_EQ(Base64::decodeURLSafe("-_8="), std::string("\xfb\xff"));
    EXPECT_FALSE(Base64::decode("b2s"));  // padding required
    EXPECT_FALSE(Base64::decode("+/8*"));
    EXPECT_FALSE(Base64::decodeURLSafe("+/8"));  // the standard alphabet is not URL-safe
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(Base64::decodeURLSafe("a"));
}

}  // namespace
}  // namespace quorvex
