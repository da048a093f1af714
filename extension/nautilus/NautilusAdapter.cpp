// Makes Nautilus 43 a host of the extension module: one GObject type that provides menus and
// emblems, and a FinderSyncHost that turns the extension's calls into Nautilus's. Nautilus loads
// this file from its extension folder (a link to our bundle) and calls the three entries below.

#include "extension/FinderSyncHost.hpp"
#include "platform/Log.hpp"
#include "platform/RuntimeDirectory.hpp"

// nautilus-extension.h declares the module entries without C linkage for a C++ reader; GLib is
// read first, so only Nautilus's own declarations fall inside the block.
#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view logCategory = "nautilus";

// The file's own path: Nautilus's program is /proc/self/exe, and its extension folder holds
// only a link to this file.
std::optional<fs::path> adapterFile()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&adapterFile), &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
    std::error_code error;
    auto file = fs::canonical(info.dli_fname, error);
    if (error) return std::nullopt;
    return file;
}

std::string pathOf(NautilusFileInfo* file)
{
    GFile* location = nautilus_file_info_get_location(file);
    if (location == nullptr) return {};
    char* path = g_file_get_path(location);
    g_object_unref(location);
    std::string result = path != nullptr ? path : "";
    g_free(path);
    return result;
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The host side of the extension inside Nautilus.
class NautilusHost final : public FinderSyncHost {
public:
    void setDirectoryURLs(const std::vector<std::string>& paths) override { directories_ = paths; }
    std::vector<std::string> selectedItemURLs() override { return selection_; }
    std::optional<std::string> targetedURL() override { return target_; }
    void setBadgeImage(const std::string& identifier, const std::string& iconName, const std::string&) override
    {
        // Nautilus shows an emblem without a label.
        emblems_[identifier] = iconName;
    }
    void setBadgeIdentifier(const std::string& identifier, const std::string& path) override
    {
        if (answering_ && *answering_ == path) {
            answer_ = identifier;
            return;
        }
        const auto known = badges_.find(path);
        const std::string previous = known == badges_.end() ? std::string() : known->second;
        if (identifier.empty())
            badges_.erase(path);
        else
            badges_[path] = identifier;
        if (previous != identifier) invalidate(path);
    }
    void setClipboardText(const std::string& text) override
    {
        // Nautilus's own GDK, when the process has one; this file links no GTK.
        using DisplayDefault = void* (*)();
        using DisplayClipboard = void* (*)(void*);
        using SetText = void (*)(void*, const char*);
        const auto displayDefault = reinterpret_cast<DisplayDefault>(::dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
        const auto displayClipboard = reinterpret_cast<DisplayClipboard>(::dlsym(RTLD_DEFAULT, "gdk_display_get_clipboard"));
        const auto setText = reinterpret_cast<SetText>(::dlsym(RTLD_DEFAULT, "gdk_clipboard_set_text"));
        void* display = displayDefault != nullptr ? displayDefault() : nullptr;
        if (display == nullptr || displayClipboard == nullptr || setText == nullptr) {
            Log::error(logCategory, "no clipboard to copy paths to");
            return;
        }
        setText(displayClipboard(display), text.c_str());
    }
    Executor mainExecutor() override
    {
        return [](std::function<void()> work) {
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                new std::function<void()>(std::move(work)),
                [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        };
    }

    // Nautilus asks about every folder; ours are the monitored ones and what lies inside them.
    [[nodiscard]] bool isMonitored(const std::string& path) const
    {
        for (const auto& folder : directories_)
            if (path == folder || path.starts_with(folder == "/" ? folder : folder + "/")) return true;
        return false;
    }
    void prepareMenu(std::vector<std::string> selection, std::optional<std::string> target)
    {
        selection_ = std::move(selection);
        target_ = std::move(target);
    }
    // The emblem the extension gives the item, asked synchronously.
    std::optional<std::string> emblemFor(FinderSyncExtension& extension, const std::string& path)
    {
        answering_ = path;
        answer_.clear();
        extension.requestBadgeIdentifier(path);
        answering_.reset();
        const auto emblem = emblems_.find(answer_);
        if (answer_.empty() || emblem == emblems_.end()) return std::nullopt;
        return emblem->second;
    }

private:
    static void invalidate(const std::string& path)
    {
        char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri == nullptr) return;
        if (NautilusFileInfo* file = nautilus_file_info_lookup_for_uri(uri)) {
            nautilus_file_info_invalidate_extension_info(file);
            g_object_unref(file);
        }
        g_free(uri);
    }

    std::vector<std::string> directories_;
    std::vector<std::string> selection_;
    std::optional<std::string> target_;
    std::map<std::string, std::string> emblems_;
    std::map<std::string, std::string> badges_;
    std::optional<std::string> answering_;
    std::string answer_;
};

struct Adapter {
    NautilusHost host;
    std::unique_ptr<FinderSyncExtension> extension;
};
Adapter* adapter = nullptr;
GType providerType = 0;

// What an activated item hands back to the extension.
struct ItemAction {
    std::string selector;
    int tag = 0;
    std::uint64_t generation = 0;
};

// Items are named "quorvex-<generation>-<tag>" (tags are unique within a menu), submenus
// "quorvex-<generation>-submenu-<n>" in menu order.
GList* menuItems(const std::vector<ContextMenuItem>& items, std::uint64_t generation, int& submenuCount)
{
    GList* list = nullptr;
    const std::string prefix = "quorvex-" + std::to_string(generation) + "-";
    for (const auto& item : items) {
        if (item.kind == ContextMenuItem::Kind::separator) continue;  // Nautilus has none
        const std::string name = item.kind == ContextMenuItem::Kind::action
                                     ? prefix + std::to_string(item.tag)
                                     : prefix + "submenu-" + std::to_string(submenuCount++);
        NautilusMenuItem* menuItem = nautilus_menu_item_new(name.c_str(), item.title.c_str(), nullptr,
                                                            item.iconName.empty() ? nullptr : item.iconName.c_str());
        if (item.kind == ContextMenuItem::Kind::submenu) {
            NautilusMenu* submenu = nautilus_menu_new();
            GList* inner = menuItems(item.submenu, generation, submenuCount);
            for (GList* entry = inner; entry != nullptr; entry = entry->next)
                nautilus_menu_append_item(submenu, NAUTILUS_MENU_ITEM(entry->data));
            nautilus_menu_item_list_free(inner);
            nautilus_menu_item_set_submenu(menuItem, submenu);
        } else {
            g_signal_connect_data(
                menuItem, "activate",
                G_CALLBACK(+[](NautilusMenuItem*, gpointer data) {
                    const auto* action = static_cast<ItemAction*>(data);
                    if (adapter != nullptr && adapter->extension)
                        adapter->extension->perform(action->selector, action->tag, action->generation);
                }),
                new ItemAction{item.selector, item.tag, generation},
                [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags(0));
        }
        list = g_list_append(list, menuItem);
    }
    return list;
}

GList* menuOfKind(int kind)
{
    const auto menu = adapter->extension->menu(kind);
    int submenuCount = 0;
    return menu ? menuItems(menu->items, menu->generation, submenuCount) : nullptr;
}

GList* fileItems(NautilusMenuProvider*, GList* files)
{
    if (adapter == nullptr || !adapter->extension || files == nullptr) return nullptr;
    std::vector<std::string> selection;
    for (GList* entry = files; entry != nullptr; entry = entry->next) {
        std::string path = pathOf(NAUTILUS_FILE_INFO(entry->data));
        if (path.empty() || !adapter->host.isMonitored(path)) return nullptr;
        selection.push_back(std::move(path));
    }
    std::string target = parentOf(selection.front());
    adapter->host.prepareMenu(std::move(selection), std::move(target));
    return menuOfKind(0);
}

GList* backgroundItems(NautilusMenuProvider*, NautilusFileInfo* folder)
{
    if (adapter == nullptr || !adapter->extension || folder == nullptr) return nullptr;
    std::string path = pathOf(folder);
    if (path.empty() || !adapter->host.isMonitored(path)) return nullptr;
    adapter->host.prepareMenu({}, std::move(path));
    return menuOfKind(1);
}

NautilusOperationResult updateFileInfo(NautilusInfoProvider*, NautilusFileInfo* file, GClosure*, NautilusOperationHandle**)
{
    if (adapter == nullptr || !adapter->extension) return NAUTILUS_OPERATION_COMPLETE;
    const std::string path = pathOf(file);
    if (path.empty() || !adapter->host.isMonitored(path)) return NAUTILUS_OPERATION_COMPLETE;
    if (const auto emblem = adapter->host.emblemFor(*adapter->extension, path))
        nautilus_file_info_add_emblem(file, emblem->c_str());
    return NAUTILUS_OPERATION_COMPLETE;
}

void cancelUpdate(NautilusInfoProvider*, NautilusOperationHandle*) {}

void registerProviderType(GTypeModule* module)
{
    static const GTypeInfo info = {
        sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr, sizeof(GObject), 0, nullptr, nullptr,
    };
    providerType = g_type_module_register_type(module, G_TYPE_OBJECT, "QuorvexNautilusProvider", &info, GTypeFlags(0));
    static const GInterfaceInfo menuProvider = {
        [](gpointer iface, gpointer) {
            auto* menu = static_cast<NautilusMenuProviderInterface*>(iface);
            menu->get_file_items = fileItems;
            menu->get_background_items = backgroundItems;
        },
        nullptr, nullptr};
    static const GInterfaceInfo infoProvider = {
        [](gpointer iface, gpointer) {
            auto* provider = static_cast<NautilusInfoProviderInterface*>(iface);
            provider->update_file_info = updateFileInfo;
            provider->cancel_update = cancelUpdate;
        },
        nullptr, nullptr};
    g_type_module_add_interface(module, providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
    g_type_module_add_interface(module, providerType, NAUTILUS_TYPE_INFO_PROVIDER, &infoProvider);
}

// The extension's status reads this: which file manager hosts the extension, in which process.
void writeStatus()
{
    try {
        const fs::path file = RuntimeDirectory::path() / "file-manager-adapter.json";
        std::ofstream(file) << "{\n  \"host\" : \"nautilus\",\n  \"pid\" : " << ::getpid() << "\n}\n";
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("status not written: ") + error.what());
    }
}

void startExtension()
{
    const auto self = adapterFile();
    if (!self) {
        Log::error(logCategory, "cannot find the adapter's own file");
        return;
    }
    // <application>.app/Contents/PlugIns/nautilus/<adapter> → PlugIns/QuorvexFinderExtension.appex
    const fs::path module = self->parent_path().parent_path() /
                            "QuorvexFinderExtension.appex/Contents/MacOS/libQuorvexFinderExtension.so";
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        Log::error(logCategory, std::string("cannot load the extension: ") + (error != nullptr ? error : module.c_str()));
        return;
    }
    const auto entry = reinterpret_cast<QuorvexFinderExtensionMain>(::dlsym(handle, finderExtensionEntryName));
    if (entry == nullptr) {
        Log::error(logCategory, "the extension has no entry");
        return;
    }
    adapter->extension.reset(entry(&adapter->host));
    if (!adapter->extension) Log::error(logCategory, "the extension did not start");
}

}  // namespace

}  // namespace quorvex

extern "C" {

__attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module)
{
    using namespace quorvex;
    registerProviderType(module);
    if (adapter != nullptr) return;
    adapter = new Adapter();
    writeStatus();
    startExtension();
}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* count)
{
    *types = &quorvex::providerType;
    *count = 1;
}

__attribute__((visibility("default"))) void nautilus_module_shutdown(void)
{
    delete quorvex::adapter;
    quorvex::adapter = nullptr;
}

}
