#include "core/services/FinderQuickUtilitiesService.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/model/ConflictPrompt.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/PermanentDeleteService.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/Log.hpp"
#include "platform/UniqueNames.hpp"

#include <dirent.h>
#include <fts.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr const char* defaultGroupFolderName = "New Folder";
constexpr const char* finderLeftover = ".DS_Store";

// What flattening found below its folder: the files to move up and every subfolder.
struct FlattenWalk {
    std::vector<std::string> files;
    std::vector<std::string> subfolders;
};

FlattenWalk walkBelow(const std::string& root)
{
    char* roots[] = {const_cast<char*>(root.c_str()), nullptr};
    const std::unique_ptr<FTS, int (*)(FTS*)> tree(
        ::fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR | FTS_NOSTAT, nullptr), ::fts_close);
    if (!tree) throwError(QuorvexError::permissionDenied(root));

    FlattenWalk walk;
    while (const FTSENT* entry = ::fts_read(tree.get())) {
        if (entry->fts_level == 0) continue;
        switch (entry->fts_info) {
        case FTS_D:
        case FTS_DNR:  // a folder all the same; one that cannot be read simply stays
        case FTS_DC: walk.subfolders.emplace_back(entry->fts_path, entry->fts_pathlen); break;
        case FTS_DP:
        case FTS_ERR: break;
        default:
            // Files, links of any kind and whatever could not be examined. Those already in the
            // folder stay, and so does the file browser's leftover.
            if (entry->fts_level > 1 && std::string_view(entry->fts_name) != finderLeftover)
                walk.files.emplace_back(entry->fts_path, entry->fts_pathlen);
        }
    }
    return walk;
}

bool isRealFolder(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The folder, created under the first free name ("Photos", "Photos (2)", ...); never an existing one.
fs::path makeFreshFolder(const fs::path& parent, const std::string& name)
{
    for (long long n = 1;; ++n) {
        auto folder = parent / UniqueNames::candidate(name, true, n);
        if (::mkdir(folder.c_str(), 0777) == 0) return folder;
        if (errno != EEXIST) throwError(FinderQuickUtilitiesService::mapError(errno, folder));
    }
}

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
    return FileErrors::forMove(std::system_error(error, std::generic_category()), path);
}

void FinderQuickUtilitiesService::recordMoves(const FileOperationRecord& record, std::int64_t maxHistoryEntries) const
{
    if (record.pairs.empty()) return;
    try {
        historyRepository.append(record, maxHistoryEntries);
    } catch (const std::exception& error) {
        // The items are where they are now; only the undo of this run is lost.
        Log::error("services", std::string("cannot record the moves in the history: ") + error.what());
    }
}

GroupIntoFolderResult FinderQuickUtilitiesService::groupItemsIntoNewFolder(const std::vector<fs::path>& urls,
                                                                           const std::string& baseFolderName,
                                                                           std::int64_t maxHistoryEntries) const
{
    const auto items = deduplicateURLs(urls);
    if (items.empty()) throwError(QuorvexError::emptyCutQueue());
    // A volume, a system folder or a home folder is never carried off into a new folder.
    for (const auto& item : items)
        if (PermanentDeleteService::isProtectedPath(item)) throwError(QuorvexError::protectedPath(item.native()));
    const fs::path parent = FilePath::parent(items.front().native());

    std::vector<fs::path> scope;
    scope.reserve(items.size() + 1);
    scope.push_back(parent);
    scope.insert(scope.end(), items.begin(), items.end());
    return bookmarkManager.withSecurityScopedAccess(scope, [&] {
        auto name = UnicodeText::trimmedWhiteSpace(baseFolderName);
        if (name.empty()) name = defaultGroupFolderName;
        const fs::path folder = makeFreshFolder(parent, name);

        std::vector<MovedItemPair> moved;
        // Undo takes the folder away again once its items are back: the pair with the folder on
        // both sides says the run made it.
        const auto recordOf = [&] {
            std::vector<MovedItemPair> pairs;
            if (!moved.empty()) {
                pairs.reserve(moved.size() + 1);
                pairs.emplace_back(folder.native(), folder.native());
                pairs.insert(pairs.end(), moved.begin(), moved.end());
            }
            return FileOperationRecord(FileOperationKind::move, std::move(pairs), folder.native());
        };
        const auto failAfterRecording = [&](const QuorvexError& error) {
            recordMoves(recordOf(), maxHistoryEntries);
            throwError(error);
        };

        ItemRelocation::NumberMemory numbers;
        for (const auto& item : items) {
            struct stat status {};
            if (::lstat(item.c_str(), &status) != 0) continue;
            const auto itemName = FilePath::lastComponent(item.native());
            ItemRelocation::Placement placed;
            try {
                placed = ItemRelocation::placeUnderFreeName(item, folder, itemName, S_ISDIR(status.st_mode), numbers);
            } catch (const std::exception& error) {
                failAfterRecording(FileErrors::forMove(error, folder / itemName));
            }
            if (placed.error != 0) failAfterRecording(mapError(placed.error, placed.target));
            moved.emplace_back(item.native(), placed.target.native(), placed.wasNumbered);
        }

        auto record = recordOf();
        recordMoves(record, maxHistoryEntries);
        return GroupIntoFolderResult{folder, static_cast<int>(moved.size()), std::move(record)};
    });
}

FlattenFolderResult FinderQuickUtilitiesService::flattenFolder(const fs::path& folder,
                                                               ConflictResolutionStrategy conflictStrategy,
                                                               bool removeEmptySubfolders,
                                                               std::int64_t maxHistoryEntries) const
{
    const std::string root = FilePath::standardized(folder.native());
    // Flattening one of these would pull the whole system, a disk or a home folder into one folder.
    if (PermanentDeleteService::isBootRootVolume(root) || PermanentDeleteService::isProtectedPath(root))
        throwError(QuorvexError::protectedPath(root));

    return bookmarkManager.withSecurityScopedAccess({fs::path(root)}, [&] {
        struct stat status {};
        if (::stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            throwError(QuorvexError::destinationNotDirectory(root));
        if (const std::unique_ptr<DIR, int (*)(DIR*)> probe(::opendir(root.c_str()), ::closedir); !probe) {
            const int error = errno;
            if (error == EACCES || error == EPERM) throwError(QuorvexError::permissionDenied(root));
            throwError(QuorvexError::underlyingFailure(std::generic_category().message(error)));
        }
        const auto walk = walkBelow(root);

        FlattenFolderResult result{root, 0, 0, 0, std::nullopt};
        std::vector<MovedItemPair> moved;
        const auto recordOf = [&] {
            return FileOperationRecord(FileOperationKind::move, moved, root, Dates::now(), false, result.skippedCount);
        };
        const auto failAfterRecording = [&](const QuorvexError& error) {
            recordMoves(recordOf(), maxHistoryEntries);
            throwError(error);
        };

        ItemRelocation::NumberMemory numbers;
        const fs::path rootPath(root);
        // Moves one file up: its placement, none when it stays by the strategy, or the failure.
        const auto moveUp = [&](const std::string& file, const std::string& name,
                                const fs::path& target) -> std::optional<ItemRelocation::Placement> {
            ItemRelocation::Placement placed{ItemRelocation::moveItem(file, target), target, false};
            if (placed.error != EEXIST) return placed;
            auto strategy = conflictStrategy;
            if (strategy == ConflictResolutionStrategy::replaceIfNewer) {
                if (!ConflictEvaluator::shouldReplaceIfNewer(ConflictItemMetadata::inspect(file),
                                                             ConflictItemMetadata::inspect(target)))
                    return std::nullopt;
                strategy = ConflictResolutionStrategy::replaceWithTrash;
            }
            // A subfolder of the tree is never traded for one file: the file takes a number.
            if (strategy == ConflictResolutionStrategy::replaceWithTrash && isRealFolder(target))
                strategy = ConflictResolutionStrategy::autoRename;
            switch (strategy) {
            case ConflictResolutionStrategy::skip: return std::nullopt;
            case ConflictResolutionStrategy::replaceWithTrash:
                // Never deletes: when the Trash refuses, this throws and the file stays.
                TransferValidation::trashOrRemoveExisting(target);
                placed.error = ItemRelocation::moveItem(file, target);
                return placed;
            default:  // ask and autoRename alike: nobody is asked here
                return ItemRelocation::placeUnderFreeName(file, rootPath, name, false, numbers, true);
            }
        };

        for (const auto& file : walk.files) {
            const auto name = FilePath::lastComponent(file);
            const fs::path target = rootPath / name;
            std::optional<ItemRelocation::Placement> placed;
            std::optional<QuorvexError> failure;
            try {
                placed = moveUp(file, name, target);
            } catch (const std::exception& error) {
                failure = FileErrors::forMove(error, target);
            }
            if (!failure && placed && placed->error != 0) failure = mapError(placed->error, placed->target);
            if (failure) failAfterRecording(*failure);
            if (!placed) {
                ++result.skippedCount;
                continue;
            }
            moved.emplace_back(file, placed->target.native(), placed->wasNumbered);
        }

        if (removeEmptySubfolders) {
            // Only folders this run emptied go: an empty folder the user kept has no record for
            // the undo to bring it back. Deeper ones first, so a chain goes from the bottom up.
            std::unordered_set<std::string> emptied;
            for (const auto& pair : moved) emptied.insert(FilePath::parent(pair.sourcePath));
            auto subfolders = walk.subfolders;
            std::stable_sort(subfolders.begin(), subfolders.end(),
                             [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
            for (const auto& subfolder : subfolders) {
                if (!emptied.contains(subfolder)) continue;
                if (ItemRelocation::removeFolderIfEffectivelyEmpty(subfolder)) {
                    ++result.removedSubfoldersCount;
                    emptied.insert(FilePath::parent(subfolder));
                }
            }
        }

        result.movedCount = static_cast<int>(moved.size());
        if (!moved.empty()) {
            result.record = recordOf();
            recordMoves(*result.record, maxHistoryEntries);
        }
        return result;
    });
}

}  // namespace quorvex
