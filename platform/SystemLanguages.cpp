/*
 * Turns the locale settings of the environment into an ordered list of language codes.
 * `preferredLanguages` gathers raw names from the variables, best first, and passes each through
 * `languageCode`, which drops whatever is not a plain locale name. Nothing is kept between calls.
 */
#include "platform/SystemLanguages.hpp"

#include <algorithm>
#include <cstdlib>

namespace quorvex::SystemLanguages {

namespace {

// Plain comparisons rather than <cctype>, whose answers follow the process locale and which must
// not be given negative chars.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlphanumeric(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> languageCode(std::string_view localeName)
{
    // language[_territory][.codeset][@modifier]: only language and territory name the language.
    const std::size_t end = localeName.find_first_of(".@");
    const std::string_view name = localeName.substr(0, end);
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;

    // Without "_" the position is npos, and substr then takes the whole name as the language.
    const std::size_t separator = name.find('_');
    const std::string_view language = name.substr(0, separator);
    if (language.size() < 2 || language.size() > 3 || !std::all_of(language.begin(), language.end(), isAsciiLetter))
        return std::nullopt;
    std::string code;
    std::transform(language.begin(), language.end(), std::back_inserter(code), lower);
    if (separator == std::string_view::npos) return code;

    const std::string_view territory = name.substr(separator + 1);
    // Digits are allowed, so "es_419" gives "es-419"; "zh_Hans_CN" is refused, as everything after
    // the first "_" counts as territory.
    if (territory.size() < 2 || territory.size() > 3 ||
        !std::all_of(territory.begin(), territory.end(), isAsciiAlphanumeric))
        return std::nullopt;
    code.push_back('-');
    std::transform(territory.begin(), territory.end(), std::back_inserter(code), upper);
    return code;
}

std::vector<std::string> preferredLanguages()
{
    std::vector<std::string> names;
    if (const auto list = environment("LANGUAGE")) {
        std::size_t start = 0;
        // `<=` ends the loop after the last entry: "de:en" has size 5 and start goes 0, 3, 6. A
        // trailing colon yields an empty name, which `languageCode` drops.
        while (start <= list->size()) {
            const std::size_t colon = std::min(list->find(':', start), list->size());
            names.push_back(list->substr(start, colon - start));
            start = colon + 1;
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto value = environment(variable)) names.push_back(std::move(*value));

    std::vector<std::string> codes;
    for (const auto& name : names) {
        const auto code = languageCode(name);
        // Repeats are compared as codes, so "de_AT" and "de_AT.UTF-8" count once, at the earlier
        // place.
        if (code && std::find(codes.begin(), codes.end(), *code) == codes.end()) codes.push_back(*code);
    }
    return codes;
}

}  // namespace quorvex::SystemLanguages
