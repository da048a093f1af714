#include "core/model/FileOperationRecord.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/JsonIntegers.hpp"

#include <algorithm>

namespace quorvex {

MovedItemPair::MovedItemPair(std::string_view sourcePath, std::string_view destinationPath, bool wasRenamedForConflict,
                             Uuid id)
    : id(id),
      sourcePath(FilePath::standardized(sourcePath)),
      destinationPath(FilePath::standardized(destinationPath)),
      wasRenamedForConflict(wasRenamedForConflict)
{
}

std::string MovedItemPair::fileName() const { return FilePath::lastComponent(destinationPath); }

FileOperationRecord::FileOperationRecord(FileOperationKind kind, std::vector<MovedItemPair> pairs,
                                         std::string_view destinationDirectory, Date timestamp, bool isUndone,
                                         std::int64_t skippedCount, Uuid id)
    : id(id),
      kind(kind),
      pairs(std::move(pairs)),
      destinationDirectory(FilePath::standardized(destinationDirectory)),
      timestamp(timestamp),
      isUndone(isUndone),
      skippedCount(skippedCount)
{
}

bool FileOperationRecord::canUndo() const
{
    const bool reversible = kind == FileOperationKind::move || kind == FileOperationKind::batchRename ||
                            kind == FileOperationKind::organizeFolder;
    return reversible && !isUndone && !pairs.empty();
}

bool FileOperationRecord::isMadeFolderMarker(const MovedItemPair& pair) const
{
    return (kind == FileOperationKind::move || kind == FileOperationKind::organizeFolder) &&
           pair.sourcePath == pair.destinationPath;
}

std::size_t FileOperationRecord::itemCount() const
{
    return static_cast<std::size_t>(std::count_if(pairs.begin(), pairs.end(),
                                                  [this](const MovedItemPair& pair) { return !isMadeFolderMarker(pair); }));
}

void to_json(Json& json, const RecordedIdentity& identity)
{
    json = Json::object();
    json["device"] = identity.device;
    json["inode"] = identity.inode;
}

void from_json(const Json& json, RecordedIdentity& identity)
{
    RecordedIdentity decoded;
    decoded.device = JsonCoding::requireInteger<std::uint64_t>(json, "device");
    decoded.inode = JsonCoding::requireInteger<std::uint64_t>(json, "inode");
    identity = decoded;
}

void to_json(Json& json, const MovedItemPair& pair)
{
    json = Json::object();
    json["id"] = pair.id;
    json["sourcePath"] = pair.sourcePath;
    json["destinationPath"] = pair.destinationPath;
    json["wasRenamedForConflict"] = pair.wasRenamedForConflict;
    JsonCoding::putOptional(json, "identity", pair.identity);
}

void from_json(const Json& json, MovedItemPair& pair)
{
    MovedItemPair decoded;
    decoded.id = JsonCoding::require<Uuid>(json, "id");
    decoded.sourcePath = JsonCoding::require<std::string>(json, "sourcePath");
    decoded.destinationPath = JsonCoding::require<std::string>(json, "destinationPath");
    decoded.wasRenamedForConflict = JsonCoding::require<bool>(json, "wasRenamedForConflict");
    decoded.identity = JsonCoding::optional<RecordedIdentity>(json, "identity");
    pair = std::move(decoded);
}

void to_json(Json& json, const FileOperationRecord& record)
{
    json = Json::object();
    json["id"] = record.id;
    json["kind"] = record.kind;
    json["pairs"] = record.pairs;
    json["destinationDirectory"] = record.destinationDirectory;
    json["timestamp"] = record.timestamp;
    json["isUndone"] = record.isUndone;
    json["skippedCount"] = record.skippedCount;
}

void from_json(const Json& json, FileOperationRecord& record)
{
    FileOperationRecord decoded;
    decoded.id = JsonCoding::require<Uuid>(json, "id");
    decoded.kind = JsonCoding::require<FileOperationKind>(json, "kind");
    decoded.pairs = JsonCoding::require<std::vector<MovedItemPair>>(json, "pairs");
    decoded.destinationDirectory = JsonCoding::require<std::string>(json, "destinationDirectory");
    decoded.timestamp = JsonCoding::require<Date>(json, "timestamp");
    decoded.isUndone = JsonCoding::require<bool>(json, "isUndone");
    decoded.skippedCount = JsonCoding::requireInteger<std::int64_t>(json, "skippedCount");
    record = std::move(decoded);
}

}  // namespace quorvex
