#include "core/base/ByteCountFormatter.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quorvex {
namespace {

TEST(ByteCountFormatter, WritesCountsInDecimalFileUnits)
{
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {52000, "52 KB"},
        {52499, "52 KB"},
        {999499, "999 KB"},
        {999500, "1 MB"},  // rounds up into the next unit
        {1000000, "1 MB"},
        {1200000, "1.2 MB"},
        {1249999, "1.2 MB"},
        {1250000, "1.3 MB"},
        {10000000, "10 MB"},
        {999949999, "999.9 MB"},
        {999950000, "1 GB"},
        {1000000000, "1 GB"},
        {2500000000, "2.5 GB"},
        {3450000000, "3.45 GB"},
        {3404999999, "3.4 GB"},
        {3405000000, "3.41 GB"},
        {1000000000000, "1 TB"},
        {1234567890123456, "1.23 PB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-52000, "-52 KB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ByteCountFormatter::string(c.bytes), c.text);
    }
}

// Other languages keep the unit and the rounding and write the language's own unit names and
// decimal mark, with the digits 0-9; English in any of its regions stays as above.
TEST(ByteCountFormatter, WritesOtherLanguagesInTheirOwnWords)
{
    struct Case {
        std::int64_t bytes;
        const char* language;
        const char* text;
    };
    const Case cases[] = {
        {0, "ar", "0 كيلوبايت"},
        {5, "ar", "5 بايت"},
        {52000, "ar", "52 كيلوبايت"},
        {12300000, "ar", "12.3 ميغابايت"},
        {3450000000, "ar", "3.45 غيغابايت"},
        {12300000, "de", "12,3 Megabyte"},
        {2, "fr", "2\u00A0octets"},  // no break between number and unit
        {1200000, "zh-Hans", "1.2兆字节"},
        {std::numeric_limits<std::int64_t>::max(), "de", "9220 Petabyte"},
        {12300000, "en-GB", "12.3 MB"},
        {0, "", "Zero KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.bytes));
        EXPECT_EQ(ByteCountFormatter::string(c.bytes, c.language), c.text);
    }
}

// A language ICU has no data for (a custom pack's own, such as the tests' "pseudo") reads the
// unit symbols: ICU's root would answer in English words ("149 bytes", "2.4 megabytes").
TEST(ByteCountFormatter, WritesUnitSymbolsInALanguageICUHasNoWordsFor)
{
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 KB"}, {1, "1 B"}, {149, "149 B"}, {96'000'000, "96 MB"}, {2'400'000, "2.4 MB"}, {-52'000, "-52 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ByteCountFormatter::string(c.bytes, "pseudo"), c.text);
        EXPECT_EQ(ByteCountFormatter::string(c.bytes, "x-custom"), c.text);
    }
}

}  // namespace
}  // namespace quorvex
