#pragma once

#include "core/base/JsonCoding.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace quorvex {

// One language pack: the texts of one language by raw key. Its identity is `code`.
// Entries whose key is no raw key are kept and never looked up.
struct LanguagePack {
    std::string code;
    std::string nativeName;
    std::string englishName;
    bool isRTL = false;
    std::map<std::string, std::string> strings;

    [[nodiscard]] const std::string& id() const { return code; }
    // "Deutsch (German)", the native name in directional isolates, or the native name alone when
    // both names are the same but for case.
    [[nodiscard]] std::string displayLabel() const;

    bool operator==(const LanguagePack&) const = default;
};

// Strict: all five keys are required with their JSON types; other keys are ignored.
void to_json(Json& json, const LanguagePack& pack);
void from_json(const Json& json, LanguagePack& pack);

// One entry of the language picker.
struct LanguageDescriptor {
    std::string code;
    std::string nativeName;
    std::string englishName;
    bool isRTL = false;
    // Loaded from the user's custom-languages folder.
    bool isCustom = false;

    [[nodiscard]] const std::string& id() const { return code; }
    [[nodiscard]] std::string displayLabel() const;

    bool operator==(const LanguageDescriptor&) const = default;
};

namespace LanguagePacks {

// The label rule shared by packs and descriptors.
[[nodiscard]] std::string displayLabel(const std::string& nativeName, const std::string& englishName);

}  // namespace LanguagePacks

}  // namespace quorvex

template <>
struct std::hash<quorvex::LanguageDescriptor> {
    std::size_t operator()(const quorvex::LanguageDescriptor& descriptor) const noexcept
    {
        std::size_t h = 0;
        const auto mix = [&h](std::size_t value) { h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(descriptor.code));
        mix(std::hash<std::string>{}(descriptor.nativeName));
        mix(std::hash<std::string>{}(descriptor.englishName));
        mix(std::hash<bool>{}(descriptor.isRTL));
        mix(std::hash<bool>{}(descriptor.isCustom));
        return h;
    }
};
