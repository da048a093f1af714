/*
 * Writes and reads pieces of desktop entry text and quotes text for a shell. The writing side
 * escapes an argument character by character in one pass, covering the quoting and the string
 * escapes together. The reading side scans an entry line by line, tracking whether the current
 * group is the wanted one, and returns the raw value.
 */
#include "app/platform/DesktopEntryText.hpp"

namespace quorvex::DesktopEntryText {

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // A carriage return is dropped only at the end, which lets entries with CR LF line ends parse
    // too.
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string execArgument(std::string_view argument)
{
    const bool needsQuotes =
        argument.empty() || argument.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`") != std::string_view::npos;
    std::string result;
    if (needsQuotes) result += '"';
    for (const char character : argument) {
        switch (character) {
        case '"':
        case '`':
        case '$':
            // Escaped for the quoting: a backslash, itself written "\\" in a string value.
            result += "\\\\";
            result += character;
            break;
        // Quoting turns one backslash into two and the string escape doubles each, so one becomes
        // four.
        case '\\': result += "\\\\\\\\"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        case '%': result += "%%"; break;
        default: result += character;
        }
    }
    if (needsQuotes) result += '"';
    return result;
}

std::string execLine(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    std::string line = execArgument(program.string());
    for (const auto& argument : arguments) line += ' ' + argument;
    return line;
}

std::optional<std::string> value(std::string_view entry, std::string_view group, std::string_view key)
{
    bool inGroup = false;
    while (!entry.empty()) {
        const auto end = entry.find('\n');
        const auto line = trimmed(entry.substr(0, end));
        entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // The length test makes the match exact: "[Desktop Entry]" is 13 + 2 characters, so a
            // longer name with the same start fails.
            inGroup = line.size() == group.size() + 2 && line.back() == ']' && line.substr(1, group.size()) == group;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        // The whole key must match: "Name[de]" is not found as "Name". The first match in the
        // group wins.
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != key) continue;
        return std::string(trimmed(line.substr(equals + 1)));
    }
    return std::nullopt;
}

std::string shellQuoted(std::string_view text)
{
    std::string quoted = "'";
    for (const char character : text) {
        // Nothing can be escaped inside single quotes, so the quote closes, an escaped one follows
        // and a new quote opens: it's becomes 'it'\''s'.
        if (character == '\'') quoted += "'\\''";
        else quoted += character;
    }
    return quoted + "'";
}

}  // namespace quorvex::DesktopEntryText
