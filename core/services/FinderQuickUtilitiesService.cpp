#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/PathGuards.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/model/ConflictPrompt.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/MoveJournal.hpp"
#include "core/services/NameLimits.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/HistoryWrite.hpp"
#include "core/transfer/ItemIdentity.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/Log.hpp"
#include "platform/UniqueNames.hpp"
#include "platform/Volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr const char* defaultGroupFolderName = "New Folder";
constexpr const char* finderLeftover = ".DS_Store";

// A volume, a system folder or a home folder: never flattened, nor carried off into a new folder.
bool isRefusedFolder(const std::string& path)
{
    return PathGuards().isBootRootVolume(path) || PathGuards().isProtectedPath(path);
}

// The folder, created in `parent` under the first free name ("Photos", "Photos (2)", ...); never an
// existing one. Its path and the folder itself, held open.
std::pair<fs::path, DirectoryHandle> makeFreshFolder(const DirectoryHandle& parent, const fs::path& parentPath,
                                                     const std::string& name)
{
    for (long long n = 1;; ++n) {
        const auto candidate = UniqueNames::candidate(name, true, n);
        auto folder = parentPath / candidate;
        if (!parent.isOpen()) throwError(FinderQuickUtilitiesService::mapError(parent.error(), folder));
        const int error = parent.makeDirectory(candidate, 0777);
        if (error == EEXIST) continue;
        if (error != 0) throwError(FinderQuickUtilitiesService::mapError(error, folder));
        auto made = parent.openBeneath(candidate);
        if (!made.isOpen()) throwError(FinderQuickUtilitiesService::mapError(made.error(), folder));
        return {std::move(folder), std::move(made)};
    }
}

// The status flatten needs of one entry, never through a link; absent when it can't be read.
std::optional<struct statx> statusAt(int folder, const char* name)
{
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, ItemRelocation::identityMask, &status) != 0) return std::nullopt;
    return status;
}

MountIdentity mountOf(const struct statx& status)
{
    return {ItemIdentity::mountOf(status), ::makedev(status.stx_dev_major, status.stx_dev_minor)};
}

bool isMountRoot(const struct statx& status)
{
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The record a run's journal is headed with: its id and folder; the moves follow.
FileOperationRecord journalledRecord(const Uuid& id, const std::string& destinationDirectory)
{
    return FileOperationRecord(FileOperationKind::move, {}, destinationDirectory, Dates::now(), false, 0, id);
}

struct FolderEntry {
    std::string name;
    std::optional<struct statx> status;
};

// The entries of an open folder but "." and "..", in name order so that clashes resolve the same
// way on every run; none when it cannot be listed.
std::vector<FolderEntry> entriesOf(const DirectoryHandle& folder)
{
    std::vector<FolderEntry> entries;
    const int copy = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(copy < 0 ? nullptr : ::fdopendir(copy), ::closedir);
    if (!listing) {
        if (copy >= 0) ::close(copy);
        return entries;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back({std::string(name), std::nullopt});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (auto& entry : entries) entry.status = statusAt(folder.descriptor(), entry.name.c_str());
    return entries;
}

// One flatten: depth-first walks through folder descriptors that hold only a few of them open
// whatever the depth (a folder is left through "..", checked to be the folder it came from), never
// follow a link and never enter another mount. The first walk moves the files up, the second
// removes the folders that left empty, deepest first.
class FlattenRun {
public:
    FlattenRun(const DirectoryHandle& root, std::string rootPath, ConflictResolutionStrategy strategy,
               bool removeEmptySubfolders)
        : root_(root), rootPath_(std::move(rootPath)), strategy_(strategy),
          removeEmptySubfolders_(removeEmptySubfolders)
    {
    }

    // Every file the run means to move up, found by a walk that changes nothing: the journal
    // names them all before the first move.
    std::vector<JournalFile::Move> plan()
    {
        const auto rootStatus = statusAt(root_.descriptor(), "");
        if (!rootStatus) throwError(QuorvexError::permissionDenied(rootPath_));
        rootMount_ = mountOf(*rootStatus);
        walk(Pass::plan);
        return std::move(planned_);
    }

    // A failed move throws at once; `moved()` then tells what moved before it.
    void run(MoveJournal& journal)
    {
        journal_ = &journal;
        walk(Pass::moveFiles);
        if (removeEmptySubfolders_) walk(Pass::removeEmptied);
    }

    [[nodiscard]] const std::vector<MovedItemPair>& moved() const { return moved_; }
    // Files left in place on a clash, and subfolders where another volume is mounted, left as
    // they are.
    [[nodiscard]] const std::vector<std::string>& skipped() const { return skipped_; }
    [[nodiscard]] int removedCount() const { return static_cast<int>(removed_.size()); }
    // The removed folders as they were before the run, deepest first.
    [[nodiscard]] const std::vector<RemovedFolder>& removed() const { return removed_; }

private:
    enum class Pass { plan, moveFiles, removeEmptied };

    // A folder's identity as it stays through the run: where the handle tells it, without the
    // birth time, which an overlay changes when the first file moves out (copying the folder up).
    static RecordedIdentity lasting(RecordedIdentity identity)
    {
        if (identity.handle) identity.birthTime.reset();
        return identity;
    }

    struct Level {
        std::string name;  // in its parent; empty for the root
        RecordedIdentity identity;
        std::vector<std::string> subfolders;  // still to visit, the next one last
        bool emptiedByRun = false;            // a file moved out of it, or a subfolder of it removed
        bool holdsLeftover = false;           // a ".DS_Store", which does not keep a folder
        std::size_t parentPathLength = 0;
    };

    void walk(Pass pass)
    {
        levels_.clear();
        DirectoryHandle current = root_.openBeneath(".");
        if (!current.isOpen()) throwError(FinderQuickUtilitiesService::mapError(current.error(), rootPath_));
        std::string path = rootPath_;
        levels_.push_back({{}, lasting(*ItemRelocation::identityOf(current)), {}, false, false, path.size()});
        enter(current, path, pass);

        while (true) {
            auto& level = levels_.back();
            if (!level.subfolders.empty()) {
                const auto name = std::move(level.subfolders.back());
                level.subfolders.pop_back();
                auto child = current.openBeneath(name);
                if (!child.isOpen()) continue;  // one that cannot be read (or became a link) simply stays
                const auto childStatus = statusAt(child.descriptor(), "");
                auto childPath = path + "/" + name;
                if (!childStatus || isOtherMount(*childStatus)) {
                    if (pass == Pass::moveFiles) skip(std::move(childPath));
                    continue;
                }
                const auto identity = lasting(*ItemRelocation::identityOf(child));
                struct stat status {};
                // As found before the run listed it (a listing changes its access time).
                if (pass == Pass::plan && ::fstat(child.descriptor(), &status) == 0) found_[identity] = status;
                levels_.push_back({name, identity, {}, emptied_.contains(identity), false, path.size()});
                path = std::move(childPath);
                current = std::move(child);
                enter(current, path, pass);
                continue;
            }
            if (levels_.size() == 1) return;
            const Level done = std::move(levels_.back());
            levels_.pop_back();
            current = parentOf(current);
            path.resize(done.parentPathLength);
            if (pass == Pass::removeEmptied && (done.emptiedByRun || done.holdsLeftover) &&
                ItemRelocation::removeFolderIfEffectivelyEmpty(current, done.name, done.identity)) {
                noteRemoved(path + "/" + done.name, done.identity);
                levels_.back().emptiedByRun = true;
            }
        }
    }

    void skip(std::string path)
    {
        skipped_.push_back(std::move(path));
        journal_->noteSkipped(static_cast<std::int64_t>(skipped_.size()));
    }

    void noteRemoved(std::string path, const RecordedIdentity& identity)
    {
        const auto found = found_.find(identity);
        // Every folder removed was entered by the first walk; one that was not keeps no record.
        if (found == found_.end()) return;
        const auto& status = found->second;
        const auto nanoseconds = [](const timespec& time) {
            return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
        };
        removed_.push_back({std::move(path), static_cast<std::uint32_t>(status.st_mode & 07777), status.st_uid,
                            status.st_gid, nanoseconds(status.st_atim), nanoseconds(status.st_mtim)});
        journal_->noteRemoved(removed_.back());
        MoveJournal::noteStep();
    }

    [[nodiscard]] bool isOtherMount(const struct statx& status) const
    {
        return isMountRoot(status) || mountOf(status) != rootMount_;
    }

    // Notes the folder's subfolders and, in the first walk, moves its files up (those of the root
    // itself stay).
    void enter(const DirectoryHandle& folder, const std::string& path, Pass pass)
    {
        auto& level = levels_.back();
        const bool isRoot = levels_.size() == 1;
        for (auto& entry : entriesOf(folder)) {
            if (entry.status && S_ISDIR(entry.status->stx_mode)) {
                if (!isOtherMount(*entry.status)) level.subfolders.push_back(std::move(entry.name));
                else if (pass == Pass::moveFiles) skip(path + "/" + entry.name);
                continue;
            }
            if (isRoot) continue;
            if (entry.name == finderLeftover) {
                level.holdsLeftover = true;
                continue;
            }
            // Files, links of any kind and whatever could not be examined.
            if (pass == Pass::plan && entry.status)
                planned_.push_back({path + "/" + entry.name, rootPath_ + "/" + entry.name,
                                    ItemIdentity::identityOf(*entry.status), false, std::nullopt, std::nullopt});
            if (pass == Pass::moveFiles && moveUp(folder, entry, path)) emptied_.insert(level.identity);
        }
        std::reverse(level.subfolders.begin(), level.subfolders.end());
    }

    // The parent of the folder held, which must still be the folder the walk came from.
    [[nodiscard]] DirectoryHandle parentOf(const DirectoryHandle& folder) const
    {
        auto parent = DirectoryHandle::open(pinnedPath(folder.descriptor(), ".."));
        const auto identity = ItemRelocation::identityOf(parent);
        if (!identity || lasting(*identity) != levels_.back().identity)
            throwError(QuorvexError::folderChanged(rootPath_));
        return parent;
    }

    // Moves one file up; false when it stays by the strategy. A failed move throws.
    bool moveUp(const DirectoryHandle& folder, const FolderEntry& entry, const std::string& folderPath)
    {
        const auto& name = entry.name;
        const fs::path target = fs::path(rootPath_) / name;
        // Within one mount every move is a rename: the status read for the walk tells the identity,
        // with the handle read here where that is needed, while the file still has its name.
        auto before = entry.status ? std::optional(ItemRelocation::identityOf(*entry.status, folder.descriptor(), name))
                                   : std::nullopt;
        // Noted before it moves: a kill right after the move still leaves it in the journal.
        if (before) journal_->noteMoving(folderPath + "/" + name, target.native(), before);
        std::optional<ItemRelocation::Placement> placed;
        try {
            placed = place(folder, name, target);
        } catch (const std::exception& error) {
            throwError(FileErrors::forMove(error, target));
        }
        if (!placed) {
            skip(folderPath + "/" + name);
            return false;
        }
        if (placed->error != 0) throwError(FinderQuickUtilitiesService::mapError(placed->error, placed->target));
        MoveJournal::noteStep();
        moved_.emplace_back(folderPath + "/" + name, placed->target.native(), placed->wasNumbered).identity =
            ItemRelocation::identityAfterMove(before, root_.descriptor(), placed->target.filename().native());
        return true;
    }

    // Its placement, or none when it stays by the strategy.
    std::optional<ItemRelocation::Placement> place(const DirectoryHandle& folder, const std::string& name,
                                                   const fs::path& target)
    {
        const int source = folder.descriptor();
        ItemRelocation::Placement placed{ItemRelocation::moveItem(name, target, &root_, source), target, false};
        if (placed.error != EEXIST) return placed;
        auto strategy = strategy_;
        if (strategy == ConflictResolutionStrategy::replaceIfNewer) {
            if (!ConflictEvaluator::shouldReplaceIfNewer(
                    ConflictItemMetadata::inspect(pinnedPath(source, name)),
                    ConflictItemMetadata::inspect(pinnedPath(root_.descriptor(), name))))
                return std::nullopt;
            strategy = ConflictResolutionStrategy::replaceWithTrash;
        }
        // A subfolder of the tree is never traded for one file: the file takes a number.
        struct stat existing {};
        if (strategy == ConflictResolutionStrategy::replaceWithTrash && root_.statusOf(name, existing) == 0 &&
            S_ISDIR(existing.st_mode))
            strategy = ConflictResolutionStrategy::autoRename;
        switch (strategy) {
        case ConflictResolutionStrategy::skip: return std::nullopt;
        case ConflictResolutionStrategy::replaceWithTrash:
            // Never deletes: when the Trash refuses, this throws and the file stays.
            TransferValidation::trashOrRemoveExisting(target);
            placed.error = ItemRelocation::moveItem(name, target, &root_, source);
            return placed;
        default:  // ask and autoRename alike: nobody is asked here
            return ItemRelocation::placeUnderFreeName(name, rootPath_, name, false, numbers_, true, &root_, source);
        }
    }

    const DirectoryHandle& root_;
    const std::string rootPath_;
    const ConflictResolutionStrategy strategy_;
    const bool removeEmptySubfolders_;
    MoveJournal* journal_ = nullptr;
    MountIdentity rootMount_;
    std::vector<JournalFile::Move> planned_;
    std::vector<Level> levels_;
    std::set<RecordedIdentity> emptied_;  // folders a file moved out of
    // Of every folder the first walk entered, as it found it, so that an undo can make a removed
    // one again alike.
    std::map<RecordedIdentity, struct stat> found_;
    std::vector<MovedItemPair> moved_;
    std::vector<std::string> skipped_;
    std::vector<RemovedFolder> removed_;
    ItemRelocation::NumberMemory numbers_;
};

}  // namespace

std::vector<fs::path> FinderQuickUtilitiesService::deduplicateURLs(const std::vector<fs::path>& urls)
{
    std::vector<fs::path> unique;
    std::unordered_set<std::string> seen;
    for (const auto& url : urls) {
        auto path = FilePath::standardized(url.native());
        if (seen.insert(path).second) unique.emplace_back(std::move(path));
    }
    return unique;
}

QuorvexError FinderQuickUtilitiesService::mapError(int error, const fs::path& path)
{
    if (error == ENAMETOOLONG) return NameLimits::errorFor(error, path.native());
    return FileErrors::forMove(std::system_error(error, std::generic_category()), path);
}

std::optional<QuorvexError> FinderQuickUtilitiesService::recordMoves(const FileOperationRecord& record,
                                                                     std::int64_t maxHistoryEntries) const
{
    if (record.pairs.empty()) return std::nullopt;
    // The items are where they are now; only the undo of this run is lost.
    return HistoryWrite::append(historyRepository, record, maxHistoryEntries, "services",
                                "cannot record the moves in the history");
}

GroupIntoFolderResult FinderQuickUtilitiesService::groupItemsIntoNewFolder(const std::vector<fs::path>& urls,
                                                                           const std::string& baseFolderName,
                                                                           std::int64_t maxHistoryEntries) const
{
    const auto items = deduplicateURLs(urls);
    if (items.empty()) throwError(QuorvexError::emptyCutQueue());
    for (const auto& item : items)
        if (PathGuards().isProtectedPath(item)) throwError(QuorvexError::protectedPath(item.native()));
    auto name = UnicodeText::trimmedWhiteSpace(baseFolderName);
    if (name.empty()) name = defaultGroupFolderName;
    // The name comes from the user or a language pack: it must name one new item in the parent.
    NameLimits::require(name);
    const fs::path parent = FilePath::parent(items.front().native());

    std::vector<std::string_view> scope;
    scope.reserve(items.size() + 1);
    scope.emplace_back(parent.native());
    for (const auto& item : items) scope.emplace_back(item.native());
    const auto securityScope = bookmarkManager.access(scope);
    // The journal's room is taken before the folder is made: a disk too full for it stops the run
    // before it makes anything.
    MoveJournal journal(historyRepository);
    // Made and filled through descriptors, so a link swapped in on the way never sends the
    // items elsewhere.
    auto made = makeFreshFolder(DirectoryHandle::open(parent, true), parent, name);
    const fs::path& folder = made.first;
    const DirectoryHandle& pinned = made.second;
    const auto id = Uuid::random();
    MovedItemPair madeMarker(folder.native(), folder.native());
    madeMarker.identity = ItemRelocation::identityOf(pinned);
    // Every item is named before the first moves: recovery finds each whatever becomes of the steps.
    std::vector<JournalFile::Move> planned;
    planned.reserve(items.size());
    for (const auto& item : items) {
        struct stat status {};
        if (::lstat(item.c_str(), &status) != 0) continue;
        if (const auto identity = ItemRelocation::identityAt(AT_FDCWD, item.native()))
            planned.push_back({item.native(), (folder / FilePath::lastComponent(item.native())).native(), identity,
                               S_ISDIR(status.st_mode), std::nullopt, std::nullopt});
    }
    journal.begin(journalledRecord(id, folder.native()), maxHistoryEntries,
                  {JournalFile::folderAt(parent.native()), {folder.native(), madeMarker.identity}}, std::move(planned),
                  {{folder.native(), madeMarker.identity}});
    journal.noteMadeFolder(folder.native(), madeMarker.identity);

    std::vector<MovedItemPair> moved;
    // Undo takes the folder away again once its items are back: the pair with the folder on
    // both sides says the run made it, and which folder it was.
    const auto recordOf = [&] {
        std::vector<MovedItemPair> pairs;
        if (!moved.empty()) {
            pairs.reserve(moved.size() + 1);
            pairs.push_back(madeMarker);
            pairs.insert(pairs.end(), moved.begin(), moved.end());
        }
        return FileOperationRecord(FileOperationKind::move, std::move(pairs), folder.native(), Dates::now(), false, 0,
                                   id);
    };
    const auto failAfterRecording = [&](const QuorvexError& error) {
        // The error thrown is what the user hears of; a record that failed too is logged, and
        // written from the journal at the next start.
        const bool recorded = !recordMoves(recordOf(), maxHistoryEntries);
        // A folder that received nothing goes again: a failed run leaves no empty folder behind.
        if (moved.empty()) (void)ItemRelocation::removeFolderIfEffectivelyEmpty(folder, madeMarker.identity);
        if (recorded) journal.finish();
        throwError(error);
    };
    // A folder the volume cannot move (an overlay's lower layer: EXDEV; FAT through FUSE: ENOTSUP
    // or EPERM) stops the grouping as a whole: every item goes back where it was. One that cannot
    // go back stays recorded to undo.
    const auto rollBack = [&](const fs::path& item) {
        std::vector<MovedItemPair> left;
        for (auto pair = moved.rbegin(); pair != moved.rend(); ++pair) {
            if (ItemRelocation::moveItem(pair->destinationPath, pair->sourcePath) != 0) left.push_back(*pair);
            else MoveJournal::noteStep();
        }
        moved.assign(left.rbegin(), left.rend());
        failAfterRecording(QuorvexError::folderNotMovableHere(item.native()));
    };

    ItemRelocation::NumberMemory numbers;
    for (const auto& item : items) {
        struct stat status {};
        if (::lstat(item.c_str(), &status) != 0) continue;
        const auto itemName = FilePath::lastComponent(item.native());
        // Noted before it moves: a kill right after the move still leaves it in the journal.
        const auto before = ItemRelocation::identityAt(AT_FDCWD, item.native());
        if (before) journal.noteMoving(item.native(), (folder / itemName).native(), before, S_ISDIR(status.st_mode));
        ItemRelocation::Placement placed;
        try {
            placed = ItemRelocation::placeUnderFreeName(item, folder, itemName, S_ISDIR(status.st_mode), numbers, false,
                                                        &pinned);
        } catch (const std::exception& error) {
            failAfterRecording(FileErrors::forMove(error, folder / itemName));
        }
        if (S_ISDIR(status.st_mode) && (placed.error == EXDEV || placed.error == ENOTSUP || placed.error == EPERM))
            rollBack(item);
        if (placed.error != 0) failAfterRecording(mapError(placed.error, placed.target));
        auto& pair = moved.emplace_back(item.native(), placed.target.native(), placed.wasNumbered);
        // A folder is recorded by its path alone: the undo of a later flatten inside it makes its
        // subfolders again, and it is still the user's folder then.
        if (!S_ISDIR(status.st_mode))
            pair.identity = ItemRelocation::identityAt(pinned.descriptor(), placed.target.filename().native());
        MoveJournal::noteStep();
    }

    GroupIntoFolderResult result{folder, static_cast<int>(moved.size()), recordOf(), std::nullopt};
    result.historyError = recordMoves(result.record, maxHistoryEntries);
    // A record the history could not take is written from the journal at the next start.
    if (!result.historyError) journal.finish();
    return result;
}

FlattenFolderResult FinderQuickUtilitiesService::flattenFolder(const fs::path& folder,
                                                               ConflictResolutionStrategy conflictStrategy,
                                                               bool removeEmptySubfolders,
                                                               std::int64_t maxHistoryEntries) const
{
    const std::string root = FilePath::standardized(folder.native());
    // Flattening one of these would pull the whole system, a disk or a home folder into one folder.
    if (isRefusedFolder(root)) throwError(QuorvexError::protectedPath(root));

    const auto securityScope = bookmarkManager.access({fs::path(root)});
    const auto pinned = DirectoryHandle::open(root, true);
    if (!pinned.isOpen()) {
        const int error = pinned.error();
        if (error == ENOENT || error == ENOTDIR) throwError(QuorvexError::destinationNotDirectory(root));
        if (error == EACCES || error == EPERM) throwError(QuorvexError::permissionDenied(root));
        throwError(NameLimits::errorFor(error, root));
    }
    // The folder is judged as it was opened, where every link on the way leads: a link to the
    // home folder is the home folder.
    const auto reached = ItemRelocation::realPathOf(pinned);
    if (!reached) throwError(QuorvexError::sourceNotFound(root));
    if (*reached != root && isRefusedFolder(*reached)) throwError(QuorvexError::protectedPath(*reached));

    const auto id = Uuid::random();
    FlattenRun run(pinned, *reached, conflictStrategy, removeEmptySubfolders);
    MoveJournal journal(historyRepository, journalledRecord(id, *reached), maxHistoryEntries,
                        {{*reached, ItemRelocation::identityOf(pinned)}}, run.plan());
    const auto recordOf = [&] {
        FileOperationRecord record(FileOperationKind::move, run.moved(), *reached, Dates::now(), false,
                                   static_cast<std::int64_t>(run.skipped().size()), id);
        record.removedFolders = run.removed();
        return record;
    };
    try {
        run.run(journal);
    } catch (const QuorvexException&) {
        // A record the history could not take is written from the journal at the next start.
        if (!recordMoves(recordOf(), maxHistoryEntries)) journal.finish();
        throw;
    }

    FlattenFolderResult result{root,
                               static_cast<int>(run.moved().size()),
                               static_cast<int>(run.skipped().size()),
                               run.removedCount(),
                               std::nullopt,
                               {},
                               std::nullopt};
    result.skippedPaths.assign(run.skipped().begin(), run.skipped().end());
    if (!run.moved().empty()) {
        result.record = recordOf();
        result.historyError = recordMoves(*result.record, maxHistoryEntries);
    }
    // A record the history could not take is written from the journal at the next start.
    if (!result.historyError) journal.finish();
    return result;
}

}  // namespace quorvex
