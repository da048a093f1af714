#include "core/services/MoveJournal.hpp"

#include "core/base/TestSeam.hpp"
#include "core/services/ItemRelocation.hpp"
#include "platform/Log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "services";
// "moves-<UUID>.journal"; one set aside as unreadable gets ".damaged" after it.
constexpr std::string_view journalPrefix = "moves-";
constexpr std::string_view journalEnd = ".journal";
constexpr std::string_view formatName = "quorvex moves 1";
constexpr std::size_t checksumDigits = 16;
// The file is mapped this much at a time.
constexpr std::size_t mappedChunk = 256 * 1024;

void noteStep() { MoveJournal::afterEachStep(); }

// FNV-1a, enough to tell a damaged line from an intact one.
std::uint64_t checksum(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A line is its checksum in hex, a space, and its fields separated by tabs; a field's backslashes,
// tabs and line feeds are escaped, so that any path's bytes fit. Written without a JSON value:
// a run notes one line per item.
class Line {
public:
    // Room for a line of an item with two long paths, so that it is not copied as it grows; the
    // checksum's place comes first.
    Line()
    {
        text_.reserve(512);
        text_.assign(checksumDigits + 1, ' ');
    }

    Line& field(std::string_view text)
    {
        if (hasField_) text_ += '\t';
        hasField_ = true;
        // The plain stretches between escaped characters go in whole.
        for (auto special = text.find_first_of("\\\t\n"); special != std::string_view::npos;
             special = text.find_first_of("\\\t\n")) {
            text_.append(text.substr(0, special));
            const char c = text[special];
            text_ += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : "\\n";
            text.remove_prefix(special + 1);
        }
        text_.append(text);
        return *this;
    }
    template <typename Number>
    Line& number(Number value)
    {
        char digits[24];
        return field(std::string_view(
            digits, static_cast<std::size_t>(std::to_chars(digits, std::end(digits), value).ptr - digits)));
    }
    template <typename Number>
    Line& optionalNumber(const std::optional<Number>& value)
    {
        return value ? number(*value) : field("-");
    }
    // The line whole, taken out of the builder.
    [[nodiscard]] std::string finished()
    {
        char digits[checksumDigits + 1];
        std::snprintf(digits, sizeof digits, "%016llx",
                      static_cast<unsigned long long>(checksum(std::string_view(text_).substr(checksumDigits + 1))));
        text_.replace(0, checksumDigits, digits, checksumDigits);
        text_ += '\n';
        return std::move(text_);
    }

private:
    std::string text_;
    bool hasField_ = false;
};

// The fields of an intact line; none for a damaged one.
std::optional<std::vector<std::string>> fieldsOf(std::string_view line)
{
    if (line.size() < checksumDigits + 2 || line[checksumDigits] != ' ') return std::nullopt;
    std::uint64_t expected = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + checksumDigits, expected, 16);
    if (error != std::errc() || end != line.data() + checksumDigits) return std::nullopt;
    const auto text = line.substr(checksumDigits + 1);
    if (checksum(text) != expected) return std::nullopt;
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

template <typename Number>
Number numberOf(const std::string& text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) throw DecodingError("not a number: " + text);
    return value;
}

template <typename Number>
std::optional<Number> optionalNumberOf(const std::string& text)
{
    if (text == "-") return std::nullopt;
    return numberOf<Number>(text);
}

Uuid uuidOf(const std::string& text)
{
    const auto uuid = Uuid::parse(text);
    if (!uuid) throw DecodingError("not a UUID: " + text);
    return *uuid;
}

fs::path journalFolder(const OperationHistoryRepository& history)
{
    return history.container.historyFileURL().parent_path();
}

std::string errorText(int error) { return std::generic_category().message(error); }

// What one journal says.
struct Journal {
    // Of a run: the record it would have written; of an undo: the record it undid.
    bool isUndo = false;
    Uuid recordId;
    FileOperationKind kind = FileOperationKind::move;
    std::string destinationDirectory;
    std::int64_t maxHistoryEntries = 50;
    std::vector<MovedItemPair> pairs;
    std::vector<RemovedFolder> removed;
    std::int64_t skippedCount = 0;
    int damagedLines = 0;
};

// A path as a line holds it: below the run's destination folder, its part from there on.
std::string pathOf(const std::string& text, const std::string& base)
{
    if (text.starts_with('/') || base.empty()) return text;
    return base == "/" ? base + text : base + "/" + text;
}

MovedItemPair pairOf(const std::vector<std::string>& fields, const std::string& base)
{
    if (fields.size() != 10) throw DecodingError("a pair has 10 fields");
    MovedItemPair pair;
    // A pair's own id is known to no one before its record is written: a line may leave it out.
    pair.id = fields[1] == "-" ? Uuid::random() : uuidOf(fields[1]);
    pair.sourcePath = pathOf(fields[2], base);
    pair.destinationPath = pathOf(fields[3], base);
    pair.wasRenamedForConflict = fields[4] == "1";
    if (fields[5] != "-")
        pair.identity =
            RecordedIdentity{numberOf<std::uint64_t>(fields[5]), numberOf<std::uint64_t>(fields[6]),
                             optionalNumberOf<std::int64_t>(fields[7]), optionalNumberOf<std::int64_t>(fields[8]),
                             optionalNumberOf<std::uint64_t>(fields[9])};
    return pair;
}

RemovedFolder removedOf(const std::vector<std::string>& fields)
{
    if (fields.size() != 7) throw DecodingError("a removed folder has 7 fields");
    return {fields[1],
            numberOf<std::uint32_t>(fields[2]),
            numberOf<std::uint32_t>(fields[3]),
            numberOf<std::uint32_t>(fields[4]),
            numberOf<std::int64_t>(fields[5]),
            numberOf<std::int64_t>(fields[6])};
}

// None when its first line is no intact header.
std::optional<Journal> readJournal(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    Journal journal;
    std::string line;
    if (!std::getline(stream, line)) return std::nullopt;
    try {
        const auto header = fieldsOf(line);
        if (!header || header->size() < 3 || (*header)[0] != formatName) return std::nullopt;
        journal.isUndo = (*header)[1] == "undo";
        journal.recordId = uuidOf((*header)[2]);
        if (!journal.isUndo) {
            if (header->size() != 5) return std::nullopt;
            const auto kind = fromRawValue<FileOperationKind>((*header)[1]);
            if (!kind) return std::nullopt;
            journal.kind = *kind;
            journal.destinationDirectory = (*header)[3];
            journal.maxHistoryEntries = numberOf<std::int64_t>((*header)[4]);
        }
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    while (std::getline(stream, line)) {
        // The part of the file no line was written into yet.
        if (!line.empty() && line.front() == '\0') break;
        try {
            const auto fields = fieldsOf(line);
            if (!fields) throw DecodingError("damaged line");
            const auto& type = fields->front();
            if (type == "pair") journal.pairs.push_back(pairOf(*fields, journal.destinationDirectory));
            else if (type == "removed") journal.removed.push_back(removedOf(*fields));
            else if (type == "skipped" && fields->size() == 2)
                journal.skippedCount = numberOf<std::int64_t>((*fields)[1]);
            else throw DecodingError("unknown line");
        } catch (const DecodingError&) {
            ++journal.damagedLines;
        }
    }
    return journal;
}

// Writes what the journal says into the history.
void apply(const OperationHistoryRepository& history, const Journal& journal, const std::string& name)
{
    if (journal.isUndo) {
        if (journal.pairs.empty()) return;
        history.markUndone(journal.recordId);
        Log::error(logCategory, "an undo that was cut short brought " + std::to_string(journal.pairs.size()) +
                                    " items back; its record is marked undone (" + name + ")");
        return;
    }
    FileOperationRecord record(journal.kind, journal.pairs, journal.destinationDirectory, Dates::now(), false,
                               journal.skippedCount, journal.recordId);
    record.removedFolders = journal.removed;
    if (record.itemCount() == 0) {
        // Killed between making a folder and moving anything into it: nothing to record, and the
        // folder goes again while it is still the empty one the run made.
        for (const auto& pair : record.pairs)
            if (record.isMadeFolderMarker(pair) && pair.identity)
                (void)ItemRelocation::removeFolderIfEffectivelyEmpty(pair.destinationPath, pair.identity);
        return;
    }
    const auto stored = history.loadAll();
    // The run may have written its record and been killed before the journal went.
    if (std::any_of(stored.begin(), stored.end(), [&](const auto& entry) { return entry.id == record.id; })) return;
    history.append(record, journal.maxHistoryEntries);
    Log::error(logCategory, "a run that was cut short moved " + std::to_string(record.itemCount()) +
                                " items; they are recorded in the history (" + name + ")");
}

void recoverJournal(const OperationHistoryRepository& history, const fs::path& file)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    // A run still under way holds its journal locked.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return;
    }
    const auto name = file.filename().string();
    const auto setAside = [&](const std::string& why) {
        const auto aside = file.string() + ".damaged";
        Log::error(logCategory, "the move journal " + name + " " + why + "; it is kept as " + aside);
        if (::rename(file.c_str(), aside.c_str()) != 0)
            Log::error(logCategory, "cannot set the move journal aside: " + errorText(errno));
    };
    try {
        const auto journal = readJournal(file);
        if (!journal) {
            setAside("cannot be read");
        } else {
            apply(history, *journal, name);
            if (journal->damagedLines > 0)
                setAside("has " + std::to_string(journal->damagedLines) + " damaged lines, left out of the history");
            else if (::unlink(file.c_str()) != 0)
                Log::error(logCategory, "cannot remove the move journal " + name + ": " + errorText(errno));
        }
    } catch (const std::exception& error) {
        setAside(std::string("cannot be applied: ") + error.what());
    }
    ::close(descriptor);
}

}  // namespace

MoveJournal::MoveJournal(const OperationHistoryRepository& history, const std::string& header)
    : file_(journalFolder(history) /
            (std::string(journalPrefix) + Uuid::random().uuidString() + std::string(journalEnd)))
{
    descriptor_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor_ < 0 || ::flock(descriptor_, LOCK_EX) != 0) {
        // The moves matter more than their record after a kill.
        Log::error(logCategory, "moves go on without a journal: " + file_.string() + ": " + errorText(errno));
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            ::unlink(file_.c_str());
        }
        descriptor_ = -1;
        return;
    }
    // Kept for a run that is killed, not for a machine that loses power: no sync. Lines are
    // written into a shared mapping of the file, which outlives a killed process in the page
    // cache, at no system call per line; the unwritten rest of the file reads as NUL bytes.
    // Its blocks are reserved before they are mapped: a mapped page the volume has no room for
    // would end the process (SIGBUS) at its first write.
    if (::posix_fallocate(descriptor_, 0, static_cast<off_t>(mappedChunk)) == 0) {
        void* mapped = ::mmap(nullptr, mappedChunk, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
        if (mapped != MAP_FAILED) {
            map_ = static_cast<char*>(mapped);
            mapped_ = mappedChunk;
        }
    }
    if (map_ == nullptr && ::ftruncate(descriptor_, 0) != 0) stop("cannot prepare the move journal");
    writeLine(header);
}

void MoveJournal::stop(const std::string& why)
{
    Log::error(logCategory, why + ": " + errorText(errno) + "; the move journal stops here");
    unmap();
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

void MoveJournal::unmap()
{
    if (map_ != nullptr) ::munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
}

MoveJournal::MoveJournal(const OperationHistoryRepository& history, const FileOperationRecord& record,
                         std::int64_t maxHistoryEntries)
    : MoveJournal(history, Line()
                               .field(formatName)
                               .field(rawValue(record.kind))
                               .field(record.id.uuidString())
                               .field(record.destinationDirectory)
                               .number(maxHistoryEntries)
                               .finished())
{
    const auto& folder = record.destinationDirectory;
    if (!folder.empty()) base_ = folder.ends_with('/') ? folder : folder + "/";
}

MoveJournal::MoveJournal(const OperationHistoryRepository& history, const Uuid& undoneRecordId)
    : MoveJournal(history, Line().field(formatName).field("undo").field(undoneRecordId.uuidString()).finished())
{
}

MoveJournal::~MoveJournal()
{
    unmap();
    if (descriptor_ >= 0) ::close(descriptor_);
}

void MoveJournal::writeLine(std::string_view text)
{
    if (descriptor_ < 0) return;
    if (map_ != nullptr) {
        if (used_ + text.size() > mapped_) {
            const auto grown = std::max(mapped_ * 2, used_ + text.size());
            void* remapped = MAP_FAILED;
            if (const int reserved = ::posix_fallocate(descriptor_, 0, static_cast<off_t>(grown)); reserved != 0)
                errno = reserved;
            else remapped = ::mremap(map_, mapped_, grown, MREMAP_MAYMOVE);
            if (remapped == MAP_FAILED) return stop("cannot grow the move journal");
            map_ = static_cast<char*>(remapped);
            mapped_ = grown;
        }
        std::memcpy(map_ + used_, text.data(), text.size());
        used_ += text.size();
        return;
    }
    // One write per line: a run killed between two leaves whole lines.
    while (!text.empty()) {
        const auto written = ::write(descriptor_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return stop("cannot write the move journal");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void MoveJournal::noteMoved(const MovedItemPair& pair)
{
    noteMoved(pair.sourcePath, pair.destinationPath, pair.wasRenamedForConflict, pair.identity);
}

void MoveJournal::noteMoved(std::string_view sourcePath, std::string_view destinationPath, bool wasRenamedForConflict,
                            const std::optional<RecordedIdentity>& identity)
{
    if (descriptor_ >= 0) {
        // Short lines, as a run writes one an item: no id, and paths below the destination
        // folder from there on.
        const auto shortened = [this](std::string_view path) {
            return !base_.empty() && path.size() > base_.size() && path.starts_with(base_) ? path.substr(base_.size())
                                                                                           : path;
        };
        Line line;
        line.field("pair")
            .field("-")
            .field(shortened(sourcePath))
            .field(shortened(destinationPath))
            .field(wasRenamedForConflict ? "1" : "0");
        if (identity)
            line.number(identity->device)
                .number(identity->inode)
                .optionalNumber(identity->birthTime)
                .optionalNumber(identity->changeTime)
                .optionalNumber(identity->size);
        else line.field("-").field("-").field("-").field("-").field("-");
        writeLine(line.finished());
    }
    noteStep();
}

void MoveJournal::noteMovedUnlisted() { noteStep(); }

void MoveJournal::noteRemoved(const RemovedFolder& folder)
{
    if (descriptor_ >= 0)
        writeLine(Line()
                      .field("removed")
                      .field(folder.path)
                      .number(folder.mode)
                      .number(folder.owner)
                      .number(folder.group)
                      .number(folder.accessTime)
                      .number(folder.modificationTime)
                      .finished());
    noteStep();
}

void MoveJournal::noteSkipped(std::int64_t skippedCount)
{
    if (descriptor_ >= 0) writeLine(Line().field("skipped").number(skippedCount).finished());
}

void MoveJournal::finish()
{
    if (descriptor_ < 0) return;
    if (::unlink(file_.c_str()) != 0)
        Log::error(logCategory, "cannot remove the move journal " + file_.string() + ": " + errorText(errno));
    unmap();
    ::close(descriptor_);
    descriptor_ = -1;
}

void MoveJournal::recoverInterrupted(const OperationHistoryRepository& history)
{
    try {
        const auto folder = journalFolder(history);
        std::vector<fs::path> files;
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
        if (!listing) return;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name.starts_with(journalPrefix) && name.ends_with(journalEnd)) files.push_back(folder / name);
        }
        for (const auto& file : files) recoverJournal(history, file);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("cannot recover moves that were cut short: ") + error.what());
    }
}

TestSeam<> MoveJournal::afterEachStep;

}  // namespace quorvex
