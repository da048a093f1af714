#include "core/services/JournalRecovery.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/JournalFile.hpp"
#include "core/services/MoveJournal.hpp"
#include "core/services/RenameJournal.hpp"
#include "platform/DamagedFile.hpp"
#include "platform/Date.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/UniqueNames.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace quorvex::JournalRecovery {

namespace fs = std::filesystem;
using JournalFile::Contents;
using JournalFile::Kind;

namespace {

constexpr std::string_view logCategory = "services";
// Far above any batch a person makes (10,000 items take about 2 MB), yet read whole.
constexpr std::size_t maximumJournalBytes = 512 * 1024 * 1024;

std::string errorText(int error) { return std::generic_category().message(error); }

std::optional<RecordedIdentity> identityAt(const std::string& path)
{
    return ItemRelocation::identityAt(AT_FDCWD, path);
}

bool exists(const std::string& path) { return identityAt(path).has_value(); }

bool isFolder(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A volume plugged back may get another device number: each folder found again tells the number
// its volume has now, for the items the journal recorded on it. Recovery runs on one thread at a
// time per process, each with the folders it found.
thread_local std::map<std::uint64_t, std::uint64_t> devicesNow;

std::uint64_t deviceNow(std::uint64_t recorded)
{
    const auto found = devicesNow.find(recorded);
    return found == devicesNow.end() ? recorded : found->second;
}

// A FUSE volume without inode numbers of its own (exFAT, FAT) numbers its items anew at every
// mount, and their handles with them: once it was unplugged and plugged back, an item there is
// told by its place and size, a folder by its path. An overlay whose layers lie on different
// volumes numbers its folders anew: one is told by its path and birth time.
constexpr long fuseMagic = 0x65735546, overlayMagic = 0x794c7630;

long fileSystemType(const std::string& path)
{
    struct statfs volume {};
    return ::statfs(path.c_str(), &volume) == 0 ? volume.f_type : 0;
}

bool numbersItemsPerMount(const std::string& path)
{
    const auto type = fileSystemType(path);
    return type == fuseMagic || type == overlayMagic;
}

// The item at `path` now, when it is the one recorded (any item there when nothing was).
std::optional<RecordedIdentity> sameItemAt(const std::optional<RecordedIdentity>& recorded, const std::string& path)
{
    auto now = identityAt(path);
    if (!now || !recorded) return now;
    auto expected = *recorded;
    expected.device = deviceNow(expected.device);
    if (expected.isSameItem(*now)) return now;
    // An overlay plugged back gives its files the device number of their layer anew, one no folder
    // tells, and its folders numbers anew: there a file is told by its number and birth time, a
    // folder by its path and birth time.
    if (recorded->birthTime && now->birthTime == recorded->birthTime &&
        (now->inode == recorded->inode || isFolder(path)) && fileSystemType(path) == overlayMagic)
        return now;
    if (recorded->birthTime || !numbersItemsPerMount(path)) return std::nullopt;
    // Under the mount it was recorded on, its number tells it: another number is another item.
    if (recorded->mount && now->mount && *recorded->mount == *now->mount) return std::nullopt;
    // Its change time is the kernel's until the volume goes, then what the volume kept. A file
    // recorded without its size (a journal keeps none) is not told at all: by its place alone, a
    // file that was there before the run would pass for it.
    return recorded->size ? (recorded->size == now->size ? now : std::nullopt) : (now->size ? std::nullopt : now);
}

// Whether the item recorded as `identity` is still at `path`. A volume that numbers its items
// anew may keep too little of it to tell: there, whatever stands at the path.
bool stillAt(const std::optional<RecordedIdentity>& identity, const std::string& path)
{
    return sameItemAt(identity, path) || (numbersItemsPerMount(path) && exists(path));
}

// Removes the empty file (or folder) at `path` when it has the run's date `date`; true when it went.
bool removeClaim(const std::string& path, std::int64_t date)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || status.st_mtim.tv_sec != date) return false;
    // A folder goes only while it is empty (rmdir).
    const bool removed = S_ISDIR(status.st_mode)
                             ? ::rmdir(path.c_str()) == 0
                             : S_ISREG(status.st_mode) && status.st_size == 0 && ::unlink(path.c_str()) == 0;
    if (removed) Log::error(logCategory, "removed the name a run had claimed: " + path);
    return removed;
}

// The empty file (or folder) a run made to claim `target`, or the numbered name beside it the item
// was to take, for the item at `source` where the volume has no no-replace rename (FileMove), left by
// a kill before the item took its place. It is the run's only with the run's own date and while the
// item is still at the source: a user's file is never taken.
void removePlaceholder(const std::string& target, const std::string& source,
                       const std::optional<RecordedIdentity>& identity, std::int64_t date, bool numbered = false)
{
    if (!exists(target) || !stillAt(identity, source)) return;
    if (removeClaim(target, date) || !numbered) return;
    // The numbers are tried in turn: the claim is at the first that was free.
    const auto folder = fs::path(FilePath::parent(target));
    const auto name = FilePath::lastComponent(target);
    const bool folderItem = isFolder(source);
    for (long long n = 2;; ++n) {
        const auto path = (folder / UniqueNames::candidate(name, folderItem, n)).native();
        if (!exists(path) || removeClaim(path, date)) return;
    }
}

// The folder the journal names, found as it was when the run began (wherever a link on its path
// leads, as the run opened it).
bool isReached(const JournalFile::Folder& folder)
{
    const auto now = JournalFile::folderAt(folder.path);
    if (!now.identity) return false;
    if (!folder.identity) return true;
    // The same folder by its inode and birth time, whatever number its volume has now.
    const auto& was = *folder.identity;
    const bool renumbered = was.inode != now.identity->inode && now.identity->birthTime == was.birthTime &&
                            numbersItemsPerMount(folder.path);
    if (renumbered) {
        devicesNow[was.device] = now.identity->device;
        return true;
    }
    if (was.inode != now.identity->inode || (was.birthTime && now.identity->birthTime != was.birthTime)) return false;
    if (!was.birthTime && deviceNow(was.device) != now.identity->device && devicesNow.contains(was.device))
        return false;
    devicesNow[was.device] = now.identity->device;
    return true;
}

// Reached, or gone from a volume that is there: an undo removes the folders its operation made
// once they are empty, and nothing of it is left in them. A folder whose path leads elsewhere
// now (a mount point without its volume) is not reached.
bool isReachedOrRemoved(const JournalFile::Folder& folder)
{
    if (exists(folder.path)) return isReached(folder);
    if (!folder.identity) return true;
    auto above = FilePath::parent(folder.path);
    while (!exists(above) && above != "/") above = FilePath::parent(above);
    struct stat status {};
    return ::stat(above.c_str(), &status) == 0 &&
           static_cast<std::uint64_t>(status.st_dev) == deviceNow(folder.identity->device);
}

// The first folder of `folders` the test does not reach, if any.
template <typename Test>
const JournalFile::Folder* firstMissing(const std::vector<JournalFile::Folder>& folders, Test&& test)
{
    for (const auto& folder : folders)
        if (!test(folder)) return &folder;
    return nullptr;
}

void setAside(const fs::path& file, std::string_view why) { DamagedFile::setAside(file, logCategory, why); }

void removeJournal(const fs::path& file)
{
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        Log::error(logCategory, "cannot remove the journal " + file.string() + ": " + errorText(errno));
}

void keepForNextStart(const fs::path& file, const JournalFile::Folder& missing)
{
    Log::error(logCategory, "the journal " + file.filename().string() + " names " + missing.path +
                                ", which is not there as it was; it stays for the next start");
}

// ---- Runs through hidden names (batch rename, its undo) ----

struct RenameRun {
    fs::path file;
    bool secondPhase = false;
    Contents contents;
    // The folders to look in, and those found as they were.
    std::vector<JournalFile::Folder> folders;
    std::set<std::string> reached;
    const JournalFile::Folder* missing = nullptr;
    // The items that carry their new names, each with its whole identity there.
    std::vector<std::pair<const JournalFile::Rename*, RecordedIdentity>> renamed;
    std::size_t putBack = 0;
    std::vector<std::string> placedAside;  // "hidden → visible" for items that took a numbered name
    std::vector<std::string> leftHidden;
};

// The header's folders; a journal without them (lost, or of an earlier form) names the folders
// of its entries.
std::vector<JournalFile::Folder> foldersOf(const Contents& contents)
{
    if (contents.header && !contents.earlierForm) return contents.header->folders;
    std::set<std::string> paths;
    for (const auto& entry : contents.renames) {
        if (!entry.temporary.empty()) paths.insert(FilePath::parent(entry.temporary));
        paths.insert(FilePath::parent(entry.from));
    }
    std::vector<JournalFile::Folder> folders;
    for (const auto& path : paths) folders.push_back({path, std::nullopt});
    return folders;
}

void findFolders(RenameRun& run)
{
    run.folders = foldersOf(run.contents);
    for (const auto& folder : run.folders) {
        if (isReached(folder)) run.reached.insert(folder.path);
        else if (!run.missing) run.missing = &folder;
    }
}

// Where the run was heading, else the other name, else the first free name beside the old one;
// never over anything. Empty when the item is now under a name its entry gives, else the
// numbered path it took; absent when it could not be moved at all.
std::optional<std::string> bringBack(const JournalFile::Rename& entry, bool secondPhase,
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

// Whether `now`, found where `recorded` was to be, is told only by its size: it lies under another
// mount of a volume that numbers its items anew, which keeps no more of it.
bool toldBySizeAlone(const RecordedIdentity& recorded, const RecordedIdentity& now)
{
    return recorded.mount && now.mount && *recorded.mount != *now.mount;
}

// The items of `candidates` found at their new names by size alone that carry them: the batch's
// items often share a size, so an item carries its new name only where its old one was left for
// it. In the first phase only an item whose new name no item of the batch leaves takes it, at
// once, and its old name stays free (the others wait under hidden names, brought back by now). In
// the second every item had left its old name, which is free now or holds the item that took it
// as its new name.
void takeRenamedBySize(RenameRun& run, std::vector<std::pair<const JournalFile::Rename*, RecordedIdentity>> candidates)
{
    if (candidates.empty()) return;
    std::set<std::string> leftNames;
    for (const auto& entry : run.contents.renames) leftNames.insert(entry.from);
    if (!run.secondPhase) {
        std::erase_if(candidates, [&](const auto& candidate) {
            return leftNames.contains(candidate.first->to) || exists(candidate.first->from);
        });
    } else {
        for (bool dropped = true; dropped;) {
            std::set<std::string> taken;
            for (const auto& candidate : candidates) taken.insert(candidate.first->to);
            dropped = std::erase_if(candidates, [&](const auto& candidate) {
                          return exists(candidate.first->from) && !taken.contains(candidate.first->from);
                      }) > 0;
        }
    }
    run.renamed.insert(run.renamed.end(), candidates.begin(), candidates.end());
}

void putBack(RenameRun& run, ItemRelocation::NumberMemory& numbers)
{
    const auto& header = run.contents.header;
    std::vector<std::pair<const JournalFile::Rename*, RecordedIdentity>> bySize;
    for (const auto& entry : run.contents.renames) {
        if (!run.reached.contains(FilePath::parent(entry.from))) continue;
        // An item takes its new name at once, or through its hidden name.
        if (header) {
            const auto date = JournalFile::placeholderDate(header->recordId);
            removePlaceholder(entry.to, entry.from, entry.identity, date);
            if (!entry.temporary.empty()) {
                removePlaceholder(entry.temporary, entry.from, entry.identity, date);
                removePlaceholder(entry.to, entry.temporary, entry.identity, date);
            }
        }
        if (!entry.temporary.empty() && exists(entry.temporary)) {
            if (const auto placed = bringBack(entry, run.secondPhase, numbers)) {
                ++run.putBack;
                if (!placed->empty()) run.placedAside.push_back(entry.temporary + " → " + *placed);
            } else {
                run.leftHidden.push_back(entry.temporary);
            }
        }
        if (!entry.identity) continue;
        if (const auto there = sameItemAt(entry.identity, entry.to)) {
            if (toldBySizeAlone(*entry.identity, *there)) bySize.emplace_back(&entry, *there);
            else run.renamed.emplace_back(&entry, *there);
        }
    }
    takeRenamedBySize(run, std::move(bySize));
}

// Every hidden name of ours in the folders the journal names goes to a visible name: the items
// of entries lost, or of a journal cut before them. No run is under way (recovery holds the
// lock), so none of them is in use.
void bringBackUnlisted(RenameRun& run, ItemRelocation::NumberMemory& numbers)
{
    for (const auto& folder : run.reached) {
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
                run.leftHidden.push_back(path);
                continue;
            }
            ++run.putBack;
            run.placedAside.push_back(path + " → " + placed.target.native());
        }
    }
}

bool historyHolds(const OperationHistoryRepository& history, const Uuid& id)
{
    const auto records = history.loadAll();
    return std::any_of(records.begin(), records.end(), [&](const FileOperationRecord& r) { return r.id == id; });
}

// The record an undo left to do, with its items as they are known now: their volume may number
// them anew at every mount.
void knowAnew(const OperationHistoryRepository& history, const Uuid& id)
{
    auto records = history.loadAll();
    const auto found = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == id; });
    if (found == records.end()) return;
    bool changed = false;
    for (auto& pair : found->pairs)
        if (const auto now = sameItemAt(pair.identity, pair.destinationPath);
            now && pair.identity && *pair.identity != *now) {
            pair.identity = now;
            changed = true;
        }
    if (changed) history.replace(*found);
}

// The history as the finished run would have left it, once every folder was reached: an item of
// a folder not reached yet may still carry its new name.
void record(const OperationHistoryRepository& history, const RenameRun& run)
{
    if (!run.contents.header || run.missing) return;
    const auto& header = *run.contents.header;
    if (run.renamed.empty()) {
        if (header.kind == Kind::renameUndo) knowAnew(history, header.recordId);
        return;
    }
    if (header.kind == Kind::renameUndo) {
        history.markUndone(header.recordId);
        return;
    }
    if (historyHolds(history, header.recordId)) return;  // cut short after it was recorded
    std::vector<MovedItemPair> pairs;
    pairs.reserve(run.renamed.size());
    for (const auto& [entry, identity] : run.renamed) {
        auto& pair = pairs.emplace_back(entry->from, entry->to);
        pair.identity = identity;
    }
    const auto folder = FilePath::parent(pairs.front().destinationPath);
    history.append(FileOperationRecord(FileOperationKind::batchRename, std::move(pairs), folder, Dates::now(), false,
                                       header.skippedCount, header.recordId),
                   header.maxHistoryEntries);
}

void report(const RenameRun& run)
{
    const bool undo = run.contents.header && run.contents.header->kind == Kind::renameUndo;
    Log::error(logCategory, std::string(undo ? "an undo of a batch rename" : "a batch rename") + " was cut short; " +
                                (run.contents.damaged ? "its journal is damaged; " : "") + "recovered " +
                                std::to_string(run.putBack) + " items from hidden names, " +
                                std::to_string(run.renamed.size()) + " carry their new names");
    if (!run.contents.header) Log::error(logCategory, "the journal's record was lost: the history is left as it is");
    for (const auto& placed : run.placedAside)
        Log::error(logCategory, "an item whose names are taken or lost went to a free name: " + placed);
    for (const auto& hidden : run.leftHidden)
        Log::error(logCategory, "an item cannot leave its hidden name, the journal is kept: " + hidden);
}

void close(const RenameRun& run)
{
    if (run.missing) return keepForNextStart(run.file, *run.missing);
    if (!run.leftHidden.empty()) return;
    if (run.contents.damaged) return setAside(run.file, "a damaged rename journal, applied as far as it could be read");
    removeJournal(run.file);
}

void recoverRenames(const OperationHistoryRepository& history, const fs::path& folder,
                    const std::vector<std::string>& names)
{
    // A run still under way holds the lock shared; its journal is its own business.
    const int lock = RenameJournal::lockAgainstRuns(history);
    if (lock < 0) return;
    // Every intact entry of every journal first, so that an item whose entry is lost in one
    // journal is never taken for one of another's that tells its name.
    std::vector<RenameRun> runs;
    for (const auto& name : names) {
        const auto file = folder / name;
        if (name.starts_with('.')) {
            removeJournal(file);  // a journal whose writing was cut short: no rename followed it
            continue;
        }
        using Names = RenameJournal::FileNames;
        if (!name.ends_with(Names::firstPhase) && !name.ends_with(Names::secondPhase)) continue;
        std::string text;
        try {
            text = AtomicFile::read(file, maximumJournalBytes);
        } catch (const std::system_error& error) {
            if (!AtomicFile::isDamagedFileError(error)) {
                Log::error(logCategory, std::string("cannot read a journal, left for the next start: ") + error.what());
                continue;
            }
        }
        auto contents = JournalFile::read(text);
        if (!contents) {
            setAside(file, "a rename journal that cannot be read at all");
            continue;
        }
        auto& run = runs.emplace_back();
        run.file = file;
        run.secondPhase = name.ends_with(Names::secondPhase);
        run.contents = std::move(*contents);
    }
    // Folders are found once every run is read: `missing` points into the run's own list.
    for (auto& run : runs) findFolders(run);
    ItemRelocation::NumberMemory numbers;
    for (auto& run : runs) putBack(run, numbers);
    for (auto& run : runs) bringBackUnlisted(run, numbers);
    for (const auto& run : runs) {
        report(run);
        record(history, run);
        close(run);
    }
    ::close(lock);
}

// ---- Runs that move items (grouping, flattening, organizing) and the undo of one ----

// The items of a folder by inode (and by size, on a volume that numbers them anew at every
// mount), listed once when an item is looked for there.
class FolderIndex {
public:
    // The path in `folder` of the item recorded as `identity`, if it is there.
    std::optional<std::string> find(const std::string& folder, const RecordedIdentity& identity)
    {
        auto [listed, isNew] = folders_.try_emplace(folder);
        auto& items = listed->second;
        if (isNew) {
            // Through FUSE a listing's inode numbers need not be those stat gives: there each item
            // is looked at by its path.
            const bool renumbered = numbersItemsPerMount(folder);
            const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
            while (const dirent* entry = listing ? ::readdir(listing.get()) : nullptr) {
                if (!renumbered) {
                    items.byInode.emplace(entry->d_ino, entry->d_name);
                } else if (const auto now = identityAt((fs::path(folder) / entry->d_name).native())) {
                    items.byInode.emplace(now->inode, entry->d_name);
                    if (now->size) items.bySize.emplace(*now->size, entry->d_name);
                }
            }
        }
        const auto lookIn = [&](const auto& names, std::uint64_t key) -> std::optional<std::string> {
            const auto [first, last] = names.equal_range(key);
            for (auto found = first; found != last; ++found) {
                auto path = (fs::path(folder) / found->second).native();
                if (sameItemAt(identity, path)) return path;
            }
            return std::nullopt;
        };
        if (auto path = lookIn(items.byInode, identity.inode)) return path;
        if (identity.size) return lookIn(items.bySize, *identity.size);
        return std::nullopt;
    }

private:
    struct Items {
        std::unordered_multimap<std::uint64_t, std::string> byInode;
        std::unordered_multimap<std::uint64_t, std::string> bySize;
    };
    std::unordered_map<std::string, Items> folders_;
};

// Where a noted item went: to its destination, or to a numbered name beside it, found by its
// identity; an item noted without one counts as moved when its destination holds something and
// its source nothing. Absent when it did not move (or is gone).
// Where the identity can't tell (a volume that numbers its items anew, a journal that keeps no
// size), an item counts as moved into a folder the run made, which held nothing of anyone else's,
// once its former place is free. `made` are the paths of those folders.
std::optional<MovedItemPair> moved(const JournalFile::Move& move, FolderIndex& index, const std::set<std::string>& made)
{
    // A step of the earlier form was written after its move, with the identity the item had there.
    const bool afterTheMove = move.wasRenamedForConflict.has_value();
    std::optional<std::string> where;
    if (afterTheMove) {
        where = move.destination;
    } else if (move.identity) {
        if (sameItemAt(move.identity, move.destination)) where = move.destination;
        else where = index.find(FilePath::parent(move.destination), *move.identity);
        if (!where && made.contains(FilePath::parent(move.destination)) && numbersItemsPerMount(move.destination) &&
            exists(move.destination) && !exists(move.source))
            where = move.destination;
    } else if (exists(move.destination) && !exists(move.source)) {
        where = move.destination;
    }
    if (!where) return std::nullopt;
    MovedItemPair pair(move.source, *where);
    if (move.id) pair.id = *move.id;
    pair.wasRenamedForConflict =
        move.wasRenamedForConflict.value_or(FilePath::lastComponent(move.source) != FilePath::lastComponent(*where));
    // A folder is recorded by its path alone, as the run records it.
    if (!move.isFolder) pair.identity = afterTheMove ? move.identity : identityAt(*where);
    return pair;
}

// The items of lost steps of an organize: a category folder the run made holds only files it moved
// there from the organized folder, each under its own name (the folder was empty, and the names of
// one folder differ). Whatever of them no step tells is recorded from there.
void takeUnlisted(std::vector<MovedItemPair>& pairs, std::size_t markers, const std::string& root)
{
    std::set<std::string> told;
    for (std::size_t at = markers; at < pairs.size(); ++at) told.insert(pairs[at].destinationPath);
    for (std::size_t made = 0; made < markers; ++made) {
        const auto folder = pairs[made].destinationPath;
        std::vector<std::string> names;
        if (const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir); listing)
            while (const dirent* entry = ::readdir(listing.get()))
                if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            auto path = (fs::path(folder) / name).native();
            auto source = (fs::path(root) / name).native();
            if (told.contains(path) || exists(source) || isFolder(path)) continue;
            auto& pair = pairs.emplace_back(std::move(source), path);
            pair.identity = identityAt(path);
        }
    }
}

FileOperationKind recordKind(Kind kind)
{
    return kind == Kind::organizeFolder ? FileOperationKind::organizeFolder : FileOperationKind::move;
}

// Writes what the run moved into the history, as the finished run would have.
void recordMoves(const OperationHistoryRepository& history, const Contents& contents, const std::string& name)
{
    const auto& header = *contents.header;
    FolderIndex index;
    std::vector<MovedItemPair> pairs;
    // Each with its identity now: its volume may have come back under another device number.
    std::set<std::string> madeFolders;
    const auto takeMade = [&](const MovedItemPair& made) {
        if (!madeFolders.insert(made.destinationPath).second) return;
        if (const auto now = sameItemAt(made.identity, made.destinationPath)) pairs.emplace_back(made).identity = now;
    };
    for (const auto& made : header.made) {
        // One named without identity was not there when the run began: a folder there now is the
        // one the run made.
        MovedItemPair marker(made.path, made.path);
        marker.identity = made.identity;
        if (!made.identity && isFolder(made.path)) marker.identity = identityAt(made.path);
        takeMade(marker);
    }
    for (const auto& made : contents.madeFolders) takeMade(made);
    const auto markers = pairs.size();
    const auto date = JournalFile::placeholderDate(header.recordId);
    for (const auto& move : contents.moves) removePlaceholder(move.destination, move.source, move.identity, date, true);
    for (const auto& move : header.planned) removePlaceholder(move.destination, move.source, move.identity, date, true);
    std::set<std::string> found;
    for (const auto& made : pairs) found.insert(made.destinationPath);
    std::set<std::string> told;
    for (const auto& move : contents.moves) {
        told.insert(move.source);
        if (auto pair = moved(move, index, found)) pairs.push_back(std::move(*pair));
    }
    // The items the run named before its first change, of which no step that could be read tells.
    for (const auto& move : header.planned) {
        if (told.contains(move.source) || (move.identity && sameItemAt(move.identity, move.source))) continue;
        if (auto pair = moved(move, index, found)) pairs.push_back(std::move(*pair));
    }
    if (header.kind == Kind::organizeFolder) takeUnlisted(pairs, markers, header.destinationDirectory);
    if (pairs.size() == markers) {
        // Killed between making a folder and moving anything into it: nothing to record, and the
        // folder goes again while it is still the empty one the run made.
        for (const auto& made : pairs)
            if (made.identity)
                (void)ItemRelocation::removeFolderIfEffectivelyEmpty(made.destinationPath, made.identity);
        return;
    }
    FileOperationRecord record(recordKind(header.kind), std::move(pairs), header.destinationDirectory, Dates::now(),
                               false, contents.skippedCount.value_or(header.skippedCount), header.recordId);
    record.removedFolders = contents.removed;
    // The run may have written its record and been killed before the journal went.
    if (historyHolds(history, record.id)) return;
    history.append(record, header.maxHistoryEntries);
    Log::error(logCategory, "a run that was cut short moved " + std::to_string(record.itemCount()) +
                                " items; they are recorded in the history (" + name + ")");
}

// Gives each folder `record` removed that an undo cut short made again (noted in its journal as
// `made`, before it was made and with its identity after; or named in its header as `missing` when
// it began) the folder standing there now, when that is the one made. True when one was given.
bool noteMadeAgain(FileOperationRecord& record, const std::vector<MovedItemPair>& made,
                   const std::vector<JournalFile::Folder>& missing)
{
    bool given = false;
    for (auto& folder : record.removedFolders) {
        if (!isFolder(folder.path)) continue;
        // The last note of it tells most; without one, a folder missing when the undo began and
        // standing now is the one it made.
        const auto noted = std::find_if(made.rbegin(), made.rend(),
                                        [&](const MovedItemPair& pair) { return pair.destinationPath == folder.path; });
        const bool named = std::any_of(missing.begin(), missing.end(), [&](const JournalFile::Folder& was) {
            return was.path == folder.path && !was.identity;
        });
        if (noted == made.rend() && !named) continue;
        auto now = noted == made.rend() ? identityAt(folder.path) : sameItemAt(noted->identity, folder.path);
        if (now && folder.madeAgain != now) {
            folder.madeAgain = std::move(now);
            given = true;
        }
    }
    return given;
}

// An undo cut short: the items still where the operation put them stay to undo, in a record of
// their own (the same record, with only them); once none is, the record is undone.
void recordUndo(const OperationHistoryRepository& history, const Contents& contents, const std::string& name)
{
    const auto& header = *contents.header;
    auto records = history.loadAll();
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const FileOperationRecord& r) { return r.id == header.recordId; });
    if (found == records.end() || found->kind == FileOperationKind::batchRename) return;
    auto record = std::move(*found);
    std::vector<MovedItemPair> left;
    std::size_t back = 0;
    bool knownAnew = false;
    const auto date = JournalFile::placeholderDate(header.recordId);
    for (auto& pair : record.pairs) {
        if (!record.isMadeFolderMarker(pair))
            removePlaceholder(pair.sourcePath, pair.destinationPath, pair.identity, date);
        // Each still to undo with its identity now: its volume may number its items anew.
        auto now = sameItemAt(pair.identity, pair.destinationPath);
        // Where nothing more is kept of it, an item stands where the operation put it while its
        // former place is free: the undo did not bring it back.
        if (!now && numbersItemsPerMount(pair.destinationPath) && !exists(pair.sourcePath))
            now = identityAt(pair.destinationPath);
        if (record.isMadeFolderMarker(pair)) {
            if (now && pair.identity && *pair.identity != *now) {
                pair.identity = now;
                knownAnew = true;
            }
            left.push_back(std::move(pair));
            continue;
        }
        if (now) {
            knownAnew = knownAnew || (pair.identity && *pair.identity != *now);
            if (pair.identity) pair.identity = now;
            left.push_back(std::move(pair));
        } else {
            ++back;
        }
    }
    // The folders the undo made again for the items: the next undo takes them as its own.
    const bool madeAgain = noteMadeAgain(record, contents.madeFolders, header.made);
    // Nothing came back: the record stands as it was, with its items as they are known now.
    if (back == 0 && !record.isUndone) {
        if (knownAnew || madeAgain) {
            record.pairs = std::move(left);
            history.replace(record);
        }
        return;
    }
    const auto stillToUndo = left.size();
    record.pairs = std::move(left);
    if (record.itemCount() == 0) {
        // As the undo would have ended: the folders its operation made go once empty; one that
        // cannot be removed stays in the record, to undo again.
        std::erase_if(record.pairs, [&](const MovedItemPair& made) {
            return (!made.identity && record.kind != FileOperationKind::move) ||
                   ItemRelocation::removeEmptiedFolder(made.destinationPath, made.identity) == 0;
        });
        if (!record.pairs.empty()) {
            record.isUndone = false;
            history.replace(record);
            Log::error(logCategory, "an undo that was cut short brought every item back; " +
                                        std::to_string(record.pairs.size()) +
                                        " folders it made cannot be removed and stay to undo (" + name + ")");
            return;
        }
        history.markUndone(record.id);
        Log::error(logCategory,
                   "an undo that was cut short brought every item back; its record is marked undone (" + name + ")");
        return;
    }
    record.isUndone = false;
    history.replace(record);
    Log::error(logCategory, "an undo that was cut short left " + std::to_string(stillToUndo) +
                                " items to undo; its record now holds them (" + name + ")");
}

void recoverMoveJournal(const OperationHistoryRepository& history, const fs::path& file)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    // A run still under way holds its journal locked.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return;
    }
    const auto name = file.filename().string();
    try {
        std::string text;
        try {
            text = AtomicFile::read(file, maximumJournalBytes);
        } catch (const std::system_error& error) {
            if (!AtomicFile::isDamagedFileError(error)) throw;
        }
        const auto contents = JournalFile::read(text);
        if (text.find_first_not_of('\0') == std::string::npos) {
            // Its writing never began (a disk too full for its first byte): it tells nothing.
            removeJournal(file);
        } else if (!contents || !contents->header) {
            setAside(file, "a move journal whose record cannot be read");
        } else {
            const auto& header = *contents->header;
            auto folders = header.folders;
            if (contents->earlierForm && !header.destinationDirectory.empty())
                folders.push_back({header.destinationDirectory, std::nullopt});
            // An undo removes the folders its operation made once they are empty; a run removes
            // none of those its journal names.
            const auto* missing = header.kind == Kind::moveUndo ? firstMissing(folders, isReachedOrRemoved)
                                                                : firstMissing(folders, isReached);
            if (missing) {
                keepForNextStart(file, *missing);
            } else {
                if (header.kind == Kind::moveUndo) recordUndo(history, *contents, name);
                else recordMoves(history, *contents, name);
                if (contents->damaged) setAside(file, "a damaged move journal, applied as far as it could be read");
                else removeJournal(file);
            }
        }
    } catch (const std::exception& error) {
        Log::error(logCategory, "cannot recover the moves of " + name + ", left for the next start: " + error.what());
    }
    ::close(descriptor);
}

}  // namespace

void recoverInterrupted(const OperationHistoryRepository& history)
{
    devicesNow.clear();
    try {
        const auto folder = history.container.historyFileURL().parent_path();
        std::vector<std::string> renames;
        std::vector<fs::path> moves;
        if (const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir); listing) {
            while (const dirent* entry = ::readdir(listing.get())) {
                const std::string_view name = entry->d_name;
                const auto plain = name.starts_with('.') ? name.substr(1) : name;
                if (plain.starts_with(RenameJournal::FileNames::prefix)) renames.emplace_back(name);
                else if (name.starts_with(MoveJournal::FileNames::prefix) &&
                         name.ends_with(MoveJournal::FileNames::end))
                    moves.push_back(folder / name);
            }
        }
        if (!renames.empty()) recoverRenames(history, folder, renames);
        for (const auto& file : moves) recoverMoveJournal(history, file);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("cannot recover runs that were cut short: ") + error.what());
    }
}

}  // namespace quorvex::JournalRecovery
