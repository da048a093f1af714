#include "app/controls/ByteCounts.hpp"

#include "core/base/ByteCountFormatter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvex {
namespace {

// A language ICU knows reads its own unit names; one only a custom pack knows, the unit symbols
// rather than ICU's English words.
TEST(ByteCountsTests, UnitNamesWhereTheLanguageHasThemElseSymbols)
{
    struct Case {
        std::int64_t bytes;
        const char* language;
        std::string expected;
    };
    const Case cases[] = {
        {96'000'000, "en", "96 MB"},
        {0, "en", "Zero KB"},
        {96'000'000, "de", ByteCountFormatter::string(96'000'000, "de")},
        {183'400'000, "ja", ByteCountFormatter::string(183'400'000, "ja")},
        {96'000'000, "pseudo", "96 MB"},
        {183'400'000, "pseudo", "183.4 MB"},
        {0, "pseudo", "0 KB"},
        {6, "pseudo", "6 B"},
    };
    for (const auto& [bytes, language, expected] : cases)
        EXPECT_EQ(ByteCounts::text(bytes, language), expected) << bytes << " in " << language;
}

}  // namespace
}  // namespace quorvex
