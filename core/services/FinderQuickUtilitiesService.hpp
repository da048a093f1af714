#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/TransferPreferences.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

struct GroupIntoFolderResult {
    std::filesystem::path folderURL;
    int movedCount = 0;
    // Without pairs when nothing moved; it is then not stored.
    FileOperationRecord record;
    // Why the record could not be written: the grouping can't be undone.
    std::optional<QuorvexError> historyError;

    bool operator==(const GroupIntoFolderResult&) const = default;
};

struct FlattenFolderResult {
    std::filesystem::path folderURL;
    int movedCount = 0;
    // Items left where they were: files on a name clash, and subfolders where another volume is
    // mounted (never emptied into this one).
    int skippedCount = 0;
    int removedSubfoldersCount = 0;
    // Only when something moved.
    std::optional<FileOperationRecord> record;
    // The skipped items, in the order met.
    std::vector<std::filesystem::path> skippedPaths;
    // Why the record could not be written: the flattening can't be undone.
    std::optional<QuorvexError> historyError;

    bool operator==(const FlattenFolderResult&) const = default;
};

// The two quick utilities of the file browser's menu: grouping items into a new folder beside
// them, and flattening a folder (every file of its subfolders moved up, the emptied subfolders
// removed). Each run records one "move" entry that the undo service reverses. Nothing is ever
// moved over another item. A run that fails part-way throws, after recording the moves it made.
struct FinderQuickUtilitiesService {
    SecurityBookmarkManager bookmarkManager;
    OperationHistoryRepository historyRepository;

    FinderQuickUtilitiesService(SecurityBookmarkManager bookmarkManager, OperationHistoryRepository historyRepository)
        : bookmarkManager(std::move(bookmarkManager)), historyRepository(std::move(historyRepository))
    {
    }

    // Makes a folder named `baseFolderName` (trimmed; "New Folder" when blank; numbered when
    // taken) beside the first item and moves every item into it. Throws QuorvexException:
    // emptyCutQueue without items, protectedPath for a volume, system or home folder among them
    // and underlyingFailure "Invalid file name" for a name that is not one name, "The name would
    // be too long" for one beyond 255 bytes (all before
    // anything changes), and the mapped error when the folder cannot be made or an item cannot
    // be moved. Vanished items are left out.
    GroupIntoFolderResult groupItemsIntoNewFolder(const std::vector<std::filesystem::path>& urls,
                                                  const std::string& baseFolderName,
                                                  std::int64_t maxHistoryEntries = 50) const;

    // The walk never follows a link and holds a few descriptors whatever the depth. Throws
    // QuorvexException: protectedPath for the start-up volume's root and the protected folders,
    // also where links lead to one, destinationNotDirectory, permissionDenied or
    // underlyingFailure when the folder cannot be read, the mapped error of a failed move
    // ("The name would be too long" when a numbered name would pass 255 bytes), and
    // underlyingFailure when an item to be replaced cannot go to the Trash (it is never deleted
    // instead). A subfolder where another volume is mounted is left as it is, a skipped item.
    // The record holds each moved file's identity and each removed folder's mode, owner and
    // dates, for the undo.
    FlattenFolderResult flattenFolder(
        const std::filesystem::path& folder,
        ConflictResolutionStrategy conflictStrategy = ConflictResolutionStrategy::autoRename,
        bool removeEmptySubfolders = true, std::int64_t maxHistoryEntries = 50) const;

    // Standardized, the first of each path kept, in order.
    [[nodiscard]] static std::vector<std::filesystem::path> deduplicateURLs(
        const std::vector<std::filesystem::path>& urls);
    // A refusal for rights is permissionDenied of `path`; a name too long says so; anything else
    // keeps the system's text.
    [[nodiscard]] static QuorvexError mapError(int error, const std::filesystem::path& path);

private:
    // Appends the record when it holds a move; a history that cannot be written changes nothing.
    [[nodiscard]] std::optional<QuorvexError> recordMoves(const FileOperationRecord& record,
                                                          std::int64_t maxHistoryEntries) const;
};

}  // namespace quorvex
