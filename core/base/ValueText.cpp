#include "core/base/ValueText.hpp"

#include "core/base/ByteCountFormatter.hpp"
#include "core/base/IcuLocales.hpp"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorvex::ValueText {

std::string byteCount(std::int64_t bytes, std::string_view languageCode)
{
    return ByteCountFormatter::string(bytes, languageCode);
}

std::string pixelSize(int width, int height)
{
    return std::string(leftToRightIsolate) + std::to_string(width) + " × " + std::to_string(height) +
           std::string(popDirectionalIsolate);
}

std::string dateTime(Date date, std::string_view languageCode)
{
    // A language ICU has no month names for writes the date in digits alone ("2023-11-14, 22:13"):
    // ICU's root would name the month in English.
    const auto known = IcuLocales::knownLocale(languageCode);
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(known ? icu::DateFormat::kMedium : icu::DateFormat::kShort,
                                                icu::DateFormat::kShort, known ? *known : icu::Locale::getRoot()));
    if (!format) return {};
    icu::UnicodeString text;
    format->format(Dates::secondsSince1970(date) * 1000.0, text);
    std::string utf8;
    return text.toUTF8String(utf8);
}

std::string line(const std::vector<std::string>& values)
{
    std::string text;
    for (const auto& value : values) {
        if (value.empty()) continue;
        if (!text.empty()) text += " • ";
        // A value breaks between values, never inside ("121 / Kilobyte"): its spaces do not break.
        std::string whole;
        for (const char character : value)
            whole += character == ' ' ? std::string("\u00a0") : std::string(1, character);
        text += std::string(firstStrongIsolate) + whole + std::string(popDirectionalIsolate);
    }
    return text;
}

}  // namespace quorvex::ValueText
