/*
 * Builds the view models behind the tool windows and supplies the desktop side they need: prompts,
 * pasteboard and workspace. Callers work through the ToolModels interface and pass in services,
 * callbacks and the localization engine, while the concrete Qt and Linux classes are chosen here.
 * The factory keeps no state, so its methods can be called in any order and as often as needed.
 */
#include "app/main/AppToolModels.hpp"

#include "app/media/MediaToolsViewModel.hpp"
#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/ports/DropShelfViewModel.hpp"
#include "app/tools/BatchRenameViewModel.hpp"
#include "app/tools/ChecksumInspectorViewModel.hpp"
#include "app/tools/DropShelfModel.hpp"
#include "app/tools/FolderOrganizerViewModel.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <QDBusConnection>

namespace quorvex {

namespace {

// Services, bookmark managers and callbacks arrive by value and are moved on, so a model gets its
// own instance. The localization engine is passed along as the reference received; the factory
// neither owns nor stores it.
class AppToolModels final : public ToolModels {
public:
    std::unique_ptr<ToolViewModel> makeBatchRename(const std::vector<std::filesystem::path>& urls,
                                                   BatchRenameService service, LocalizationEngine& localization,
                                                   std::int64_t maxHistoryEntries, CompletionWithRecord onDidComplete,
                                                   UndoRequest onRequestUndo) override
    {
        // The open panel is handed over as a function that creates a prompts object for the length
        // of one request, so the model has no prompts object to keep.
        return std::make_unique<BatchRenameViewModel>(
            urls, std::move(service), localization, maxHistoryEntries, std::move(onDidComplete),
            std::move(onRequestUndo),
            [](const OpenPanelRequest& request) { return QtUserPrompts().runOpenPanel(request); });
    }

    std::unique_ptr<ToolViewModel> makeChecksum(const std::filesystem::path& fileURL,
                                                const std::string& initialExpectedHash, ChecksumService checksumService,
                                                LocalizationEngine& localization) override
    {
        // The pasteboard is made afresh for this model and shared by pointer, so it lives as long
        // as something still holds it.
        return std::make_unique<ChecksumViewModel>(fileURL, initialExpectedHash, std::move(checksumService),
                                                   localization, std::make_shared<QtGeneralPasteboard>());
    }

    // Returns the shelf's own interface instead of ToolViewModel, so the caller can use what is
    // particular to the shelf without a cast.
    std::unique_ptr<DropShelfViewModel> makeDropShelf(
        LocalizationEngine& localization, SecurityBookmarkManager bookmarkManager,
        const std::vector<FavoriteDestination>& favoriteDestinations) override
    {
        // The session bus is looked up when the model is made, not when the factory is, so
        // creating the factory itself does not touch D-Bus.
        return std::make_unique<DropShelfModel>(localization, std::move(bookmarkManager), favoriteDestinations,
                                                std::make_shared<LinuxWorkspace>(QDBusConnection::sessionBus()));
    }

    std::unique_ptr<ToolViewModel> makeFolderOrganizer(const std::filesystem::path& directoryURL,
                                                       FolderOrganizerService service, AuthorizeFolder authorizeFolder,
                                                       LocalizationEngine& localization, std::int64_t maxHistoryEntries,
                                                       CompletionWithRecord onDidComplete,
                                                       UndoRequest onRequestUndo) override
    {
        // This model can both reach the desktop and ask the user, so workspace and prompts travel
        // together in one FolderOrganizerDesktop. Access to folders stays with the caller, through
        // authorizeFolder.
        return std::make_unique<FolderOrganizerViewModel>(
            directoryURL, std::move(service), std::move(authorizeFolder), localization, maxHistoryEntries,
            std::move(onDidComplete), std::move(onRequestUndo),
            FolderOrganizerDesktop{std::make_shared<LinuxWorkspace>(QDBusConnection::sessionBus()),
                                   std::make_shared<QtUserPrompts>()});
    }

    std::unique_ptr<ToolViewModel> makeMediaTools(const std::vector<std::filesystem::path>& urls,
                                                  MediaToolsTab initialTab, MediaPrivacyService mediaService,
                                                  SecurityBookmarkManager bookmarkManager,
                                                  LocalizationEngine& localization,
                                                  Completion onCompleteFeedback) override
    {
        // The model does not receive the media service itself but the work that mediaToolsWork()
        // makes of it; the service is moved in there and must not be used afterwards.
        return std::make_unique<MediaToolsViewModel>(
            urls, initialTab, mediaToolsWork(std::move(mediaService)), std::move(bookmarkManager), localization,
            std::move(onCompleteFeedback),
            MediaToolsPlatform{std::make_shared<LinuxWorkspace>(QDBusConnection::sessionBus()),
                               std::make_shared<QtGeneralPasteboard>(), std::make_shared<QtUserPrompts>()});
    }
};

}  // namespace

// The class is local to this source, so this function is the way to get one. Separate calls give
// independent but equivalent factories, as there is no state to share.
std::unique_ptr<ToolModels> makeAppToolModels() { return std::make_unique<AppToolModels>(); }

}  // namespace quorvex
