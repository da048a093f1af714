#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::CountFormatter {

// A count with the language's digit grouping ("10,000" in English, "10.000" in German,
// "10 000" in French), in the digits 0-9 as every other number of the interface. A language
// the grouping data does not know writes the plain digits.
[[nodiscard]] std::string string(std::int64_t count, std::string_view languageCode = "en");

}  // namespace quorvex::CountFormatter
