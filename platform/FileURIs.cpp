/*
 * Converts between paths and file URIs byte by byte, so no character encoding is assumed. fromPath
 * escapes what isPathCharacter rejects, while toPath checks the scheme and host before
 * percentDecoded undoes the escapes. Nothing is kept between calls.
 */
#include "platform/FileURIs.hpp"

#include "platform/Hex.hpp"

#include <cctype>

namespace quorvex::FileURIs {

namespace {

// What a URI's path keeps as it is (RFC 3986 pchar and "/", without ";"); the rest is escaped.
bool isPathCharacter(unsigned char byte)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
    // "%" is absent from this list, so a literal one in a name becomes "%25" and is not mistaken
    // for an escape when read back.
    return std::string_view("-._~!$&'()*+,=:@/").find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            bytes.push_back(text[index]);
            continue;
        }
        // Both digits must exist before they are read: "%2F" alone passes (2 < 3), "%2" does not.
        if (index + 2 >= text.size()) return std::nullopt;
        const int high = Hex::digitValue(text[index + 1]);
        const int low = Hex::digitValue(text[index + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded bytes are not scanned again, so "%2541"
        // yields "%41".
        bytes.push_back(static_cast<char>(high * 16 + low));
        index += 2;
    }
    return bytes;
}

std::string fromPath(const std::filesystem::path& path)
{
    std::string uri = "file://";
    for (const char character : path.native()) {
        const auto byte = static_cast<unsigned char>(character);
        if (isPathCharacter(byte)) {
            uri.push_back(character);
        } else {
            uri.push_back('%');
            Hex::append(uri, byte, Hex::Case::upper);
        }
    }
    return uri;
}

std::optional<std::filesystem::path> toPath(std::string_view uri)
{
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size()) return std::nullopt;
    for (std::size_t index = 0; index < scheme.size(); ++index)
        if (std::tolower(static_cast<unsigned char>(uri[index])) != scheme[index]) return std::nullopt;
    uri.remove_prefix(scheme.size());
    const auto slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    uri.remove_prefix(slash);
    auto path = percentDecoded(uri);
    // "%00" decodes to a null byte, at which calls taking a C string would cut the path short.
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(*path);
}

}  // namespace quorvex::FileURIs
