#pragma once

#include "core/model/FileOperationRecord.hpp"
#include "platform/Uuid.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

// The one format of the journals that runs which move or rename the user's items leave beside
// the history (RenameJournal, MoveJournal), and its one reader, which also reads the forms those
// journals were written in before.
//
// A format field, then frames (ChecksummedFrames), each a tag and NUL-terminated fields: the
// header twice (a damaged copy costs nothing), then one frame a step. A damaged frame costs only
// itself. The header names every folder the run will touch with its identity, so that recovery
// knows where to look whatever became of the steps, and whether it reached the same folders.
namespace JournalFile {

enum class Kind { batchRename, renameUndo, move, organizeFolder, moveUndo };

// A folder the run touches, as it was when the run began.
struct Folder {
    std::string path;
    std::optional<RecordedIdentity> identity;

    bool operator==(const Folder&) const = default;
};

// The folder at `path` as it is now, wherever a link on its path leads; without identity when no
// folder is there.
[[nodiscard]] Folder folderAt(std::string path);

// An item a run moves, written before it moves: where it is, where it is meant to go (a numbered
// name beside that may be what it takes), and what it is.
struct Move {
    std::string source;
    std::string destination;
    std::optional<RecordedIdentity> identity;
    bool isFolder = false;
    // A line of the earlier form, written after the move, knew these; else the names tell
    // whether it was numbered, and the pair gets a new id.
    std::optional<bool> wasRenamedForConflict;
    std::optional<Uuid> id;

    bool operator==(const Move&) const = default;
};

// An item of a run through hidden names.
struct Rename {
    std::string from;       // before the run
    std::string temporary;  // the hidden path it may wait under between the phases
    std::string to;         // after the run
    // Of the item before the run: volume, inode and birth time where kept.
    std::optional<RecordedIdentity> identity;

    bool operator==(const Rename&) const = default;
};

struct Header {
    Kind kind = Kind::move;
    // Of a run: the record it writes; of an undo: the record it undoes.
    Uuid recordId;
    std::int64_t skippedCount = 0;
    std::int64_t maxHistoryEntries = 50;
    std::string destinationDirectory;
    // How many renames follow (a rename journal lists them all before its first rename).
    std::optional<std::uint64_t> renameCount;
    std::vector<Folder> folders;
    // Of a run that knows before its first change what it will move (grouping, flattening,
    // organizing): every item it means to move, so that recovery finds each one whatever became of
    // the steps; and the folders it made (or, named without identity, will make) to hold them.
    std::vector<Move> planned;
    std::vector<Folder> made;
    // Of a run through hidden names, in journals written before each item was left to its entry
    // alone: every item with its hidden name, read to stand in for entries that were lost.
    std::vector<Rename> renames;

    bool operator==(const Header&) const = default;
};

// The date (seconds since the epoch) of the empty files that claim a name for the run of the record
// `recordId` where the volume has no no-replace rename (FileMove): one of 2^22 even seconds early
// in 1980, taken from the id, so no two runs share it and no file a user keeps has it. Even, because
// FAT keeps times in steps of two seconds.
[[nodiscard]] std::int64_t placeholderDate(const Uuid& recordId);

// What could be read of one journal.
struct Contents {
    std::optional<Header> header;  // absent when every copy was lost
    std::vector<Rename> renames;
    std::vector<Move> moves;
    std::vector<MovedItemPair> madeFolders;  // folders the run made, each its path on both sides
    std::vector<RemovedFolder> removed;
    std::optional<std::int64_t> skippedCount;
    // Some of it could not be read: steps may be missing.
    bool damaged = false;
    // Written in an earlier form: its folders are those its steps name.
    bool earlierForm = false;
};

// A rename as a journal writes it, viewing the run's own texts: a run of many thousands is
// journalled without a copy of its paths. The hidden path is the folder joined to the name (the
// folder alone when the name is empty); no identity when the item could not be looked at.
struct RenameView {
    std::string_view from;
    std::string_view temporaryFolder;
    std::string_view temporaryName;
    std::string_view to;
    const RecordedIdentity* identity = nullptr;
};
// The rename of that index, asked for in order; its views need to hold only until the next one.
using RenameAt = std::function<RenameView(std::size_t index)>;
// A planned move the same way.
struct MoveView {
    std::string_view source;
    std::string_view destination;
    const RecordedIdentity* identity = nullptr;
    bool isFolder = false;
};
using MoveAt = std::function<MoveView(std::size_t index)>;
// Takes the text written so far and leaves it empty.
using Spill = std::function<void(std::string& text)>;

// Writing: the format field and the header start a journal; the steps follow. Each appends to
// `text`.
void appendStart(std::string& text, const Header& header);
// The same for a header that lists `count` planned moves in place of `header.planned`, asked for
// several times each, `text` handed to `spill` whenever it holds `pieceSize` bytes: neither a list
// of them nor a whole copy of the header is ever held.
void appendStartListingMoves(std::string& text, const Header& header, std::size_t count, const MoveAt& moveAt,
                             std::size_t pieceSize, const Spill& spill);
void appendRename(std::string& text, const RenameView& rename);
void appendMove(std::string& text, std::string_view source, std::string_view destination,
                const std::optional<RecordedIdentity>& identity, bool isFolder);
void appendMadeFolder(std::string& text, std::string_view path, const std::optional<RecordedIdentity>& identity);
void appendRemoved(std::string& text, const RemovedFolder& folder);
void appendSkipped(std::string& text, std::int64_t skippedCount);

// Absent when `text` is no journal of ours at all, in any form.
[[nodiscard]] std::optional<Contents> read(std::string_view text);

}  // namespace JournalFile

template <>
struct RawValues<JournalFile::Kind> {
    static constexpr std::array<std::pair<JournalFile::Kind, std::string_view>, 5> table{{
        {JournalFile::Kind::batchRename, "batchRename"},
        {JournalFile::Kind::renameUndo, "undo"},
        {JournalFile::Kind::move, "move"},
        {JournalFile::Kind::organizeFolder, "organizeFolder"},
        {JournalFile::Kind::moveUndo, "moveUndo"},
    }};
};

}  // namespace quorvex
