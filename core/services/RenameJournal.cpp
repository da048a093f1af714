#include "core/services/RenameJournal.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/base/TestSeam.hpp"
#include "core/services/ItemRelocation.hpp"
#include "platform/ChecksummedFrames.hpp"
#include "platform/DamagedFile.hpp"
#include "platform/Date.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/StagedFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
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

// The journal is a format field, then frames (ChecksummedFrames): a header (kind, record,
// counts), then one frame an entry, so that a damaged entry costs only itself. The fields are
// NUL-terminated rather than JSON: a path never holds a NUL, and a batch of many thousands of
// items is written at the cost of copying its paths once.
constexpr std::string_view formatLine = "quorvex rename journal 2";
// Journals written before entries were checked one by one: the same fields without frames.
constexpr std::string_view firstFormatLine = "quorvex rename journal 1";
// From, hidden path, to, device and inode; then the birth time (empty when unknown), which
// entries written before it was kept lack.
constexpr std::size_t fieldsPerEntry = 5;
constexpr std::size_t fieldsPerEntryWithBirth = 6;
constexpr std::string_view frameMark = "\x1EQRJ";
constexpr std::string_view headerTag = "H";
constexpr std::string_view entryTag = "E";
// Far above any batch a person makes (10,000 items take about 2 MB), yet read whole.
constexpr std::size_t maximumJournalBytes = 512 * 1024 * 1024;

// So that a name just made or changed in `folder` survives the machine losing power.
void syncFolder(const fs::path& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0)
        Log::error(logCategory,
                   "cannot sync the folder " + folder.string() + ": " + std::generic_category().message(errno));
    if (descriptor >= 0) ::close(descriptor);
}

void appendField(std::string& text, std::string_view field) { text.append(field).push_back('\0'); }

// Written in place: a birth time's nineteen digits would take a string of their own.
template <typename Integer>
void appendNumberField(std::string& text, Integer value)
{
    char digits[24];
    text.append(digits, std::to_chars(digits, std::end(digits), value).ptr).push_back('\0');
}

// A frame begins with its tag; its fields follow to the end of `text`.
std::size_t beginFrame(std::string& text, std::string_view tag)
{
    const std::size_t start = ChecksummedFrames::begin(text);
    appendField(text, tag);
    return start;
}

// Written a piece at a time, so that a journal of many thousands of entries is never one string
// in memory; it appears under its name only when whole, and is on disk (file and folder) before
// the caller's first rename.
void writeJournal(const fs::path& file, const JournalFile& journal, std::size_t count,
                  const RenameJournal::EntryAt& entryAt)
{
    constexpr std::size_t pieceSize = 64 * 1024;
    AtomicFile::write(file, [&](const AtomicFile::PieceSink& put) {
        std::string text;
        text.reserve(pieceSize + pieceSize / 2);
        appendField(text, formatLine);
        const std::size_t header = beginFrame(text, headerTag);
        appendField(text, rawValue(journal.kind));
        appendField(text, journal.recordId.uuidString());
        appendField(text, std::to_string(journal.skippedCount));
        appendField(text, std::to_string(journal.maxHistoryEntries));
        appendNumberField(text, count);
        ChecksummedFrames::seal(text, header, frameMark);
        for (std::size_t index = 0; index < count; ++index) {
            const auto entry = entryAt(index);
            const std::size_t start = beginFrame(text, entryTag);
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
                if (entry.identity->birthTime) appendNumberField(text, *entry.identity->birthTime);
                else text.push_back('\0');
            } else {
                text.append(3, '\0');
            }
            ChecksummedFrames::seal(text, start, frameMark);
            if (text.size() >= pieceSize) {
                put(text);
                text.clear();
            }
        }
        put(text);
    });
    syncFolder(file.parent_path());
}

std::optional<std::int64_t> integer(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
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

// The header fields at `fields[at]`: kind, record, skipped and limit.
bool readHeader(const std::vector<std::string_view>& fields, std::size_t at, JournalFile& journal)
{
    const auto kind = fromRawValue<RenameJournal::Kind>(fields[at]);
    const auto recordId = Uuid::parse(fields[at + 1]);
    const auto skipped = integer(fields[at + 2]);
    const auto limit = integer(fields[at + 3]);
    if (!kind || !recordId || !skipped || !limit) return false;
    journal.kind = *kind;
    journal.recordId = *recordId;
    journal.skippedCount = *skipped;
    journal.maxHistoryEntries = *limit;
    return true;
}

// The entry at `fields[at]`, with its birth time when `withBirth`.
RenameJournal::Entry entryOf(const std::vector<std::string_view>& fields, std::size_t at, bool withBirth = false)
{
    RenameJournal::Entry entry;
    entry.from = fields[at];
    entry.temporary = fields[at + 1];
    entry.to = fields[at + 2];
    const auto device = integer(fields[at + 3]);
    const auto inode = integer(fields[at + 4]);
    if (device && inode) {
        entry.identity = RecordedIdentity{static_cast<std::uint64_t>(*device), static_cast<std::uint64_t>(*inode)};
        if (withBirth) entry.identity->birthTime = integer(fields[at + 5]);
    }
    return entry;
}

// What could be read of one journal.
struct ReadJournal {
    // Absent when its header was lost: the items still go back, but nothing is recorded.
    std::optional<JournalFile> header;
    std::vector<RenameJournal::Entry> entries;
    // Some of it could not be read: entries may be missing.
    bool damaged = false;
};

ReadJournal readFirstFormat(const std::vector<std::string_view>& fields)
{
    // Nothing tells a damaged entry of this format from an intact one; every whole entry is
    // taken, and a journal that does not end where an entry ends counts as damaged.
    ReadJournal read;
    JournalFile journal;
    if (fields.size() >= 5 && readHeader(fields, 1, journal)) read.header = journal;
    read.damaged = !read.header || (fields.size() - 5) % fieldsPerEntry != 0;
    for (std::size_t at = 5; at + fieldsPerEntry <= fields.size(); at += fieldsPerEntry)
        read.entries.push_back(entryOf(fields, at));
    return read;
}

ReadJournal readFrames(std::string_view text)
{
    ReadJournal read;
    std::optional<std::int64_t> count;
    read.damaged = !ChecksummedFrames::read(text, frameMark, [&](std::string_view payload) {
        const auto fields = fieldsOf(payload);
        if (fields.empty()) return false;
        if (fields[0] == headerTag && fields.size() == 6 && !read.header) {
            JournalFile journal;
            if (readHeader(fields, 1, journal)) {
                read.header = journal;
                count = integer(fields[5]);
            }
            return true;
        }
        const bool withBirth = fields.size() == 1 + fieldsPerEntryWithBirth;
        if (fields[0] != entryTag || (fields.size() != 1 + fieldsPerEntry && !withBirth)) return false;
        read.entries.push_back(entryOf(fields, 1, withBirth));
        return true;
    });
    if (!read.header || !count || static_cast<std::size_t>(*count) != read.entries.size()) read.damaged = true;
    return read;
}

// Absent when the text is no journal of ours at all.
std::optional<ReadJournal> readJournal(std::string_view text)
{
    const auto end = text.find('\0');
    const auto format = text.substr(0, end);
    if (end != std::string_view::npos && format == firstFormatLine) return readFirstFormat(fieldsOf(text));
    if (end != std::string_view::npos && format == formatLine) return readFrames(text.substr(end + 1));
    // A damaged format field: the frames still tell what they hold.
    const auto mark = text.find(frameMark);
    if (mark == std::string_view::npos) return std::nullopt;
    auto read = readFrames(text.substr(mark));
    read.damaged = true;
    return read;
}

std::string errorText(int error) { return std::generic_category().message(error); }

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

bool exists(const std::string& path) { return RenameJournal::identityAt(AT_FDCWD, path).has_value(); }

bool isFolder(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// One journal found at a start, and what recovery made of it.
struct FoundJournal {
    fs::path file;
    bool secondPhase = false;
    ReadJournal read;
    // The items that carry their new names, each with its whole identity there.
    std::vector<std::pair<const RenameJournal::Entry*, RecordedIdentity>> renamed;
    std::size_t putBack = 0;
    std::vector<std::string> placedAside;  // "hidden → visible" for items that took a numbered name
    std::vector<std::string> leftHidden;
};

// Where the run was heading, else the other name, else the first free name beside the old one;
// never over anything. Empty when the item is now under a name its entry gives, else the
// numbered path it took; absent when it could not be moved at all.
std::optional<std::string> bringBack(const RenameJournal::Entry& entry, bool secondPhase,
                                     ItemRelocation::NumberMemory& numbers)
{
    const auto& first = secondPhase ? entry.to : entry.from;
    const auto& second = secondPhase ? entry.from : entry.to;
    if (FileMove::moveNoReplace(entry.temporary, first) == 0 || FileMove::moveNoReplace(entry.temporary, second) == 0)
        return std::string();
    const auto placed = ItemRelocation::placeUnderFreeName(entry.temporary, FilePath::parent(entry.from),
                                                           FilePath::lastComponent(entry.from),
                                                           isFolder(entry.temporary), numbers, true);
    if (placed.error != 0) return std::nullopt;
    return placed.target.native();
}

void putBack(FoundJournal& found, ItemRelocation::NumberMemory& numbers)
{
    for (const auto& entry : found.read.entries) {
        if (!entry.temporary.empty() && exists(entry.temporary)) {
            if (const auto placed = bringBack(entry, found.secondPhase, numbers)) {
                ++found.putBack;
                if (!placed->empty()) found.placedAside.push_back(entry.temporary + " → " + *placed);
            } else {
                found.leftHidden.push_back(entry.temporary);
            }
        }
        const auto there = ItemRelocation::identityAt(AT_FDCWD, entry.to);
        if (entry.identity && there && entry.identity->isSameItem(*there)) found.renamed.emplace_back(&entry, *there);
    }
}

// The items of lost entries: every hidden name of ours in the folders the journal names goes to
// a visible name. No run is under way (recovery holds the lock), so none of them is in use.
void bringBackUnlisted(FoundJournal& found, ItemRelocation::NumberMemory& numbers)
{
    std::set<std::string> folders;
    for (const auto& entry : found.read.entries) {
        if (!entry.temporary.empty()) folders.insert(FilePath::parent(entry.temporary));
        folders.insert(FilePath::parent(entry.from));
    }
    for (const auto& folder : folders) {
        std::vector<std::string> hidden;
        if (DIR* directory = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(directory))
                if (RenameJournal::isHiddenName(entry->d_name)) hidden.emplace_back(entry->d_name);
            ::closedir(directory);
        }
        for (const auto& name : hidden) {
            const auto path = (fs::path(folder) / name).native();
            const auto placed = ItemRelocation::placeUnderFreeName(
                path, folder, std::string(RenameJournal::recoveredItemName), isFolder(path), numbers);
            if (placed.error != 0) {
                found.leftHidden.push_back(path);
                continue;
            }
            ++found.putBack;
            found.placedAside.push_back(path + " → " + placed.target.native());
        }
    }
}

bool historyHolds(const OperationHistoryRepository& history, const Uuid& id)
{
    const auto records = history.loadAll();
    return std::any_of(records.begin(), records.end(), [&](const FileOperationRecord& r) { return r.id == id; });
}

// The history as the finished run would have left it.
void record(const OperationHistoryRepository& history, const FoundJournal& found)
{
    if (found.renamed.empty() || !found.read.header) return;
    const auto& journal = *found.read.header;
    if (journal.kind == RenameJournal::Kind::undo) {
        history.markUndone(journal.recordId);
        return;
    }
    if (historyHolds(history, journal.recordId)) return;  // cut short after it was recorded
    std::vector<MovedItemPair> pairs;
    pairs.reserve(found.renamed.size());
    for (const auto& [entry, identity] : found.renamed) {
        auto& pair = pairs.emplace_back(entry->from, entry->to);
        pair.identity = identity;
    }
    const auto folder = FilePath::parent(pairs.front().destinationPath);
    history.append(FileOperationRecord(FileOperationKind::batchRename, std::move(pairs), folder, Dates::now(), false,
                                       journal.skippedCount, journal.recordId),
                   journal.maxHistoryEntries);
}

// Absent when the journal is left for the next start (it could not be read now).
std::optional<FoundJournal> found(const fs::path& file, bool secondPhase)
{
    std::string text;
    try {
        text = AtomicFile::read(file, maximumJournalBytes);
    } catch (const std::system_error& error) {
        if (!AtomicFile::isDamagedFileError(error)) {
            Log::error(logCategory,
                       std::string("cannot read a rename journal, left for the next start: ") + error.what());
            return std::nullopt;
        }
    }
    auto read = readJournal(text);
    if (!read) {
        DamagedFile::setAside(file, logCategory, "a rename journal that cannot be read at all");
        return std::nullopt;
    }
    return FoundJournal{file, secondPhase, std::move(*read), {}, 0, {}, {}};
}

void report(const FoundJournal& found)
{
    const bool undo = found.read.header && found.read.header->kind == RenameJournal::Kind::undo;
    Log::error(logCategory, std::string(undo ? "an undo of a batch rename" : "a batch rename") + " was cut short; " +
                                (found.read.damaged ? "its journal is damaged; " : "") + "recovered " +
                                std::to_string(found.putBack) + " items from hidden names, " +
                                std::to_string(found.renamed.size()) + " carry their new names");
    if (found.read.damaged && !found.read.header)
        Log::error(logCategory, "the journal's record was lost: the history is left as it is");
    for (const auto& placed : found.placedAside)
        Log::error(logCategory, "an item whose names are taken or lost went to a free name: " + placed);
    for (const auto& hidden : found.leftHidden)
        Log::error(logCategory, "an item cannot leave its hidden name, the journal is kept: " + hidden);
}

// Removed only when it was applied whole. One that left an item hidden stays for the next start
// to try again; a damaged one is kept aside.
void close(const FoundJournal& found)
{
    if (!found.leftHidden.empty()) return;
    if (found.read.damaged) {
        DamagedFile::setAside(found.file, logCategory, "a damaged rename journal, applied as far as it could be read");
        return;
    }
    if (::unlink(found.file.c_str()) != 0 && errno != ENOENT)
        Log::error(logCategory, "cannot remove the rename journal " + found.file.string() + ": " + errorText(errno));
}

}  // namespace

RenameJournal::RenameJournal(const OperationHistoryRepository& history, Kind kind, const Uuid& recordId,
                             const std::vector<Entry>& entries, std::int64_t skippedCount,
                             std::int64_t maxHistoryEntries)
    : RenameJournal(
          history, kind, recordId, entries.size(),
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
    // Without a journal a run that is killed would leave items under hidden names with nothing to
    // find them by: no rename is made then. Another process's recovery holds the lock exclusively
    // for a moment; one that keeps it longer does not hold this run up, which is refused.
    const auto refuse = [&](const std::string& why) {
        Log::error(logCategory, "renames refused, their journal cannot be written: " + why);
        throwError(QuorvexError::underlyingFailure("The rename journal could not be written in " + folder_.string() +
                                                   ": " + why));
    };
    lock_ = lockedFile(folder_, LOCK_SH, CoordinationLock::defaultPatience);
    if (lock_ < 0) refuse("cannot lock " + (folder_ / lockName).string() + ": " + errorText(errno));
    const std::string name = std::string(journalPrefix) + Uuid::random().uuidString() + std::string(firstPhaseEnd);
    try {
        writeJournal(folder_ / name, JournalFile{recordId, kind, skippedCount, maxHistoryEntries, {}}, count, entryAt);
        name_ = name;
    } catch (const std::exception& error) {
        ::close(lock_);
        lock_ = -1;
        refuse(error.what());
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
    syncFolder(folder_);
}

void RenameJournal::finish()
{
    if (!name_.empty() && ::unlink((folder_ / name_).c_str()) != 0)
        Log::error(logCategory,
                   "cannot remove the rename journal " + (folder_ / name_).string() + ": " + errorText(errno));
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
                if (name.starts_with(journalPrefix) ||
                    (name.starts_with('.') && name.substr(1).starts_with(journalPrefix)))
                    names.emplace_back(name);
            }
            ::closedir(directory);
        }
        if (names.empty()) return;
        // A run still under way holds the lock shared; its journal is its own business.
        const int lock = lockedFile(folder, LOCK_EX, std::chrono::milliseconds(0));
        if (lock < 0) return;
        // Every intact entry of every journal first, so that an item whose entry is lost in one
        // journal is never taken for one of another's that tells its name.
        std::vector<FoundJournal> journals;
        for (const auto& name : names) {
            const auto file = folder / name;
            if (name.starts_with('.')) {
                (void)::unlink(file.c_str());  // a journal whose writing was cut short: no rename followed it
                continue;
            }
            if (!name.ends_with(firstPhaseEnd) && !name.ends_with(secondPhaseEnd)) continue;
            if (auto journal = found(file, name.ends_with(secondPhaseEnd))) journals.push_back(std::move(*journal));
        }
        ItemRelocation::NumberMemory numbers;
        for (auto& journal : journals) putBack(journal, numbers);
        for (auto& journal : journals)
            if (journal.read.damaged) bringBackUnlisted(journal, numbers);
        for (const auto& journal : journals) {
            report(journal);
            record(history, journal);
            close(journal);
        }
        ::close(lock);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("cannot recover renames that were cut short: ") + error.what());
    }
}

bool RenameJournal::isHiddenName(std::string_view name)
{
    constexpr std::size_t uuidLength = 36;
    if (!name.starts_with('.') || name.size() < 1 + uuidLength || !Uuid::parse(name.substr(1, uuidLength)))
        return false;
    const auto rest = name.substr(1 + uuidLength);
    return std::find(hiddenNameSuffixes.begin(), hiddenNameSuffixes.end(), rest) != hiddenNameSuffixes.end();
}

std::optional<RecordedIdentity> RenameJournal::identityAt(int folder, const std::string& name)
{
    const auto identity = FileIdentity::at(folder, name);
    if (!identity) return std::nullopt;
    return RecordedIdentity{static_cast<std::uint64_t>(identity->device), static_cast<std::uint64_t>(identity->inode)};
}

TestSeam<> RenameJournal::afterEachRename;

}  // namespace quorvex
