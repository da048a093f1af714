#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// One "name=value" pair of a URL's query; a value is absent when the pair has no "=".
struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

// A URL that is not a file path (our own scheme, web addresses), as its parts. Values are kept
// decoded; absoluteString() percent-encodes what the URL syntax needs.
struct URLComponents {
    std::string scheme;
    std::optional<std::string> host;
    std::string path;
    // Absent when the URL has no "?"; empty for a bare "?".
    std::optional<std::vector<URLQueryItem>> queryItems;

    // Splits "scheme://host/path?query#fragment" (the authority and everything after the scheme
    // are optional). Absent for text without a valid scheme or with a broken percent escape.
    // A "+" in the query stays a "+"; it is not read as a blank.
    [[nodiscard]] static std::optional<URLComponents> parse(std::string_view text);

    // The whole URL as text.
    [[nodiscard]] std::string absoluteString() const;

    bool operator==(const URLComponents&) const = default;
};

}  // namespace quorvex
