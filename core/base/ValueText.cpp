#include "core/base/ValueText.hpp"

#include "core/base/ByteCountFormatter.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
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
    UErrorCode status = U_ZERO_ERROR;
    auto locale = icu::Locale::forLanguageTag(
        icu::StringPiece(languageCode.data(), static_cast<std::int32_t>(languageCode.size())), status);
    if (U_FAILURE(status) || locale.isBogus()) {
        status = U_ZERO_ERROR;
        locale = icu::Locale::getRoot();
    }
    // The same digits as every size and count beside it.
    locale.setKeywordValue("numbers", "latn", status);
    status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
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
