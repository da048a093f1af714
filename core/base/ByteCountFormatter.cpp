#include "core/base/ByteCountFormatter.hpp"

#include "core/base/IcuLocales.hpp"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <array>
#include <optional>

namespace quorvex::ByteCountFormatter {

namespace {

struct Unit {
    std::string_view name;
    std::uint64_t size;
    int decimals;
    icu::MeasureUnit (*measure)();
};

constexpr std::array<Unit, 7> units{{
    {"bytes", 1ull, 0, &icu::MeasureUnit::getByte},
    {"KB", 1000ull, 0, &icu::MeasureUnit::getKilobyte},
    {"MB", 1000000ull, 1, &icu::MeasureUnit::getMegabyte},
    {"GB", 1000000000ull, 2, &icu::MeasureUnit::getGigabyte},
    {"TB", 1000000000000ull, 2, &icu::MeasureUnit::getTerabyte},
    {"PB", 1000000000000000ull, 2, &icu::MeasureUnit::getPetabyte},
    // ICU has no exabyte; a thousand petabytes say the same.
    {"EB", 1000000000000000000ull, 2, nullptr},
}};

std::uint64_t powerOfTen(int exponent)
{
    std::uint64_t value = 1;
    while (exponent-- > 0) value *= 10;
    return value;
}

// The count as a unit and a plain decimal number ("-3.45"), rounded as described in the header.
struct Amount {
    std::size_t unit;
    std::string number;
};

Amount amountOf(std::int64_t byteCount)
{
    if (byteCount == 0) return {1, "0"};
    const std::string sign = byteCount < 0 ? "-" : "";
    // Through unsigned arithmetic so that the most negative count has a magnitude too.
    const std::uint64_t magnitude =
        byteCount < 0 ? 0 - static_cast<std::uint64_t>(byteCount) : static_cast<std::uint64_t>(byteCount);
    std::size_t index = 0;
    while (index + 1 < units.size() && magnitude >= units[index + 1].size) ++index;
    for (;;) {
        const Unit& unit = units[index];
        const std::uint64_t scale = powerOfTen(unit.decimals);
        // In steps of the last shown digit; the sum stays below 2^64 for any 64-bit magnitude.
        const std::uint64_t step = unit.size / scale;
        const std::uint64_t scaled = (magnitude + step / 2) / step;
        if (scaled >= 1000 * scale && index + 1 < units.size()) {
            ++index;
            continue;
        }
        std::string number = sign + std::to_string(scaled / scale);
        if (const std::uint64_t fraction = scaled % scale; fraction != 0) {
            std::string digits = std::to_string(fraction);
            digits.insert(0, static_cast<std::size_t>(unit.decimals) - digits.size(), '0');
            while (digits.back() == '0') digits.pop_back();
            number += "." + digits;
        }
        return {index, number};
    }
}

std::string english(std::int64_t byteCount, const Amount& amount)
{
    if (byteCount == 0) return "Zero KB";
    if (amount.unit == 0) return amount.number + (byteCount == 1 || byteCount == -1 ? " byte" : " bytes");
    return amount.number + " " + std::string(units[amount.unit].name);
}

// In a language ICU has no words for, the unit symbols, which need none.
std::string symbols(const Amount& amount)
{
    return amount.number + " " + std::string(amount.unit == 0 ? "B" : units[amount.unit].name);
}

// The language's own words through ICU's unit data; nothing when ICU cannot write it.
std::optional<std::string> localized(const Amount& amount, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    // Exabytes as thousands of petabytes.
    const bool exa = units[amount.unit].measure == nullptr;
    auto formatter = icu::number::NumberFormatter::withLocale(locale)
                         .unit(units[exa ? amount.unit - 1 : amount.unit].measure())
                         .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME)
                         .grouping(UNUM_GROUPING_OFF)
                         .scale(icu::number::Scale::powerOfTen(exa ? 3 : 0));
    const std::string& number = amount.number;
    const auto formatted =
        formatter.formatDecimal(icu::StringPiece(number.data(), static_cast<std::int32_t>(number.size())), status);
    std::string text;
    formatted.toString(status).toUTF8String(text);
    if (U_FAILURE(status)) return std::nullopt;
    return text;
}

}  // namespace

std::string string(std::int64_t byteCount, std::string_view languageCode)
{
    const Amount amount = amountOf(byteCount);
    const bool isEnglish = languageCode.empty() || languageCode == "en" || languageCode.starts_with("en-") ||
                           languageCode.starts_with("en_");
    if (isEnglish) return english(byteCount, amount);
    const auto locale = IcuLocales::knownLocale(languageCode);
    if (!locale) return symbols(amount);
    if (auto text = localized(amount, *locale)) return *text;
    return english(byteCount, amount);
}

}  // namespace quorvex::ByteCountFormatter
