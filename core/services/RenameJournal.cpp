#include "core/services/RenameJournal.hpp"

#include "core/base/FilePath.hpp"
#include "platform/Date.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/StagedFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "services";
// "renames-<UUID>.phase1", renamed to "...phase2" when the second phase begins; the atomic
// write's own leftovers begin with a dot.
constexpr std::string_view journalPrefix = "renames-";
constexpr std::string_view firstPhaseEnd = ".phase1";
constexpr std::string_view secondPhaseEnd = ".phase2";
constexpr const char* lockName = "renames.lock";

struct JournalFile {
    Uuid recordId;
    RenameJournal::Kind kind = RenameJournal::Kind::batchRename;
    std::int64_t skippedCount = 0;
    std::int64_t maxHistoryEntries = 50;
    std::vector<RenameJournal::Entry> entries;
};

// The journal is a list of NUL-terminated fields rather than JSON: a path never holds a NUL, and
// a batch of many thousands of items is written at the cost of copying its paths once.
constexpr std::string_view formatLine = "quorvex rename journal 1";
constexpr std::size_t fieldsPerEntry = 5;

void appendField(std::string& text, std::string_view field)
{
    text.append(field).push_back('\0');
}

void appendNumberField(std::string& text, std::uint64_t value)
{
    char digits[20];
    text.append(digits, std::to_chars(digits, std::end(digits), value).ptr).push_back('\0');
}

// Written a piece at a time, so that a journal of many thousands of entries is never one string
// in memory; it appears under its name only when whole.
void writeJournal(const fs::path& file, const JournalFile& journal, std::size_t count,
                  const RenameJournal::EntryAt& entryAt)
{
    constexpr std::size_t pieceSize = 64 * 1024;
    // Kept for a run that is killed, not for a machine that loses power (the renames themselves
    // would not be durable then either): no sync before the first rename.
    AtomicFile::write(
        file,
        [&](const AtomicFile::PieceSink& put) {
            std::string text;
            text.reserve(pieceSize + pieceSize / 2);
            appendField(text, formatLine);
            appendField(text, rawValue(journal.kind));
            appendField(text, journal.recordId.uuidString());
            appendField(text, std::to_string(journal.skippedCount));
            appendField(text, std::to_string(journal.maxHistoryEntries));
            for (std::size_t index = 0; index < count; ++index) {
                const auto entry = entryAt(index);
                appendField(text, entry.from);
                if (!entry.temporaryName.empty()) {
                    if (entry.temporaryFolder != "/") text.append(entry.temporaryFolder);
                    text.push_back('/');
                } else {
                    text.append(entry.temporaryFolder);
                }
                appendField(text, entry.temporaryName);
                appendField(text, entry.to);
                if (entry.identity) {
                    appendNumberField(text, entry.identity->device);
                    appendNumberField(text, entry.identity->inode);
                } else {
                    text.append(2, '\0');
                }
                if (text.size() >= pieceSize) {
                    put(text);
                    text.clear();
                }
            }
            put(text);
        },
        0600, false);
}

std::optional<std::int64_t> integer(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Absent when the text is not a whole journal.
std::optional<JournalFile> parseJournal(std::string_view text)
{
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const auto end = text.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        fields.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (fields.size() < 5 || fields[0] != formatLine || (fields.size() - 5) % fieldsPerEntry != 0) return std::nullopt;
    JournalFile journal;
    const auto kind = fromRawValue<RenameJournal::Kind>(fields[1]);
    const auto recordId = Uuid::parse(fields[2]);
    const auto skipped = integer(fields[3]);
    const auto limit = integer(fields[4]);
    if (!kind || !recordId || !skipped || !limit) return std::nullopt;
    journal.kind = *kind;
    journal.recordId = *recordId;
    journal.skippedCount = *skipped;
    journal.maxHistoryEntries = *limit;
    for (std::size_t at = 5; at < fields.size(); at += fieldsPerEntry) {
        auto& entry = journal.entries.emplace_back();
        entry.from = fields[at];
        entry.temporary = fields[at + 1];
        entry.to = fields[at + 2];
        const auto device = integer(fields[at + 3]);
        const auto inode = integer(fields[at + 4]);
        if (device && inode)
            entry.identity = RecordedIdentity{static_cast<std::uint64_t>(*device), static_cast<std::uint64_t>(*inode)};
    }
    return journal;
}

std::string errorText(int error)
{
    return std::generic_category().message(error);
}

fs::path journalFolder(const OperationHistoryRepository& history)
{
    return history.container.historyFileURL().parent_path();
}

// The lock file beside the history, locked as asked (LOCK_SH or LOCK_EX) within `patience`; -1
// when it cannot be (errno set).
int lockedFile(const fs::path& folder, int operation, std::chrono::milliseconds patience)
{
    const int descriptor = ::open((folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return -1;
    const int error = FileLocks::lockWithin(descriptor, operation, patience);
    if (error == 0) return descriptor;
    ::close(descriptor);
    errno = error;
    return -1;
}

bool exists(const std::string& path)
{
    return RenameJournal::identityAt(AT_FDCWD, path).has_value();
}

// What recovery made of one journal.
struct Recovery {
    std::vector<const RenameJournal::Entry*> renamed;  // the items that carry their new names
    std::size_t putBack = 0;
    std::vector<std::string> leftHidden;
};

Recovery putBack(const JournalFile& journal, bool secondPhase)
{
    Recovery recovery;
    for (const auto& entry : journal.entries) {
        if (!entry.temporary.empty() && exists(entry.temporary)) {
            // Where the run was heading, else the other name; never over anything.
            const auto& first = secondPhase ? entry.to : entry.from;
            const auto& second = secondPhase ? entry.from : entry.to;
            if (FileMove::moveNoReplace(entry.temporary, first) == 0 ||
                FileMove::moveNoReplace(entry.temporary, second) == 0)
                ++recovery.putBack;
            else
                recovery.leftHidden.push_back(entry.temporary);
        }
        const auto there = RenameJournal::identityAt(AT_FDCWD, entry.to);
        if (entry.identity && there == entry.identity) recovery.renamed.push_back(&entry);
    }
    return recovery;
}

bool historyHolds(const OperationHistoryRepository& history, const Uuid& id)
{
    const auto records = history.loadAll();
    return std::any_of(records.begin(), records.end(), [&](const FileOperationRecord& r) { return r.id == id; });
}

// The history as the finished run would have left it.
void record(const OperationHistoryRepository& history, const JournalFile& journal, const Recovery& recovery)
{
    if (recovery.renamed.empty()) return;
    if (journal.kind == RenameJournal::Kind::undo) {
        history.markUndone(journal.recordId);
        return;
    }
    if (historyHolds(history, journal.recordId)) return;  // cut short after it was recorded
    std::vector<MovedItemPair> pairs;
    pairs.reserve(recovery.renamed.size());
    for (const auto* entry : recovery.renamed) {
        auto& pair = pairs.emplace_back(entry->from, entry->to);
        pair.identity = entry->identity;
    }
    const auto folder = FilePath::parent(pairs.front().destinationPath);
    history.append(FileOperationRecord(FileOperationKind::batchRename, std::move(pairs), folder, Dates::now(), false,
                                       journal.skippedCount, journal.recordId),
                   journal.maxHistoryEntries);
}

void recoverJournal(const OperationHistoryRepository& history, const fs::path& file, bool secondPhase)
{
    std::string text;
    try {
        text = AtomicFile::read(file);
    } catch (const std::exception& error) {
        // Left for the next start.
        Log::error(logCategory, std::string("cannot read a rename journal: ") + error.what());
        return;
    }
    const auto journal = parseJournal(text);
    if (!journal) Log::error(logCategory, "a rename journal that cannot be read is removed: " + file.string());
    if (journal) {
        const auto recovery = putBack(*journal, secondPhase);
        const char* what = journal->kind == RenameJournal::Kind::undo ? "an undo of a batch rename" : "a batch rename";
        Log::error(logCategory, std::string(what) + " was cut short; recovered " + std::to_string(recovery.putBack) +
                                    " items from hidden names, " + std::to_string(recovery.renamed.size()) +
                                    " carry their new names");
        for (const auto& hidden : recovery.leftHidden)
            Log::error(logCategory, "both names of an item are taken; it stays at " + hidden);
        record(history, *journal, recovery);
    }
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        Log::error(logCategory, "cannot remove the rename journal " + file.string() + ": " + errorText(errno));
}

std::mutex afterEachRenameLock;
std::shared_ptr<const std::function<void()>> afterEachRename;
std::atomic<bool> hasAfterEachRename{false};

}  // namespace

RenameJournal::RenameJournal(const OperationHistoryRepository& history, Kind kind, const Uuid& recordId,
                             const std::vector<Entry>& entries, std::int64_t skippedCount,
                             std::int64_t maxHistoryEntries)
    : RenameJournal(history, kind, recordId, entries.size(),
                    [&](std::size_t index) {
                        const auto& entry = entries[index];
                        return EntryView{entry.from, entry.temporary, {}, entry.to, entry.identity};
                    },
                    skippedCount, maxHistoryEntries)
{
}

RenameJournal::RenameJournal(const OperationHistoryRepository& history, Kind kind, const Uuid& recordId,
                             std::size_t count, const EntryAt& entryAt, std::int64_t skippedCount,
                             std::int64_t maxHistoryEntries)
    : folder_(journalFolder(history))
{
    // Another process's recovery holds it exclusively for a moment; one that keeps it longer does
    // not hold up the renames, which then go on without a journal.
    lock_ = lockedFile(folder_, LOCK_SH, CoordinationLock::defaultPatience);
    if (lock_ < 0) {
        Log::error(logCategory, "renames go on without a journal: cannot lock " + (folder_ / lockName).string() +
                                    ": " + errorText(errno));
        return;
    }
    const std::string name =
        std::string(journalPrefix) + Uuid::random().uuidString() + std::string(firstPhaseEnd);
    try {
        // Kept for a run that is killed, not for a machine that loses power (the renames
        // themselves would not be durable then either): no sync before the first rename.
        writeJournal(folder_ / name, JournalFile{recordId, kind, skippedCount, maxHistoryEntries, {}}, count, entryAt);
        name_ = name;
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("renames go on without a journal: ") + error.what());
    }
}

RenameJournal::~RenameJournal()
{
    if (lock_ >= 0) ::close(lock_);
}

void RenameJournal::enterSecondPhase()
{
    if (name_.empty()) return;
    auto next = name_.substr(0, name_.size() - firstPhaseEnd.size()) + std::string(secondPhaseEnd);
    if (::rename((folder_ / name_).c_str(), (folder_ / next).c_str()) != 0) {
        Log::error(logCategory, "cannot mark the rename journal's second phase: " + errorText(errno));
        return;
    }
    name_ = std::move(next);
}

void RenameJournal::finish()
{
    if (!name_.empty() && ::unlink((folder_ / name_).c_str()) != 0)
        Log::error(logCategory, "cannot remove the rename journal " + (folder_ / name_).string() + ": " +
                                    errorText(errno));
    name_.clear();
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

void RenameJournal::recoverInterrupted(const OperationHistoryRepository& history)
{
    try {
        const auto folder = journalFolder(history);
        std::vector<std::string> names;
        if (DIR* directory = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(directory)) {
                const std::string_view name = entry->d_name;
                if (name.starts_with(journalPrefix) || (name.starts_with('.') && name.substr(1).starts_with(journalPrefix)))
                    names.emplace_back(name);
            }
            ::closedir(directory);
        }
        if (names.empty()) return;
        // A run still under way holds the lock shared; its journal is its own business.
        const int lock = lockedFile(folder, LOCK_EX, std::chrono::milliseconds(0));
        if (lock < 0) return;
        for (const auto& name : names) {
            const auto file = folder / name;
            if (name.starts_with('.')) {
                (void)::unlink(file.c_str());  // a journal whose writing was cut short: no rename followed it
                continue;
            }
            if (name.ends_with(firstPhaseEnd) || name.ends_with(secondPhaseEnd))
                recoverJournal(history, file, name.ends_with(secondPhaseEnd));
        }
        ::close(lock);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("cannot recover renames that were cut short: ") + error.what());
    }
}

std::optional<RecordedIdentity> RenameJournal::identityAt(int folder, const std::string& name)
{
    const auto identity = FileIdentity::at(folder, name);
    if (!identity) return std::nullopt;
    return RecordedIdentity{static_cast<std::uint64_t>(identity->device), static_cast<std::uint64_t>(identity->inode)};
}

RenameJournal::ScopedAfterEachRename::ScopedAfterEachRename(std::function<void()> step)
{
    std::lock_guard lock(afterEachRenameLock);
    afterEachRename = std::make_shared<const std::function<void()>>(std::move(step));
    hasAfterEachRename = true;
}

RenameJournal::ScopedAfterEachRename::~ScopedAfterEachRename()
{
    std::lock_guard lock(afterEachRenameLock);
    afterEachRename.reset();
    hasAfterEachRename = false;
}

void RenameJournal::noteRename()
{
    if (!hasAfterEachRename.load(std::memory_order_relaxed)) return;
    std::shared_ptr<const std::function<void()>> step;
    {
        std::lock_guard lock(afterEachRenameLock);
        step = afterEachRename;
    }
    if (step) (*step)();
}

}  // namespace quorvex
