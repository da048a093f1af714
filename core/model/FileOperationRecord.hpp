#pragma once

#include "core/base/JsonCoding.hpp"

#include <cstdint>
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

// Where one item was before an operation and where it is after it. Items an operation created or
// deleted have their own path on both sides.
struct MovedItemPair {
    Uuid id;
    std::string sourcePath;
    std::string destinationPath;
    bool wasRenamedForConflict = false;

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

    // An empty record, filled by decoding.
    FileOperationRecord() = default;
    // The destination folder is stored standardized; the pairs as given.
    FileOperationRecord(FileOperationKind kind, std::vector<MovedItemPair> pairs, std::string_view destinationDirectory,
                        Date timestamp = Dates::now(), bool isUndone = false, std::int64_t skippedCount = 0,
                        Uuid id = Uuid::random());

    // Only moves, renames and organizing can be reversed, once, and only when they moved something;
    // copies, new items and permanent deletes are history only.
    [[nodiscard]] bool canUndo() const;

    bool operator==(const FileOperationRecord&) const = default;
};

// Strict: every key is required.
void to_json(Json& json, const MovedItemPair& pair);
void from_json(const Json& json, MovedItemPair& pair);
void to_json(Json& json, const FileOperationRecord& record);
void from_json(const Json& json, FileOperationRecord& record);

}  // namespace quorvex
