#pragma once

#include "app/tools/DropShelfModel.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/AppTestEnvironment.hpp"
#include "tests/support/app/FakeWorkspace.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

// A drop shelf on a shared folder of its own, in a home of its own, with the shipped language
// packs, a fake file manager and a folder of real files to put on it.
class DropShelfFixture : public AppTestEnvironment {
protected:
    DropShelfFixture() { std::filesystem::create_directories(files); }

    // A file with these contents in the files folder (folders on the way are made).
    std::filesystem::path file(const std::string& name, const std::string& contents = "text") const
    {
        writeFile(files / name, contents);
        return files / name;
    }
    std::filesystem::path directory(const std::string& name) const
    {
        std::filesystem::create_directories(files / name);
        return files / name;
    }
    void authorize(const std::filesystem::path& path) const { (void)bookmarks.authorizeFolder(path); }
    [[nodiscard]] std::vector<std::string> heldIds() const
    {
        std::vector<std::string> ids;
        for (const auto& item : shelf->items()) ids.push_back(item.id);
        return ids;
    }

    SharedContainerStore container{folder / "shared", true, true};
    LocalizationEngine localization{container, "en", {"en"}};
    SecurityBookmarkManager bookmarks{container};
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::filesystem::path files = folder / "files";
    std::unique_ptr<DropShelfModel> shelf =
        std::make_unique<DropShelfModel>(localization, bookmarks, std::vector<FavoriteDestination>{}, workspace);
};

}  // namespace quorvex::testing
