/*
 * Builds folder entries from a path and bookmark bytes and converts them to and from JSON. The
 * bookmark stays raw in memory and is Base64 only in the JSON text, so encoding in to_json() and
 * decoding in from_json() must remain a pair.
 */
#include "core/model/AuthorizedFolder.hpp"

#include "core/base/FilePath.hpp"
#include "platform/Base64.hpp"

namespace quorvex {

AuthorizedFolder::AuthorizedFolder(std::string_view path, std::string displayName, std::string bookmarkData,
                                   Date addedAt, Uuid id)
    : id(id), path(FilePath::standardized(path)), displayName(std::move(displayName)),
      bookmarkData(std::move(bookmarkData)), addedAt(addedAt)
{
}

std::filesystem::path AuthorizedFolder::url() const { return FilePath::withTrailingSlash(path); }

void to_json(Json& json, const AuthorizedFolder& folder)
{
    // JSON strings hold Unicode text and bookmark bytes need not be valid UTF-8, hence the Base64
    // step.
    json = Json{
        {"id", folder.id},
        {"path", folder.path},
        {"displayName", folder.displayName},
        {"bookmarkData", Base64::encode(folder.bookmarkData)},
        {"addedAt", folder.addedAt},
    };
}

void from_json(const Json& json, AuthorizedFolder& folder)
{
    folder.id = JsonCoding::require<Uuid>(json, "id");
    folder.path = JsonCoding::require<std::string>(json, "path");
    folder.displayName = JsonCoding::require<std::string>(json, "displayName");
    const auto bookmark = Base64::decode(JsonCoding::require<std::string>(json, "bookmarkData"));
    // Fields are filled in order, so when this or a later step throws, the caller must discard the
    // partly filled folder.
    if (!bookmark) throw DecodingError("key \"bookmarkData\": invalid Base64 data");
    folder.bookmarkData = *bookmark;
    folder.addedAt = JsonCoding::require<Date>(json, "addedAt");
}

}  // namespace quorvex
