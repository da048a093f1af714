#pragma once

#include <string>
#include <string_view>

namespace quorvex::UnicodeText {

// The text without the white space and line breaks of any script (Unicode's White_Space) at either
// end. Bytes that are not UTF-8 end the trimming there and are kept.
[[nodiscard]] std::string trimmedWhiteSpace(std::string_view text);

}  // namespace quorvex::UnicodeText
