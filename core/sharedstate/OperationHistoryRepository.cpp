#include "core/sharedstate/OperationHistoryRepository.hpp"

#include "core/base/JsonPieces.hpp"
#include "core/model/CutSession.hpp"
#include "core/sharedstate/DecodedFileMemo.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/Log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvex {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view logCategory = "sharedstate";

using Records = std::vector<FileOperationRecord>;
using SharedRecords = OperationHistoryRepository::SharedRecords;

// A move's pair takes about twice a staged item's text, so the record of a paste of the largest
// session fits; older records make room for a new one (append), and a record larger than this
// alone is refused rather than written where no reader would take it.
constexpr std::size_t maximumHistoryBytes = 2 * CutSession::maximumStoredBytes;

// As deep as JsonCoding::parse lets a document nest.
constexpr int maximumNesting = 256;

void logLeftOut(const std::exception& error)
{
    Log::error(logCategory, std::string("a history record that cannot be read is left out: ") + error.what());
}

// Every element that decodes, in order; one damaged record costs only itself. `damaged` tells
// whether anything was left out.
Records decodableRecords(const std::optional<Json>& json, bool* damaged = nullptr)
{
    Records records;
    if (!json) return records;
    if (!json->is_array()) {
        if (damaged != nullptr) *damaged = true;
        return records;
    }
    for (const auto& element : *json) {
        try {
            records.push_back(JsonCoding::decode<FileOperationRecord>(element));
        } catch (const std::exception& error) {
            if (damaged != nullptr) *damaged = true;
            logLeftOut(error);
        }
    }
    return records;
}

// The JSON text of the history is followed here without being parsed, only far enough to find
// where each record's text begins and ends; each record's text is then parsed by itself. Whatever
// these helpers cannot follow goes to the parser of the whole document, which says what is wrong.
constexpr std::size_t notFound = std::string_view::npos;

std::size_t skipSpace(std::string_view text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r')) ++at;
    return at;
}

// Past the closing quote of the string whose opening quote is at `at`: the first quote after it
// that an even run of backslashes (an escaped backslash each) or none precedes.
std::size_t stringEnd(std::string_view text, std::size_t at)
{
    for (std::size_t index = at + 1; index < text.size();) {
        const auto quote = text.find('"', index);
        if (quote == std::string_view::npos) return notFound;
        std::size_t backslashes = 0;
        while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote + 1;
        index = quote + 1;
    }
    return notFound;
}

// Past the value that begins at `at`, nesting at most `nesting` levels. A valid value ends exactly
// there; an invalid one is refused when it is parsed.
std::size_t valueEnd(std::string_view text, std::size_t at, int nesting)
{
    if (at >= text.size()) return notFound;
    if (text[at] == '"') return stringEnd(text, at);
    if (text[at] != '{' && text[at] != '[') {
        std::size_t end = at;
        while (end < text.size() && text[end] != ',' && text[end] != ']' && text[end] != '}' &&
               skipSpace(text, end) == end)
            ++end;
        return end == at ? notFound : end;
    }
    int depth = 0;
    for (std::size_t index = at; index < text.size(); ++index) {
        const char c = text[index];
        if (c == '"') {
            index = stringEnd(text, index);
            if (index == notFound) return notFound;
            --index;
        } else if (c == '{' || c == '[') {
            if (++depth > nesting) return notFound;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return index + 1;
        }
    }
    return notFound;
}

// One stored record: where its text lies in the history's, and what a change must know of it.
struct StoredEntry {
    std::size_t begin = 0;
    std::size_t end = 0;
    Uuid id;
    bool canUndo = false;
};

// A history's text with its records, every one of which decodes.
struct StoredHistory {
    std::string text;
    std::vector<StoredEntry> entries;

    [[nodiscard]] std::string_view textOf(const StoredEntry& entry) const
    {
        return std::string_view(text).substr(entry.begin, entry.end - entry.begin);
    }
    [[nodiscard]] bool anyUndoable() const
    {
        return std::any_of(entries.begin(), entries.end(), [](const StoredEntry& e) { return e.canUndo; });
    }
};

using Span = std::pair<std::size_t, std::size_t>;

// Where the value of the object's own member `key` lies in the text: the last one of that name,
// as the parser takes it. Absent when a key of the object is escaped (it might name the same
// member).

std::optional<Span> memberValue(std::string_view text, Span object, std::string_view key)
{
    std::optional<Span> found;
    const auto [begin, end] = object;
    if (begin >= end || text[begin] != '{') return std::nullopt;
    std::size_t at = skipSpace(text, begin + 1);
    while (at < end && text[at] == '"') {
        const auto nameEnd = stringEnd(text, at);
        if (nameEnd == notFound || nameEnd >= end) return std::nullopt;
        const auto name = text.substr(at + 1, nameEnd - at - 2);
        if (name.find('\\') != std::string_view::npos) return std::nullopt;
        at = skipSpace(text, nameEnd);
        if (at >= end || text[at] != ':') return std::nullopt;
        at = skipSpace(text, at + 1);
        const auto valueEnds = valueEnd(text, at, maximumNesting);
        if (valueEnds == notFound || valueEnds > end) return std::nullopt;
        if (name == key) found = Span{at, valueEnds};
        at = skipSpace(text, valueEnds);
        if (at < end && text[at] == ',') at = skipSpace(text, at + 1);
    }
    return found;
}

// The elements of the list whose text begins at `at` with '[', each nesting at most `nesting`
// levels, and where the list ends; absent when the text is no list of that form.
std::optional<std::vector<Span>> listElements(std::string_view text, std::size_t& at, int nesting)
{
    std::vector<Span> elements;
    if (at >= text.size() || text[at] != '[') return std::nullopt;
    at = skipSpace(text, at + 1);
    if (at < text.size() && text[at] == ']') {
        ++at;
        return elements;
    }
    for (;;) {
        const auto end = valueEnd(text, at, nesting);
        if (end == notFound) return std::nullopt;
        elements.emplace_back(at, end);
        at = skipSpace(text, end);
        if (at >= text.size()) return std::nullopt;
        if (text[at] == ']') {
            ++at;
            return elements;
        }
        if (text[at] != ',') return std::nullopt;
        at = skipSpace(text, at + 1);
    }
}

// Reads a pair written as this history writes one, with names of plain printable ASCII, without
// the parser: such text means exactly one pair. Any other text is left to the parser.
class PlainPairReader {
public:
    explicit PlainPairReader(std::string_view text) : text_(text) {}

    [[nodiscard]] std::optional<MovedItemPair> read()
    {
        MovedItemPair pair;
        std::string id;
        if (!mark('{') || !key("destinationPath") || !string(pair.destinationPath) || !mark(',') || !key("id") ||
            !string(id) || !mark(','))
            return std::nullopt;
        const auto uuid = Uuid::parse(id);
        if (!uuid) return std::nullopt;
        pair.id = *uuid;
        if (key("identity")) {
            RecordedIdentity identity;
            if (!mark('{') || !optionalMember("birthTime", identity.birthTime) ||
                !optionalMember("changeTime", identity.changeTime) || !key("device") || !integer(identity.device) ||
                !mark(','))
                return std::nullopt;
            if (key("handle") && (!string(identity.handle.emplace()) || !mark(','))) return std::nullopt;
            if (!key("inode") || !integer(identity.inode)) return std::nullopt;
            bool more = mark(',');
            if (more && key("size")) {
                if (!integer(identity.size.emplace())) return std::nullopt;
                more = mark(',');
            }
            if (more && !(key("volume") && string(identity.volume.emplace()))) return std::nullopt;
            if (!mark('}') || !mark(',')) return std::nullopt;
            pair.identity = identity;
        }
        if (!key("sourcePath") || !string(pair.sourcePath) || !mark(',') || !key("wasRenamedForConflict"))
            return std::nullopt;
        if (word("true")) pair.wasRenamedForConflict = true;
        else if (!word("false")) return std::nullopt;
        if (!mark('}') || skipSpace(text_, at_) != text_.size()) return std::nullopt;
        return pair;
    }

private:
    bool mark(char c)
    {
        at_ = skipSpace(text_, at_);
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool word(std::string_view expected)
    {
        at_ = skipSpace(text_, at_);
        if (text_.substr(at_, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }
    // The member `name` comes next (nothing is taken when another one does).
    bool key(std::string_view name)
    {
        const auto start = skipSpace(text_, at_);
        if (text_.size() - start < name.size() + 2 || text_[start] != '"' ||
            text_.substr(start + 1, name.size()) != name || text_[start + 1 + name.size()] != '"')
            return false;
        at_ = start + name.size() + 2;
        if (mark(':')) return true;
        at_ = start;
        return false;
    }
    bool string(std::string& value)
    {
        if (!mark('"')) return false;
        const auto begin = at_;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                value.assign(text_.substr(begin, at_ - begin));
                ++at_;
                return true;
            }
            if (c < 0x20 || c > 0x7E || c == '\\') return false;
            ++at_;
        }
        return false;
    }
    // `name`, a count that fits, and the comma after it, when it comes next; true also when it
    // does not.
    bool optionalMember(std::string_view name, std::optional<std::int64_t>& value)
    {
        if (!key(name)) return true;
        std::uint64_t read = 0;
        if (!integer(read) || read > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || !mark(','))
            return false;
        value = static_cast<std::int64_t>(read);
        return true;
    }
    bool integer(std::uint64_t& value)
    {
        at_ = skipSpace(text_, at_);
        const auto begin = at_;
        value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            value = value * 10 + static_cast<std::uint64_t>(text_[at_++] - '0');
        const auto digits = at_ - begin;
        // No leading zero (no JSON number has one), and few enough digits for any value to fit.
        return digits >= 1 && digits <= 19 && (digits == 1 || text_[begin] != '0');
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Thrown when a piece of the history is no JSON at all: the whole document is then left to the
// parser, which refuses it as it always did.
struct NotJson {};

Json parsedPiece(std::string_view piece)
{
    try {
        return JsonCoding::parse(piece);
    } catch (const DecodingError&) {
        throw NotJson{};
    }
}

// Below this many bytes a record is parsed whole.
constexpr std::size_t recordReadInPieces = 16 * 1024;

// A record decoded from its text, which nests within the limit. A large one is read a pair at a
// time, so that the Json of all its pairs never exists at once, and its pairs written as this
// history writes them are read without the parser. Absent (and logged) when the record does not
// decode; NotJson when its text is no JSON.
std::optional<FileOperationRecord> decodedRecord(std::string_view text)
{
    try {
        std::optional<Span> pairs;
        if (text.size() >= recordReadInPieces) pairs = memberValue(text, {0, text.size()}, "pairs");
        if (!pairs || text[pairs->first] != '[') return JsonCoding::decode<FileOperationRecord>(parsedPiece(text));

        std::string rest;
        rest.reserve(text.size() - (pairs->second - pairs->first) + 2);
        rest.append(text.substr(0, pairs->first)).append("[]").append(text.substr(pairs->second));
        const Json skeleton = parsedPiece(rest);
        std::size_t at = pairs->first;
        const auto elements = listElements(text, at, maximumNesting);
        if (!elements || at != pairs->second) throw NotJson{};
        std::vector<MovedItemPair> decodedPairs;
        decodedPairs.reserve(elements->size());
        for (const auto& [begin, end] : *elements) {
            const auto piece = text.substr(begin, end - begin);
            auto pair = PlainPairReader(piece).read();
            decodedPairs.push_back(pair ? std::move(*pair) : JsonCoding::decode<MovedItemPair>(parsedPiece(piece)));
        }
        auto record = JsonCoding::decode<FileOperationRecord>(skeleton);
        record.pairs = std::move(decodedPairs);
        if (const auto volume = skeleton.find("volume"); volume != skeleton.end() && volume->is_string())
            giveVolume(record.pairs, volume->get<std::string>());
        return record;
    } catch (const NotJson&) {
        throw;
    } catch (const std::exception& error) {
        logLeftOut(error);
        return std::nullopt;
    }
}

// The records of a history text, each decoded from its own text (into `records` when given);
// `complete` tells whether every one decoded. Absent when the text is no list these helpers can
// follow or an element of it is no JSON at all: the text then goes to the whole-document parser.
// The text itself is left to the caller.
std::optional<StoredHistory> takeApart(std::string_view text, Records* records, bool& complete)
{
    StoredHistory history;
    complete = true;
    std::size_t at = skipSpace(text, 0);
    // The list is the first level of the document.
    const auto elements = listElements(text, at, maximumNesting - 1);
    if (!elements || skipSpace(text, at) != text.size()) return std::nullopt;
    for (const auto& [begin, end] : *elements) {
        std::optional<FileOperationRecord> record;
        try {
            record = decodedRecord(text.substr(begin, end - begin));
        } catch (const NotJson&) {
            return std::nullopt;
        }
        if (!record) {
            complete = false;
            continue;
        }
        history.entries.push_back({begin, end, record->id, record->canUndo()});
        if (records != nullptr) records->push_back(std::move(*record));
    }
    return history;
}

// Below this many pairs a record is written whole.
constexpr std::size_t pairsWrittenOneByOne = 64;

// A pair as it stands in a record of the history (depth 3), written without a Json of it: a
// record of many pairs is written a pair at a time. The members and their order are those of
// to_json(MovedItemPair), keys sorted; the volume is left out when the record names it.
void appendPair(std::string& text, const MovedItemPair& pair, bool volumeOfRecord)
{
    const auto member = [&](std::string_view key) {
        text.append(8, ' ');
        text += '"';
        text += key;
        text += "\": ";
    };
    // Plain printable ASCII is written as it stands, between quotes, without a Json of it.
    const auto stringMember = [&](std::string_view key, std::string_view value) {
        member(key);
        if (std::all_of(value.begin(), value.end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
            })) {
            text += '"';
            text += value;
            text += '"';
        } else {
            JsonCoding::appendPretty(text, Json(std::string(value)), 4);
        }
        text += ",\n";
    };
    text += "{\n";
    stringMember("destinationPath", pair.destinationPath);
    stringMember("id", pair.id.uuidString());
    if (pair.identity) {
        const auto& identity = *pair.identity;
        member("identity");
        text += "{\n";
        const auto number = [&](std::string_view key, const auto& value, bool last) {
            text.append(10, ' ');
            text += '"';
            text += key;
            text += "\": ";
            // Written in place: a birth time's nineteen digits would take a string of their own.
            char digits[24];
            text.append(digits, std::to_chars(digits, std::end(digits), value).ptr);
            text += last ? "\n" : ",\n";
        };
        if (identity.birthTime) number("birthTime", *identity.birthTime, false);
        if (identity.changeTime) number("changeTime", *identity.changeTime, false);
        number("device", identity.device, false);
        if (identity.handle) {
            text.append(10, ' ');
            text += "\"handle\": \"";
            text += *identity.handle;
            text += "\",\n";
        }
        const bool withVolume = identity.volume && !volumeOfRecord;
        number("inode", identity.inode, !identity.size && !withVolume);
        if (identity.size) number("size", *identity.size, !withVolume);
        if (withVolume) {
            text.append(10, ' ');
            text += "\"volume\": \"";
            text += *identity.volume;
            text += "\"\n";
        }
        text += "        },\n";
    }
    stringMember("sourcePath", pair.sourcePath);
    member("wasRenamedForConflict");
    text += pair.wasRenamedForConflict ? "true\n" : "false\n";
    text.append(6, ' ');
    text += '}';
}

// One record as it stands in the history's list (depth 1); the text is JsonCoding::pretty's.
void appendRecord(std::string& text, const FileOperationRecord& record)
{
    if (record.pairs.size() < pairsWrittenOneByOne) {
        JsonCoding::appendPretty(text, Json(record), 1);
        return;
    }
    FileOperationRecord withoutPairs;
    withoutPairs.id = record.id;
    withoutPairs.kind = record.kind;
    withoutPairs.destinationDirectory = record.destinationDirectory;
    withoutPairs.timestamp = record.timestamp;
    withoutPairs.isUndone = record.isUndone;
    withoutPairs.skippedCount = record.skippedCount;
    withoutPairs.removedFolders = record.removedFolders;
    Json json = withoutPairs;
    const auto* volume = sharedVolume(record.pairs);
    if (volume != nullptr) json["volume"] = *volume;
    const auto pairsMember = json.find("pairs");
    if (pairsMember == json.end() || !pairsMember->is_array()) {
        JsonCoding::appendPretty(text, Json(record), 1);
        return;
    }
    // As the serializer writes an object and an array, two spaces a level.
    text += "{\n";
    for (auto member = json.begin(); member != json.end(); ++member) {
        if (member != json.begin()) text += ",\n";
        text.append(4, ' ');
        JsonCoding::appendPretty(text, Json(member.key()), 2);
        text += ": ";
        if (member != pairsMember) {
            JsonCoding::appendPretty(text, member.value(), 2);
            continue;
        }
        text += "[\n";
        for (std::size_t index = 0; index < record.pairs.size(); ++index) {
            if (index != 0) text += ",\n";
            text.append(6, ' ');
            appendPair(text, record.pairs[index], volume != nullptr);
        }
        text += "\n    ]";
    }
    text += "\n  }";
}

// About what a record's text takes, so that a history is written into one buffer: room never
// touched costs nothing, while a text that outgrows its buffer is copied whole.
std::size_t expectedSize(const FileOperationRecord& record)
{
    std::size_t size = 512 + record.destinationDirectory.size();
    // A pair's identity takes up to five numbers of twenty digits, each with its key.
    for (const auto& pair : record.pairs)
        size += 320 + (pair.identity ? 288 : 0) + pair.sourcePath.size() + pair.destinationPath.size();
    return size;
}

// A history text written a record at a time: exactly JsonCoding::pretty of the list when every
// record is written by it, and each stored record as the text it was stored as.
class HistoryWriter {
public:
    explicit HistoryWriter(std::size_t expectedSize) { history_.text.reserve(expectedSize + 8); }
    // Beginning with a record made ahead, as `add` would have written it, and room for `more`.
    HistoryWriter(std::string renderedRecord, const Uuid& id, bool canUndo, std::size_t more)
    {
        history_.text = std::move(renderedRecord);
        history_.text.reserve(history_.text.size() + more + 8);
        history_.entries.push_back({listOpening.size(), history_.text.size(), id, canUndo});
    }

    void add(const FileOperationRecord& record)
    {
        const auto begin = open();
        appendRecord(history_.text, record);
        history_.entries.push_back({begin, history_.text.size(), record.id, record.canUndo()});
    }
    void add(const StoredHistory& stored, const StoredEntry& entry)
    {
        const auto begin = open();
        history_.text += stored.textOf(entry);
        history_.entries.push_back({begin, history_.text.size(), entry.id, entry.canUndo});
    }
    // The text as it would be finished now.
    [[nodiscard]] std::size_t finishedSize() const { return history_.text.size() + 2; }
    // What adding the entry would make the finished text.
    [[nodiscard]] std::size_t finishedSize(const StoredEntry& entry) const
    {
        return finishedSize() + 4 + (entry.end - entry.begin);
    }
    [[nodiscard]] StoredHistory finish() &&
    {
        history_.text += history_.entries.empty() ? "[]" : "\n]";
        return std::move(history_);
    }

    // What the text begins with, before its first record.
    static constexpr std::string_view listOpening = "[\n  ";

private:
    std::size_t open()
    {
        history_.text += history_.entries.empty() ? listOpening : ",\n  ";
        return history_.text.size();
    }

    StoredHistory history_;
};

StoredHistory written(const Records& records)
{
    std::size_t size = 0;
    for (const auto& record : records) size += expectedSize(record);
    HistoryWriter writer(size);
    for (const auto& record : records) writer.add(record);
    return std::move(writer).finish();
}

// The history text this process last read or wrote, taken apart, so that a change right after a
// read (an undo marking the record it has just read) need not decode every record again. Used
// only while the file holds exactly that text, which is known by its fingerprint: a history of
// a hundred megabytes is not kept twice.
class RememberedHistory {
public:
    // `records` are what the text decodes to, when the caller decoded them.
    static void keep(const fs::path& file, StoredHistory history, SharedRecords records = nullptr)
    {
        auto fingerprint = TextFingerprint::of(history.text);
        const std::lock_guard lock(mutex_);
        file_ = file;
        fingerprint_ = std::move(fingerprint);
        entries_ = std::move(history.entries);
        records_ = std::move(records);
    }

    // The remembered history when `text` is the text it was taken from; `text` then becomes its text.
    static std::optional<StoredHistory> recall(const fs::path& file, std::string& text)
    {
        const auto fingerprint = TextFingerprint::of(text);
        const std::lock_guard lock(mutex_);
        if (!matches(file, fingerprint)) return std::nullopt;
        return StoredHistory{std::move(text), entries_};
    }

    // The records `text` decoded to, when they were remembered with it.
    static SharedRecords recallRecords(const fs::path& file, const std::string& text)
    {
        const auto fingerprint = TextFingerprint::of(text);
        const std::lock_guard lock(mutex_);
        if (!matches(file, fingerprint)) return nullptr;
        return records_;
    }

private:
    static bool matches(const fs::path& file, const TextFingerprint& fingerprint)
    {
        return fingerprint_ && file_ == file && *fingerprint_ == fingerprint;
    }

    static inline std::mutex mutex_;
    static inline fs::path file_;
    static inline std::optional<TextFingerprint> fingerprint_;
    static inline std::vector<StoredEntry> entries_;
    static inline SharedRecords records_;
};

// The stored records that decode, read under the lock of an update that will write the file:
// a damaged file is kept aside first, so what it held can still be recovered by hand.
Records storedRecords(const CoordinatedJSONStore::LockedFile& file)
{
    std::optional<Json> stored;
    try {
        stored = file.read<Json>(maximumHistoryBytes);
    } catch (const DecodingError& error) {
        CoordinatedJSONStore::setAside(file.path(), logCategory, error.what());
        return {};
    }
    bool damaged = false;
    auto records = decodableRecords(stored, &damaged);
    if (damaged) CoordinatedJSONStore::setAside(file.path(), logCategory, "records that cannot be read", true);
    return records;
}

// The stored history under the lock of a change. While every record decodes it keeps its text;
// otherwise it is the records that decode, written anew (the damaged file kept aside first).
StoredHistory storedHistory(const CoordinatedJSONStore::LockedFile& file)
{
    std::optional<std::string> text;
    try {
        text = file.readStoredText(maximumHistoryBytes);
    } catch (const DecodingError&) {
        return written(storedRecords(file));
    }
    if (!text) return written({});
    if (auto remembered = RememberedHistory::recall(file.path(), *text)) return std::move(*remembered);
    bool complete = false;
    if (auto history = takeApart(*text, nullptr, complete); history && complete) {
        history->text = std::move(*text);
        return std::move(*history);
    }
    return written(storedRecords(file));
}

void announceTo(const SharedContainerStore& container, bool undoable)
{
    if (container.usesCrossProcessPasteboardMirror) SharedStateBridge::publishHasUndoableMove(undoable);
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::stateChanged());
}

// Runs `change` on the stored history under the lock; when it gives a new history, that is
// written (atomically), remembered and announced.
template <typename Change>
void modify(const OperationHistoryRepository& repository, Change&& change)
{
    const auto file = repository.container.historyFileURL();
    bool undoable = false;
    const bool changed = repository.jsonStore.update(file, [&](const CoordinatedJSONStore::LockedFile& locked) {
        std::optional<StoredHistory> next = change(storedHistory(locked));
        if (!next) return false;
        locked.writeText(next->text);
        undoable = next->anyUndoable();
        RememberedHistory::keep(locked.path(), std::move(*next));
        return true;
    });
    if (changed) announceTo(repository.container, undoable);
}

// Every text of the intent file has this size, so that a rewrite stays in the block it has.
constexpr std::size_t intentFileBytes = 160;

std::string intentText(const Json& json)
{
    auto text = json.dump();
    text.resize(intentFileBytes - 1, ' ');
    return text + '\n';
}

// Written over in place; a missing file is made, and what is no file of ours (a link, a FIFO, a
// folder) is kept aside first (that one write needs an inode).
void writeIntent(const fs::path& file, const std::string& text)
{
    // Never waiting for a reader of a FIFO.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENXIO || error == EISDIR)
            CoordinatedJSONStore::setAside(file, logCategory, "no regular file");
        else if (error != ENOENT) throw std::system_error(error, std::generic_category(), file.native());
        AtomicFile::write(file, text);
        return;
    }
    const auto fail = [&](const char* what) {
        const int error = errno;
        ::close(descriptor);
        throw std::system_error(error, std::generic_category(), std::string(what) + " " + file.native());
    };
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) fail("cannot read the status of");
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        CoordinatedJSONStore::setAside(file, logCategory, "no regular file");
        AtomicFile::write(file, text);
        return;
    }
    for (std::size_t done = 0; done < text.size();) {
        const auto written = ::pwrite(descriptor, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail("cannot write");
        done += static_cast<std::size_t>(written);
    }
    if (static_cast<std::size_t>(status.st_size) > text.size() &&
        ::ftruncate(descriptor, static_cast<off_t>(text.size())) != 0)
        fail("cannot shorten");
    if (::fdatasync(descriptor) != 0) fail("cannot sync");
    ::close(descriptor);
}

// Found in the stored text without decoding every record: a history can hold tens of megabytes.
std::optional<Uuid> newestStoredId(const OperationHistoryRepository& history)
{
    try {
        const auto text = history.jsonStore.readStoredText(history.container.historyFileURL(), maximumHistoryBytes);
        if (!text) return std::nullopt;
        bool complete = false;
        if (const auto stored = takeApart(*text, nullptr, complete); stored && complete)
            return stored->entries.empty() ? std::nullopt : std::optional(stored->entries.front().id);
    } catch (const std::exception&) {
        // Read whole below.
    }
    const auto records = history.loadAll();
    return records.empty() ? std::nullopt : std::optional(records.front().id);
}

const std::string& noIntent()
{
    static const std::string text = intentText(Json::object());
    return text;
}

}  // namespace

std::uint64_t OperationHistoryRepository::readCount() { return reads.load(); }

OperationHistoryRepository::SharedLoaded OperationHistoryRepository::loadShared() const
{
    ++reads;
    const auto shared = [](Records records) { return std::make_shared<const Records>(std::move(records)); };
    try {
        const auto file = container.historyFileURL();
        auto text = jsonStore.readStoredText(file, maximumHistoryBytes);
        if (!text) return {shared({}), false};
        if (auto records = RememberedHistory::recallRecords(file, *text)) return {std::move(records), true};
        Records records;
        bool complete = false;
        if (auto history = takeApart(*text, &records, complete)) {
            auto decoded = shared(std::move(records));
            if (complete) {
                history->text = std::move(*text);
                RememberedHistory::keep(file, std::move(*history), decoded);
            }
            return {std::move(decoded), false};
        }
        return {shared(decodableRecords(JsonCoding::decode<Json>(*text))), false};
    } catch (const std::exception&) {
        return {shared({}), false};
    }
}

OperationHistoryRepository::Loaded OperationHistoryRepository::load() const
{
    auto loaded = loadShared();
    return {*loaded.records, loaded.remembered};
}

Records OperationHistoryRepository::loadAll() const { return load().records; }

std::optional<FileOperationRecord> OperationHistoryRepository::latestUndoable() const
{
    auto records = loadAll();
    records.resize(countNewerThan(records, undoBarrier()));
    for (auto& record : records)
        if (record.canUndo()) return std::move(record);
    return std::nullopt;
}

OperationHistoryRepository::RenderedRecord::RenderedRecord(const FileOperationRecord& record, std::size_t room)
    : id_(record.id), canUndo_(record.canUndo())
{
    text_.reserve(HistoryWriter::listOpening.size() + expectedSize(record) + room);
    text_ += HistoryWriter::listOpening;
    appendRecord(text_, record);
}

OperationHistoryRepository::RenderedRecord OperationHistoryRepository::render(const FileOperationRecord& record) const
{
    // Room reserved and never touched costs nothing; a text that outgrows its room is copied whole.
    std::error_code error;
    const auto storedSize = fs::file_size(container.historyFileURL(), error);
    return RenderedRecord(
        record, error ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(storedSize, maximumHistoryBytes)));
}

void OperationHistoryRepository::append(const FileOperationRecord& record, std::int64_t maxEntries) const
{
    append(render(record), maxEntries);
}

std::size_t OperationHistoryRepository::entriesKept(std::int64_t maxEntries)
{
    // A negative limit counts as 0.
    return static_cast<std::size_t>(std::max<std::int64_t>(0, maxEntries));
}

void OperationHistoryRepository::putFirst(Records& records, const FileOperationRecord& record, std::int64_t maxEntries)
{
    records.insert(records.begin(), record);
    records.front().timestamp = std::chrono::floor<std::chrono::seconds>(record.timestamp);
    records.resize(std::min(records.size(), entriesKept(maxEntries)));
}

void OperationHistoryRepository::append(RenderedRecord record, std::int64_t maxEntries) const
{
    const auto limit = entriesKept(maxEntries);
    // The stored records are written back as they stand: a batch rename's record can hold
    // thousands of pairs.
    modify(*this, [&](StoredHistory stored) -> std::optional<StoredHistory> {
        if (limit == 0) return written({});
        const auto kept = std::min(stored.entries.size(), limit - 1);
        HistoryWriter writer(std::move(record.text_), record.id_, record.canUndo_, stored.text.size());
        if (writer.finishedSize() > maximumHistoryBytes)
            throw StoredTextTooLarge(container.historyFileURL(), writer.finishedSize(), maximumHistoryBytes);
        std::size_t index = 0;
        for (; index < kept && writer.finishedSize(stored.entries[index]) <= maximumHistoryBytes; ++index)
            writer.add(stored, stored.entries[index]);
        if (index < kept)
            Log::error(logCategory, std::to_string(kept - index) + " older history records make room for a large one");
        return std::move(writer).finish();
    });
    // Made while there is room, so that an operation can be made known on a full disk.
    keepIntentFile();
}

void OperationHistoryRepository::replace(const FileOperationRecord& record) const
{
    modify(*this, [&](StoredHistory stored) -> std::optional<StoredHistory> {
        const auto found = std::find_if(stored.entries.begin(), stored.entries.end(),
                                        [&](const StoredEntry& entry) { return entry.id == record.id; });
        if (found == stored.entries.end()) return std::nullopt;
        HistoryWriter writer(stored.text.size() + expectedSize(record));
        for (auto entry = stored.entries.begin(); entry != stored.entries.end(); ++entry) {
            if (entry == found) writer.add(record);
            else writer.add(stored, *entry);
        }
        return std::move(writer).finish();
    });
}

void OperationHistoryRepository::markUndone(const Uuid& id) const
{
    modify(*this, [&](StoredHistory stored) -> std::optional<StoredHistory> {
        const auto found = std::find_if(stored.entries.begin(), stored.entries.end(),
                                        [&](const StoredEntry& entry) { return entry.id == id; });
        if (found == stored.entries.end()) return std::nullopt;
        found->canUndo = false;
        // Only the flag's own text changes, when it is written plainly.
        auto& text = stored.text;
        std::string replacement = "true";
        auto span = memberValue(text, {found->begin, found->end}, "isUndone");
        if (!span || (text.compare(span->first, span->second - span->first, "true") != 0 &&
                      text.compare(span->first, span->second - span->first, "false") != 0)) {
            auto record = JsonCoding::decode<FileOperationRecord>(JsonCoding::parse(stored.textOf(*found)));
            record.isUndone = true;
            replacement.clear();
            appendRecord(replacement, record);
            span = {found->begin, found->end};
        }
        const auto shift =
            static_cast<std::ptrdiff_t>(replacement.size()) - static_cast<std::ptrdiff_t>(span->second - span->first);
        text.replace(span->first, span->second - span->first, replacement);
        found->end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(found->end) + shift);
        for (auto later = found + 1; later != stored.entries.end(); ++later) {
            later->begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(later->begin) + shift);
            later->end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(later->end) + shift);
        }
        return stored;
    });
}

void OperationHistoryRepository::clearAll() const
{
    // Nothing stored is read: even a history that cannot be read is cleared.
    jsonStore.update(container.historyFileURL(), [](const CoordinatedJSONStore::LockedFile& file) {
        auto empty = written({});
        file.writeText(empty.text);
        RememberedHistory::keep(file.path(), std::move(empty));
    });
    // No record is left for a mark to hide.
    try {
        writeIntent(intentFileURL(), noIntent());
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("an operation's mark was not cleared: ") + error.what());
    }
    announceTo(container, false);
}

void OperationHistoryRepository::keepIntentFile() const
{
    const auto file = intentFileURL();
    std::error_code error;
    if (fs::exists(fs::symlink_status(file, error))) return;
    try {
        AtomicFile::write(file, noIntent());
    } catch (const std::exception&) {
        // Made at the next record, or by the operation itself.
    }
}

void OperationHistoryRepository::beginOperation(const Uuid& operation) const
{
    // A mark that cannot be read is replaced by one that hides the same records.
    if (const auto barrier = undoBarrier(); barrier && !barrier->hidesAll) return;
    Json intent{{"operation", operation.uuidString()}, {"newestBefore", nullptr}};
    if (const auto newest = newestStoredId(*this)) intent["newestBefore"] = newest->uuidString();
    try {
        fs::create_directories(container.rootDirectory);
        writeIntent(intentFileURL(), intentText(intent));
    } catch (const std::exception& error) {
        // With nothing undoable, Undo cannot reach past the operation: it may go ahead unmarked.
        if (latestUndoable()) throw;
        Log::error(logCategory, std::string("an operation was not marked before it began: ") + error.what());
    }
}

void OperationHistoryRepository::endOperation(const Uuid& operation) const
{
    try {
        const auto file = intentFileURL();
        const auto json = JsonCoding::parse(AtomicFile::read(file, intentFileBytes));
        if (!json.is_object() || json.value("operation", std::string()) != operation.uuidString()) return;
        writeIntent(file, noIntent());
    } catch (const std::exception& error) {
        // The mark stays: it hides only records older than this operation's own.
        Log::error(logCategory, std::string("an operation's mark was not cleared: ") + error.what());
    }
}

std::optional<OperationHistoryRepository::UndoBarrier> OperationHistoryRepository::undoBarrier() const
{
    const auto file = intentFileURL();
    try {
        const auto text = AtomicFile::read(file, intentFileBytes);
        // Made but never written (killed at once): no operation began behind it.
        if (text.find_first_not_of(" \n") == std::string::npos) return std::nullopt;
        const auto json = JsonCoding::parse(text);
        if (json.is_object() && json.empty()) return std::nullopt;
        if (json.is_object() && json.contains("operation")) {
            const auto& newest = json.at("newestBefore");
            if (newest.is_null()) return UndoBarrier{};
            if (const auto id = Uuid::parse(newest.get<std::string>())) return UndoBarrier{*id};
        }
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        Log::error(logCategory, std::string("the mark of an unrecorded operation cannot be read: ") + error.what());
        return UndoBarrier{std::nullopt, true};
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the mark of an unrecorded operation cannot be read: ") + error.what());
    }
    return UndoBarrier{std::nullopt, true};
}

std::size_t OperationHistoryRepository::countNewerThan(const Records& records,
                                                       const std::optional<UndoBarrier>& barrier)
{
    if (!barrier) return records.size();
    if (barrier->hidesAll) return 0;
    const auto found = std::find_if(records.begin(), records.end(), [&](const FileOperationRecord& record) {
        return record.id == barrier->newestBefore;
    });
    // A record no longer kept was older than every one kept.
    return static_cast<std::size_t>(found - records.begin());
}

bool OperationHistoryRepository::hasUndoableMove() const
{
    if (latestUndoable()) return true;
    if (container.usesCrossProcessPasteboardMirror) return SharedStateBridge::readHasUndoableMove().value_or(false);
    return false;
}

}  // namespace quorvex
