#include "core/sharedstate/OperationHistoryRepository.hpp"

#include "core/sharedstate/DarwinNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/Log.hpp"

#include <algorithm>

namespace quorvex {

namespace {

constexpr std::string_view logCategory = "sharedstate";

using Records = std::vector<FileOperationRecord>;

// Every element that decodes, in order; one damaged record costs only itself.
Records decodableRecords(const std::optional<Json>& json)
{
    Records records;
    if (!json || !json->is_array()) return records;
    for (const auto& element : *json) {
        try {
            records.push_back(JsonCoding::decode<FileOperationRecord>(element));
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("a history record that cannot be read is left out: ") + error.what());
        }
    }
    return records;
}

bool anyUndoable(const Records& records)
{
    return std::any_of(records.begin(), records.end(), [](const FileOperationRecord& r) { return r.canUndo(); });
}

}  // namespace

Records OperationHistoryRepository::loadAll() const
{
    try {
        return decodableRecords(jsonStore.read<Json>(container.historyFileURL()));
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
        std::optional<Json> stored;
        try {
            stored = file.read<Json>();
        } catch (const DecodingError& error) {
            // Not JSON at all: nothing in it can be kept.
            Log::error(logCategory, std::string("the history file is not JSON and starts anew: ") + error.what());
        }
        auto records = decodableRecords(stored);
        if (!change(records)) return false;
        file.write(records);
        written = std::move(records);
        return true;
    });
    if (changed) announce(written);
}

void OperationHistoryRepository::append(const FileOperationRecord& record, std::int64_t maxEntries) const
{
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, maxEntries));
    modify([&](Records& records) {
        records.insert(records.begin(), record);
        if (records.size() > limit) records.resize(limit);
        return true;
    });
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
                     [](const CoordinatedJSONStore::LockedFile& file) { file.write(Json::array()); });
    announce({});
}

bool OperationHistoryRepository::hasUndoableMove() const
{
    if (latestUndoable()) return true;
    if (container.usesCrossProcessPasteboardMirror) return SharedStateBridge::readHasUndoableMove().value_or(false);
    return false;
}

void OperationHistoryRepository::announce(const Records& written) const
{
    if (container.usesCrossProcessPasteboardMirror) SharedStateBridge::publishHasUndoableMove(anyUndoable(written));
    DarwinNotifier::post(QuorvexIdentifiers::DarwinNotification::stateChanged());
}

}  // namespace quorvex
