#pragma once

#include "core/base/JsonCoding.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace quorvex::testing {

// Checks the cases of a raw-value enumeration, in declaration order, against their raw strings,
// both ways and through JSON.
template <RawValueEnum E>
void expectRawValues(std::initializer_list<std::pair<E, std::string_view>> expected)
{
    const auto cases = allCases<E>();
    ASSERT_EQ(cases.size(), expected.size());
    std::size_t position = 0;
    for (const auto& [value, raw] : expected) {
        SCOPED_TRACE(std::string(raw));
        EXPECT_EQ(cases[position++], value);
        EXPECT_EQ(rawValue(value), raw);
        EXPECT_EQ(fromRawValue<E>(raw), value);
        const Json json = value;
        EXPECT_EQ(json, Json(std::string(raw)));
        EXPECT_EQ(JsonCoding::decode<E>(JsonCoding::compact(json)), value);
    }
}

// Texts that are not a raw value: no case, and no decoding.
template <RawValueEnum E>
void expectNoCase(std::initializer_list<std::string_view> texts)
{
    for (const auto text : texts) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(fromRawValue<E>(text), std::nullopt);
        EXPECT_THROW((void)JsonCoding::decode<E>(Json(std::string(text))), DecodingError);
    }
}

}  // namespace quorvex::testing
