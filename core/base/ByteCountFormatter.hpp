#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::ByteCountFormatter {

// A byte count as people read it in file lists ("file" count style), the one formatter of the
// whole project. Decimal units (1 KB = 1000 bytes), numbers without grouping. In English, with a
// point as the decimal mark whatever the locale:
// - 0 is "Zero KB"; 1 is "1 byte"; 2 to 999 are whole bytes: "999 bytes";
// - from 1000 on, the largest unit that fits, rounded half away from zero: KB with no decimals
//   ("52 KB"), MB with one ("1.2 MB"), GB, TB, PB and EB with two ("3.45 GB"); trailing zeros
//   are dropped ("1 MB", "2.5 GB"), and a value that rounds up to 1000 moves to the next unit
//   (999,999 bytes are "1 MB");
// - a negative count is written as its magnitude with a leading minus ("-52 KB").
// In any other language (a language code such as "ar" or "zh-Hans") the same unit and number,
// with the unit's name and the decimal mark of that language ("12.3 ميغابايت", "12,3 Megabyte");
// zero is 0 KB. In a language ICU has no data for (a custom pack's own), the unit symbols, with
// a point: "0 KB", "6 B", "183.4 MB". The digits stay 0-9, as every other number of the interface.
[[nodiscard]] std::string string(std::int64_t byteCount, std::string_view languageCode = "en");

}  // namespace quorvex::ByteCountFormatter
