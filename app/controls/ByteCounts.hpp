#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::ByteCounts {

// A byte count as the windows show it: ByteCountFormatter's words in a language ICU knows; in
// one only a custom pack knows, where ICU would answer in English words, the unit symbols
// ("0 KB", "6 B", "96 MB").
[[nodiscard]] std::string text(std::int64_t byteCount, std::string_view languageCode);

}  // namespace quorvex::ByteCounts
