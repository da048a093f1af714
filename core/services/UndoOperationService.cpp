#include "core/services/UndoOperationService.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/IdentitiesReadAhead.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/JournalRecovery.hpp"
#include "core/services/MoveJournal.hpp"
#include "core/services/NameLimits.hpp"
#include "core/services/RenameJournal.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/HistoryWrite.hpp"
#include "core/transfer/ItemIdentity.hpp"
#include "platform/AsideWork.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileMetadata.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/UniqueNames.hpp"
#include "platform/Volumes.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

std::string describe(int error) { return std::generic_category().message(error); }

MoveItemFailure failure(const std::string& currentPath, QuorvexError error)
{
    return {currentPath, std::move(error), std::nullopt};
}

// An item recorded with its identity is undone only while the item at its place is still that
// one: a file a user made there since, even on the recycled inode, is theirs.
bool isChangedSince(const MovedItemPair& pair, const std::optional<RecordedIdentity>& now)
{
    return pair.identity && now && !pair.identity->isSameItem(*now);
}

// The folders that hold the items at `paths` now, each once, as the journal names them.
template <typename Paths>
std::vector<JournalFile::Folder> foldersHolding(const Paths& paths)
{
    std::vector<JournalFile::Folder> folders;
    std::unordered_set<std::string_view> seen;
    for (const auto& path : paths) {
        const auto folder = FilePath::parentPart(path);
        if (seen.insert(folder).second) folders.push_back(JournalFile::folderAt(std::string(folder)));
    }
    return folders;
}

// One folder of an undo held open, so that items sharing it (all of them, mostly, in an
// organize or a move) are renamed by name in it instead of by two whole paths each.
class HeldFolder {
public:
    // The folder at `path` (reached as a path would reach it), or null when it cannot be opened.
    const DirectoryHandle* at(const std::string& path)
    {
        if (handle_.isOpen() && path == path_) return &handle_;
        handle_ = DirectoryHandle::open(path, true);
        path_ = handle_.isOpen() ? path : std::string();
        identity_ = ItemRelocation::identityOf(handle_);
        return handle_.isOpen() ? &handle_ : nullptr;
    }
    // The identity of the folder `at` gave last.
    [[nodiscard]] const std::optional<RecordedIdentity>& identity() const { return identity_; }

private:
    std::string path_;
    DirectoryHandle handle_;
    std::optional<RecordedIdentity> identity_;
};

// The folder the undo puts items back into, or why it may not.
struct FormerFolder {
    const DirectoryHandle* folder = nullptr;
    std::optional<QuorvexError> problem;
};

class HeldFolders {
public:
    // Each folder made again is noted in `journal`, so that an undo stopped partway leaves a
    // record of it.
    HeldFolders(const FileOperationRecord& record, MoveJournal& journal) : record_(record), journal_(journal)
    {
        for (const auto& folder : record.removedFolders) removed_.emplace(folder.path, &folder);
    }

    HeldFolder current;
    // Those the operation removed that the undo made again, in the order made, each with its
    // identity then.
    std::vector<std::pair<const RemovedFolder*, RecordedIdentity>> made;

    // The former folder at `path`, held for the items that follow, made where it is missing. One
    // the operation removed (or one below it) is reached from the operation's own folder one name
    // at a time and never through a link: in the place of a removed folder only one this undo
    // made is taken, and a link or another folder standing there means the place changed since.
    // Nothing is made for an item (at `current`) that is gone.
    FormerFolder former(const std::string& path, const std::string& current)
    {
        if (formerHandle_.isOpen() && path == formerPath_) return {&formerHandle_, {}};
        formerPath_.clear();
        std::optional<QuorvexError> problem;
        if (isBelowRemoved(path)) {
            formerHandle_ = reachFromAnchor(path, current, problem);
        } else {
            formerHandle_ = DirectoryHandle::open(path, true);
            if (!formerHandle_.isOpen() && formerHandle_.error() == ENOENT) {
                if (!UniqueNames::isOccupied(current)) return {nullptr, QuorvexError::sourceNotFound(current)};
                formerHandle_ = DirectoryHandle::makeFolders(path, 0777);
            }
        }
        if (!formerHandle_.isOpen()) {
            if (!problem) problem = NameLimits::errorFor(formerHandle_.error(), path);
            return {nullptr, std::move(problem)};
        }
        formerPath_ = path;
        return {&formerHandle_, {}};
    }

private:
    [[nodiscard]] bool isBelowRemoved(std::string_view path) const
    {
        if (removed_.empty()) return false;
        for (; path.size() > 1; path = FilePath::parentPart(path))
            if (removed_.contains(path)) return true;
        return false;
    }

    DirectoryHandle reachFromAnchor(const std::string& path, const std::string& current,
                                    std::optional<QuorvexError>& problem)
    {
        const std::string& anchor = record_.destinationDirectory;
        const bool isBelow =
            path.size() > anchor.size() && path.starts_with(anchor) && (anchor == "/" || path[anchor.size()] == '/');
        if (!isBelow) {
            problem = ItemIdentity::changedSince(path);
            return {};
        }
        auto reached = DirectoryHandle::open(anchor, true);
        std::string at = anchor == "/" ? "" : anchor;
        for (const auto& part : fs::path(path.substr(anchor.size()))) {
            const auto& name = part.native();
            if (name == "/" || name.empty()) continue;
            if (!reached.isOpen()) return reached;
            at += "/" + name;
            const auto recorded = removed_.find(at);
            const bool isRecorded = recorded != removed_.end();
            auto next = reached.openBeneath(name);
            if (!next.isOpen() && next.error() == ENOENT) {
                if (!UniqueNames::isOccupied(current)) {
                    problem = QuorvexError::sourceNotFound(current);
                    return {};
                }
                // Noted before it is made: one a kill leaves without its identity noted is the
                // folder standing at that place then.
                if (isRecorded) journal_.noteMadeFolder(at, std::nullopt);
                // Private until its own mode is put back (restoreFolderAttributes).
                if (const int error = reached.makeDirectory(name, isRecorded ? 0700 : 0777);
                    error != 0 && error != EEXIST) {
                    problem = NameLimits::errorFor(error, at);
                    return {};
                }
                next = reached.openBeneath(name);
                if (next.isOpen() && isRecorded) {
                    if (const auto identity = ItemRelocation::identityOf(next)) {
                        made.emplace_back(recorded->second, *identity);
                        journal_.noteMadeFolder(at, identity);
                    }
                    MoveJournal::noteStep();
                }
            } else if (next.isOpen() && isRecorded && !isMadeHere(at, next)) {
                const auto identity = ItemRelocation::identityOf(next);
                const auto& madeAgain = recorded->second->madeAgain;
                const bool isMadeBefore = identity && madeAgain && madeAgain->isSameItem(*identity);
                if (!isMadeBefore && !isLeftByAnUndoCutShort(next)) {
                    problem = ItemIdentity::changedSince(at);
                    return {};
                }
                if (identity) made.emplace_back(recorded->second, *identity);
            }
            if (!next.isOpen() && (next.error() == ELOOP || next.error() == ENOTDIR || next.error() == EXDEV)) {
                problem = ItemIdentity::changedSince(at);
                return {};
            }
            reached = std::move(next);
        }
        return reached;
    }

    // A folder an earlier undo of this record made again and was stopped before it gave it its
    // former mode: ours, and still private as that undo makes it, on a volume that keeps modes
    // (FAT and exFAT, also through FUSE, show one mode for every folder: nothing tells it apart).
    [[nodiscard]] static bool isLeftByAnUndoCutShort(const DirectoryHandle& folder)
    {
        constexpr long fuse = 0x65735546, fat = 0x4d44, exfat = 0x2011BAB0;
        struct statfs volume {};
        struct stat status {};
        return ::fstatfs(folder.descriptor(), &volume) == 0 && volume.f_type != fuse && volume.f_type != fat &&
               volume.f_type != exfat && ::fstat(folder.descriptor(), &status) == 0 && S_ISDIR(status.st_mode) &&
               status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
    }

    [[nodiscard]] bool isMadeHere(const std::string& path, const DirectoryHandle& folder) const
    {
        const auto identity = ItemRelocation::identityOf(folder);
        return identity && std::any_of(made.begin(), made.end(), [&](const auto& entry) {
                   return entry.first->path == path && entry.second.isSameItem(*identity);
               });
    }

    const FileOperationRecord& record_;
    MoveJournal& journal_;
    // The folders the operation removed, as they were, by path.
    std::unordered_map<std::string_view, const RemovedFolder*> removed_;
    std::string formerPath_;
    DirectoryHandle formerHandle_;
};

// Whether `pair` of `record` is still to undo: its item is still where the operation put it (one
// recorded by its path alone, a folder, while its former place is free).
bool isStillToUndo(const FileOperationRecord& record, const MovedItemPair& pair)
{
    if (record.isMadeFolderMarker(pair)) return true;
    if (!pair.identity)
        return UniqueNames::isOccupied(pair.destinationPath) && !UniqueNames::isOccupied(pair.sourcePath);
    const auto now = ItemRelocation::identityAt(AT_FDCWD, pair.destinationPath);
    return now && pair.identity->isSameItem(*now);
}

// Gives each folder the undo made again the mode, owner and dates it had before the operation
// removed it, the deepest first and once its items are back in it (a folder without write
// permission is filled first). One that an item still to undo (`waiting`, its former folder) is
// to go into stays private as made: the next undo of the record takes it as its own then.
void restoreFolderAttributes(const HeldFolders& held, const std::vector<std::string_view>& waiting)
{
    // Floored, so that a date before 1970 keeps its nanoseconds within 0 to 999,999,999.
    const auto timespecOf = [](std::int64_t nanoseconds) {
        constexpr std::int64_t perSecond = 1'000'000'000;
        const std::int64_t seconds = nanoseconds / perSecond - (nanoseconds % perSecond < 0 ? 1 : 0);
        return timespec{static_cast<time_t>(seconds), static_cast<long>(nanoseconds - seconds * perSecond)};
    };
    for (auto made = held.made.rbegin(); made != held.made.rend(); ++made) {
        const auto& recorded = *made->first;
        const bool isAwaited = std::any_of(waiting.begin(), waiting.end(), [&](std::string_view path) {
            return path.starts_with(recorded.path) &&
                   (path.size() == recorded.path.size() || path[recorded.path.size()] == '/');
        });
        if (isAwaited) continue;
        const auto folder = DirectoryHandle::open(recorded.path);
        const auto identity = ItemRelocation::identityOf(folder);
        if (!identity || !made->second.isSameItem(*identity)) continue;
        struct stat status {};
        status.st_mode = S_IFDIR | recorded.mode;
        status.st_uid = recorded.owner;
        status.st_gid = recorded.group;
        status.st_atim = timespecOf(recorded.accessTime);
        status.st_mtim = timespecOf(recorded.modificationTime);
        int error = FileMetadata::applyOwner(folder.descriptor(), status);
        if (error == 0) error = FileMetadata::applyMode(folder.descriptor(), status);
        if (error == 0) error = FileMetadata::applyTimes(folder.descriptor(), status);
        if (error != 0)
            Log::error("services", "cannot give " + recorded.path + " its former mode and dates: " + describe(error));
    }
}

// `record` with each removed folder the undo made again and that still stands as it made it.
FileOperationRecord withMadeAgain(const FileOperationRecord& record, const HeldFolders& held)
{
    auto now = record;
    for (auto& folder : now.removedFolders) {
        for (const auto& [recorded, identity] : held.made) {
            if (recorded->path != folder.path) continue;
            const auto there = ItemRelocation::identityAt(AT_FDCWD, folder.path);
            if (there && identity.isSameItem(*there)) folder.madeAgain = identity;
        }
    }
    return now;
}

// The identity of the item at `current`, the `index`th the undo puts back, looked up by name in
// its folder, held for the next one: as read ahead while that folder is the one it was read in.
std::optional<RecordedIdentity> identityInHeldFolder(const std::string& current, std::size_t index, HeldFolders& held,
                                                     IdentitiesReadAhead& ahead)
{
    if (const auto* folder = held.current.at(FilePath::parent(current))) {
        // One read ahead that found nothing is looked at again: the scope may have been opened since.
        if (auto read = ahead.of(index, held.current.identity()); read && read->identity) return read->identity;
        return ItemRelocation::identityAt(folder->descriptor(), FilePath::lastComponent(current));
    }
    return ItemRelocation::identityAt(AT_FDCWD, current);
}

// Puts one item back at its former path, making the former folder when it is gone. A problem is
// returned, never thrown.
std::optional<QuorvexError> restoreItem(const std::string& current, const std::string& former, HeldFolders& held)
{
    try {
        auto into = held.former(FilePath::parent(former), current);
        if (into.folder == nullptr) return into.problem;
        // By name in the held folders: the item lands in the very folder checked above.
        const auto formerName = FilePath::lastComponent(former);
        int error = 0;
        if (const auto* from = held.current.at(FilePath::parent(current))) {
            const auto name = FilePath::lastComponent(current);
            error = FileMove::moveNoReplaceAt(from->descriptor(), name.c_str(), into.folder->descriptor(),
                                              formerName.c_str());
            // Only a move across volumes needs the paths.
            if (error == EXDEV) error = ItemRelocation::moveItem(name, former, into.folder, from->descriptor());
        } else {
            error = ItemRelocation::moveItem(current, former, into.folder);
        }
        if (error == 0) return std::nullopt;
        // The rename looks at the item first, so a missing item reads as ENOENT, never as a clash.
        if (!UniqueNames::isOccupied(current)) return QuorvexError::sourceNotFound(current);
        if (error == EEXIST) return QuorvexError::undoDestinationOccupied(former);
        return NameLimits::errorFor(error, former);
    } catch (const QuorvexException& error) {
        // Kept as it is, so the user's language words it.
        return error.error();
    } catch (const std::exception& error) {
        return FileErrors::fromException(error, current);
    }
}

}  // namespace

UndoOperationService::UndoOperationService(OperationHistoryRepository historyRepository,
                                           SecurityBookmarkManager bookmarkManager)
    : historyRepository(std::move(historyRepository)), bookmarkManager(std::move(bookmarkManager))
{
    JournalRecovery::recoverInterrupted(this->historyRepository);
}

std::string UndoOperationService::temporaryUndoName()
{
    return "." + Uuid::random().uuidString() + std::string(RenameJournal::hiddenNameSuffixes[1]);
}

UndoExecutionReport UndoOperationService::undo(const FileOperationRecord& record) const
{
    if (!record.canUndo()) throwError(QuorvexError::nothingToUndo());

    // The items' identities, checked before each moves back, are read meanwhile, last item first
    // as they are put back. Each item of a record has a place of its own, which no item put back
    // before it takes.
    const auto count = record.kind == FileOperationKind::batchRename ? 0 : record.pairs.size();
    IdentitiesReadAhead ahead(
        count,
        [&record, count](std::size_t index) -> std::string_view {
            return record.pairs[count - 1 - index].destinationPath;
        },
        executor);

    std::vector<std::string_view> scope;
    scope.reserve(record.pairs.size() + 1);
    // The items mostly came from one folder: it is listed once for each run of them.
    std::string_view lastFolder;
    for (const auto& pair : record.pairs) {
        scope.emplace_back(pair.destinationPath);
        const auto folder = FilePath::parentPart(pair.sourcePath);
        if (folder != lastFolder) scope.emplace_back(lastFolder = folder);
    }
    const auto securityScope = bookmarkManager.access(scope);
    // A batch rename's undo marks its record itself, before its journal goes.
    if (record.kind == FileOperationKind::batchRename) return undoBatchRename(record);
    return moveBackInPlace(record, ahead);
}

UndoExecutionReport UndoOperationService::undoLatest() const
{
    const auto record = historyRepository.latestUndoable();
    if (!record) throwError(QuorvexError::nothingToUndo());
    return undo(*record);
}

UndoExecutionReport UndoOperationService::moveBackInPlace(const FileOperationRecord& record,
                                                          IdentitiesReadAhead& ahead) const
{
    UndoExecutionReport report{record.id, 0, {}};
    // The folders the operation made (a grouping's new folder, an organize's category folders).
    std::vector<const MovedItemPair*> madeFolders;
    // Once one item is back the record is undone whatever follows: the history is rewritten while
    // the rest move rather than after them.
    std::optional<QuorvexError> markError;
    std::optional<AsideWork<>> marking;
    std::vector<std::string_view> currentPaths;
    currentPaths.reserve(record.pairs.size());
    for (const auto& pair : record.pairs)
        if (!record.isMadeFolderMarker(pair)) currentPaths.emplace_back(pair.destinationPath);
    // Named before the first change, so that a journal cut before the notes of the folders it makes
    // again still tells them: one missing now and standing after a kill is the one the undo made.
    std::vector<JournalFile::Folder> missing;
    for (const auto& folder : record.removedFolders)
        if (!UniqueNames::isOccupied(folder.path)) missing.push_back({folder.path, std::nullopt});
    MoveJournal journal(historyRepository, record.id, foldersHolding(currentPaths), std::move(missing));
    HeldFolders held(record, journal);

    for (auto pair = record.pairs.rbegin(); pair != record.pairs.rend(); ++pair) {
        if (record.isMadeFolderMarker(*pair)) {
            madeFolders.push_back(&*pair);
            continue;
        }
        const auto& current = pair->destinationPath;
        const auto index = static_cast<std::size_t>(pair - record.pairs.rbegin());
        if (pair->identity && isChangedSince(*pair, identityInHeldFolder(current, index, held, ahead))) {
            report.failures.push_back(failure(current, ItemIdentity::changedSince(current)));
            continue;
        }
        if (auto problem = restoreItem(current, pair->sourcePath, held)) {
            report.failures.push_back(failure(current, std::move(*problem)));
            continue;
        }
        // The next start tells what is back from what is still to undo by looking.
        MoveJournal::noteStep();
        if (++report.restoredCount == 1)
            marking.emplace(executor, [this, id = record.id, &markError] { markError = markUndone(id); });
    }
    // Marked here when no worker took it up meanwhile.
    if (marking) marking->get();
    const bool itemsLeft = !report.failures.empty();
    std::vector<std::string_view> waiting;
    if (itemsLeft)
        for (const auto& pair : record.pairs)
            if (!record.isMadeFolderMarker(pair) && isStillToUndo(record, pair))
                waiting.push_back(FilePath::parentPart(pair.sourcePath));
    restoreFolderAttributes(held, waiting);

    // Such a folder goes once nothing of its own is in it, and only while it is still the folder
    // that was made: one the user has (or made anew) under that name stays. One that cannot be
    // removed stays in the record, for the undo to be tried again.
    std::vector<std::string> stuck;
    for (const auto* made : madeFolders) {
        if (!made->identity && record.kind != FileOperationKind::move) continue;
        if (const int error = ItemRelocation::removeEmptiedFolder(made->destinationPath, made->identity); error != 0) {
            stuck.push_back(made->destinationPath);
            report.failures.push_back(
                failure(made->destinationPath, NameLimits::errorFor(error, made->destinationPath)));
        }
    }
    // Folders made again for items still to undo are the record's to know, even when no item came back.
    if ((itemsLeft && (report.restoredCount > 0 || !held.made.empty())) || !stuck.empty())
        markError = keepStillToUndo(withMadeAgain(record, held), stuck);
    // An undo tried again for the folders alone.
    else if (record.itemCount() == 0 && !itemsLeft) markError = markUndone(record.id);
    report.historyError = std::move(markError);
    // A mark the history could not take keeps the journal: the next start sets it.
    if (!report.historyError) journal.finish();
    return report;
}

UndoExecutionReport UndoOperationService::undoBatchRename(const FileOperationRecord& record) const
{
    UndoExecutionReport report{record.id, 0, {}};
    std::unordered_set<std::string> busy;
    for (const auto& pair : record.pairs) busy.insert(RenameText::lowercased(pair.destinationPath));

    struct StagedUndo {
        const MovedItemPair& pair;
        std::string tempURL;
        RecordedIdentity identity;  // of the item as found now
    };
    // Every item first leaves its name for a hidden one, so names the batch swapped or only
    // re-cased are free when the items take them back. Which items leave, and their hidden names,
    // are settled before the first rename, so that the journal knows them all.
    std::vector<StagedUndo> planned;
    for (auto pair = record.pairs.rbegin(); pair != record.pairs.rend(); ++pair) {
        const auto& current = pair->destinationPath;
        const auto& former = pair->sourcePath;
        const auto there = ItemRelocation::identityAt(AT_FDCWD, current);
        if (!there) {
            report.failures.push_back(failure(current, QuorvexError::sourceNotFound(current)));
            continue;
        }
        // Another item that took the renamed one's name since is not ours to rename (a record
        // from before identities were kept has none, and is taken as it stands).
        if (isChangedSince(*pair, there)) {
            report.failures.push_back(failure(current, ItemIdentity::changedSince(current)));
            continue;
        }
        const auto formerFolded = RenameText::lowercased(former);
        const bool mayStage = formerFolded == RenameText::lowercased(current) || busy.contains(formerFolded) ||
                              !UniqueNames::isOccupied(former);
        if (!mayStage) {
            report.failures.push_back(failure(current, QuorvexError::undoDestinationOccupied(former)));
            continue;
        }
        planned.push_back({*pair, (fs::path(FilePath::parent(current)) / temporaryUndoName()).native(), *there});
    }
    if (planned.empty()) return report;

    std::vector<RenameJournal::Entry> entries;
    entries.reserve(planned.size());
    for (const auto& item : planned)
        entries.push_back({item.pair.destinationPath, item.tempURL, item.pair.sourcePath, item.identity});
    std::vector<std::string_view> currentPaths;
    currentPaths.reserve(planned.size());
    for (const auto& item : planned) currentPaths.emplace_back(item.pair.destinationPath);
    RenameJournal journal(historyRepository, RenameJournal::Kind::undo, record.id, entries,
                          foldersHolding(currentPaths));

    std::vector<const StagedUndo*> staged;
    for (const auto& item : planned) {
        const auto& current = item.pair.destinationPath;
        if (const int error = FileMove::moveNoReplace(current, item.tempURL)) {
            report.failures.push_back(failure(current, NameLimits::errorFor(error, current)));
            continue;
        }
        RenameJournal::noteRename();
        staged.push_back(&item);
    }
    journal.enterSecondPhase();

    // An item whose former name is taken goes back to the name it had, else to the first free
    // numbered name beside that: nothing stays hidden.
    bool nothingHidden = true;
    ItemRelocation::NumberMemory numbers;
    // The record as the items stand now: one that went to a numbered name is still to undo there.
    auto now = record;
    bool movedAside = false;
    for (const auto* item : staged) {
        const auto& current = item->pair.destinationPath;
        const int error = FileMove::moveNoReplace(item->tempURL, item->pair.sourcePath);
        if (error == 0) {
            RenameJournal::noteRename();
            ++report.restoredCount;
            continue;
        }
        // Its former name taken since the check above: the undo occupied; anything else as the system says.
        auto reason = error == EEXIST ? QuorvexError::undoDestinationOccupied(item->pair.sourcePath)
                                      : NameLimits::errorFor(error, item->pair.sourcePath);
        struct stat status {};
        const bool isFolder = ::lstat(item->tempURL.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        const auto placed = ItemRelocation::placeUnderFreeName(item->tempURL, FilePath::parent(current),
                                                               FilePath::lastComponent(current), isFolder, numbers);
        if (placed.error != 0) {
            Log::error("services", "an undone rename stays at " + item->tempURL + ": " + describe(placed.error));
            reason = QuorvexError::itemKeptAs(current, item->tempURL);
            nothingHidden = false;
        } else {
            RenameJournal::noteRename();
            if (placed.wasNumbered) {
                Log::error("services",
                           "an undone rename of " + current + " could not take its former name: " + describe(error));
                reason = QuorvexError::itemKeptAs(current, placed.target.native());
                now.pairs[static_cast<std::size_t>(&item->pair - record.pairs.data())].destinationPath =
                    placed.target.native();
                movedAside = true;
            }
        }
        report.failures.push_back(failure(current, std::move(reason)));
    }
    if (report.restoredCount > 0 || movedAside)
        report.historyError = report.failures.empty() ? markUndone(report.recordId) : keepStillToUndo(now);
    // One left hidden, or a mark the history could not take, keeps the journal for the next start.
    if (nothingHidden && !report.historyError) journal.finish();
    return report;
}

std::optional<QuorvexError> UndoOperationService::keepStillToUndo(const FileOperationRecord& record,
                                                                  const std::vector<std::string>& stuckFolders) const
{
    auto left = record;
    std::erase_if(left.pairs, [&](const MovedItemPair& pair) { return !isStillToUndo(record, pair); });
    if (left.itemCount() == 0) {
        if (stuckFolders.empty()) return markUndone(record.id);
        std::erase_if(left.pairs, [&](const MovedItemPair& pair) {
            return std::find(stuckFolders.begin(), stuckFolders.end(), pair.destinationPath) == stuckFolders.end();
        });
    }
    left.isUndone = false;
    return HistoryWrite::replace(historyRepository, left, "services",
                                 "cannot keep what is still to undo in the history");
}

std::optional<QuorvexError> UndoOperationService::markUndone(const Uuid& recordId) const
{
    // The items are back whatever the history says; the record stays offered, and the caller
    // must not offer it again.
    return HistoryWrite::markUndone(historyRepository, recordId, "services",
                                    "cannot mark the undone record in the history");
}

std::optional<CrossVolumeUndoPlan> UndoOperationService::crossVolumeHighSpeedPlan(
    const FileOperationRecord& record) const
{
    if (!record.canUndo() || record.kind != FileOperationKind::move || record.pairs.empty()) return std::nullopt;

    CrossVolumeUndoPlan plan{record.id, {}, {}, {}};
    bool anyCrossDevice = false;
    for (auto pair = record.pairs.rbegin(); pair != record.pairs.rend(); ++pair) {
        const auto current = FilePath::standardized(pair->destinationPath);
        const auto former = FilePath::standardized(pair->sourcePath);
        const auto folder = FilePath::parent(former);
        struct stat folderStatus {};
        // An item another has replaced since is left to the in-place undo, which reports it.
        if (!UniqueNames::isOccupied(current) || FilePath::lastComponent(current) != FilePath::lastComponent(former) ||
            UniqueNames::isOccupied(former) || ::stat(folder.c_str(), &folderStatus) != 0 ||
            isChangedSince(*pair, ItemRelocation::identityAt(AT_FDCWD, current)))
            return std::nullopt;

        // A rename reaches only within one mount: a bind mount of the same disk is as far away
        // as another disk.
        const auto itemPlace = Volumes::mountIdentity(current, Volumes::Links::itself);
        const auto folderPlace = Volumes::mountIdentity(folder);
        if (!itemPlace || !folderPlace || *itemPlace != *folderPlace) anyCrossDevice = true;

        plan.sourceURLs.emplace_back(current);
        plan.explicitDestinationDirectoriesBySourcePath[current] = folder;
    }
    if (!anyCrossDevice) return std::nullopt;
    plan.primaryDestinationDirectory =
        plan.explicitDestinationDirectoriesBySourcePath.at(plan.sourceURLs.front().native());
    return plan;
}

}  // namespace quorvex
