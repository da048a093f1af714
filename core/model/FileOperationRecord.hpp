#pragma once

#include "core/base/JsonCoding.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// What an operation in the history did.
enum class FileOperationKind { move, copy, createFile, createFolder, permanentDelete, batchRename, organizeFolder };

template <>
struct RawValues<FileOperationKind> {
    static constexpr std::array<std::pair<FileOperationKind, std::string_view>, 7> table{{
        {FileOperationKind::move, "move"},
        {FileOperationKind::copy, "copy"},
        {FileOperationKind::createFile, "createFile"},
        {FileOperationKind::createFolder, "createFolder"},
        {FileOperationKind::permanentDelete, "permanentDelete"},
        {FileOperationKind::batchRename, "batchRename"},
        {FileOperationKind::organizeFolder, "organizeFolder"},
    }};
};

// What tells an item from another that took its path since: its volume and inode, and, since a
// file system hands a freed inode to the next new item, the file system's own handle of it (which
// holds the inode's generation) where its birth time cannot tell, else its birth time where the
// file system keeps one, else its change time and size as the operation left it. Records written
// before those were kept have device and inode alone.
struct RecordedIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Nanoseconds since 1970.
    std::optional<std::int64_t> birthTime;
    // Left out for a folder, whose change time and size follow its contents.
    std::optional<std::int64_t> changeTime;
    std::optional<std::uint64_t> size;
    // The file system's handle of the item (name_to_handle_at), in hexadecimal: kept on volumes
    // without birth times, and on those (overlay) where a rename gives a file a new one.
    std::optional<std::string> handle;
    // The file system's own UUID, in hexadecimal, where it keeps one: a volume plugged back may
    // get another device number, and another volume the number this one had.
    std::optional<std::string> volume;
    // The mount (its unique id) of an item on a volume that numbers its items anew at every mount
    // (exFAT, FAT through FUSE): under that mount its number tells it, under another only what the
    // volume keeps of it, its size and change time (a folder: nothing), read at its recorded place.
    std::optional<std::uint64_t> mount;

    // Whether `now` (the item found at the recorded place, read as the operation read it) is the
    // recorded item: the same volume (by its UUID when both have one, else by its device number)
    // and inode, and the same handle when both have one, else the same birth time when both have
    // one, else the same change time and size when those were recorded. Under another mount of a
    // volume that numbers its items anew, the same size and change time.
    [[nodiscard]] bool isSameItem(const RecordedIdentity& now) const;
    // Volume and inode alone.
    [[nodiscard]] RecordedIdentity placeOnly() const { return {device, inode, {}, {}, {}, {}, {}}; }

    bool operator==(const RecordedIdentity&) const = default;
    auto operator<=>(const RecordedIdentity&) const = default;
};

// A folder an operation removed, as it was before the operation touched it, so that its undo can
// make it again alike.
struct RemovedFolder {
    std::string path;
    std::uint32_t mode = 0;  // permission bits with set-id and sticky
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // Nanoseconds since 1970.
    std::int64_t accessTime = 0;
    std::int64_t modificationTime = 0;
    // The folder an undo that was stopped partway made again in its place, as it made it: the next
    // undo takes it as its own, where nothing else (a mode, a birth time) tells it from another.
    std::optional<RecordedIdentity> madeAgain;

    bool operator==(const RemovedFolder&) const = default;
};

// Where one item was before an operation and where it is after it. Items an operation created or
// deleted have their own path on both sides.
struct MovedItemPair {
    Uuid id;
    std::string sourcePath;
    std::string destinationPath;
    bool wasRenamedForConflict = false;
    // Of a folder a move or an organize made, or of the item as the operation left it; absent in
    // records written before it was kept.
    std::optional<RecordedIdentity> identity;

    // An empty pair, filled by decoding.
    MovedItemPair() = default;
    // Both paths are stored standardized; decoding keeps them as found.
    MovedItemPair(std::string_view sourcePath, std::string_view destinationPath, bool wasRenamedForConflict = false,
                  Uuid id = Uuid::random());

    // The last component of the destination path.
    [[nodiscard]] std::string fileName() const;

    bool operator==(const MovedItemPair&) const = default;
};

// One entry of the operation history.
struct FileOperationRecord {
    Uuid id;
    FileOperationKind kind = FileOperationKind::move;
    std::vector<MovedItemPair> pairs;
    std::string destinationDirectory;
    Date timestamp{};
    bool isUndone = false;
    std::int64_t skippedCount = 0;
    // The subfolders a flatten removed, deepest first; written only when there are some.
    std::vector<RemovedFolder> removedFolders;

    // An empty record, filled by decoding.
    FileOperationRecord() = default;
    // The destination folder is stored standardized; the pairs as given.
    FileOperationRecord(FileOperationKind kind, std::vector<MovedItemPair> pairs, std::string_view destinationDirectory,
                        Date timestamp = Dates::now(), bool isUndone = false, std::int64_t skippedCount = 0,
                        Uuid id = Uuid::random());

    // Only moves, renames and organizing can be reversed, once, and only when they moved something;
    // copies, new items and permanent deletes are history only.
    [[nodiscard]] bool canUndo() const;
    [[nodiscard]] static bool isReversible(FileOperationKind kind);

    // In a move or an organize, a pair with one path on both sides marks a folder the operation
    // made (its undo takes the folder away again); it is no item of its own.
    [[nodiscard]] bool isMadeFolderMarker(const MovedItemPair& pair) const;
    // The items the operation acted on, markers left out.
    [[nodiscard]] std::size_t itemCount() const;

    bool operator==(const FileOperationRecord&) const = default;
};

// The volume every identity of `pairs` names, when there is at least one and all name the same:
// a record writes it once for all its pairs (each identity without it), which a history of many
// thousands of items would otherwise repeat in every pair.
[[nodiscard]] const std::string* sharedVolume(const std::vector<MovedItemPair>& pairs);
// The volume written once for a record given back to each identity of its pairs.
void giveVolume(std::vector<MovedItemPair>& pairs, const std::string& volume);

// Strict: every key is required, but for the optional identity, its times and size, and the
// removed folders. A record's volume stands either in each identity or once for the record.
void to_json(Json& json, const RecordedIdentity& identity);
void to_json(Json& json, const RemovedFolder& folder);
void from_json(const Json& json, RemovedFolder& folder);
void from_json(const Json& json, RecordedIdentity& identity);
void to_json(Json& json, const MovedItemPair& pair);
void from_json(const Json& json, MovedItemPair& pair);
void to_json(Json& json, const FileOperationRecord& record);
void from_json(const Json& json, FileOperationRecord& record);

}  // namespace quorvex
