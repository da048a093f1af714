#include "core/localization/LanguagePack.hpp"

#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

namespace quorvex {

namespace LanguagePacks {

std::string displayLabel(const std::string& nativeName, const std::string& englishName)
{
    // Full case folding, so names such as "Türkçe" compare as a person would read them.
    const auto native = icu::UnicodeString::fromUTF8(nativeName);
    const auto english = icu::UnicodeString::fromUTF8(englishName);
    if (native.caseCompare(english, U_FOLD_CASE_DEFAULT) == 0) return nativeName;
    // The native name is isolated: one of another direction ("العربية") keeps its own order and
    // leaves the label reading in the direction of its English part.
    return "\u2068" + nativeName + "\u2069 (" + englishName + ")";
}

}  // namespace LanguagePacks

std::string LanguagePack::displayLabel() const { return LanguagePacks::displayLabel(nativeName, englishName); }

std::string LanguageDescriptor::displayLabel() const { return LanguagePacks::displayLabel(nativeName, englishName); }

void to_json(Json& json, const LanguagePack& pack)
{
    json = Json::object();
    json["code"] = pack.code;
    json["nativeName"] = pack.nativeName;
    json["englishName"] = pack.englishName;
    json["isRTL"] = pack.isRTL;
    json["strings"] = pack.strings;
}

void from_json(const Json& json, LanguagePack& pack)
{
    pack.code = JsonCoding::require<std::string>(json, "code");
    pack.nativeName = JsonCoding::require<std::string>(json, "nativeName");
    pack.englishName = JsonCoding::require<std::string>(json, "englishName");
    pack.isRTL = JsonCoding::require<bool>(json, "isRTL");
    pack.strings = JsonCoding::require<std::map<std::string, std::string>>(json, "strings");
}

}  // namespace quorvex
