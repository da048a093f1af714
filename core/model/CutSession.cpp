/*
 * Builds staged items, finds them by path and converts items and sessions to and from JSON. The
 * constructor standardizes a path once, and a lookup standardizes its argument the same way, so
 * plain string equality is enough. Decoding fills a local object and assigns it last, so an
 * exception leaves the target as it was.
 */
#include "core/model/CutSession.hpp"

#include "core/base/FilePath.hpp"

namespace quorvex {

CutItem::CutItem(std::string_view path, std::optional<std::string> fileName, bool isDirectory, Date cutAt, Uuid id)
    : id(id), path(FilePath::standardized(path)), isDirectory(isDirectory), cutAt(cutAt)
{
    // Needs the member `path`, already standardized by the initializer list. A given name is kept
    // even when empty; only an absent one falls back.
    this->fileName = fileName ? std::move(*fileName) : FilePath::lastComponent(this->path);
}

std::filesystem::path CutItem::url() const { return isDirectory ? FilePath::withTrailingSlash(path) : path; }

std::set<std::string> CutSession::itemPaths() const
{
    // Items that share a path collapse into one entry, so the result can be smaller than
    // `count()`.
    std::set<std::string> paths;
    for (const auto& item : items) paths.insert(item.path);
    return paths;
}

bool CutSession::contains(std::string_view url) const
{
    const auto standardized = FilePath::standardized(url);
    for (const auto& item : items)
        if (item.path == standardized) return true;
    return false;
}

void to_json(Json& json, const CutItem& item)
{
    json = Json::object();
    json["id"] = item.id;
    json["path"] = item.path;
    json["fileName"] = item.fileName;
    json["isDirectory"] = item.isDirectory;
    json["cutAt"] = item.cutAt;
}

void from_json(const Json& json, CutItem& item)
{
    CutItem decoded;
    decoded.id = JsonCoding::require<Uuid>(json, "id");
    decoded.path = JsonCoding::require<std::string>(json, "path");
    decoded.fileName = JsonCoding::require<std::string>(json, "fileName");
    decoded.isDirectory = JsonCoding::require<bool>(json, "isDirectory");
    decoded.cutAt = JsonCoding::require<Date>(json, "cutAt");
    item = std::move(decoded);
}

void to_json(Json& json, const CutSession& session)
{
    json = Json::object();
    json["mode"] = session.mode;
    json["items"] = session.items;
    json["updatedAt"] = session.updatedAt;
}

void from_json(const Json& json, CutSession& session)
{
    // The keys below all have fallbacks, so the shape of the value is checked separately first.
    JsonCoding::requireObject(json);
    CutSession decoded;
    decoded.mode = JsonCoding::valueOr(json, "mode", TransferOperationMode::cut);
    decoded.items = JsonCoding::valueOr(json, "items", std::vector<CutItem>{});
    decoded.updatedAt = JsonCoding::valueOr(json, "updatedAt", Dates::now());
    session = std::move(decoded);
}

}  // namespace quorvex
