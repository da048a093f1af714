/*
 * Loads an extension module with dlopen, passes this host to its C entry and owns the extension
 * that comes back. Menus are searched as plain values, and a chosen item returns to the extension
 * as selector, tag and menu generation. Badge changes come the other way and are kept both as a
 * history and as the current state.
 */
#include "tests/support/SimulatedFinderHost.hpp"

#include "platform/Log.hpp"

#include <dlfcn.h>

#include <mutex>

namespace quorvex::testing {

namespace {

// A module stays loaded for the life of the process: its notification thread may still run.
void* loadOnce(const std::filesystem::path& modulePath)
{
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    std::lock_guard lock(mutex);
    if (const auto found = loaded.find(modulePath.native()); found != loaded.end()) return found->second;
    void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        Log::error("host", std::string("cannot load the extension module: ") + (error ? error : modulePath.c_str()));
        // A failed load is not recorded, so the next host for this path tries again.
        return nullptr;
    }
    loaded.emplace(modulePath.native(), handle);
    return handle;
}

const ContextMenuItem* findIn(const std::vector<ContextMenuItem>& items, const std::string& title)
{
    for (const auto& item : items) {
        if (item.kind == ContextMenuItem::Kind::action && item.title == title) return &item;
        // Depth first: a match inside this submenu wins over a later item at the outer level.
        if (const auto* inner = findIn(item.submenu, title)) return inner;
    }
    return nullptr;
}

}  // namespace

SimulatedFinderHost::SimulatedFinderHost(const std::filesystem::path& modulePath)
{
    void* handle = loadOnce(modulePath);
    if (handle == nullptr) return;
    const auto entry = reinterpret_cast<QuorvexFinderExtensionMain>(::dlsym(handle, finderExtensionEntryName));
    if (entry == nullptr) {
        Log::error("host", "the extension module has no entry");
        return;
    }
    extension_ = entry(this);
    if (extension_ == nullptr) Log::error("host", "the extension did not start");
}

// Deleted in the body, while the host's members still exist for calls the extension makes as it
// ends.
SimulatedFinderHost::~SimulatedFinderHost() { delete extension_; }

void SimulatedFinderHost::setBadgeIdentifier(const std::string& identifier, const std::string& path)
{
    badgeChanges.emplace_back(identifier, path);
    // Setting "x" and then "" on one path leaves two entries in badgeChanges and none in badges.
    if (identifier.empty()) badges.erase(path);
    else badges[path] = identifier;
}

const ContextMenuItem* SimulatedFinderHost::find(const ContextMenu& menu, const std::string& title)
{
    return findIn(menu.items, title);
}

bool SimulatedFinderHost::choose(const ContextMenu& menu, const std::string& title)
{
    const auto* item = find(menu, title);
    if (item == nullptr) return false;
    extension_->perform(item->selector, item->tag, menu.generation);
    return true;
}

}  // namespace quorvex::testing
