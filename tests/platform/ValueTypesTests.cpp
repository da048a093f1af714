#include "platform/Base64.hpp"
#include "platform/Date.hpp"
#include "platform/Uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvex {
namespace {

TEST(Uuid, RandomValuesAreVersion4AndDistinct)
{
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid uuid = Uuid::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, TextIsUpperCaseCanonicalAndParsesInEitherCase)
{
    const auto parsed = Uuid::parse("0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "0F8E2A1C-3B4D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(Uuid::parse(parsed->uuidString()), parsed);
}

TEST(Uuid, RejectsMalformedText)
{
    for (const char* text : {"", "0F8E2A1C3B4D4E5F8A9B0C1D2E3F4A5B", "0F8E2A1C-3B4D-4E5F-8A9B-0C1D2E3F4A5",
                             "0F8E2A1C-3B4D-4E5F-8A9B-0C1D2E3F4A5BB", "0F8E2A1C_3B4D-4E5F-8A9B-0C1D2E3F4A5B",
                             "GF8E2A1C-3B4D-4E5F-8A9B-0C1D2E3F4A5B"})
        EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(Iso8601, FormatsUtcWithWholeSeconds)
{
    const Date date = Dates::fromSecondsSince1970(1'765'700'132.75);
    EXPECT_EQ(Iso8601::format(date), "2025-12-14T08:15:32Z");
    EXPECT_EQ(Iso8601::format(Dates::fromSecondsSince1970(0)), "1970-01-01T00:00:00Z");
}

TEST(Iso8601, ParsesOffsets)
{
    const Date expected = Dates::fromSecondsSince1970(1'765'700'132);
    for (const char* text : {"2025-12-14T08:15:32Z", "2025-12-14T09:15:32+01:00", "2025-12-14T03:15:32-05:00"}) {
        const auto parsed = Iso8601::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(Iso8601, RejectsWhatIsNoDate)
{
    for (const char* text : {"", "2025-12-14", "2025-12-14 08:15:32Z", "2025-13-14T08:15:32Z", "2025-12-14T08:15:32",
                             "2025-12-14T08:15:32Zjunk", "2025-12-14T08:15:32.Z", "2025-12-14T08:15:32.999Z",
                             "2024-02-31T08:15:32Z", "2025-12-14T08:15:60Z", "2025-12-14T24:00:00Z"})
        EXPECT_FALSE(Iso8601::parse(text)) << text;
}

TEST(Dates, WholeSecondsIsWhatARoundTripKeeps)
{
    const Date date = Dates::fromSecondsSince1970(1000.5);
    EXPECT_NE(*Iso8601::parse(Iso8601::format(date)), date);
    EXPECT_EQ(*Iso8601::parse(Iso8601::format(date)), Dates::wholeSeconds(date));
}

TEST(Base64, RoundTripsEveryLengthInBothAlphabets)
{
    std::string bytes;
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
    EXPECT_EQ(Base64::decodeURLSafe("-_8="), std::string("\xfb\xff"));
    EXPECT_FALSE(Base64::decode("b2s"));      // padding required
    EXPECT_FALSE(Base64::decode("+/8*"));
    EXPECT_FALSE(Base64::decodeURLSafe("+/8"));  // the standard alphabet is not URL-safe
    EXPECT_FALSE(Base64::decodeURLSafe("a"));
}

}  // namespace
}  // namespace quorvex
