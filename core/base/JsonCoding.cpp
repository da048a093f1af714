#include "core/base/JsonCoding.hpp"

#include "core/base/JsonPieces.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvex {

void to_json(Json& json, const Uuid& uuid) { json = uuid.uuidString(); }

void from_json(const Json& json, Uuid& uuid)
{
    if (!json.is_string()) throw DecodingError("expected a UUID string");
    const auto parsed = Uuid::parse(json.get_ref<const std::string&>());
    if (!parsed) throw DecodingError("invalid UUID \"" + json.get<std::string>() + "\"");
    uuid = *parsed;
}

namespace JsonCoding {

namespace {

// The written form of strings (see JsonCoding.hpp).
constexpr char escapeMarker = '\0';

bool needsEscaping(std::string_view bytes)
{
    if (!bytes.empty() && bytes.front() == escapeMarker) return true;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        // Plain ASCII, the bulk of names, is passed over eight bytes at a time.
        if (bytes.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        UChar32 c;
        U8_NEXT(data, i, bytes.size(), c);
        if (c < 0) return true;
    }
    return false;
}

std::string escaped(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text(1, escapeMarker);
    text.reserve(bytes.size() + 8);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        UChar32 c;
        U8_NEXT(data, i, bytes.size(), c);
        if (c >= 0 && c != '%') {
            text.append(bytes.substr(start, i - start));
            continue;
        }
        for (std::size_t j = start; j < i; ++j) {
            text += '%';
            text += hex[data[j] >> 4];
            text += hex[data[j] & 0xF];
        }
    }
    return text;
}

std::string writtenForm(const std::string& bytes) { return needsEscaping(bytes) ? escaped(bytes) : bytes; }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of an escaped string (one that begins with the marker).
std::string unescaped(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) throw DecodingError("malformed escaped string");
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Only the one form writing gives, so that no two texts read as the same bytes.
    if (!needsEscaping(bytes) || escaped(bytes) != text) throw DecodingError("malformed escaped string");
    return bytes;
}

bool isEscaped(const std::string& text) { return !text.empty() && text.front() == escapeMarker; }

// At least the length of a string in the text when nothing in it needs a JSON escape.
std::size_t textSize(std::string_view bytes) { return bytes.size() + bytes.size() / 8 + 4; }

// Walks the document once: whether a string in it takes the escaped form, and about how long
// its text is, so that the text is written into one buffer instead of one grown by copying.
bool measure(const Json& json, std::size_t depth, std::size_t& size)
{
    const std::size_t line = 2 * depth + 4;
    bool toEscape = false;
    if (json.is_string()) {
        const auto& text = json.get_ref<const std::string&>();
        size += textSize(text);
        toEscape = needsEscaping(text);
    } else if (json.is_array()) {
        size += line;
        for (const auto& element : json) {
            size += line;
            toEscape = measure(element, depth + 1, size) || toEscape;
        }
    } else if (json.is_object()) {
        size += line;
        for (auto entry = json.begin(); entry != json.end(); ++entry) {
            size += line + textSize(entry.key());
            toEscape = needsEscaping(entry.key()) || measure(entry.value(), depth + 1, size) || toEscape;
        }
    } else {
        size += 32;
    }
    return toEscape;
}

Json withWrittenStrings(const Json& json)
{
    if (json.is_string()) return writtenForm(json.get_ref<const std::string&>());
    if (json.is_array()) {
        Json copy = Json::array();
        for (const auto& element : json) copy.push_back(withWrittenStrings(element));
        return copy;
    }
    if (json.is_object()) {
        Json copy = Json::object();
        for (auto entry = json.begin(); entry != json.end(); ++entry)
            copy[writtenForm(entry.key())] = withWrittenStrings(entry.value());
        return copy;
    }
    return json;
}

void readWrittenStrings(Json& json)
{
    if (json.is_string()) {
        auto& text = json.get_ref<std::string&>();
        if (isEscaped(text)) text = unescaped(text);
    } else if (json.is_array()) {
        for (auto& element : json) readWrittenStrings(element);
    } else if (json.is_object()) {
        std::vector<std::string> escapedKeys;
        for (auto entry = json.begin(); entry != json.end(); ++entry) {
            readWrittenStrings(entry.value());
            if (isEscaped(entry.key())) escapedKeys.push_back(entry.key());
        }
        // An escaped key never reads as one that is written as it is, so no entry is overwritten.
        for (const auto& key : escapedKeys) {
            Json value = std::move(json[key]);
            json.erase(key);
            json[unescaped(key)] = std::move(value);
        }
    }
}

// Appends the text of `json` standing `depth` levels deep (the depth counts in pretty printing only).
void serializeWithLibrary(std::string& text, const Json& json, int indent, unsigned depth)
{
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                              Json::error_handler_t::strict);
    const auto step = static_cast<unsigned int>(std::max(indent, 0));
    writer.dump(json, indent >= 0, false, step, step * depth);
}

// A string in its written form (valid UTF-8), quoted and escaped as the library's serializer does
// without ensure_ascii: only the quote, the backslash and the control characters.
void appendQuoted(std::string& text, const std::string& bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    text += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        text.append(bytes, plain, i - plain);
        plain = i + 1;
        text += '\\';
        switch (c) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case '\b': text += 'b'; break;
        case '\t': text += 't'; break;
        case '\n': text += 'n'; break;
        case '\f': text += 'f'; break;
        case '\r': text += 'r'; break;
        default: text.append("u00").append(1, hex[c >> 4]).append(1, hex[c & 0xF]); break;
        }
    }
    text.append(bytes, plain, std::string::npos);
    text += '"';
}

// The pretty text of a document whose strings are in their written form, the same as the
// library's serializer gives, without its per-call set-up: a record of thousands of pieces is
// written a piece at a time. Numbers other than integers are left to the library.
void serializePretty(std::string& text, const Json& json, unsigned indent)
{
    constexpr unsigned step = 2;
    switch (json.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
        const bool isObject = json.is_object();
        if (json.empty()) {
            text += isObject ? "{}" : "[]";
            return;
        }
        text += isObject ? "{\n" : "[\n";
        bool first = true;
        for (auto member = json.begin(); member != json.end(); ++member) {
            if (!first) text += ",\n";
            first = false;
            text.append(indent + step, ' ');
            if (isObject) {
                appendQuoted(text, member.key());
                text += ": ";
            }
            serializePretty(text, member.value(), indent + step);
        }
        text += '\n';
        text.append(indent, ' ');
        text += isObject ? '}' : ']';
        return;
    }
    case Json::value_t::string: appendQuoted(text, json.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: text += json.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: text += "null"; return;
    case Json::value_t::number_integer: text += std::to_string(json.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: text += std::to_string(json.get<std::uint64_t>()); return;
    default: serializeWithLibrary(text, json, static_cast<int>(step), indent / step); return;
    }
}

// Appends the text of `json` standing `depth` levels deep.
void serializeInto(std::string& text, const Json& json, int indent, unsigned depth)
{
    if (indent == 2) serializePretty(text, json, 2 * depth);
    else serializeWithLibrary(text, json, indent, depth);
}

// `reserve`: whether to make room for the whole text first (not worth it for a small piece of a
// larger text, whose buffer grows by doubling anyway).
void dumpInto(std::string& text, const Json& json, int indent, unsigned depth, bool reserve)
{
    try {
        std::size_t expectedSize = 0;
        const bool toEscape = measure(json, depth, expectedSize);
        if (reserve) text.reserve(text.size() + (toEscape ? expectedSize * 3 : expectedSize));
        // Only a document that holds such a string pays for a copy.
        if (!toEscape) serializeInto(text, json, indent, depth);
        else serializeInto(text, withWrittenStrings(json), indent, depth);
    } catch (const nlohmann::json::exception& error) {
        throw EncodingError(error.what());
    }
}

std::string dump(const Json& json, int indent)
{
    std::string text;
    dumpInto(text, json, indent, 0, true);
    return text;
}

}  // namespace

namespace {

// Deeper than any document of ours: the readers and writers recurse per level, so a deeper one
// (damaged, or made to crash us) is refused before it is parsed.
constexpr int maximumNestingDepth = 256;

// Whether the brackets outside strings nest deeper than the limit.
bool nestsTooDeeply(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (inString) {
            if (c == '\\') ++index;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumNestingDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

Json parse(std::string_view text)
{
    if (nestsTooDeeply(text))
        throw DecodingError("JSON nested deeper than " + std::to_string(maximumNestingDepth) + " levels");
    Json json;
    try {
        json = Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(error.what());
    }
    readWrittenStrings(json);
    return json;
}

std::string pretty(const Json& json) { return dump(json, 2); }
std::string compact(const Json& json) { return dump(json, -1); }

void appendPretty(std::string& text, const Json& json, unsigned depth) { dumpInto(text, json, 2, depth, false); }

void requireObject(const Json& json)
{
    if (!json.is_object()) throw DecodingError("expected a JSON object");
}

}  // namespace JsonCoding

}  // namespace quorvex
