#pragma once

#include <unicode/locid.h>

#include <optional>
#include <string_view>

namespace quorvex::IcuLocales {

// The language's ICU locale with the digits 0-9, as every number of the interface is written;
// absent for a code ICU has no data for (a custom pack's own language), where ICU would answer
// in its root's English words.
[[nodiscard]] std::optional<icu::Locale> knownLocale(std::string_view languageCode);

}  // namespace quorvex::IcuLocales
