/*
 * Records what is asked of the desktop instead of doing it. URLs and terminals are reported as
 * opened every time, while a settings pane opens only if the test listed it beforehand; with the
 * list empty, as it starts, each pane is refused.
 */
#pragma once

#include "app/platform/Workspace.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quorvex::testing {

class FakeWorkspace final : public Workspace {
public:
    // One entry per call: revealing three files together adds a single entry of three paths.
    std::vector<std::vector<std::filesystem::path>> revealed;
    std::vector<std::string> openedURLs;
    std::vector<std::filesystem::path> terminals;
    std::vector<std::filesystem::path> changed;
    // The panes this desktop's settings show, and those opened.
    std::vector<SettingsPane> availablePanes;
    std::vector<SettingsPane> openedPanes;

    void activateFileViewerSelecting(const std::vector<std::filesystem::path>& items) override
    {
        revealed.push_back(items);
    }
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
    [[nodiscard]] bool canOpenSettingsPane(SettingsPane pane) const override
    {
        return std::find(availablePanes.begin(), availablePanes.end(), pane) != availablePanes.end();
    }
    bool openSettingsPane(SettingsPane pane) override
    {
        // Uses the same check callers can make, so a refused pane returns false and leaves no
        // trace in openedPanes.
        if (!canOpenSettingsPane(pane)) return false;
        openedPanes.push_back(pane);
        return true;
    }
};

}  // namespace quorvex::testing
