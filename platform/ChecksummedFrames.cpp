/*
 * Writes payloads behind a 16-byte header and reads them back, skipping damage. A payload held in
 * memory goes through begin(), appending and seal(); one that comes in pieces goes through
 * LongFrame, whose header is complete only after the last add(). Both hash the four length bytes
 * first and then the payload, and read() repeats that order, so it takes either form alike.
 */
#include "platform/ChecksummedFrames.hpp"

#include <cstdint>
#include <cstring>

namespace quorvex::ChecksummedFrames {

namespace {

constexpr std::size_t markSize = 4;
constexpr std::size_t headerSize = markSize + 4 + 8;  // mark, length, checksum

// FNV-1a: any change of a single byte changes it, and it costs next to nothing per entry.
std::uint64_t checksum(std::string_view bytes, std::uint64_t hash = 14695981039346656037ULL)
{
    // Passing an earlier result as `hash` carries it on, so hashing pieces in order equals hashing
    // them joined. The cast keeps bytes above 127 from being sign-extended.
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return hash;
}

void putLittleEndian(char* at, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t littleEndian(std::string_view bytes)
{
    std::uint64_t value = 0;
    // Goes from the last byte down: 0x2C 0x01 gives 1 * 256 + 44 = 300.
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

}  // namespace

std::size_t begin(std::string& text)
{
    // An offset rather than a pointer, because appending the payload may move the string's
    // storage.
    const std::size_t start = text.size();
    text.append(headerSize, '\0');
    return start;
}

void seal(std::string& text, std::size_t start, std::string_view mark)
{
    // Only four bytes hold the length, so a payload must stay below 4 GiB. The mark must have at
    // least four bytes, as the copy below reads that many.
    const std::size_t length = text.size() - start - headerSize;
    char* header = text.data() + start;
    std::memcpy(header, mark.data(), markSize);
    putLittleEndian(header + markSize, length, 4);
    const std::string_view lengthBytes(header + markSize, 4);
    putLittleEndian(header + markSize + 4,
                    checksum(std::string_view(text).substr(start + headerSize), checksum(lengthBytes)), 8);
}

// The length is hashed before any piece, so it must be known here, and the pieces must add up to
// exactly that many bytes for read() to accept the frame.
LongFrame::LongFrame(std::size_t length) : length_(length)
{
    char bytes[4];
    putLittleEndian(bytes, length, 4);
    checksum_ = checksum(std::string_view(bytes, 4));
}

void LongFrame::add(std::string_view piece) { checksum_ = checksum(piece, checksum_); }

void LongFrame::appendHeader(std::string& text, std::string_view mark) const
{
    char header[headerSize];
    std::memcpy(header, mark.data(), markSize);
    putLittleEndian(header + markSize, length_, 4);
    putLittleEndian(header + markSize + 4, checksum_, 8);
    text.append(header, headerSize);
}

bool read(std::string_view text, std::string_view mark, const std::function<bool(std::string_view payload)>& take)
{
    bool whole = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto rest = text.substr(at);
        const bool hasHeader = rest.size() >= headerSize && rest.starts_with(mark.substr(0, markSize));
        const std::size_t length = hasHeader ? littleEndian(rest.substr(markSize, 4)) : 0;
        // Comparing with what remains avoids a sum that might overflow, and `hasHeader` is tested
        // first so that the subtraction cannot wrap.
        const bool complete = hasHeader && length <= rest.size() - headerSize;
        const auto payload = complete ? rest.substr(headerSize, length) : std::string_view();
        // The order matters: `take` sees a payload only after its checksum matched.
        if (complete &&
            littleEndian(rest.substr(markSize + 4, 8)) == checksum(payload, checksum(rest.substr(markSize, 4))) &&
            take(payload)) {
            at += headerSize + length;
            continue;
        }
        whole = false;
        // Searches from the next byte instead of trusting the stated length, which may itself be
        // damaged. Moving on by at least one byte also ensures that the loop ends.
        const auto next = text.find(mark.substr(0, markSize), at + 1);
        if (next == std::string_view::npos) break;
        at = next;
    }
    return whole;
}

}  // namespace quorvex::ChecksummedFrames
