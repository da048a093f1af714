#pragma once

#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/model/CutSession.hpp"
#include "extension/MenuActionPayload.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// Decides what the extension's menus hold: items, order, texts, icons and what each item does.
// Changes nothing; reads the file system only to tell folders and read-only volumes.
struct ContextMenuBuilder {
    std::shared_ptr<const LocalizationEngine> localization;

    // The first tag of every menu; tags rise from top to bottom, submenu items in their place.
    static constexpr int firstTag = 1000;

    // None for a kind outside 0 to 3, for the cases each kind rules out, and for an empty menu.
    [[nodiscard]] std::optional<BuiltContextMenu> buildMenu(int kind,
                                                            const std::vector<std::filesystem::path>& selectedURLs,
                                                            const std::optional<std::filesystem::path>& targetedURL,
                                                            const CutSession& cutSession, bool hasUndoableMove,
                                                            const AppSettings& settings) const;

    // The theme icon of a symbol; empty when there is none (the item then has no icon).
    [[nodiscard]] static std::string symbolImage(std::string_view symbol);
    // Links resolved; a path that cannot be examined counts as writable.
    [[nodiscard]] static bool isReadOnlyVolume(const std::filesystem::path& url);
    // An existing item by its type; a missing one by a trailing slash.
    [[nodiscard]] static bool isDirectory(const std::filesystem::path& url);

    [[nodiscard]] std::string pasteHereTitle(const CutSession& session) const;
    [[nodiscard]] std::string pasteIntoFolderTitle(const std::string& folderName, const CutSession& session) const;
    [[nodiscard]] std::string cancelTitle(const CutSession& session) const;
    [[nodiscard]] std::string organizeTitle(const std::filesystem::path& url) const;
};

}  // namespace quorvex
