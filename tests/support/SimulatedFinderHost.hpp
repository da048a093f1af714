#pragma once

#include "extension/FinderSyncHost.hpp"
#include "tests/support/ChannelTestSupport.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::testing {

// A file manager for tests: loads the extension module as a host does (dlopen, the C entry),
// records the folders it is told to watch, badges and clipboard text, and lets the test set the
// selection and target, ask for menus as values and choose their items. Its main loop is a
// PumpedExecutor the test runs.
class SimulatedFinderHost final : public FinderSyncHost {
public:
    // A host without a module, for a controller the test makes itself.
    SimulatedFinderHost() = default;
    // A module that will not load or start is logged; extension() is then null.
    explicit SimulatedFinderHost(const std::filesystem::path& modulePath);
    ~SimulatedFinderHost() override;
    SimulatedFinderHost(const SimulatedFinderHost&) = delete;
    SimulatedFinderHost& operator=(const SimulatedFinderHost&) = delete;

    [[nodiscard]] FinderSyncExtension* extension() const { return extension_; }
    PumpedExecutor& loop() { return loop_; }

    void select(std::vector<std::string> paths) { selection_ = std::move(paths); }
    void target(std::optional<std::string> path) { target_ = std::move(path); }

    [[nodiscard]] std::optional<ContextMenu> menu(int kind) { return extension_->menu(kind); }
    // Chooses the item with that title (searching submenus); false when the menu has none.
    bool choose(const ContextMenu& menu, const std::string& title);
    // The item with that title, anywhere in the menu.
    [[nodiscard]] static const ContextMenuItem* find(const ContextMenu& menu, const std::string& title);

    // What the extension told the host.
    std::vector<std::string> directories;
    std::map<std::string, std::string> badges;  // path → badge identifier; removed badges are erased
    std::vector<std::pair<std::string, std::string>> badgeChanges;  // (identifier, path), in order
    std::set<std::string> changedBeforeFileChange;  // paths whose badge was set ahead of a change of the file
    std::map<std::string, std::pair<std::string, std::string>> badgeImages;  // identifier → (icon, label)
    std::vector<std::string> clipboard;
    int menuChanges = 0;

    void setDirectoryURLs(const std::vector<std::string>& paths) override { directories = paths; }
    std::vector<std::string> selectedItemURLs() override { return selection_; }
    std::optional<std::string> targetedURL() override { return target_; }
    void setBadgeImage(const std::string& identifier, const std::string& iconName, const std::string& label) override
    {
        badgeImages[identifier] = {iconName, label};
    }
    void setBadgeIdentifier(const std::string& identifier, const std::string& path) override;
    void setBadgeIdentifierBeforeFileChange(const std::string& identifier, const std::string& path) override
    {
        changedBeforeFileChange.insert(path);
        setBadgeIdentifier(identifier, path);
    }
    void setClipboardText(const std::string& text) override { clipboard.push_back(text); }
    void menusChanged() override { ++menuChanges; }
    Executor mainExecutor() override { return loop_.executor(); }

private:
    PumpedExecutor loop_;
    std::vector<std::string> selection_;
    std::optional<std::string> target_;
    FinderSyncExtension* extension_ = nullptr;
};

}  // namespace quorvex::testing
