/*
 * Checks that ISO 8601 text and dates convert both ways at a precision of whole seconds, and that
 * malformed text is refused.
 */
#include "platform/Date.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(Iso8601, FormatsUtcWithWholeSeconds)
{
    // The fraction is cut off, not rounded: 32.75 seconds print as 32.
    const Date date = Dates::fromSecondsSince1970(1'765'700'132.75);
    EXPECT_EQ(Iso8601::format(date), "2025-12-14T08:15:32Z");
    EXPECT_EQ(Iso8601::format(Dates::fromSecondsSince1970(0)), "1970-01-01T00:00:00Z");
}

TEST(Iso8601, ParsesOffsets)
{
    const Date expected = Dates::fromSecondsSince1970(1'765'700'132);
    // One instant in three forms: 09:15:32 at +01:00 and 03:15:32 at -05:00 are both 08:15:32 UTC.
    for (const char* text : {"2025-12-14T08:15:32Z", "2025-12-14T09:15:32+01:00", "2025-12-14T03:15:32-05:00"}) {
        const auto parsed = Iso8601::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(Iso8601, RejectsWhatIsNoDate)
{
    // Besides broken syntax, this refuses fractions, days the month lacks, second 60 and hour 24.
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

}  // namespace
}  // namespace quorvex
