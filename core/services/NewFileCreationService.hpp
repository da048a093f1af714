#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/base/TestSeam.hpp"
#include "core/model/FavoritesAndTemplates.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// New files from templates and new empty folders, always under a name nothing in the folder
// has yet ("Untitled.md", "Untitled 2.md", ...), each recorded in the operation history. Nothing
// is ever written over: a name is taken when anything stands there, a dangling link included,
// and an item that appears under the chosen name before ours lands moves ours on to the next
// free name.
// A new file or folder.
struct NewItem {
    std::filesystem::path url;
    // Why the history could not record it: its creation can't be undone.
    std::optional<QuorvexError> historyError;
    // The history entry written for it; absent when it could not be written.
    std::optional<FileOperationRecord> record;

    bool operator==(const NewItem&) const = default;
};

struct NewFileCreationService {
    // Runs the write of a new item's history record where its caller wants it (a main loop hands
    // it to the state folder's thread) and gives what it gives: why the record could not be
    // written. The write owns what it uses, so it may finish after the runner stopped waiting.
    using RecordWriter = std::function<std::optional<QuorvexError>(std::function<std::optional<QuorvexError>()> write)>;

    SecurityBookmarkManager bookmarkManager;
    OperationHistoryRepository historyRepository;

    NewFileCreationService(SecurityBookmarkManager bookmarkManager, OperationHistoryRepository historyRepository);

    // The template's content, as UTF-8, in a new file of the folder. Throws
    // destinationNotDirectory, permissionDenied (the folder's path) or underlyingFailure ("Invalid
    // file name" when the extension or the name made is no name of an item in the folder).
    NewItem createFile(const NewFileTemplate& fileTemplate, const std::filesystem::path& directory,
                       const std::optional<std::string>& localizedDefaultBaseName = std::nullopt,
                       std::int64_t maxHistoryEntries = 50, const RecordWriter& writeRecord = {}) const;

    // A new empty folder. Throws destinationNotDirectory, readOnlyVolume,
    // permissionDenied (the parent folder's path) or underlyingFailure ("Invalid file name" when the
    // cleaned name or the fallback is no name of an item in the folder).
    NewItem createFolder(std::string_view name, const std::filesystem::path& directory,
                         std::string_view fallbackDefaultName = "New Folder", std::int64_t maxHistoryEntries = 50,
                         const RecordWriter& writeRecord = {}) const;

    // The name a new folder would get now; never fails.
    [[nodiscard]] std::string nextAvailableFolderName(std::string_view baseName,
                                                      const std::filesystem::path& directory) const;

    // Test seam: called with each path just before an item is created there, where another
    // program might act between our check of the name and the creation.
    static TestSeam<const std::filesystem::path&> beforeCreating;
};

}  // namespace quorvex
