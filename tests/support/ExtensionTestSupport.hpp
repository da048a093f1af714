#pragma once

#include "extension/FinderSyncHost.hpp"
#include "extension/MenuActionPayload.hpp"
#include "tests/support/TestSupport.hpp"

#include <filesystem>

#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

// A menu as lines of text: titles, "-" for separators, submenu items indented by two spaces.
inline std::vector<std::string> outline(const std::vector<ContextMenuItem>& items, const std::string& indent = "")
{
    std::vector<std::string> lines;
    for (const auto& item : items) {
        lines.push_back(indent + (item.kind == ContextMenuItem::Kind::separator ? "-" : item.title));
        for (auto& line : outline(item.submenu, indent + "  ")) lines.push_back(std::move(line));
    }
    return lines;
}

inline std::vector<std::string> outline(const std::optional<ContextMenu>& menu)
{
    return menu ? outline(menu->items) : std::vector<std::string>{"<no menu>"};
}

inline const ContextMenuItem* findItem(const std::vector<ContextMenuItem>& items, const std::string& title)
{
    for (const auto& item : items) {
        if (item.kind == ContextMenuItem::Kind::action && item.title == title) return &item;
        if (const auto* inner = findItem(item.submenu, title)) return inner;
    }
    return nullptr;
}

// One application bundle for the whole test program, made of the built one: its Info.plist and
// language packs, a copy of the extension module (a module stays loaded once loaded and finds its
// bundle from its own file) and of the Nautilus adapter beside it, and as its program the test
// program itself, which plays the application when the extension starts it. Call it first
// before a test isolates the temporary folder, so the bundle outlives each test's folder.
inline const std::filesystem::path& extensionTestBundle(const std::filesystem::path& builtBundle,
                                                        const std::filesystem::path& module,
                                                        const std::filesystem::path& adapter)
{
    namespace fs = std::filesystem;
    static TemporaryFolder folder;
    static const fs::path bundle = [&] {
        const fs::path app = folder / "Quorvex.app";
        const fs::path appex = app / "Contents/PlugIns/QuorvexFinderExtension.appex/Contents";
        fs::create_directories(appex / "MacOS");
        fs::create_directories(app / "Contents/PlugIns/nautilus");
        fs::create_directories(app / "Contents/MacOS");
        fs::create_directories(app / "Contents/Resources");
        fs::copy_file(builtBundle / "Contents/Info.plist", app / "Contents/Info.plist");
        fs::create_directory_symlink(builtBundle / "Contents/Resources/Localizations",
                                     app / "Contents/Resources/Localizations");
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), app / "Contents/MacOS/Quorvex");
        fs::copy_file(builtBundle / "Contents/PlugIns/QuorvexFinderExtension.appex/Contents/Info.plist",
                      appex / "Info.plist");
        fs::copy_file(module, appex / "MacOS" / module.filename());
        fs::copy_file(adapter, app / "Contents/PlugIns/nautilus" / adapter.filename());
        return app;
    }();
    return bundle;
}

}  // namespace quorvex::testing
