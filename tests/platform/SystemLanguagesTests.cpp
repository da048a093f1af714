/*
 * Checks with two tables how locale names become language codes and how the environment's locale
 * variables become a list of preferred languages. Each environment row sets or clears all four
 * variables, so neither the machine's own locale nor an earlier row can show through.
 */
#include "platform/SystemLanguages.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

TEST(SystemLanguagesTests, TurnsLocaleNamesIntoLanguageCodes)
{
    // Encoding and modifier are dropped and the case is evened out, so "EN_us" gives "en-US".
    // Names without a language, with an empty region or with a third part give no code.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"pt_BR.UTF-8", "pt-BR"},      {"de_DE@euro", "de-DE"},   {"zh_TW.Big5", "zh-TW"}, {"en", "en"},
        {"es_419.UTF-8", "es-419"},    {"sr_RS@latin", "sr-RS"},  {"EN_us", "en-US"},      {"nb_NO", "nb-NO"},
        {"C", std::nullopt},           {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt}, {"", std::nullopt},
        {"/etc/locale", std::nullopt}, {"e", std::nullopt},       {"de_", std::nullopt},   {"de_DE_x", std::nullopt},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(SystemLanguages::languageCode(name), code) << name;
}

TEST(SystemLanguagesTests, ListsLanguageThenTheLocaleVariables)
{
    struct Case {
        std::optional<std::string> language, lcAll, lcMessages, lang;
        std::vector<std::string> expected;
    };
    // Codes keep the order in which the variables are read, without repeats: en_US in both
    // LANGUAGE and LANG is listed once. Empty entries, C and POSIX are passed over, so the last
    // row comes down to LANG alone.
    const std::vector<Case> cases = {
        {"de_AT:de:en_US", std::nullopt, std::nullopt, "en_US.UTF-8", {"de-AT", "de", "en-US"}},
        {std::nullopt, "fr_FR.UTF-8", "C", "pt_BR.UTF-8", {"fr-FR", "pt-BR"}},
        {"::nb_NO:", std::nullopt, "ja_JP.UTF-8", std::nullopt, {"nb-NO", "ja-JP"}},
        {"", std::nullopt, std::nullopt, "C.UTF-8", {}},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
        {"POSIX", "", std::nullopt, "tr_TR.UTF-8", {"tr-TR"}},
    };
    for (const auto& c : cases) {
        testing::ScopedEnvironment environment;
        const auto put = [&](const char* name, const std::optional<std::string>& value) {
            // Unset and empty are separate inputs, hence the optional.
            if (value) environment.set(name, *value);
            else environment.unset(name);
        };
        put("LANGUAGE", c.language);
        put("LC_ALL", c.lcAll);
        put("LC_MESSAGES", c.lcMessages);
        put("LANG", c.lang);
        EXPECT_EQ(SystemLanguages::preferredLanguages(), c.expected)
            << c.language.value_or("-") << " / " << c.lang.value_or("-");
    }
}

}  // namespace
}  // namespace quorvex
