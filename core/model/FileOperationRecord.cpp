/*
 * Holds the rules of the operation history: which records can be undone, which pairs count as
 * items, and whether an item found now is the one recorded. The path constructors standardize
 * their input so that later comparisons can work on plain text. Encoding a record lifts a volume
 * shared by all its identities out of the pairs, and decoding hands it back, so callers see the
 * same identities either way. Decoders build a local object and assign it last, which leaves the
 * target untouched if an exception is thrown.
 */
#include "core/model/FileOperationRecord.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/JsonIntegers.hpp"

#include <algorithm>

namespace quorvex {

// Leaves `identity` absent. Two spellings of one path that standardize alike end up equal, which
// matters because equal paths mark a made folder in some kinds of record.
MovedItemPair::MovedItemPair(std::string_view sourcePath, std::string_view destinationPath, bool wasRenamedForConflict,
                             Uuid id)
    : id(id), sourcePath(FilePath::standardized(sourcePath)), destinationPath(FilePath::standardized(destinationPath)),
      wasRenamedForConflict(wasRenamedForConflict)
{
}

std::string MovedItemPair::fileName() const { return FilePath::lastComponent(destinationPath); }

FileOperationRecord::FileOperationRecord(FileOperationKind kind, std::vector<MovedItemPair> pairs,
                                         std::string_view destinationDirectory, Date timestamp, bool isUndone,
                                         std::int64_t skippedCount, Uuid id)
    : id(id), kind(kind), pairs(std::move(pairs)), destinationDirectory(FilePath::standardized(destinationDirectory)),
      timestamp(timestamp), isUndone(isUndone), skippedCount(skippedCount)
{
}

// Tests `pairs` rather than `itemCount()`, so a record holding only made-folder markers can be
// undone too.
bool FileOperationRecord::canUndo() const { return isReversible(kind) && !isUndone && !pairs.empty(); }

// A kind not listed here counts as history only, so a new reversible kind has to be added.
bool FileOperationRecord::isReversible(FileOperationKind kind)
{
    return kind == FileOperationKind::move || kind == FileOperationKind::batchRename ||
           kind == FileOperationKind::organizeFolder;
}

// The kind matters: in a batch rename or a creation, a pair with equal paths is still an ordinary
// item.
bool FileOperationRecord::isMadeFolderMarker(const MovedItemPair& pair) const
{
    return (kind == FileOperationKind::move || kind == FileOperationKind::organizeFolder) &&
           pair.sourcePath == pair.destinationPath;
}

// A move with the pairs /a/x to /b/x and /b/new to /b/new counts 1, as the second is a marker.
std::size_t FileOperationRecord::itemCount() const
{
    return static_cast<std::size_t>(std::count_if(
        pairs.begin(), pairs.end(), [this](const MovedItemPair& pair) { return !isMadeFolderMarker(pair); }));
}

// A ladder of checks in which the first one with enough data decides, so their order matters. It
// is not symmetric: `this` is the record, and its fields choose what is compared. Under differing
// mounts, a record with size 10 and no change time matches any item of size 10, while a record
// without size matches only an item that also has none.
bool RecordedIdentity::isSameItem(const RecordedIdentity& now) const
{
    // Under another mount of a volume that numbers its items anew, a file is told by what the
    // volume keeps of it, and a folder (recorded without size) only by its place.
    if (mount && now.mount && *mount != *now.mount)
        return size ? now.size == size && (!changeTime || now.changeTime == changeTime) : !now.size;
    // UUIDs are compared only when both sides have one. Otherwise the device numbers must agree,
    // so past the volume check a differing device number is possible only with matching UUIDs.
    const bool byUuid = volume && now.volume;
    const bool sameVolume = byUuid ? *volume == *now.volume : device == now.device;
    if (!sameVolume) return false;
    // On a volume known by its UUID the handle names the item, whatever number the volume gives
    // it at this mount (an overlay numbers its folders anew at every mount). Plugged back, an
    // overlay (the one volume with a handle beside a birth time) names a file it copied up by
    // another handle and number: its copy's birth time, change time and size tell it then.
    if (byUuid && handle && now.handle)
        return *handle == *now.handle || (birthTime && changeTime && size && now.birthTime == birthTime &&
                                          now.changeTime == changeTime && now.size == size);
    // Reached when the volume was matched by device number or a side lacks a handle; from here on
    // the inode must agree.
    if (inode != now.inode) return false;
    // Both handles can be present here only on a volume matched by device number, since the UUID
    // case has returned above.
    if (handle && now.handle) return *handle == *now.handle;
    // Decides both ways: with equal birth times, a file edited since, with another size and change
    // time, is still the same item.
    if (birthTime && now.birthTime) return *birthTime == *now.birthTime;
    // Under another device number (a volume plugged back, or another subvolume of one file
    // system, with inode numbers of its own) only a handle or a birth time tells the item.
    if (device != now.device) return false;
    // A value recorded here but absent from `now` compares unequal, so the item is refused.
    if (changeTime && size) return now.changeTime == changeTime && now.size == size;
    // Nothing further was recorded to compare, so the same device and inode are enough.
    return true;
}

// Returns a pointer to a string inside `pairs`, valid only while those pairs are neither changed
// nor destroyed. Pairs without an identity are passed over, and if none has one the result is
// null.
const std::string* sharedVolume(const std::vector<MovedItemPair>& pairs)
{
    const std::string* shared = nullptr;
    for (const auto& pair : pairs) {
        if (!pair.identity) continue;
        const auto& volume = pair.identity->volume;
        // One identity without a volume is enough to refuse sharing: `giveVolume` would otherwise
        // fill that gap on reading and change what was recorded.
        if (!volume || (shared != nullptr && *shared != *volume)) return nullptr;
        shared = &*volume;
    }
    return shared;
}

// Fills gaps only: a volume already in an identity stays, and pairs without an identity get none.
void giveVolume(std::vector<MovedItemPair>& pairs, const std::string& volume)
{
    for (auto& pair : pairs)
        if (pair.identity && !pair.identity->volume) pair.identity->volume = volume;
}

void to_json(Json& json, const RecordedIdentity& identity)
{
    json = Json::object();
    json["device"] = identity.device;
    json["inode"] = identity.inode;
    JsonCoding::putOptional(json, "birthTime", identity.birthTime);
    JsonCoding::putOptional(json, "changeTime", identity.changeTime);
    JsonCoding::putOptional(json, "size", identity.size);
    JsonCoding::putOptional(json, "handle", identity.handle);
    JsonCoding::putOptional(json, "volume", identity.volume);
    JsonCoding::putOptional(json, "mount", identity.mount);
}

void from_json(const Json& json, RecordedIdentity& identity)
{
    RecordedIdentity decoded;
    decoded.device = JsonCoding::requireInteger<std::uint64_t>(json, "device");
    decoded.inode = JsonCoding::requireInteger<std::uint64_t>(json, "inode");
    decoded.birthTime = JsonCoding::optionalInteger<std::int64_t>(json, "birthTime");
    decoded.changeTime = JsonCoding::optionalInteger<std::int64_t>(json, "changeTime");
    decoded.size = JsonCoding::optionalInteger<std::uint64_t>(json, "size");
    // A handle or volume of another JSON type is treated as absent rather than as an error.
    if (const auto found = json.find("handle"); found != json.end() && found->is_string())
        decoded.handle = found->get<std::string>();
    if (const auto found = json.find("volume"); found != json.end() && found->is_string())
        decoded.volume = found->get<std::string>();
    decoded.mount = JsonCoding::optionalInteger<std::uint64_t>(json, "mount");
    identity = decoded;
}

void to_json(Json& json, const RemovedFolder& folder)
{
    json = Json::object();
    json["path"] = folder.path;
    json["mode"] = folder.mode;
    json["owner"] = folder.owner;
    json["group"] = folder.group;
    json["accessTime"] = folder.accessTime;
    json["modificationTime"] = folder.modificationTime;
    JsonCoding::putOptional(json, "madeAgain", folder.madeAgain);
}

void from_json(const Json& json, RemovedFolder& folder)
{
    RemovedFolder decoded;
    decoded.path = JsonCoding::require<std::string>(json, "path");
    decoded.mode = JsonCoding::requireInteger<std::uint32_t>(json, "mode");
    decoded.owner = JsonCoding::requireInteger<std::uint32_t>(json, "owner");
    decoded.group = JsonCoding::requireInteger<std::uint32_t>(json, "group");
    decoded.accessTime = JsonCoding::requireInteger<std::int64_t>(json, "accessTime");
    decoded.modificationTime = JsonCoding::requireInteger<std::int64_t>(json, "modificationTime");
    decoded.madeAgain = JsonCoding::optional<RecordedIdentity>(json, "madeAgain");
    folder = std::move(decoded);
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
    // An empty list writes no key, and the decoder reads a missing key back as an empty list.
    if (!record.removedFolders.empty()) json["removedFolders"] = record.removedFolders;
    // Works on the JSON already written, leaving the record itself unchanged. Three identities
    // naming "a1" become one "volume" key on the record, and the key is erased from each pair's
    // identity.
    if (const auto* volume = sharedVolume(record.pairs)) {
        json["volume"] = *volume;
        for (auto& pair : json["pairs"])
            if (const auto identity = pair.find("identity"); identity != pair.end()) identity->erase("volume");
    }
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
    decoded.removedFolders =
        JsonCoding::valueOr<std::vector<RemovedFolder>>(json, "removedFolders", std::vector<RemovedFolder>{});
    // Has to follow the reading of the pairs, whose identities it completes.
    if (const auto volume = json.find("volume"); volume != json.end() && volume->is_string())
        giveVolume(decoded.pairs, volume->get<std::string>());
    record = std::move(decoded);
}

}  // namespace quorvex
