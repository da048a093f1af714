#pragma once

#include "app/controls/ToolViewModel.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "core/model/FavoritesAndTemplates.hpp"
#include "core/model/FileOperationRecord.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

struct BatchRenameService;
struct ChecksumService;
struct FolderOrganizerService;
struct MediaPrivacyService;
struct SecurityBookmarkManager;
class LocalizationEngine;
class DropShelfViewModel;

// The tabs of the media tools window, in their order.
enum class MediaToolsTab { exifCleaner, imageConverter };

template <>
struct RawValues<MediaToolsTab> {
    static constexpr std::array<std::pair<MediaToolsTab, std::string_view>, 2> table{{
        {MediaToolsTab::exifCleaner, "exifCleaner"},
        {MediaToolsTab::imageConverter, "imageConverter"},
    }};
};

// Makes the models of the tool windows. Services are taken by value: each model keeps its own
// copy. The localization engine is the coordinator's and outlives every model. Callbacks are
// called on the main thread; the caller makes them hold their owner weakly.
class ToolModels {
public:
    // A run ended: its message, whether it failed, the record of what it did and, when that record
    // could not be written to the history, why.
    using CompletionWithRecord =
        std::function<void(const std::string& message, bool isError, const std::optional<FileOperationRecord>& record,
                           const std::optional<QuorvexError>& historyError)>;
    using Completion = std::function<void(const std::string& message, bool isError)>;
    // What came of an undo a window asked for: the record's pairs whose items took back their
    // former place; none when the undo was refused, failed, or left for the transfer queue.
    using UndoDone = std::function<void(const std::vector<MovedItemPair>& restored)>;
    // `done` may be empty; it is called once, on the main thread, unless the owner is gone.
    using UndoRequest = std::function<void(const FileOperationRecord& record, UndoDone done)>;
    // Authorizes a folder the user chose in a tool window, through the one owner of the
    // authorized folders (AuthorizedFoldersStore); throws what the write threw.
    using AuthorizeFolder = std::function<void(const std::filesystem::path& folder)>;

    virtual ~ToolModels() = default;

    // The batch rename window's model for the items (duplicates and volume roots dropped).
    [[nodiscard]] virtual std::unique_ptr<ToolViewModel> makeBatchRename(
        const std::vector<std::filesystem::path>& urls, BatchRenameService service, LocalizationEngine& localization,
        std::int64_t maxHistoryEntries, CompletionWithRecord onDidComplete, UndoRequest onRequestUndo) = 0;

    // The checksum inspector's model for one file; it starts computing both digests at once and
    // compares them with the expected text itself.
    [[nodiscard]] virtual std::unique_ptr<ToolViewModel> makeChecksum(const std::filesystem::path& fileURL,
                                                                      const std::string& initialExpectedHash,
                                                                      ChecksumService checksumService,
                                                                      LocalizationEngine& localization) = 0;

    // The single drop shelf's model, empty, offering the favourites as send targets; never null.
    [[nodiscard]] virtual std::unique_ptr<DropShelfViewModel> makeDropShelf(
        LocalizationEngine& localization, SecurityBookmarkManager bookmarkManager,
        const std::vector<FavoriteDestination>& favoriteDestinations) = 0;

    // The folder organizer window's model for one folder; it starts building its first plan.
    [[nodiscard]] virtual std::unique_ptr<ToolViewModel> makeFolderOrganizer(
        const std::filesystem::path& directoryURL, FolderOrganizerService service, AuthorizeFolder authorizeFolder,
        LocalizationEngine& localization, std::int64_t maxHistoryEntries, CompletionWithRecord onDidComplete,
        UndoRequest onRequestUndo) = 0;

    // The media tools window's model for the items (supported images only, no duplicates),
    // opening on the tab; it starts its metadata scan.
    [[nodiscard]] virtual std::unique_ptr<ToolViewModel> makeMediaTools(
        const std::vector<std::filesystem::path>& urls, MediaToolsTab initialTab, MediaPrivacyService mediaService,
        SecurityBookmarkManager bookmarkManager, LocalizationEngine& localization, Completion onCompleteFeedback) = 0;
};

}  // namespace quorvex
