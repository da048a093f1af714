/*
 * Supplies a tool model factory for an application without tool windows: its methods log the name
 * of the requested tool and build nothing. The factory has no state, and callers reach it through
 * makeUnavailableToolModels() as a plain ToolModels.
 */
#include "app/ports/ToolModels.hpp"

#include "app/ports/DropShelfViewModel.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/Log.hpp"

namespace quorvex {

namespace {

void unavailable(std::string_view tool)
{
    // The tool's name starts the message: "checksum window" gives "checksum window is not
    // available yet; dropped".
    Log::info("coordinator", std::string(tool) + " is not available yet; dropped");
}

class UnavailableToolModels final : public ToolModels {
public:
    // Constant for the object's lifetime, so a caller may ask once, before gathering the arguments
    // for a model.
    bool isAvailable() const override { return false; }
    // Neither callback is kept or called: no completion or undo request follows, and the null
    // result is all the caller gets to act on.
    std::unique_ptr<ToolViewModel> makeBatchRename(const std::vector<std::filesystem::path>&, BatchRenameService,
                                                   LocalizationEngine&, std::int64_t, CompletionWithRecord,
                                                   UndoRequest) override
    {
        unavailable("batch rename window");
        return nullptr;
    }
    // No model means no digest is started, so the file is not opened here and need not exist.
    std::unique_ptr<ToolViewModel> makeChecksum(const std::filesystem::path&, const std::string&, ChecksumService,
                                                LocalizationEngine&) override
    {
        unavailable("checksum window");
        return nullptr;
    }
    std::unique_ptr<DropShelfViewModel> makeDropShelf(LocalizationEngine&, SecurityBookmarkManager,
                                                      const std::vector<FavoriteDestination>&) override
    {
        unavailable("drop shelf model");
        return nullptr;
    }
    std::unique_ptr<ToolViewModel> makeFolderOrganizer(const std::filesystem::path&, FolderOrganizerService,
                                                       SecurityBookmarkManager, LocalizationEngine&, std::int64_t,
                                                       AuthorizeRequest, CompletionWithRecord, UndoRequest) override
    {
        unavailable("folder organizer window");
        return nullptr;
    }
    // The services passed by value are destroyed unused, and the feedback callback stays silent,
    // so a caller waiting for it would wait forever.
    std::unique_ptr<ToolViewModel> makeMediaTools(const std::vector<std::filesystem::path>&, MediaToolsTab,
                                                  MediaPrivacyService, SecurityBookmarkManager, LocalizationEngine&,
                                                  Completion) override
    {
        unavailable("media tools window");
        return nullptr;
    }
};

}  // namespace

// The class is local to this source, so the interface is the way to hold it. Each call makes a
// separate object that the caller owns.
std::unique_ptr<ToolModels> makeUnavailableToolModels()
{
    return std::make_unique<UnavailableToolModels>();
}

}  // namespace quorvex
