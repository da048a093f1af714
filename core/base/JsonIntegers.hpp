#pragma once

#include "core/base/JsonCoding.hpp"

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace quorvex::JsonCoding {

// nlohmann converts 1.5 or true to an integer without complaint; records need the number as
// stored, so a fraction, a Boolean or a value out of the type's range fails instead.
template <std::integral T>
[[nodiscard]] T exactInteger(const Json& json)
{
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (std::in_range<T>(value)) return static_cast<T>(value);
    } else if (json.is_number_integer()) {
        const auto value = json.get<std::int64_t>();
        if (std::in_range<T>(value)) return static_cast<T>(value);
    } else if (json.is_number_float()) {
        const double value = json.get<double>();
        if (!std::isfinite(value) || value != std::trunc(value))
            throw DecodingError("expected an integer, found a number with a fraction");
        const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double lower = std::numeric_limits<T>::is_signed ? -upper : 0.0;
        if (value >= lower && value < upper) return static_cast<T>(value);
    } else {
        throw DecodingError("expected an integer");
    }
    throw DecodingError("integer out of range");
}

template <std::integral T>
[[nodiscard]] std::optional<T> optionalInteger(const Json& object, const char* key)
{
    const auto found = optional<Json>(object, key);
    if (!found) return std::nullopt;
    try {
        return exactInteger<T>(*found);
    } catch (const DecodingError& error) {
        throw DecodingError(std::string("key \"") + key + "\": " + error.what());
    }
}

// Strict records: the key must be present, not null and an integer of T's range.
template <std::integral T>
[[nodiscard]] T requireInteger(const Json& object, const char* key)
{
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end()) throw DecodingError(std::string("missing key \"") + key + "\"");
    if (found->is_null()) throw DecodingError(std::string("null value for key \"") + key + "\"");
    return *optionalInteger<T>(object, key);
}

// Lenient records: missing or null takes the fallback; present, it must be an integer of T's range.
template <std::integral T>
[[nodiscard]] T integerOr(const Json& object, const char* key, T fallback)
{
    return optionalInteger<T>(object, key).value_or(fallback);
}

}  // namespace quorvex::JsonCoding
