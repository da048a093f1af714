#include "core/sharedstate/OperationHistoryRepository.hpp"

#include "core/base/JsonPieces.hpp"
#include "core/sharedstate/DarwinNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/Log.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace quorvex {

namespace {

constexpr std::string_view logCategory = "sharedstate";

using Records = std::vector<FileOperationRecord>;

// The history of its longest records (batch renames of thousands of files) stays far below this.
constexpr std::size_t maximumHistoryBytes = 64 * 1024 * 1024;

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
            Log::error(logCategory, std::string("a history record that cannot be read is left out: ") + error.what());
        }
    }
    return records;
}

bool anyUndoable(const Records& records)
{
    return std::any_of(records.begin(), records.end(), [](const FileOperationRecord& r) { return r.canUndo(); });
}

// Below this many pairs a record is written whole.
constexpr std::size_t pairsWrittenOneByOne = 64;

// One record as it stands in the history's list (depth 1). A record of many pairs (a batch
// rename of thousands of files) is written pair by pair, so that the Json of all its pairs never
// exists at once; the text is the same.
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
    const Json json = withoutPairs;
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
            JsonCoding::appendPretty(text, Json(record.pairs[index]), 3);
        }
        text += "\n    ]";
    }
    text += "\n  }";
}

// The history file's text, exactly JsonCoding::pretty of the list `first` (when given) followed
// by `rest`.
std::string historyText(const FileOperationRecord* first, const Records& rest)
{
    if (first == nullptr && rest.empty()) return JsonCoding::pretty(Json::array());
    // About what the text takes, so that it is written into one buffer.
    std::size_t size = 8;
    const auto measure = [&](const FileOperationRecord& record) {
        size += 512 + record.destinationDirectory.size();
        // A pair with its identity takes some 260 bytes besides its paths; room never touched costs nothing,
        // while a text that outgrows its buffer is copied whole.
        for (const auto& pair : record.pairs) size += 320 + pair.sourcePath.size() + pair.destinationPath.size();
    };
    if (first != nullptr) measure(*first);
    for (const auto& record : rest) measure(record);
    std::string text;
    text.reserve(size);
    text += "[\n";
    bool firstRecord = true;
    const auto append = [&](const FileOperationRecord& record) {
        if (!firstRecord) text += ",\n";
        firstRecord = false;
        text.append(2, ' ');
        appendRecord(text, record);
    };
    if (first != nullptr) append(*first);
    for (const auto& record : rest) append(record);
    text += "\n]";
    return text;
}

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

// The text LockedFile::write would give the list, made without the Json of the whole list.
void writeHistory(const CoordinatedJSONStore::LockedFile& file, const FileOperationRecord* first, const Records& rest)
{
    AtomicFile::write(file.path(), historyText(first, rest));
}

void announceTo(const SharedContainerStore& container, bool undoable)
{
    if (container.usesCrossProcessPasteboardMirror) SharedStateBridge::publishHasUndoableMove(undoable);
    DarwinNotifier::post(QuorvexIdentifiers::DarwinNotification::stateChanged());
}

}  // namespace

Records OperationHistoryRepository::loadAll() const
{
    try {
        return decodableRecords(jsonStore.read<Json>(container.historyFileURL(), maximumHistoryBytes));
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<FileOperationRecord> OperationHistoryRepository::latestUndoable() const
{
    for (auto& record : loadAll())
        if (record.canUndo()) return std::move(record);
    return std::nullopt;
}

template <typename Change>
void OperationHistoryRepository::modify(Change&& change) const
{
    Records written;
    const bool changed = jsonStore.update(container.historyFileURL(), [&](const CoordinatedJSONStore::LockedFile& file) {
        auto records = storedRecords(file);
        if (!change(records)) return false;
        writeHistory(file, nullptr, records);
        written = std::move(records);
        return true;
    });
    if (changed) announce(written);
}

void OperationHistoryRepository::append(const FileOperationRecord& record, std::int64_t maxEntries) const
{
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, maxEntries));
    // The new record is written ahead of the stored ones rather than copied in among them: a
    // batch rename's record can hold thousands of pairs.
    bool undoable = false;
    jsonStore.update(container.historyFileURL(), [&](const CoordinatedJSONStore::LockedFile& file) {
        auto records = storedRecords(file);
        if (limit == 0) {
            writeHistory(file, nullptr, {});
            return;
        }
        if (records.size() > limit - 1) records.resize(limit - 1);
        writeHistory(file, &record, records);
        undoable = record.canUndo() || anyUndoable(records);
    });
    announceTo(container, undoable);
}

void OperationHistoryRepository::markUndone(const Uuid& id) const
{
    modify([&](Records& records) {
        const auto found = std::find_if(records.begin(), records.end(), [&](const FileOperationRecord& r) { return r.id == id; });
        if (found == records.end()) return false;
        found->isUndone = true;
        return true;
    });
}

void OperationHistoryRepository::clearAll() const
{
    jsonStore.update(container.historyFileURL(),
                     [](const CoordinatedJSONStore::LockedFile& file) { writeHistory(file, nullptr, {}); });
    announceTo(container, false);
}

bool OperationHistoryRepository::hasUndoableMove() const
{
    if (latestUndoable()) return true;
    if (container.usesCrossProcessPasteboardMirror) return SharedStateBridge::readHasUndoableMove().value_or(false);
    return false;
}

void OperationHistoryRepository::announce(const Records& written) const
{
    announceTo(container, anyUndoable(written));
}

}  // namespace quorvex
