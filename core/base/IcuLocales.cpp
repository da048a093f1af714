/*
 * Builds a locale from a language tag and hands it out only when ICU's list of available locales
 * includes its language.
 */
#include "core/base/IcuLocales.hpp"

#include <cstdint>
#include <cstring>

namespace quorvex::IcuLocales {

std::optional<icu::Locale> knownLocale(std::string_view languageCode)
{
    UErrorCode status = U_ZERO_ERROR;
    auto locale = icu::Locale::forLanguageTag(
        icu::StringPiece(languageCode.data(), static_cast<std::int32_t>(languageCode.size())), status);
    if (U_FAILURE(status) || locale.isBogus() || locale.getLanguage()[0] == '\0') return std::nullopt;
    std::int32_t count = 0;
    const auto* available = icu::Locale::getAvailableLocales(count);
    bool known = false;
    // Parsing accepts any well-formed tag, so success there does not prove that ICU has data. Only
    // the language part is compared: an unlisted region of a listed language still passes.
    for (std::int32_t index = 0; index < count && !known; ++index)
        known = std::strcmp(available[index].getLanguage(), locale.getLanguage()) == 0;
    if (!known) return std::nullopt;
    locale.setKeywordValue("numbers", "latn", status);
    if (U_FAILURE(status)) return std::nullopt;
    return locale;
}

}  // namespace quorvex::IcuLocales
