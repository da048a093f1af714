/*
 * Turns a count into grouped text through ICU, with the plain decimal digits as the answer
 * wherever ICU fails or has no language to work with.
 */
#include "core/base/CountFormatter.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

namespace quorvex::CountFormatter {

std::string string(std::int64_t count, std::string_view languageCode)
{
    const auto plain = std::to_string(count);
    // Below a thousand no language groups anything; most texts stop here, without ICU.
    if (count > -1000 && count < 1000) return plain;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(
        icu::StringPiece(languageCode.data(), static_cast<std::int32_t>(languageCode.size())), status);
    // A tag can parse without naming a language, as "und" does; that also ends in plain digits.
    if (U_FAILURE(status) || locale.isBogus() || locale.getLanguage()[0] == '\0') return plain;
    locale.setKeywordValue("numbers", "latn", status);
    const auto formatted = icu::number::NumberFormatter::withLocale(locale).formatInt(count, status);
    std::string text;
    formatted.toString(status).toUTF8String(text);
    // ICU calls pass an earlier failure along in status, so this one check covers the keyword, the
    // formatting and the text.
    return U_FAILURE(status) || text.empty() ? plain : text;
}

}  // namespace quorvex::CountFormatter
