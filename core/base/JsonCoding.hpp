#pragma once

#include "platform/Date.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvex {

// Objects keep their keys sorted, so every document we write has sorted keys.
using Json = nlohmann::json;

// A document or value that does not have the shape its record needs.
struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value that nlohmann cannot write. Strings never are one: see JsonCoding's written form.
struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Enumerations that code as a raw value string. Specialize with
//   static constexpr std::array<std::pair<E, std::string_view>, N> table{...};
template <typename E>
struct RawValues;

template <typename E>
concept RawValueEnum = requires
{
    RawValues<E>::table;
};

template <RawValueEnum E>
[[nodiscard]] constexpr std::string_view rawValue(E value)
{
    for (const auto& [candidate, raw] : RawValues<E>::table)
        if (candidate == value) return raw;
    return {};
}

// Exact, case-sensitive match; absent for any other text.
template <RawValueEnum E>
[[nodiscard]] constexpr std::optional<E> fromRawValue(std::string_view raw)
{
    for (const auto& [candidate, text] : RawValues<E>::table)
        if (text == raw) return candidate;
    return std::nullopt;
}

// Every case in declaration order.
template <RawValueEnum E>
[[nodiscard]] auto allCases()
{
    std::array<E, RawValues<E>::table.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = RawValues<E>::table[i].first;
    return cases;
}

template <RawValueEnum E>
void to_json(Json& json, E value)
{
    json = std::string(rawValue(value));
}

template <RawValueEnum E>
void from_json(const Json& json, E& value)
{
    if (!json.is_string()) throw DecodingError("expected a string for an enumeration value");
    const auto decoded = fromRawValue<E>(json.get_ref<const std::string&>());
    if (!decoded) throw DecodingError("unknown enumeration value \"" + json.get<std::string>() + "\"");
    value = *decoded;
}

// UUIDs code as their canonical hyphenated text.
void to_json(Json& json, const Uuid& uuid);
void from_json(const Json& json, Uuid& uuid);

namespace JsonCoding {

// A file name is bytes, not always UTF-8, yet JSON text must be. So every string and key goes
// through one written form here, in both directions: a string that is valid UTF-8 and does not
// begin with U+0000 is written exactly as it is; any other string is written as U+0000 followed
// by its bytes, in which '%' and every byte that is not part of a well-formed UTF-8 sequence
// become "%XX" (upper-case hex). No path holds a NUL byte and no text begins with one, and since
// a valid string beginning with U+0000 takes the escaped form too, no text can be misread as an
// escape. Reading accepts only the form writing gives (anything else after a leading U+0000 is a
// DecodingError), so every string reads back to the same bytes.

// Parses a document; malformed JSON or a malformed escaped string is a DecodingError.
[[nodiscard]] Json parse(std::string_view text);
// Pretty-printed (two-space indentation), keys sorted.
[[nodiscard]] std::string pretty(const Json& json);
// One line, no spaces.
[[nodiscard]] std::string compact(const Json& json);

// Runs a decoding step and reports every failure of it as a DecodingError.
template <typename Body>
auto decoding(Body&& body)
{
    try {
        return std::forward<Body>(body)();
    } catch (const DecodingError&) {
        throw;
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(error.what());
    }
}

// The value of a record type decoded from a JSON value.
template <typename T>
[[nodiscard]] T decode(const Json& json)
{
    return decoding([&] { return json.get<T>(); });
}

// The value of a record type decoded from document text.
template <typename T>
[[nodiscard]] T decode(std::string_view text)
{
    // A document wanted as such is handed over, not copied node by node.
    if constexpr (std::is_same_v<T, Json>) return parse(text);
    else return decode<T>(parse(text));
}
template <typename T>
[[nodiscard]] T decode(const std::string& text)
{
    return decode<T>(std::string_view(text));
}
template <typename T>
[[nodiscard]] T decode(const char* text)
{
    return decode<T>(std::string_view(text));
}

void requireObject(const Json& json);

// A key that must be present and not null (strict records).
template <typename T>
[[nodiscard]] T require(const Json& object, const char* key)
{
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end()) throw DecodingError(std::string("missing key \"") + key + "\"");
    if (found->is_null()) throw DecodingError(std::string("null value for key \"") + key + "\"");
    try {
        return decoding([&] { return found->template get<T>(); });
    } catch (const DecodingError& error) {
        throw DecodingError(std::string("key \"") + key + "\": " + error.what());
    }
}

// A key that may be missing or null; present, it must decode.
template <typename T>
[[nodiscard]] std::optional<T> optional(const Json& object, const char* key)
{
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    try {
        return decoding([&] { return found->template get<T>(); });
    } catch (const DecodingError& error) {
        throw DecodingError(std::string("key \"") + key + "\": " + error.what());
    }
}

// Lenient records: a missing or null key takes the fallback; present, it must decode.
template <typename T>
[[nodiscard]] T valueOr(const Json& object, const char* key, T fallback)
{
    auto value = optional<T>(object, key);
    return value ? std::move(*value) : std::move(fallback);
}

// An absent optional value is left out, never written as null.
template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value)
{
    if (value) object[key] = *value;
}

}  // namespace JsonCoding

}  // namespace quorvex

// Dates code as ISO-8601 text with whole seconds.
template <>
struct nlohmann::adl_serializer<quorvex::Date> {
    static void to_json(json& json, const quorvex::Date& date) { json = quorvex::Iso8601::format(date); }
    static void from_json(const json& json, quorvex::Date& date)
    {
        if (!json.is_string()) throw quorvex::DecodingError("expected an ISO-8601 date string");
        const auto parsed = quorvex::Iso8601::parse(json.get_ref<const std::string&>());
        if (!parsed) throw quorvex::DecodingError("invalid ISO-8601 date \"" + json.get<std::string>() + "\"");
        date = *parsed;
    }
};
