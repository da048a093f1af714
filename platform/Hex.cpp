/*
 * Converts bytes to hexadecimal text and single digits back to values, with encode building its
 * result through append, byte by byte.
 */
#include "platform/Hex.hpp"

namespace quorvex::Hex {

void append(std::string& text, std::uint8_t byte, Case letterCase)
{
    const char* digits = letterCase == Case::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    // The high half goes first: 0x2F takes digits[2], then digits[15], giving "2f" or "2F".
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
}

int digitValue(char digit)
{
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

std::string encode(std::span<const std::uint8_t> bytes, Case letterCase)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) append(text, byte, letterCase);
    return text;
}

}  // namespace quorvex::Hex
