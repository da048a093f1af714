#pragma once

#include "app/platform/Workspace.hpp"

#include <string>
#include <vector>

namespace quorvex::testing {

class FakeWorkspace final : public Workspace {
public:
    std::vector<std::vector<std::filesystem::path>> revealed;
    std::vector<std::string> openedURLs;
    std::vector<std::filesystem::path> terminals;
    std::vector<std::filesystem::path> changed;

    void activateFileViewerSelecting(const std::vector<std::filesystem::path>& items) override { revealed.push_back(items); }
    bool openURL(const std::string& url) override
    {
        openedURLs.push_back(url);
        return true;
    }
    bool openTerminal(const std::filesystem::path& folder) override
    {
        terminals.push_back(folder);
        return true;
    }
    void noteFileSystemChanged(const std::filesystem::path& path) override { changed.push_back(path); }
    bool openSettingsPane(const std::string&) override { return false; }
};

}  // namespace quorvex::testing
