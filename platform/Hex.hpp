#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorvex::Hex {

enum class Case { lower, upper };

// Each byte as two hexadecimal digits, in order, without separators.
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes, Case letterCase = Case::lower);

// The two digits of one byte, appended to `text`.
void append(std::string& text, std::uint8_t byte, Case letterCase = Case::lower);

// The value of one hexadecimal digit of either case; -1 for any other character.
[[nodiscard]] int digitValue(char digit);

}  // namespace quorvex::Hex
