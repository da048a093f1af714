#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// A point in time. Stored time stamps keep whole seconds only (see Iso8601).
using Date = std::chrono::system_clock::time_point;

namespace Dates {
[[nodiscard]] inline Date now() { return std::chrono::system_clock::now(); }
[[nodiscard]] Date fromSecondsSince1970(double seconds);
[[nodiscard]] double secondsSince1970(Date date);
// The date without its fraction of a second (what an ISO-8601 round trip keeps).
[[nodiscard]] Date wholeSeconds(Date date);
}  // namespace Dates

// ISO-8601 in UTC with whole seconds: "2026-12-14T08:15:32Z".
namespace Iso8601 {
[[nodiscard]] std::string format(Date date);
// "YYYY-MM-DDThh:mm:ss" with "Z" or a "+hh:mm" / "-hh:mm" offset. A fraction of a second, a
// leap second, hour 24 or a day the month does not have is no date.
[[nodiscard]] std::optional<Date> parse(std::string_view text);
}  // namespace Iso8601

}  // namespace quorvex
