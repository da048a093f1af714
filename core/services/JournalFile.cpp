#include "core/services/JournalFile.hpp"

#include "core/transfer/ItemIdentity.hpp"
#include "platform/ChecksummedFrames.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvex::JournalFile {

namespace {

constexpr std::string_view formatLine = "quorvex journal 4";
// Journals before an item's size and mount were kept: its identity is device, inode and birth time.
constexpr std::string_view identitiesWithoutSizeLine = "quorvex journal 3";
// Rename journals before every folder was named in the header: the same frames without it.
constexpr std::string_view renameFramesLine = "quorvex rename journal 2";
// Rename journals before entries were checked one by one: the same fields without frames.
constexpr std::string_view renameFieldsLine = "quorvex rename journal 1";
// Move journals of one line a step, each with its checksum in hex, written after each move.
constexpr std::string_view moveLinesName = "quorvex moves 1";
constexpr std::string_view frameMark = "\x1EQRJ";

constexpr std::string_view headerTag = "H";
constexpr std::string_view renameTag = "E";
constexpr std::string_view moveTag = "P";
constexpr std::string_view madeTag = "M";
constexpr std::string_view removedTag = "R";
constexpr std::string_view skippedTag = "S";
// Kind, record, skipped, limit, rename count, destination folder; then a path and an identity a
// folder, and after a mark of its own each the folders made and the items planned.
constexpr std::size_t headerFields = 7;
// Device, inode, birth time, size and mount; the earlier form has the first three, the rename
// journals before it the first two or three.
constexpr std::size_t identityFields = 5;
constexpr std::size_t earlierIdentityFields = 3;
constexpr std::size_t identityWithoutBirthFields = 2;
constexpr std::string_view madeMark = "+made";
constexpr std::string_view plannedMark = "+planned";
constexpr std::string_view renamesMark = "+renames";

void appendField(std::string& text, std::string_view field) { text.append(field).push_back('\0'); }

// Written in place: a birth time's nineteen digits would take a string of their own.
template <typename Integer>
void appendNumber(std::string& text, Integer value)
{
    char digits[24];
    text.append(digits, std::to_chars(digits, std::end(digits), value).ptr).push_back('\0');
}

// Device, inode, birth time, size and mount; empty fields when unknown. The size and mount tell
// an item on a volume that numbers its items anew at every mount (exFAT, FAT through FUSE) once it
// came back; its change time is left out, since the run's own rename changes it.
void appendIdentity(std::string& text, const RecordedIdentity* identity)
{
    if (identity == nullptr) {
        text.append(identityFields, '\0');
        return;
    }
    appendNumber(text, identity->device);
    appendNumber(text, identity->inode);
    const auto appendOptional = [&](const auto& value) {
        if (value) appendNumber(text, *value);
        else text.push_back('\0');
    };
    appendOptional(identity->birthTime);
    appendOptional(identity->size);
    appendOptional(identity->mount);
}

void appendIdentity(std::string& text, const std::optional<RecordedIdentity>& identity)
{
    appendIdentity(text, identity ? &*identity : nullptr);
}

// From, hidden path, to and identity: the fields of an entry and of an item the header lists.
void appendRenameFields(std::string& text, const RenameView& rename)
{
    appendField(text, rename.from);
    if (!rename.temporaryName.empty()) {
        if (rename.temporaryFolder != "/") text.append(rename.temporaryFolder);
        text.push_back('/');
    } else {
        text.append(rename.temporaryFolder);
    }
    appendField(text, rename.temporaryName);
    appendField(text, rename.to);
    appendIdentity(text, rename.identity);
}

void appendMoveFields(std::string& text, const MoveView& move)
{
    appendField(text, move.source);
    appendField(text, move.destination);
    appendIdentity(text, move.identity);
    appendField(text, move.isFolder ? "1" : "0");
}

std::size_t beginFrame(std::string& text, std::string_view tag)
{
    const std::size_t start = ChecksummedFrames::begin(text);
    appendField(text, tag);
    return start;
}

void seal(std::string& text, std::size_t start) { ChecksummedFrames::seal(text, start, frameMark); }

template <typename Number>
std::optional<Number> number(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<RecordedIdentity> identityOf(std::string_view device, std::string_view inode, std::string_view birth)
{
    const auto dev = number<std::uint64_t>(device);
    const auto ino = number<std::uint64_t>(inode);
    if (!dev || !ino) return std::nullopt;
    return RecordedIdentity{*dev, *ino, number<std::int64_t>(birth), {}, {}};
}

// The identity at `fields[at]`, of `width` fields (identityFields, earlierIdentityFields or
// identityWithoutBirthFields).
template <typename Text>
std::optional<RecordedIdentity> identityAt(const std::vector<Text>& fields, std::size_t at, std::size_t width)
{
    auto identity =
        identityOf(fields[at], fields[at + 1], width > identityWithoutBirthFields ? fields[at + 2] : Text());
    if (identity && width == identityFields) {
        identity->size = number<std::uint64_t>(fields[at + 3]);
        identity->mount = number<std::uint64_t>(fields[at + 4]);
    }
    return identity;
}

// The NUL-terminated fields of `text`; a last one without its NUL is left out.
std::vector<std::string_view> fieldsOf(std::string_view text)
{
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const auto end = text.find('\0');
        if (end == std::string_view::npos) break;
        fields.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return fields;
}

// Kind, record, skipped and limit at `fields[at]`.
bool readHeaderStart(const std::vector<std::string_view>& fields, std::size_t at, Header& header)
{
    const auto kind = fromRawValue<Kind>(fields[at]);
    const auto recordId = Uuid::parse(fields[at + 1]);
    const auto skipped = number<std::int64_t>(fields[at + 2]);
    const auto limit = number<std::int64_t>(fields[at + 3]);
    if (!kind || !recordId || !skipped || !limit) return false;
    header.kind = *kind;
    header.recordId = *recordId;
    header.skippedCount = *skipped;
    header.maxHistoryEntries = *limit;
    return true;
}

// From, hidden path, to, and an identity of `width` fields.
Rename renameOf(const std::vector<std::string_view>& fields, std::size_t at, std::size_t width)
{
    Rename rename{std::string(fields[at]), std::string(fields[at + 1]), std::string(fields[at + 2]), std::nullopt};
    rename.identity = identityAt(fields, at + 3, width);
    return rename;
}

// Path, mode, owner, group, access and modification times after the tag.
template <typename Text>
std::optional<RemovedFolder> removedOf(const std::vector<Text>& fields)
{
    const auto mode = number<std::uint32_t>(fields[2]);
    const auto owner = number<std::uint32_t>(fields[3]);
    const auto group = number<std::uint32_t>(fields[4]);
    const auto accessed = number<std::int64_t>(fields[5]);
    const auto modified = number<std::int64_t>(fields[6]);
    if (!mode || !owner || !group || !accessed || !modified) return std::nullopt;
    return RemovedFolder{std::string(fields[1]), *mode, *owner, *group, *accessed, *modified, std::nullopt};
}

// One frame of a journal whose identities have `width` fields.
bool take(Contents& contents, const std::vector<std::string_view>& fields, std::size_t width)
{
    const std::size_t fieldsPerFolder = 1 + width;
    const std::size_t fieldsPerPlanned = 3 + width;
    const std::size_t fieldsPerRename = 3 + width;
    if (fields.empty()) return false;
    const auto tag = fields[0];
    if (tag == headerTag) {
        if (fields.size() < headerFields) return false;
        Header header;
        if (!readHeaderStart(fields, 1, header)) return false;
        header.renameCount = number<std::uint64_t>(fields[5]);
        header.destinationDirectory = fields[6];
        std::size_t at = headerFields;
        const auto readFolders = [&](std::vector<Folder>& folders) {
            for (; at < fields.size() && !fields[at].starts_with('+'); at += fieldsPerFolder) {
                if (fields.size() - at < fieldsPerFolder) return false;
                folders.push_back({std::string(fields[at]), identityAt(fields, at + 1, width)});
            }
            return true;
        };
        if (!readFolders(header.folders)) return false;
        if (at < fields.size() && fields[at] == madeMark) {
            ++at;
            if (!readFolders(header.made)) return false;
        }
        if (at < fields.size() && fields[at] == plannedMark) {
            for (++at; at < fields.size() && fields[at] != renamesMark; at += fieldsPerPlanned) {
                if (fields.size() - at < fieldsPerPlanned) return false;
                header.planned.push_back({std::string(fields[at]), std::string(fields[at + 1]),
                                          identityAt(fields, at + 2, width), fields[at + 2 + width] == "1",
                                          std::nullopt, std::nullopt});
            }
        }
        if (at < fields.size() && fields[at] == renamesMark) {
            for (++at; at < fields.size(); at += fieldsPerRename) {
                if (fields.size() - at < fieldsPerRename) return false;
                header.renames.push_back(renameOf(fields, at, width));
            }
        }
        if (at != fields.size()) return false;
        // The second copy says the same; a different one is no copy of this journal's header.
        if (contents.header) return *contents.header == header;
        contents.header = std::move(header);
        return true;
    }
    if (tag == renameTag && fields.size() == 1 + fieldsPerRename) {
        contents.renames.push_back(renameOf(fields, 1, width));
        return true;
    }
    if (tag == moveTag && fields.size() == 1 + fieldsPerPlanned) {
        contents.moves.push_back({std::string(fields[1]), std::string(fields[2]), identityAt(fields, 3, width),
                                  fields[3 + width] == "1", std::nullopt, std::nullopt});
        return true;
    }
    if (tag == madeTag && fields.size() == 2 + width) {
        auto& made = contents.madeFolders.emplace_back(std::string(fields[1]), std::string(fields[1]));
        made.identity = identityAt(fields, 2, width);
        return true;
    }
    if (tag == removedTag && fields.size() == 7) {
        auto removed = removedOf(fields);
        if (removed) contents.removed.push_back(std::move(*removed));
        return removed.has_value();
    }
    if (tag == skippedTag && fields.size() == 2) {
        contents.skippedCount = number<std::int64_t>(fields[1]);
        return contents.skippedCount.has_value();
    }
    return false;
}

Contents readFrames(std::string_view text, std::size_t width)
{
    Contents contents;
    // A frame that does not begin where the last one ended, or anything but the NUL bytes of a
    // mapping no step was written into yet after the last one, was lost.
    constexpr std::size_t frameHeaderSize = 16;
    std::size_t end = 0;
    bool gap = false;
    (void)ChecksummedFrames::read(text, frameMark, [&](std::string_view payload) {
        if (!take(contents, fieldsOf(payload), width)) return false;
        const auto start = static_cast<std::size_t>(payload.data() - text.data()) - frameHeaderSize;
        gap = gap || start != end;
        end = start + frameHeaderSize + payload.size();
        return true;
    });
    contents.damaged = gap || text.substr(end).find_first_not_of('\0') != std::string_view::npos;
    if (!contents.header) contents.damaged = true;
    else if (contents.header->renameCount && *contents.header->renameCount != contents.renames.size())
        contents.damaged = true;
    // A header written when it listed every item knows those whose entries were lost.
    if (contents.header && contents.damaged && !contents.header->renames.empty()) {
        std::unordered_set<std::string_view> listed;
        for (const auto& rename : contents.renames) listed.insert(rename.temporary);
        std::vector<Rename> lost;
        for (const auto& rename : contents.header->renames)
            if (!listed.contains(rename.temporary)) lost.push_back(rename);
        contents.renames.insert(contents.renames.end(), lost.begin(), lost.end());
    }
    return contents;
}

// Rename journals of the second form: a header of kind, record, skipped, limit and count, and
// entries with or without a birth time.
Contents readRenameFrames(std::string_view text)
{
    Contents contents;
    contents.earlierForm = true;
    std::optional<std::int64_t> count;
    contents.damaged = !ChecksummedFrames::read(text, frameMark, [&](std::string_view payload) {
        const auto fields = fieldsOf(payload);
        if (fields.empty()) return false;
        if (fields[0] == headerTag && fields.size() == 6 && !contents.header) {
            Header header;
            if (readHeaderStart(fields, 1, header)) {
                contents.header = header;
                count = number<std::int64_t>(fields[5]);
            }
            return true;
        }
        if (fields[0] != renameTag || (fields.size() != 6 && fields.size() != 7)) return false;
        contents.renames.push_back(
            renameOf(fields, 1, fields.size() == 7 ? earlierIdentityFields : identityWithoutBirthFields));
        return true;
    });
    if (!contents.header || !count || static_cast<std::size_t>(*count) != contents.renames.size())
        contents.damaged = true;
    return contents;
}

Contents readRenameFields(const std::vector<std::string_view>& fields)
{
    // Nothing tells a damaged entry of this form from an intact one; every whole entry is taken,
    // and a journal that does not end where an entry ends counts as damaged.
    constexpr std::size_t perEntry = 5;
    Contents contents;
    contents.earlierForm = true;
    Header header;
    if (fields.size() >= 5 && readHeaderStart(fields, 1, header)) contents.header = header;
    contents.damaged = !contents.header || (fields.size() - 5) % perEntry != 0;
    for (std::size_t at = 5; at + perEntry <= fields.size(); at += perEntry)
        contents.renames.push_back(renameOf(fields, at, identityWithoutBirthFields));
    return contents;
}

// FNV-1a over a line of the move journal's earlier form.
std::uint64_t lineChecksum(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return hash;
}

// The tab-separated, escaped fields of an intact line of that form; none for a damaged one.
std::optional<std::vector<std::string>> lineFields(std::string_view line)
{
    constexpr std::size_t digits = 16;
    if (line.size() < digits + 2 || line[digits] != ' ') return std::nullopt;
    std::uint64_t expected = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + digits, expected, 16);
    const auto text = line.substr(digits + 1);
    if (error != std::errc() || end != line.data() + digits || lineChecksum(text) != expected) return std::nullopt;
    std::vector<std::string> fields(1);
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && at + 1 < text.size()) {
            const char next = text[++at];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// A move journal of the earlier form: its lines told moves already made. Its header names the
// record, and its pairs may name their paths below the destination folder.
std::optional<Contents> readMoveLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        // The part of the file no line was written into yet.
        if (!line.empty() && line.front() == '\0') break;
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    const auto first = lines.empty() ? std::nullopt : lineFields(lines.front());
    if (!first || first->size() < 3 || (*first)[0] != moveLinesName) return std::nullopt;
    Contents contents;
    contents.earlierForm = true;
    Header header;
    const auto id = Uuid::parse((*first)[2]);
    if (!id) return std::nullopt;
    header.recordId = *id;
    if ((*first)[1] == "undo") {
        header.kind = Kind::moveUndo;
    } else {
        const auto kind = fromRawValue<FileOperationKind>((*first)[1]);
        const auto limit = first->size() == 5 ? number<std::int64_t>((*first)[4]) : std::nullopt;
        if (!kind || !limit) return std::nullopt;
        header.kind = *kind == FileOperationKind::organizeFolder ? Kind::organizeFolder : Kind::move;
        header.destinationDirectory = (*first)[3];
        header.maxHistoryEntries = *limit;
    }
    const auto& base = header.destinationDirectory;
    const auto pathOf = [&](const std::string& path) {
        if (path.starts_with('/') || base.empty()) return path;
        return base == "/" ? base + path : base + "/" + path;
    };
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const auto fields = lineFields(lines[index]);
        const auto type = fields ? std::string_view(fields->front()) : std::string_view();
        if (type == "pair" && fields->size() == 10) {
            Move move{pathOf((*fields)[2]), pathOf((*fields)[3]),     std::nullopt, false,
                      (*fields)[4] == "1",  Uuid::parse((*fields)[1])};
            if (auto identity = identityOf((*fields)[5], (*fields)[6], (*fields)[7])) {
                identity->changeTime = number<std::int64_t>((*fields)[8]);
                identity->size = number<std::uint64_t>((*fields)[9]);
                move.identity = identity;
            }
            if (move.source == move.destination) {
                auto& made = contents.madeFolders.emplace_back(move.source, move.destination);
                made.identity = move.identity;
            } else {
                contents.moves.push_back(std::move(move));
            }
        } else if (type == "removed" && fields->size() == 7 && removedOf(*fields)) {
            contents.removed.push_back(*removedOf(*fields));
        } else if (type == "skipped" && fields->size() == 2 && number<std::int64_t>((*fields)[1])) {
            contents.skippedCount = number<std::int64_t>((*fields)[1]);
        } else {
            contents.damaged = true;
        }
    }
    contents.header = std::move(header);
    return contents;
}

}  // namespace

Folder folderAt(std::string path)
{
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, ItemIdentity::identityMask, &status) != 0 ||
        !S_ISDIR(status.stx_mode))
        return {std::move(path), std::nullopt};
    return {std::move(path), ItemIdentity::identityOf(status)};
}

namespace {

// The header's tag and fields up to its renames.
void appendHeaderFields(std::string& text, const Header& header)
{
    appendField(text, headerTag);
    appendField(text, rawValue(header.kind));
    appendField(text, header.recordId.uuidString());
    appendNumber(text, header.skippedCount);
    appendNumber(text, header.maxHistoryEntries);
    if (header.renameCount) appendNumber(text, *header.renameCount);
    else text.push_back('\0');
    appendField(text, header.destinationDirectory);
    for (const auto& folder : header.folders) {
        appendField(text, folder.path);
        appendIdentity(text, folder.identity);
    }
    if (!header.made.empty()) {
        appendField(text, madeMark);
        for (const auto& folder : header.made) {
            appendField(text, folder.path);
            appendIdentity(text, folder.identity);
        }
    }
    if (!header.planned.empty()) {
        appendField(text, plannedMark);
        for (const auto& move : header.planned)
            appendMoveFields(text,
                             {move.source, move.destination, move.identity ? &*move.identity : nullptr, move.isFolder});
    }
}

}  // namespace

void appendStart(std::string& text, const Header& header)
{
    appendField(text, formatLine);
    for (int copy = 0; copy < 2; ++copy) {
        const auto start = ChecksummedFrames::begin(text);
        appendHeaderFields(text, header);
        if (!header.renames.empty()) {
            appendField(text, renamesMark);
            for (const auto& rename : header.renames) {
                const auto* identity = rename.identity ? &*rename.identity : nullptr;
                appendRenameFields(text, {rename.from, rename.temporary, {}, rename.to, identity});
            }
        }
        seal(text, start);
    }
}

namespace {

// The start of a journal whose header ends with a list too long to be held at once: after `mark`,
// `count` items each appended by `appendItem`. The header's payload is made part by part, each
// part handed on: once to learn its length, once its checksum, then once for each copy (the two
// are the same bytes).
void appendListingStart(std::string& text, const Header& header, std::string_view mark, std::size_t count,
                        const std::function<void(std::string&, std::size_t)>& appendItem, std::size_t pieceSize,
                        const Spill& spill)
{
    if (count == 0) {
        appendStart(text, header);
        return;
    }
    appendField(text, formatLine);
    const auto payload = [&](std::string& into, const Spill& take) {
        appendHeaderFields(into, header);
        appendField(into, mark);
        for (std::size_t index = 0; index < count; ++index) {
            appendItem(into, index);
            if (into.size() >= pieceSize) take(into);
        }
    };
    std::string part;
    part.reserve(pieceSize + pieceSize / 2);
    std::size_t length = 0;
    const Spill measure = [&](std::string& piece) {
        length += piece.size();
        piece.clear();
    };
    payload(part, measure);
    measure(part);
    ChecksummedFrames::LongFrame frame(length);
    const Spill add = [&](std::string& piece) {
        frame.add(piece);
        piece.clear();
    };
    payload(part, add);
    add(part);
    for (int copy = 0; copy < 2; ++copy) {
        frame.appendHeader(text, frameMark);
        payload(text, spill);
    }
}

}  // namespace

void appendStartListingMoves(std::string& text, const Header& header, std::size_t count, const MoveAt& moveAt,
                             std::size_t pieceSize, const Spill& spill)
{
    appendListingStart(
        text, header, plannedMark, count,
        [&](std::string& into, std::size_t index) { appendMoveFields(into, moveAt(index)); }, pieceSize, spill);
}

void appendRename(std::string& text, const RenameView& rename)
{
    const auto start = beginFrame(text, renameTag);
    appendRenameFields(text, rename);
    seal(text, start);
}

void appendMove(std::string& text, std::string_view source, std::string_view destination,
                const std::optional<RecordedIdentity>& identity, bool isFolder)
{
    const auto start = beginFrame(text, moveTag);
    appendMoveFields(text, {source, destination, identity ? &*identity : nullptr, isFolder});
    seal(text, start);
}

void appendMadeFolder(std::string& text, std::string_view path, const std::optional<RecordedIdentity>& identity)
{
    const auto start = beginFrame(text, madeTag);
    appendField(text, path);
    appendIdentity(text, identity);
    seal(text, start);
}

void appendRemoved(std::string& text, const RemovedFolder& folder)
{
    const auto start = beginFrame(text, removedTag);
    appendField(text, folder.path);
    appendNumber(text, folder.mode);
    appendNumber(text, folder.owner);
    appendNumber(text, folder.group);
    appendNumber(text, folder.accessTime);
    appendNumber(text, folder.modificationTime);
    seal(text, start);
}

void appendSkipped(std::string& text, std::int64_t skippedCount)
{
    const auto start = beginFrame(text, skippedTag);
    appendNumber(text, skippedCount);
    seal(text, start);
}

std::optional<Contents> read(std::string_view text)
{
    // Its first line begins with a checksum, then the form's name.
    if (text.substr(0, 64).find(moveLinesName) != std::string_view::npos)
        if (auto lines = readMoveLines(text)) return lines;
    const auto end = text.find('\0');
    const auto format = text.substr(0, end);
    if (end != std::string_view::npos) {
        if (format == formatLine) return readFrames(text.substr(end + 1), identityFields);
        if (format == identitiesWithoutSizeLine) return readFrames(text.substr(end + 1), earlierIdentityFields);
        if (format == renameFramesLine) return readRenameFrames(text.substr(end + 1));
        if (format == renameFieldsLine) return readRenameFields(fieldsOf(text));
    }
    // A damaged format field: the frames still tell what they hold.
    const auto mark = text.find(frameMark);
    if (mark == std::string_view::npos) return std::nullopt;
    auto contents = readFrames(text.substr(mark), identityFields);
    if (!contents.header) contents = readFrames(text.substr(mark), earlierIdentityFields);
    contents.damaged = true;
    return contents;
}

std::int64_t placeholderDate(const Uuid& recordId)
{
    // 1980-01-02 00:00 UTC: a day after FAT's first date, in every time zone still within it.
    constexpr std::int64_t start = 315619200;
    std::uint32_t bits = 0;
    for (const auto byte : recordId.bytes()) bits = bits * 131 + byte;
    return start + 2 * static_cast<std::int64_t>(bits & ((1U << 22) - 1));
}

}  // namespace quorvex::JournalFile
