/*
 * Gives out tool window models through one factory object. Each make method goes through notBuilt,
 * which logs the tool's name and yields null, so a caller has to test the pointer before it opens
 * a window. The factory has no fields, and its methods leave their arguments untouched.
 */
#include "app/tools/AppToolModels.hpp"

#include "app/shell/CoordinatorParts.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/Log.hpp"

namespace quorvex {

namespace {

// A window whose model is not built yet opens nothing.
std::nullptr_t notBuilt(std::string_view tool)
{
    // The view is turned into a string first, because the text after it is joined with operator+.
    Log::info("tools", std::string(tool) + " is not available yet; dropped");
    // A bare nullptr converts to a unique_ptr of either model type, so one helper serves methods
    // with different return types.
    return nullptr;
}

class AppToolModels final : public ToolModels {
public:
    // Answers for the factory as a whole: true here does not promise that a given make method
    // returns a model.
    bool isAvailable() const override { return true; }

    // Neither callback is run: both are destroyed when the call returns, so the caller must not
    // wait for a completion after a null result.
    std::unique_ptr<ToolViewModel> makeBatchRename(const std::vector<std::filesystem::path>& urls,
                                                   BatchRenameService service, LocalizationEngine& localization,
                                                   std::int64_t maxHistoryEntries, CompletionWithRecord onDidComplete,
                                                   UndoRequest onRequestUndo) override
    {
        // batch rename
        return notBuilt("batch rename window");
    }

    // The file is not opened and no hash is computed; the path serves only as an argument.
    std::unique_ptr<ToolViewModel> makeChecksum(const std::filesystem::path& fileURL,
                                                const std::string& initialExpectedHash, ChecksumService checksumService,
                                                LocalizationEngine& localization) override
    {
        // checksum inspector
        return notBuilt("checksum window");
    }

    // Returns its own model type and not ToolViewModel, but null means the same to the caller.
    std::unique_ptr<DropShelfViewModel> makeDropShelf(
        LocalizationEngine& localization, SecurityBookmarkManager bookmarkManager,
        const std::vector<FavoriteDestination>& favoriteDestinations) override
    {
        // drop shelf
        return notBuilt("drop shelf model");
    }

    // onRequestAuthorize is not called either, so this call asks for no access to the folder and
    // leaves its contents alone.
    std::unique_ptr<ToolViewModel> makeFolderOrganizer(const std::filesystem::path& directoryURL,
                                                       FolderOrganizerService service,
                                                       SecurityBookmarkManager bookmarkManager,
                                                       LocalizationEngine& localization, std::int64_t maxHistoryEntries,
                                                       AuthorizeRequest onRequestAuthorize,
                                                       CompletionWithRecord onDidComplete,
                                                       UndoRequest onRequestUndo) override
    {
        // folder organizer
        return notBuilt("folder organizer window");
    }

    // The initial tab has no effect on the result, and onCompleteFeedback is not run.
    std::unique_ptr<ToolViewModel> makeMediaTools(const std::vector<std::filesystem::path>& urls,
                                                  MediaToolsTab initialTab, MediaPrivacyService mediaService,
                                                  SecurityBookmarkManager bookmarkManager,
                                                  LocalizationEngine& localization,
                                                  Completion onCompleteFeedback) override
    {
        // media tools
        return notBuilt("media tools window");
    }
};

}  // namespace

// Each call builds a new factory that the caller owns, handed over as the interface since the
// class is visible only in this source file.
std::unique_ptr<ToolModels> makeAppToolModels()
{
    return std::make_unique<AppToolModels>();
}

}  // namespace quorvex
