#pragma once

#include "core/base/JsonCoding.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex {

// A folder the user granted access to, with the bookmark that finds it again.
struct AuthorizedFolder {
    Uuid id;
    std::string path;
    std::string displayName;
    // Bytes; Base64 text in JSON.
    std::string bookmarkData;
    Date addedAt{};

    // An empty entry, filled by decoding.
    AuthorizedFolder() = default;
    // The path is stored standardized; decoding keeps it as found.
    AuthorizedFolder(std::string_view path, std::string displayName, std::string bookmarkData,
                     Date addedAt = Dates::now(), Uuid id = Uuid::random());

    // The folder's path, with a trailing slash.
    [[nodiscard]] std::filesystem::path url() const;

    bool operator==(const AuthorizedFolder&) const = default;
};

// Strict: every key is required.
void to_json(Json& json, const AuthorizedFolder& folder);
void from_json(const Json& json, AuthorizedFolder& folder);

}  // namespace quorvex
