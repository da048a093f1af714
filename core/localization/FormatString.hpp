#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex {

// One value handed to a text's placeholders.
struct FormatArgument {
    std::variant<std::string, std::int64_t, double> value;

    FormatArgument(std::string text) : value(std::move(text)) {}
    FormatArgument(std::string_view text) : value(std::string(text)) {}
    FormatArgument(const char* text) : value(std::string(text)) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) FormatArgument(T number) : value(static_cast<std::int64_t>(number)) {}
    template <std::floating_point T>
    FormatArgument(T number) : value(static_cast<double>(number))
    {
    }

    bool operator==(const FormatArgument&) const = default;
};

// The placeholders of language-pack texts: "%@" (any value as text), "%d", "%ld", "%lld"
// (integers), "%f" and "%.1f" (fractions), each also in positional form ("%2$@"), and "%%".
// Numbers are written the same in every language ("1234", "2.5"), so the result never
// depends on the process's locale.
namespace FormatString {

struct Placeholder {
    enum class Kind { object, integer, fraction };
    // The 1-based argument it reads.
    int argument = 1;
    Kind kind = Kind::object;
    // Digits after the point, for fractions.
    int precision = 6;

    auto operator<=>(const Placeholder&) const = default;
};

// The placeholders of a text in reading order; absent when the text holds a "%" sequence
// that is none of the supported ones. Plain placeholders count their arguments from 1,
// apart from the positional ones.
[[nodiscard]] std::optional<std::vector<Placeholder>> placeholders(std::string_view text);

// The text with its placeholders filled; absent when the text is malformed, names an
// argument that was not passed, or gives text where it needs a number. Arguments the text
// does not use are left out.
[[nodiscard]] std::optional<std::string> format(std::string_view text, const std::vector<FormatArgument>& arguments);

}  // namespace FormatString

}  // namespace quorvex
