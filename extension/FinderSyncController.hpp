#pragma once

#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "extension/ContextMenuBuilder.hpp"
#include "extension/ExtensionActionDispatcher.hpp"
#include "extension/FinderSyncHost.hpp"
#include "platform/MountWatcher.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// The extension in the file manager: chooses the watched folders, badges staged items, answers
// menu requests through the builder and hands chosen items to the dispatcher. Everything runs on
// the host's main loop; notifications and mount changes hop there through its executor.
class FinderSyncController final : public FinderSyncExtension {
public:
    // Icon names of the two badges (emblems of our own, installed into the user's icon theme).
    static constexpr const char* cutEmblemIconName = "quorvex-emblem-cut";
    static constexpr const char* copyEmblemIconName = "quorvex-emblem-copy";
    static constexpr const char* toolbarName = "Zelbrin Pro";
    // How many recent menus keep their tag tables: a host may build several menus for one
    // click (selection and background), and each item must run what its own menu said.
    static constexpr std::size_t keptMenuCount = 4;

    struct Options {
        // The live app-group store when absent.
        std::optional<SharedContainerStore> container;
        ExtensionActionDispatcher::Hooks dispatchHooks;
        bool watchMounts = true;
    };

    explicit FinderSyncController(FinderSyncHost& host);
    FinderSyncController(FinderSyncHost& host, Options options);
    ~FinderSyncController() override;

    void beginObservingDirectory(const std::string& path) override;
    void requestBadgeIdentifier(const std::string& path) override;
    [[nodiscard]] std::optional<ContextMenu> menu(int kind) override;
    void perform(const std::string& selector, int tag, std::uint64_t menuGeneration) override;
    [[nodiscard]] std::string toolbarItemName() override { return toolbarName; }
    [[nodiscard]] std::string toolbarItemToolTip() override;
    [[nodiscard]] std::string toolbarItemIconName() override;

    void reloadDynamicState();
    void refreshCutStateAndBadges();
    void configureBadges();
    void refreshMonitoredDirectories();

    // The folders to watch for these authorized folders, home folder, external volumes and
    // their mount roots; sorted.
    [[nodiscard]] static std::vector<std::string> monitoredDirectories(const std::vector<std::string>& authorizedPaths,
                                                                       const std::optional<std::string>& home);
    // Each path standardized; a path inside (or equal to) one kept earlier is dropped.
    [[nodiscard]] static std::set<std::string> deduplicateAncestorDirectories(const std::vector<std::string>& paths);
    // The user's home folder; none when it is unknown, empty or "/".
    [[nodiscard]] static std::optional<std::string> realUserHomeDirectoryURL();

    [[nodiscard]] bool hasRecentLocalMove() const { return hasRecentLocalMove_; }

private:
    [[nodiscard]] std::string stagedBadge() const;
    [[nodiscard]] std::vector<std::filesystem::path> currentSelection() const;
    [[nodiscard]] std::optional<MenuActionPayload> fallbackPayload(const std::string& selector) const;
    void observeNamedNotifications();

    FinderSyncHost& host_;
    SharedContainerStore container_;
    SettingsRepository settingsRepository_;
    CutClipboardService clipboardService_;
    OperationHistoryRepository historyRepository_;
    SecurityBookmarkManager bookmarkManager_;
    AppSettings cachedSettings_;
    std::shared_ptr<LocalizationEngine> localization_;
    std::optional<ExtensionActionDispatcher> dispatcher_;
    std::optional<ContextMenuBuilder> menuBuilder_;
    std::vector<std::unique_ptr<NamedNotificationToken>> notificationTokens_;
    std::unique_ptr<MountWatcher> mountWatcher_;
    std::set<std::string> cachedStagedPaths_;
    TransferOperationMode cachedStagedMode_ = TransferOperationMode::cut;
    // What the badges were last told from.
    std::shared_ptr<const CutSession> badgedSession_;
    bool badgesShown_ = false;
    bool badgedDimming_ = false;
    bool hasRecentLocalMove_ = false;
    std::uint64_t lastMenuGeneration_ = 0;
    std::deque<std::pair<std::uint64_t, std::map<int, MenuActionPayload>>> recentMenus_;
    std::vector<std::string> monitoredDirectories_;
    bool hasMonitoredDirectories_ = false;
};

}  // namespace quorvex
