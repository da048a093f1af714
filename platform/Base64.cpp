/*
 * Turns bytes into Base64 text and back. One encoder and one decoder do the work for both
 * alphabets, and the public functions only choose the alphabet and how padding is treated. The
 * decoder gives nullopt for text it refuses, never a partial result.
 */
#include "platform/Base64.hpp"

#include <array>
#include <cstdint>

namespace quorvex::Base64 {

namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlSafeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(std::string_view bytes, std::string_view alphabet, bool pad)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n =
            std::uint8_t(bytes[i]) << 16 | std::uint8_t(bytes[i + 1]) << 8 | std::uint8_t(bytes[i + 2]);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, and the bits they lack stay zero. The single byte "M" (77)
        // gives the indexes 19 and 16, so "TQ", then "==" when padded.
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        if (rest == 2) n |= std::uint8_t(bytes[i + 1]) << 8;
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        if (rest == 2) out += alphabet[n >> 6 & 63];
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::optional<std::string> decodeWith(std::string_view text, std::string_view alphabet, bool requirePadding)
{
    std::array<int, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[std::uint8_t(alphabet[i])] = int(i);

    std::size_t padding = 0;
    // At most two "=" are taken off; a third stays in the text and fails the alphabet lookup
    // below.
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    if (requirePadding && (text.size() + padding) % 4 != 0) return std::nullopt;
    // Padding may be left out here, but what is given must be complete: "TQ" and "TQ==" pass,
    // "TQ=" does not.
    if (!requirePadding && padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
    // A single character over a group of four carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;

    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = values[std::uint8_t(c)];
        if (v < 0) return std::nullopt;
        // Old bits shifted out at the top do no harm: at most twelve low bits are still unread at
        // any time.
        buffer = buffer << 6 | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char(buffer >> bits & 0xFF);
        }
    }
    return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encodeWith(bytes, standardAlphabet, true); }
std::optional<std::string> decode(std::string_view text) { return decodeWith(text, standardAlphabet, true); }
std::string encodeURLSafe(std::string_view bytes) { return encodeWith(bytes, urlSafeAlphabet, false); }
std::optional<std::string> decodeURLSafe(std::string_view text) { return decodeWith(text, urlSafeAlphabet, false); }

}  // namespace quorvex::Base64
