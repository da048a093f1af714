/*
 * Trims Unicode white space from both ends of a UTF-8 text, decoding whole characters with ICU so
 * that a multi-byte blank is removed entirely or not at all.
 */
#include "core/base/UnicodeText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quorvex::UnicodeText {

std::string trimmedWhiteSpace(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 character = 0;
        U8_NEXT(bytes, next, length, character);
        if (character < 0 || !u_isUWhiteSpace(character)) break;
        start = next;
    }
    // `start` bounds the backward read, so it can't reach into what the first loop removed; text
    // that is all white space skips this loop and gives an empty string.
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 character = 0;
        U8_PREV(bytes, start, previous, character);
        if (character < 0 || !u_isUWhiteSpace(character)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace quorvex::UnicodeText
