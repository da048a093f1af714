#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::SystemLanguages {

// The user's preferred languages, best first, as language codes ("de-AT", "pt-BR"): the
// entries of LANGUAGE (colon-separated), then LC_ALL, LC_MESSAGES and LANG. The "C" and
// "POSIX" locales name no language and are left out, as are repeats. Read anew on every call.
[[nodiscard]] std::vector<std::string> preferredLanguages();

// The language code of one POSIX locale name: "pt_BR.UTF-8" gives "pt-BR", "de_DE@euro"
// gives "de-DE"; absent for "C", "POSIX", an empty name or one that is no locale name.
[[nodiscard]] std::optional<std::string> languageCode(std::string_view localeName);

}  // namespace quorvex::SystemLanguages
