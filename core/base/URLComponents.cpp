/*
 * Splits a URL text into decoded parts and writes such parts back with the escapes they need.
 * parse cuts the text at its delimiters first and percent-decodes each piece only then, so an
 * escaped "%26" or "%2F" does not act as a separator. User info, port and fragment are dropped on
 * the way, so absoluteString gives the URL without them. A failed check or decoding ends parse
 * with no value.
 */
#include "core/base/URLComponents.hpp"

#include "platform/FileURIs.hpp"

#include <cstdio>

namespace quorvex {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Everything but the unreserved characters and `alsoAllowed` is escaped.
std::string percentEncoded(std::string_view text, std::string_view alsoAllowed)
{
    std::string out;
    for (char c : text) {
        if (isUnreserved(c) || alsoAllowed.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            char escaped[4];
            // Where char is signed, the cast keeps bytes above 0x7F at two digits: 0xC3 gives
            // "%C3", while the sign-extended value would print as FFFFFFC3 and be cut to "%FF".
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        }
    }
    return out;
}

// Characters a query name or value may hold as they are: not "&", "=", "+" or "#", which would
// change how the query splits or reads.
constexpr std::string_view queryAllowed = "!$'()*,;:@/?";

}  // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text)
{
    URLComponents url;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon))
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // The fragment goes first: in "s:/a#b?c" the "?" belongs to the fragment and must not start a
    // query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::optional<std::string_view> query;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // User info goes before the port is looked for; otherwise the colon in "user:pw@host"
        // would be taken for the port's and "pw@host" would fail the digit check.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        // A colon with a "]" after it lies inside a bracketed IPv6 address: "[::1]" has no port,
        // while "[::1]:80" loses its ":80".
        if (const auto portColon = authority.rfind(':');
            portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
            for (char c : authority.substr(portColon + 1))
                if (!isDigit(c)) return std::nullopt;
            authority = authority.substr(0, portColon);
        }
        auto host = FileURIs::percentDecoded(authority);
        if (!host) return std::nullopt;
        url.host = std::move(*host);
    }
    auto path = FileURIs::percentDecoded(rest);
    if (!path) return std::nullopt;
    url.path = std::move(*path);

    if (query) {
        std::vector<URLQueryItem> items;
        std::string_view remaining = *query;
        // The condition looks at the whole query, not at `remaining`: a bare "?" gives an empty
        // list, while "a&" gives "a" and then an item with an empty name. For other queries the
        // break after the last pair ends the loop.
        while (!query->empty()) {
            const auto amp = remaining.find('&');
            const std::string_view pair = remaining.substr(0, amp);
            URLQueryItem item;
            // Splits at the first "=", so "a=b=c" is the name "a" with the value "b=c".
            const auto equals = pair.find('=');
            auto name = FileURIs::percentDecoded(pair.substr(0, equals));
            if (!name) return std::nullopt;
            item.name = std::move(*name);
            if (equals != std::string_view::npos) {
                auto value = FileURIs::percentDecoded(pair.substr(equals + 1));
                if (!value) return std::nullopt;
                item.value = std::move(*value);
            }
            items.push_back(std::move(item));
            if (amp == std::string_view::npos) break;
            remaining = remaining.substr(amp + 1);
        }
        url.queryItems = std::move(items);
    }
    return url;
}

std::string URLComponents::absoluteString() const
{
    std::string text = scheme + ":";
    if (host) text += "//" + percentEncoded(*host, "!$'()*+,;=");
    text += percentEncoded(path, "!$'()*+,;=:@/");
    if (queryItems) {
        text += "?";
        for (std::size_t i = 0; i < queryItems->size(); ++i) {
            const auto& item = (*queryItems)[i];
            if (i > 0) text += "&";
            text += percentEncoded(item.name, queryAllowed);
            // An absent value writes "a" and an empty one "a=", which parse tells apart again.
            if (item.value) text += "=" + percentEncoded(*item.value, queryAllowed);
        }
    }
    return text;
}

}  // namespace quorvex
