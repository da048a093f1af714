/*
 * Tests whether ICU lists the language before choosing the wording: listed languages and English
 * go straight to the formatter, while for others zero and small counts are written here and larger
 * ones take the formatter's English form.
 */
#include "app/controls/ByteCounts.hpp"

#include "core/base/ByteCountFormatter.hpp"

#include <unicode/locid.h>

#include <cstdlib>
#include <cstring>

namespace quorvex::ByteCounts {

namespace {

bool icuHasLanguage(std::string_view languageCode)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto locale = icu::Locale::forLanguageTag(
        icu::StringPiece(languageCode.data(), static_cast<std::int32_t>(languageCode.size())), status);
    if (U_FAILURE(status) || locale.isBogus()) return false;
    std::int32_t count = 0;
    const auto* available = icu::Locale::getAvailableLocales(count);
    // Only the language part is compared, so "de-AT" passes as soon as one German locale is
    // listed.
    for (std::int32_t index = 0; index < count; ++index)
        if (std::strcmp(available[index].getLanguage(), locale.getLanguage()) == 0) return true;
    return false;
}

}  // namespace

std::string text(std::int64_t byteCount, std::string_view languageCode)
{
    const bool english = languageCode.empty() || languageCode == "en" || languageCode.starts_with("en-") ||
                         languageCode.starts_with("en_");
    if (english || icuHasLanguage(languageCode)) return ByteCountFormatter::string(byteCount, languageCode);
    if (byteCount == 0) return "0 KB";
    // The sign stays: -6 gives "-6 B", while 1000 already goes to the formatter.
    if (std::llabs(byteCount) < 1000) return std::to_string(byteCount) + " B";
    return ByteCountFormatter::string(byteCount, "en");
}

}  // namespace quorvex::ByteCounts
