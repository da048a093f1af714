#pragma once

#include "app/ports/ToolModels.hpp"
#include "app/state/AuthorizedFoldersStore.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeWorkspace.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

// The organizer's service on a temporary shared container, the shipped texts and the desktop fakes.
class FolderOrganizerSetup {
public:
    // A folder of that name holding the files, each written with contentsOf(its name).
    [[nodiscard]] std::filesystem::path folderWith(const std::string& name, const std::vector<std::string>& files) const
    {
        const auto directory = folder / name;
        std::filesystem::create_directories(directory);
        for (const auto& file : files) writeFile(directory / file, contentsOf(file));
        return directory;
    }

    // Authorizes through the application's one owner of the authorized folders, as the organizer
    // opened by the application does.
    [[nodiscard]] ToolModels::AuthorizeFolder authorizeFolder()
    {
        return [this](const std::filesystem::path& chosen) { (void)authorizedFolders.authorize(chosen); };
    }

    std::function<std::string(const std::string&)> contentsOf = [](const std::string& file) {
        return "contents of " + file;
    };
    TemporaryFolder folder;
    SharedContainerStore container{folder / "shared", true, true};
    SecurityBookmarkManager bookmarks{container};
    AuthorizedFoldersStore authorizedFolders{bookmarks};
    FolderOrganizerService service{bookmarks, OperationHistoryRepository(container)};
    TransferWindowTexts texts;
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeUserPrompts> prompts = std::make_shared<FakeUserPrompts>();
};

}  // namespace quorvex::testing
