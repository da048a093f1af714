/*
 * Reads printf-like templates with "%@", "%d", "%f" and "%%" and puts typed arguments in their
 * place. Both public functions run on scan, which walks the text once, has readToken parse each
 * "%" sequence and hands the literal before it, with the token, to a visitor. placeholders
 * collects the tokens, while format appends the literals and the text that fill makes of each
 * argument. A malformed sequence, or in format a missing or mismatched argument, gives up the
 * whole call, so no half-filled text is returned.
 */
#include "core/localization/FormatString.hpp"

#include <charconv>
#include <cmath>

namespace quorvex::FormatString {

namespace {

// Large enough for any positional index a real text uses, small enough to never overflow.
constexpr int maximumArgument = 99;
// fractionText's 400-character buffer rests on this limit: the largest double has 309 digits
// before the point, so sign, point and 30 decimals bring it to 341.
constexpr int maximumPrecision = 30;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits at `i`; absent when there are none or the number is beyond `limit`.
std::optional<int> readNumber(std::string_view text, std::size_t& i, int limit)
{
    const std::size_t start = i;
    int number = 0;
    while (i < text.size() && isDigit(text[i])) {
        number = number * 10 + (text[i] - '0');
        // Checked after every digit, so `number` can't overflow however long the run is: with
        // limit 99, "12345" stops at 123.
        if (number > limit) return std::nullopt;
        ++i;
    }
    if (i == start) return std::nullopt;
    return number;
}

struct Token {
    std::size_t begin = 0;
    std::size_t end = 0;
    // Absent for "%%".
    std::optional<Placeholder> placeholder;
};

// Reads the "%..." sequence at `i` (text[i] == '%').
std::optional<Token> readToken(std::string_view text, std::size_t i, int& nextPlainArgument)
{
    Token token{i, i + 1, std::nullopt};
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
        token.end = j + 1;
        return token;
    }

    Placeholder placeholder;
    bool positional = false;
    {
        // Digits are an argument index only when a "$" follows, as in "%2$@", so they are read on
        // a copy and `j` moves once the "$" is seen. "%5d" thus reaches the switch at "5" and is
        // refused: widths are not supported.
        std::size_t k = j;
        if (const auto number = readNumber(text, k, maximumArgument); number && k < text.size() && text[k] == '$') {
            if (*number == 0) return std::nullopt;
            placeholder.argument = *number;
            positional = true;
            j = k + 1;
        }
    }

    std::optional<int> precision;
    if (j < text.size() && text[j] == '.') {
        ++j;
        precision = readNumber(text, j, maximumPrecision);
        if (!precision) return std::nullopt;
    }

    // "%d", "%ld" and "%lld" mean the same, as integer arguments are 64 bits wide; a third "l"
    // reaches the switch and is refused.
    int longs = 0;
    while (j < text.size() && text[j] == 'l' && longs < 2) {
        ++longs;
        ++j;
    }
    // The text ended inside the sequence, as in "100%"; a literal percent sign has to be written
    // "%%".
    if (j >= text.size()) return std::nullopt;

    switch (text[j]) {
    case '@':
        if (precision || longs) return std::nullopt;
        placeholder.kind = Placeholder::Kind::object;
        break;
    case 'd':
        if (precision) return std::nullopt;
        placeholder.kind = Placeholder::Kind::integer;
        break;
    case 'f':
        if (longs) return std::nullopt;
        placeholder.kind = Placeholder::Kind::fraction;
        placeholder.precision = precision.value_or(6);
        break;
    default: return std::nullopt;
    }
    // Positional placeholders leave the counter alone: "%@ %3$@ %@" takes arguments 1, 3 and 2.
    if (!positional) placeholder.argument = nextPlainArgument++;
    token.end = j + 1;
    token.placeholder = placeholder;
    return token;
}

// Calls `visit` with the literal before each token and once more, without a token, for the tail,
// which may be empty. False means a malformed sequence or a visitor that returned false.
template <typename Visit>
bool scan(std::string_view text, Visit&& visit)
{
    int nextPlainArgument = 1;
    std::size_t literalStart = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        const auto token = readToken(text, i, nextPlainArgument);
        if (!token) return false;
        if (!visit(text.substr(literalStart, i - literalStart), *token)) return false;
        i = literalStart = token->end;
    }
    const std::optional<Token> end;  // the literal after the last placeholder
    return visit(text.substr(literalStart), end);
}

std::string integerText(std::int64_t number)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

std::string fractionText(double number, int precision)
{
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return "";
    return std::string(buffer, result.ptr);
}

// The fewest digits that read back as the same double: 0.1 gives "0.1" and 2.0 gives "2", where
// fractionText with precision 6 gives "2.000000".
std::string shortestText(double number)
{
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

// "%@" takes text, integer or double. "%f" also takes an integer, so 3 in "%.1f" gives "3.0", but
// text there is a mismatch and gives no value.
std::optional<std::string> fill(const Placeholder& placeholder, const FormatArgument& argument)
{
    const auto* text = std::get_if<std::string>(&argument.value);
    const auto* integer = std::get_if<std::int64_t>(&argument.value);
    const auto* fraction = std::get_if<double>(&argument.value);
    switch (placeholder.kind) {
    case Placeholder::Kind::object:
        if (text) return *text;
        if (integer) return integerText(*integer);
        return shortestText(*fraction);
    case Placeholder::Kind::integer:
        // A fraction where an integer is due would be silently cut; treat it as a mismatch.
        if (!integer) return std::nullopt;
        return integerText(*integer);
    case Placeholder::Kind::fraction:
        if (text) return std::nullopt;
        return fractionText(integer ? static_cast<double>(*integer) : *fraction, placeholder.precision);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<Placeholder>> placeholders(std::string_view text)
{
    std::vector<Placeholder> found;
    const bool wellFormed = scan(text, [&](std::string_view, const std::optional<Token>& token) {
        if (token && token->placeholder) found.push_back(*token->placeholder);
        return true;
    });
    if (!wellFormed) return std::nullopt;
    return found;
}

std::optional<std::string> format(std::string_view text, const std::vector<FormatArgument>& arguments)
{
    std::string result;
    result.reserve(text.size());
    const bool filled = scan(text, [&](std::string_view literal, const std::optional<Token>& token) {
        result.append(literal);
        if (!token) return true;
        if (!token->placeholder) {
            result.push_back('%');
            return true;
        }
        const auto index = static_cast<std::size_t>(token->placeholder->argument);
        // Arguments count from 1 (readToken refuses 0 and the plain counter starts at 1), so
        // `index - 1` can't wrap. Surplus arguments are ignored.
        if (index > arguments.size()) return false;
        const auto value = fill(*token->placeholder, arguments[index - 1]);
        if (!value) return false;
        result.append(*value);
        return true;
    });
    if (!filled) return std::nullopt;
    return result;
}

}  // namespace quorvex::FormatString
