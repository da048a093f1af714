#include "core/services/MoveJournal.hpp"

#include "core/base/JsonIntegers.hpp"
#include "core/services/ItemRelocation.hpp"
#include "platform/Log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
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

std::mutex afterEachStepLock;
std::shared_ptr<const std::function<void()>> afterEachStep;
std::atomic<bool> hasAfterEachStep{false};

void noteStep()
{
    if (!hasAfterEachStep.load(std::memory_order_relaxed)) return;
    std::shared_ptr<const std::function<void()>> step;
    {
        std::lock_guard lock(afterEachStepLock);
        step = afterEachStep;
    }
    if (step) (*step)();
}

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

std::string lineOf(const Json& json)
{
    const auto text = JsonCoding::compact(json);
    char digits[checksumDigits + 2];
    std::snprintf(digits, sizeof digits, "%016llx ", static_cast<unsigned long long>(checksum(text)));
    std::string line(digits, checksumDigits + 1);
    line += text;
    line += '\n';
    return line;
}

// The JSON of an intact line; none for a damaged one.
std::optional<Json> readLine(std::string_view line)
{
    if (line.size() < checksumDigits + 2 || line[checksumDigits] != ' ') return std::nullopt;
    std::uint64_t expected = 0;
    const auto digits = line.substr(0, checksumDigits);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), expected, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    const auto text = line.substr(checksumDigits + 1);
    if (checksum(text) != expected) return std::nullopt;
    try {
        return JsonCoding::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path journalFolder(const OperationHistoryRepository& history)
{
    return history.container.historyFileURL().parent_path();
}

std::string errorText(int error)
{
    return std::generic_category().message(error);
}

// What one journal says.
struct Journal {
    Json header;
    std::vector<MovedItemPair> pairs;
    std::vector<RemovedFolder> removed;
    std::int64_t skippedCount = 0;
    int damagedLines = 0;
};

std::optional<Journal> readJournal(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    Journal journal;
    std::string line;
    bool first = true;
    while (std::getline(stream, line)) {
        auto json = readLine(line);
        if (first) {
            first = false;
            if (!json || !json->is_object() || json->value("journal", "") != formatName) return std::nullopt;
            journal.header = std::move(*json);
            continue;
        }
        try {
            if (!json || !json->is_object()) throw DecodingError("damaged line");
            if (json->contains("pair"))
                journal.pairs.push_back(JsonCoding::decode<MovedItemPair>(json->at("pair")));
            else if (json->contains("removed"))
                journal.removed.push_back(JsonCoding::decode<RemovedFolder>(json->at("removed")));
            else if (json->contains("skipped"))
                journal.skippedCount = json->at("skipped").get<std::int64_t>();
            else
                throw DecodingError("unknown line");
        } catch (const std::exception&) {
            ++journal.damagedLines;
        }
    }
    if (first) return std::nullopt;
    return journal;
}

// Writes what the journal says into the history.
void apply(const OperationHistoryRepository& history, const Journal& journal, const std::string& name)
{
    const auto& header = journal.header;
    if (header.contains("undoes")) {
        const auto undone = JsonCoding::require<Uuid>(header, "undoes");
        if (journal.pairs.empty()) return;
        history.markUndone(undone);
        Log::error(logCategory, "an undo that was cut short brought " + std::to_string(journal.pairs.size()) +
                                    " items back; its record is marked undone (" + name + ")");
        return;
    }
    FileOperationRecord record(JsonCoding::require<FileOperationKind>(header, "kind"), journal.pairs,
                               JsonCoding::require<std::string>(header, "destinationDirectory"), Dates::now(), false,
                               journal.skippedCount, JsonCoding::require<Uuid>(header, "id"));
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
    history.append(record, JsonCoding::requireInteger<std::int64_t>(header, "maxHistoryEntries"));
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

MoveJournal::MoveJournal(const OperationHistoryRepository& history, const Json& header)
    : file_(journalFolder(history) / (std::string(journalPrefix) + Uuid::random().uuidString() + std::string(journalEnd)))
{
    descriptor_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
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
    // Kept for a run that is killed, not for a machine that loses power: no sync.
    writeLine(header);
}

MoveJournal::MoveJournal(const OperationHistoryRepository& history, const FileOperationRecord& record,
                         std::int64_t maxHistoryEntries)
    : MoveJournal(history, Json{{"journal", formatName},
                                {"kind", record.kind},
                                {"id", record.id},
                                {"destinationDirectory", record.destinationDirectory},
                                {"maxHistoryEntries", maxHistoryEntries}})
{
}

MoveJournal::MoveJournal(const OperationHistoryRepository& history, const Uuid& undoneRecordId)
    : MoveJournal(history, Json{{"journal", formatName}, {"undoes", undoneRecordId}})
{
}

MoveJournal::~MoveJournal()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

void MoveJournal::writeLine(const Json& line)
{
    if (descriptor_ < 0) return;
    const auto text = lineOf(line);
    // One write per line: a run killed between two leaves whole lines.
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto written = ::write(descriptor_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            Log::error(logCategory, "the move journal stops here: " + errorText(errno));
            ::close(descriptor_);
            descriptor_ = -1;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void MoveJournal::noteMoved(const MovedItemPair& pair)
{
    writeLine(Json{{"pair", pair}});
    noteStep();
}

void MoveJournal::noteRemoved(const RemovedFolder& folder)
{
    writeLine(Json{{"removed", folder}});
    noteStep();
}

void MoveJournal::noteSkipped(std::int64_t skippedCount)
{
    writeLine(Json{{"skipped", skippedCount}});
}

void MoveJournal::finish()
{
    if (descriptor_ < 0) return;
    if (::unlink(file_.c_str()) != 0)
        Log::error(logCategory, "cannot remove the move journal " + file_.string() + ": " + errorText(errno));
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

MoveJournal::ScopedAfterEachStep::ScopedAfterEachStep(std::function<void()> step)
{
    std::lock_guard lock(afterEachStepLock);
    afterEachStep = std::make_shared<const std::function<void()>>(std::move(step));
    hasAfterEachStep = true;
}

MoveJournal::ScopedAfterEachStep::~ScopedAfterEachStep()
{
    std::lock_guard lock(afterEachStepLock);
    afterEachStep.reset();
    hasAfterEachStep = false;
}

}  // namespace quorvex
