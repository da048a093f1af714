#pragma once

#include "platform/Date.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::ValueText {

// The values a window shows (sizes, pixel sizes, dates), written one way in every window: in the
// window's language, always with the digits 0-9 (as ByteCountFormatter writes sizes), and each
// value kept whole and in its own order inside a line of the other direction.

// Unicode's directional isolates: what stands between one of them and the pop is laid out on
// its own and then placed as one piece.
inline constexpr std::string_view firstStrongIsolate = "\u2068";
inline constexpr std::string_view leftToRightIsolate = "\u2066";
inline constexpr std::string_view popDirectionalIsolate = "\u2069";

// A byte count in the language's words ("52 KB", "52 كيلوبايت"), by ByteCountFormatter.
[[nodiscard]] std::string byteCount(std::int64_t bytes, std::string_view languageCode);

// "640 × 480", isolated left to right: digits and "×" alone have no direction, and a
// right-to-left line would otherwise show "480 × 640".
[[nodiscard]] std::string pixelSize(int width, int height);

// The date with the time, medium date and short time without seconds, in the language's words
// and order ("Nov 14, 2023, 10:13 PM") with the digits 0-9; the local time zone. A language ICU
// has no data for (a custom pack's own) reads the date in digits ("2023-11-14, 22:13").
[[nodiscard]] std::string dateTime(Date date, std::string_view languageCode);

// Values in one line, in the order given, joined by " • ": each is isolated, so the line reads
// in the window's direction (the first value leads, at the right in Arabic) and no value mixes
// its characters with its neighbour's. Empty values are left out.
[[nodiscard]] std::string line(const std::vector<std::string>& values);

}  // namespace quorvex::ValueText
