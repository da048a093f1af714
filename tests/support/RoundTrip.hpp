#pragma once

#include "core/base/JsonCoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvex::testing {

// Encodes the value, decodes the pretty text again and encodes that: the value and the document
// must both come back unchanged.
template <typename T>
void expectRoundTrip(const T& value)
{
    const Json encoded = value;
    const auto text = JsonCoding::pretty(encoded);
    SCOPED_TRACE(text);
    const auto decoded = JsonCoding::decode<T>(text);
    EXPECT_EQ(decoded, value);
    EXPECT_EQ(Json(decoded), encoded);
    EXPECT_EQ(JsonCoding::pretty(Json(decoded)), text);
}

// The object's keys, in the sorted order the document keeps.
inline std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The document with one key taken out.
inline Json without(Json object, const std::string& key)
{
    object.erase(key);
    return object;
}

// The document with one key set to another value.
inline Json with(Json object, const std::string& key, Json value)
{
    object[key] = std::move(value);
    return object;
}

}  // namespace quorvex::testing
