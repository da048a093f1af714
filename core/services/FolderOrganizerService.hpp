#pragma once

#include "core/model/FolderOrganizerRecords.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/Executor.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace quorvex {

// Sorts the files lying directly in one folder into subfolders of it: by kind, by extension or
// by year and month of their last change. Planning reads the folder once and changes nothing, so
// the window can show a preview; executing moves the planned files (never over anything) and
// records one "organizeFolder" entry that the undo service reverses. Subfolders, hidden items
// and symbolic links are never moved.
struct FolderOrganizerService {
    SecurityBookmarkManager bookmarkManager;
    OperationHistoryRepository historyRepository;
    // Runs the history's text of an execution beside its moves.
    Executor executor = threadPerWork();

    // The name of a category's folder, in the user's language. Called on the planning thread.
    using FolderNameResolver = std::function<std::string(OrganizeFileCategory)>;

    FolderOrganizerService(SecurityBookmarkManager bookmarkManager, OperationHistoryRepository historyRepository)
        : bookmarkManager(std::move(bookmarkManager)), historyRepository(std::move(historyRepository))
    {
    }

    // The kind of a file from its name alone.
    [[nodiscard]] static OrganizeFileCategory classify(const std::filesystem::path& url, bool separateScreenshots);

    // Throws QuorvexException protectedPath for the start-up volume's root and permissionDenied
    // for a folder that cannot be read; a failed listing throws std::filesystem::filesystem_error.
    [[nodiscard]] FolderOrganizePlan buildPlan(const std::filesystem::path& folder,
                                               const FolderOrganizeOptions& options,
                                               const FolderNameResolver& folderNameResolver) const;

    // Throws QuorvexException permissionDenied when the folder cannot be written (nothing
    // changes); everything else fails one folder or one file, listed in the result.
    FolderOrganizeExecutionResult execute(const FolderOrganizePlan& plan, std::int64_t maxHistoryEntries = 50) const;
};

}  // namespace quorvex
