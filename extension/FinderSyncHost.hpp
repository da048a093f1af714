#pragma once

// The boundary between a file manager (the host) and the extension module. Both sides are built
// by this project with the same compiler and standard library, so the interfaces are C++; only
// the module's entry has C linkage, so a host can find it with dlsym.

#include "platform/Executor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// One entry of a built menu: an action (text, icon, selector, tag), a submenu or a separator.
struct ContextMenuItem {
    enum class Kind { action, submenu, separator };
    Kind kind = Kind::action;
    std::string title;
    std::string iconName;  // a freedesktop icon name; empty when the symbol has none
    std::string selector;  // "handleCutAction:"; empty for submenus and separators
    int tag = 0;           // 0 for submenus and separators
    std::vector<ContextMenuItem> submenu;
    bool operator==(const ContextMenuItem&) const = default;
};

// A menu as a plain value. The generation names the build; the host hands it back with the tag
// when an item is chosen, so the item runs what its own menu said.
struct ContextMenu {
    std::string title;
    std::vector<ContextMenuItem> items;
    std::uint64_t generation = 0;
    bool operator==(const ContextMenu&) const = default;
};

// The calls the extension makes into the host. Paths are absolute file paths. Every call comes
// from the host's main loop (the executor's).
class FinderSyncHost {
public:
    virtual ~FinderSyncHost() = default;
    // The folders the host watches for the extension (menus and badges happen inside them).
    virtual void setDirectoryURLs(const std::vector<std::string>& paths) = 0;
    [[nodiscard]] virtual std::vector<std::string> selectedItemURLs() = 0;
    [[nodiscard]] virtual std::optional<std::string> targetedURL() = 0;
    // Registers a badge: its icon (a theme icon name) and label.
    virtual void setBadgeImage(const std::string& identifier, const std::string& iconName,
                               const std::string& label) = 0;
    // Puts the badge on the item; an empty identifier removes its badge.
    virtual void setBadgeIdentifier(const std::string& identifier, const std::string& path) = 0;
    // The same, for an item whose file is about to change (its icon is dimmed or given back): a
    // host that reads a changed file's badge again anyway may wait for that rather than redraw
    // the item twice.
    virtual void setBadgeIdentifierBeforeFileChange(const std::string& identifier, const std::string& path)
    {
        setBadgeIdentifier(identifier, path);
    }
    // The same, for an item of a large cut (more items than are dimmed: the badge alone marks
    // them): a host that builds a selection's menus anew whenever a selected item is redrawn may
    // hold a selected item's badge until the selection changes, when it builds them anyway.
    virtual void setBadgeIdentifierOfLargeCut(const std::string& identifier, const std::string& path)
    {
        setBadgeIdentifier(identifier, path);
    }
    virtual void setClipboardText(const std::string& text) = 0;
    // What the menus offer changed (what is staged did). A host that asks for menus each time
    // it shows one has nothing to do; one that keeps the menus it built builds them anew.
    virtual void menusChanged() {}
    // Schedules work on the host's main loop; callable from any thread.
    [[nodiscard]] virtual Executor mainExecutor() = 0;
};

// The extension as its host sees it. No call throws.
class FinderSyncExtension {
public:
    virtual ~FinderSyncExtension() = default;
    virtual void beginObservingDirectory(const std::string& path) = 0;
    virtual void requestBadgeIdentifier(const std::string& path) = 0;
    // Kind 0: the selected items, 1: the window's folder, 2: a sidebar entry, 3: the toolbar
    // item. None for any other kind or when the menu would be empty.
    [[nodiscard]] virtual std::optional<ContextMenu> menu(int kind) = 0;
    virtual void perform(const std::string& selector, int tag, std::uint64_t menuGeneration) = 0;
    [[nodiscard]] virtual std::string toolbarItemName() = 0;
    [[nodiscard]] virtual std::string toolbarItemToolTip() = 0;
    [[nodiscard]] virtual std::string toolbarItemIconName() = 0;
};

}  // namespace quorvex

// The module's one entry: takes the host (which must outlive the result) and returns the
// extension, owned by the caller (delete it through the interface); null when it cannot start.
// The module finds its own bundle from the file it was loaded from.
extern "C" {
using QuorvexFinderExtensionMain = quorvex::FinderSyncExtension* (*)(quorvex::FinderSyncHost* host);
__attribute__((visibility("default"))) quorvex::FinderSyncExtension* quorvex_finder_extension_main(
    quorvex::FinderSyncHost* host);
}

namespace quorvex {
inline constexpr const char* finderExtensionEntryName = "quorvex_finder_extension_main";
}
