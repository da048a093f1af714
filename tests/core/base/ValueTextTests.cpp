#include "core/base/ValueText.hpp"

#include "core/base/ByteCountFormatter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace {

const std::string fsi = "\u2068";
const std::string lri = "\u2066";
const std::string pdi = "\u2069";

// Whether the text holds one of the Arabic-Indic or extended Arabic-Indic digits.
bool hasArabicIndicDigits(const std::string& text)
{
    for (const char* digit :
         {"٠", "١", "٢", "٣", "٤", "٥", "٦", "٧", "٨", "٩", "۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"})
        if (text.find(digit) != std::string::npos) return true;
    return false;
}

TEST(ValueText, APixelSizeKeepsItsOrderAndALineIsolatesEachValueInTheOrderGiven)
{
    EXPECT_EQ(ValueText::pixelSize(640, 480), lri + "640 × 480" + pdi);
    const auto size = ValueText::byteCount(52'000, "ar");
    EXPECT_EQ(size, ByteCountFormatter::string(52'000, "ar"));
    // Lines break between values, never inside one: a value's spaces do not break.
    const auto whole = [](std::string text) {
        for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at))
            text.replace(at, 1, "\u00a0");
        return text;
    };
    EXPECT_EQ(ValueText::line({ValueText::pixelSize(640, 480), size}),
              fsi + lri + whole("640 × 480") + pdi + pdi + " • " + fsi + whole(size) + pdi);
    // An empty value takes no place and no bullet.
    EXPECT_EQ(ValueText::line({"", "52 KB"}), fsi + "52\u00a0KB" + pdi);
    EXPECT_EQ(ValueText::line({}), "");
}

TEST(ValueText, DatesAreInTheLanguagesWordsWithTheDigitsOfEverySize)
{
    // 2023-11-14 22:13:20 UTC (the tests run in UTC).
    const Date date{std::chrono::seconds(1'700'000'000)};
    struct Case {
        const char* language;
        std::vector<std::string> contains;
    };
    for (const auto& c : std::vector<Case>{{"en", {"Nov 14, 2023", "10:13"}},
                                           {"ar", {"14", "2023", "10:13"}},
                                           {"fr", {"14 nov. 2023", "22:13"}},
                                           // A language ICU has no month names for: digits, not English ones.
                                           {"pseudo", {"2023-11-14", "22:13"}}}) {
        SCOPED_TRACE(c.language);
        const auto text = ValueText::dateTime(date, c.language);
        for (const auto& part : c.contains) EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_FALSE(hasArabicIndicDigits(text)) << text;
        // Minutes, no seconds.
        EXPECT_EQ(text.find(":20"), std::string::npos) << text;
        EXPECT_FALSE(hasArabicIndicDigits(ValueText::byteCount(1'234'567, c.language)));
    }
}

}  // namespace
}  // namespace quorvex
