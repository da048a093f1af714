// Makes Nautilus 43 a host of the extension module: one GObject type that provides menus and
// emblems, and a FinderSyncHost that turns the extension's calls into Nautilus's. Nautilus loads
// this file from its extension folder (a link to our bundle) and calls the three entries below.

#include "extension/FinderSyncHost.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileManagerSelections.hpp"
#include "platform/LexicalPath.hpp"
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

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
    if (::dladdr(reinterpret_cast<const void*>(&adapterFile), &info) == 0 || info.dli_fname == nullptr)
        return std::nullopt;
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

// GLib and GTK take UTF-8 only; a name that is not shows each stray byte as U+FFFD.
std::string displayText(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// What the adapter made Nautilus do, for the tests and the benchmark that run the real Nautilus:
// with QUORVEX_NAUTILUS_COUNTERS naming a file, the counts are written there (one JSON object)
// shortly after they change. Nothing is counted otherwise.
class Counters {
public:
    enum Kind { invalidations, invalidationPasses, emblems, fileMenus, backgroundMenus, kindCount };

    // Never destroyed: written once more at exit, after the statics have gone.
    static Counters& shared()
    {
        static auto* counters = new Counters();
        return *counters;
    }
    void count(Kind kind, std::uint64_t amount = 1)
    {
        if (file_.empty()) return;
        counts_[kind] += amount;
        if (kind == emblems) lastEmblemMicroseconds_ = g_get_monotonic_time();
        if (writing_ == 0) writing_ = g_timeout_add(100, written, this);
    }

private:
    Counters()
    {
        if (const char* file = std::getenv("QUORVEX_NAUTILUS_COUNTERS")) file_ = file;
        if (!file_.empty()) std::atexit([] { shared().write(); });
    }
    static gboolean written(gpointer data)
    {
        auto* self = static_cast<Counters*>(data);
        self->writing_ = 0;
        self->write();
        return G_SOURCE_REMOVE;
    }
    void write() const
    {
        static constexpr const char* names[] = {"invalidations", "invalidationPasses", "emblems", "fileMenus",
                                                "backgroundMenus"};
        std::string text = "{";
        for (int kind = 0; kind < kindCount; ++kind)
            text += "\"" + std::string(names[kind]) + "\":" + std::to_string(counts_[kind]) + ",";
        // Monotonic, as CLOCK_MONOTONIC reads it.
        text += "\"lastEmblemMicroseconds\":" + std::to_string(lastEmblemMicroseconds_) + "}\n";
        try {
            AtomicFile::write(file_, text, 0600, false);
        } catch (const std::exception&) {
            Log::currentException(logCategory, "counters not written");
        }
    }

    std::string file_;
    std::uint64_t counts_[kindCount] = {};
    gint64 lastEmblemMicroseconds_ = 0;
    guint writing_ = 0;
};

// What each folder's window has selected, as Nautilus tells us when it asks for menu items (at
// every change of a selection), kept in a file for the application's cut and copy keys: they
// then take the selection without a synthetic key. Written once per turn of Nautilus's loop.
class Selections {
public:
    // So many folders' windows are remembered; older ones are asked for again when shown.
    static constexpr std::size_t kept = 32;
    // Told each folder's selection as it is heard (none selected: empty).
    using Listener = std::function<void(const std::string& folder, const std::vector<std::string>& items)>;

    explicit Selections(Listener listener) : listener_(std::move(listener)) {}

    // Nautilus asks for a selection's items with none selected, and for a folder's (its own
    // window's) in the same turn, in either order: that folder's window has nothing selected.
    void heardNothingSelected()
    {
        nothingSelectedInTurn_ = true;
        schedule();
    }
    void heardFolder(const std::string& folder)
    {
        folderInTurn_ = folder;
        schedule();
    }
    void heard(std::string folder, std::vector<std::string> items)
    {
        listener_(folder, items);
        if (!items.empty()) selectedInTurn_.insert(folder);
        std::erase_if(newestFirst_, [&](const FolderSelection& known) { return known.folder == folder; });
        newestFirst_.insert(newestFirst_.begin(), FolderSelection{std::move(folder), std::move(items)});
        if (newestFirst_.size() > kept) newestFirst_.pop_back();
        changed_ = true;
        schedule();
    }
    // Only our own: another Nautilus may have written its selections since.
    void remove() noexcept
    {
        try {
            pid_t writer = 0;
            (void)FileManagerSelections::decode(AtomicFile::read(FileManagerSelections::file()), &writer);
            if (writer == ::getpid()) std::filesystem::remove(FileManagerSelections::file());
        } catch (const std::exception&) {
            // Nothing of ours is there.
        }
    }
    ~Selections()
    {
        if (writing_ != 0) g_source_remove(writing_);
    }

private:
    void schedule()
    {
        if (writing_ == 0) writing_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, written, this, nullptr);
    }
    static gboolean written(gpointer data)
    {
        auto* self = static_cast<Selections*>(data);
        self->writing_ = 0;
        // A folder whose selection was heard in the turn is another window's rebuild.
        if (self->nothingSelectedInTurn_ && self->folderInTurn_ &&
            !self->selectedInTurn_.contains(*self->folderInTurn_))
            self->heard(*self->folderInTurn_, {});
        self->nothingSelectedInTurn_ = false;
        self->folderInTurn_.reset();
        self->selectedInTurn_.clear();
        if (!std::exchange(self->changed_, false)) return G_SOURCE_REMOVE;
        try {
            // The runtime folder does not outlive the machine, so no sync.
            AtomicFile::write(FileManagerSelections::file(),
                              FileManagerSelections::encode(::getpid(), self->newestFirst_), 0600, false);
        } catch (const std::exception&) {
            Log::currentException(logCategory, "selections not written");
        }
        return G_SOURCE_REMOVE;
    }

    Listener listener_;
    std::vector<FolderSelection> newestFirst_;
    bool changed_ = false;
    bool nothingSelectedInTurn_ = false;
    std::optional<std::string> folderInTurn_;
    std::set<std::string> selectedInTurn_;
    guint writing_ = 0;
};

// Nautilus's own GDK, when the process has one; this file links no GTK.
void putOnClipboard(const std::string& text)
{
    using DisplayDefault = void* (*)();
    using DisplayClipboard = void* (*)(void*);
    using SetText = void (*)(void*, const char*);
    using SetContent = gboolean (*)(void*, void*);
    using ProviderForBytes = void* (*)(const char*, GBytes*);
    using ProviderUnion = void* (*)(void**, gsize);
    const auto symbol = [](const char* name) { return ::dlsym(RTLD_DEFAULT, name); };
    const auto displayDefault = reinterpret_cast<DisplayDefault>(symbol("gdk_display_get_default"));
    const auto displayClipboard = reinterpret_cast<DisplayClipboard>(symbol("gdk_display_get_clipboard"));
    const auto setText = reinterpret_cast<SetText>(symbol("gdk_clipboard_set_text"));
    const auto setContent = reinterpret_cast<SetContent>(symbol("gdk_clipboard_set_content"));
    const auto forBytes = reinterpret_cast<ProviderForBytes>(symbol("gdk_content_provider_new_for_bytes"));
    const auto providerUnion = reinterpret_cast<ProviderUnion>(symbol("gdk_content_provider_new_union"));
    void* display = displayDefault != nullptr ? displayDefault() : nullptr;
    if (display == nullptr || displayClipboard == nullptr || setText == nullptr || setContent == nullptr ||
        forBytes == nullptr || providerUnion == nullptr) {
        Log::error(logCategory, "no clipboard to copy paths to");
        return;
    }
    void* clipboard = displayClipboard(display);
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        setText(clipboard, text.c_str());
        return;
    }
    // GDK converts text it is given, writing the stray bytes of a name as "\FF" escapes; bytes
    // reach the reader as they are, the name's own.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    void* providers[] = {forBytes("text/plain;charset=utf-8", bytes), forBytes("text/plain", bytes)};
    g_bytes_unref(bytes);
    void* provider = providerUnion(providers, 2);
    setContent(clipboard, provider);
    g_object_unref(provider);
}

// Nautilus draws an emblem only when its icon theme has the emblem's icon. Ours lie in the
// bundle laid out as the hicolor theme's ("Resources/Emblems/hicolor/scalable/emblems"): the
// folder joins the search path of the theme Nautilus draws with, so no install step puts them
// into a theme. GTK 4's, when the process has one.
void addEmblemsToIconTheme(const fs::path& folder)
{
    using DisplayDefault = void* (*)();
    using ThemeForDisplay = void* (*)(void*);
    using AddSearchPath = void (*)(void*, const char*);
    using SearchPath = char** (*)(void*);
    const auto symbol = [](const char* name) { return ::dlsym(RTLD_DEFAULT, name); };
    const auto displayDefault = reinterpret_cast<DisplayDefault>(symbol("gdk_display_get_default"));
    const auto themeForDisplay = reinterpret_cast<ThemeForDisplay>(symbol("gtk_icon_theme_get_for_display"));
    const auto addSearchPath = reinterpret_cast<AddSearchPath>(symbol("gtk_icon_theme_add_search_path"));
    const auto searchPath = reinterpret_cast<SearchPath>(symbol("gtk_icon_theme_get_search_path"));
    // No display: a process that draws nothing (the tests' stand-in host).
    void* display = displayDefault != nullptr ? displayDefault() : nullptr;
    if (display == nullptr) return;
    if (themeForDisplay == nullptr || addSearchPath == nullptr || searchPath == nullptr) {
        Log::error(logCategory, "no icon theme to add the emblems to");
        return;
    }
    void* theme = themeForDisplay(display);
    // Once per theme: the extension may start again in the same process.
    char** paths = searchPath(theme);
    const bool known = paths != nullptr && g_strv_contains(paths, folder.c_str());
    g_strfreev(paths);
    if (!known) addSearchPath(theme, folder.c_str());
}

// The host side of the extension inside Nautilus. It touches only the file infos Nautilus has
// handed it (update_file_info) and still holds, so it never looks a file up: a lookup before
// Nautilus is ready crashes it, and one for a folder it has not loaded makes it load that file.
class NautilusHost final : public FinderSyncHost {
public:
    NautilusHost() = default;
    NautilusHost(const NautilusHost&) = delete;
    NautilusHost& operator=(const NautilusHost&) = delete;
    ~NautilusHost() override
    {
        if (invalidation_ != 0) g_source_remove(invalidation_);
        if (awaitingCheck_ != 0) g_source_remove(awaitingCheck_);
        if (menuRebuild_ != 0) g_source_remove(menuRebuild_);
        for (const auto& [file, shown] : files_) g_object_weak_unref(G_OBJECT(file), forgotten, this);
        for (NautilusFileInfo* folder : windowFolders_) g_object_weak_unref(G_OBJECT(folder), folderForgotten, this);
    }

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
        if (NautilusFileInfo* file = shownWithOtherEmblem(identifier, path)) markStale(file);
    }
    // Nautilus reads a changed file again and asks for its emblem then: redrawn now as well, the
    // file would be asked twice. One it has not asked for within a while is redrawn after all.
    void setBadgeIdentifierBeforeFileChange(const std::string& identifier, const std::string& path) override
    {
        NautilusFileInfo* file = shownWithOtherEmblem(identifier, path);
        if (file == nullptr) return;
        awaiting_.try_emplace(file, g_get_monotonic_time() + fileChangePatienceMicroseconds);
        if (awaitingCheck_ == 0)
            awaitingCheck_ = g_timeout_add(fileChangePatienceMicroseconds / 1000, redrawUnasked, this);
    }
    // Nautilus builds the menus of a window's selection anew whenever one of its selected files is
    // redrawn, which for thousands selected costs about as much again as the cut: a selected file
    // of a large cut waits until its window's selection changes, when Nautilus builds them anyway.
    void setBadgeIdentifierOfLargeCut(const std::string& identifier, const std::string& path) override
    {
        NautilusFileInfo* file = shownWithOtherEmblem(identifier, path);
        if (file == nullptr) return;
        const std::string folder = parentOf(path);
        if (const auto selected = selected_.find(folder);
            selected != selected_.end() && selected->second.contains(path))
            held_[folder].insert(file);
        else markStale(file);
    }
    void setClipboardText(const std::string& text) override { putOnClipboard(text); }
    void menusChanged() override
    {
        if (menuRebuild_ == 0) menuRebuild_ = g_idle_add_full(G_PRIORITY_LOW, rebuildMenus, this, nullptr);
    }
    // The selection of a folder's window (none: empty). Another one than before releases what
    // waited for it to change; the same one is another rebuild of that window's menus.
    void heardSelection(const std::string& folder, const std::vector<std::string>& paths)
    {
        std::set<std::string> selected(paths.begin(), paths.end());
        const auto known = selected_.find(folder);
        if (known != selected_.end() ? known->second == selected : selected.empty()) return;
        if (selected.empty()) selected_.erase(folder);
        else selected_[folder] = std::move(selected);
        if (const auto held = held_.find(folder); held != held_.end()) {
            for (NautilusFileInfo* file : held->second) markStale(file);
            held_.erase(held);
        }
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
            if (LexicalPath::isAtOrBelow(path, folder)) return true;
        return false;
    }
    // The folder of a window Nautilus asked our menus for, kept for as long as Nautilus keeps it.
    void rememberWindowFolder(NautilusFileInfo* folder)
    {
        if (windowFolders_.insert(folder).second) g_object_weak_ref(G_OBJECT(folder), folderForgotten, this);
    }
    void prepareMenu(std::vector<std::string> selection, std::optional<std::string> target)
    {
        selection_ = std::move(selection);
        target_ = std::move(target);
    }
    // The emblem the extension gives a file Nautilus hands over, asked synchronously; the file
    // is remembered with it for as long as Nautilus keeps it.
    std::optional<std::string> emblemFor(FinderSyncExtension& extension, NautilusFileInfo* file,
                                         const std::string& path)
    {
        answering_ = path;
        answer_.clear();
        extension.requestBadgeIdentifier(path);
        answering_.reset();
        std::string emblem = emblemOf(answer_);
        remember(file, path, emblem);
        if (emblem.empty()) return std::nullopt;
        return emblem;
    }

private:
    struct Shown {
        std::string path;
        std::string emblem;
    };
    static constexpr gint64 fileChangePatienceMicroseconds = 3'000'000;

    // The file Nautilus shows at the path whose emblem the identifier changes; none for a file it
    // has not shown (it gets its emblem when it asks) or while it asks for this very one.
    NautilusFileInfo* shownWithOtherEmblem(const std::string& identifier, const std::string& path)
    {
        if (answering_ && *answering_ == path) {
            answer_ = identifier;
            return nullptr;
        }
        const auto known = byPath_.find(path);
        if (known == byPath_.end() || files_.at(known->second).emblem == emblemOf(identifier)) return nullptr;
        return known->second;
    }
    // Redrawn after the current call returns to the main loop.
    void markStale(NautilusFileInfo* file)
    {
        stale_.insert(file);
        if (invalidation_ == 0) invalidation_ = g_idle_add_full(G_PRIORITY_LOW, invalidateStale, this, nullptr);
    }

    [[nodiscard]] std::string emblemOf(const std::string& identifier) const
    {
        const auto emblem = emblems_.find(identifier);
        return identifier.empty() || emblem == emblems_.end() ? std::string() : emblem->second;
    }
    void remember(NautilusFileInfo* file, const std::string& path, std::string emblem)
    {
        auto known = files_.find(file);
        if (known == files_.end()) {
            g_object_weak_ref(G_OBJECT(file), forgotten, this);
            known = files_.emplace(file, Shown{path, {}}).first;
        } else if (known->second.path != path) {  // renamed
            if (const auto old = byPath_.find(known->second.path); old != byPath_.end() && old->second == file)
                byPath_.erase(old);
            known->second.path = path;
        }
        known->second.emblem = std::move(emblem);
        byPath_[path] = file;
        stale_.erase(file);
        awaiting_.erase(file);
        forgetHeld(file);
    }
    static void forgotten(gpointer data, GObject* gone)
    {
        auto* self = static_cast<NautilusHost*>(data);
        auto* file = reinterpret_cast<NautilusFileInfo*>(gone);
        const auto known = self->files_.find(file);
        if (known == self->files_.end()) return;
        if (const auto path = self->byPath_.find(known->second.path);
            path != self->byPath_.end() && path->second == file)
            self->byPath_.erase(path);
        self->stale_.erase(file);
        self->awaiting_.erase(file);
        self->forgetHeld(file);
        self->files_.erase(known);
    }
    void forgetHeld(NautilusFileInfo* file)
    {
        for (auto held = held_.begin(); held != held_.end();) {
            held->second.erase(file);
            held = held->second.empty() ? held_.erase(held) : std::next(held);
        }
    }
    static void folderForgotten(gpointer data, GObject* gone)
    {
        static_cast<NautilusHost*>(data)->windowFolders_.erase(reinterpret_cast<NautilusFileInfo*>(gone));
    }
    // Nautilus builds a window's menus again only when its selection or its folder changes; a
    // provider's items-updated reaches no window. Each window's folder is told of a change (an
    // attribute of ours that nothing shows), so every window builds its menus anew.
    static gboolean rebuildMenus(gpointer data)
    {
        auto* self = static_cast<NautilusHost*>(data);
        self->menuRebuild_ = 0;
        const std::string generation = std::to_string(++self->menuGeneration_);
        // Looked up again before each: Nautilus may let go of a folder while told of another.
        const std::vector<NautilusFileInfo*> folders(self->windowFolders_.begin(), self->windowFolders_.end());
        for (NautilusFileInfo* folder : folders)
            if (self->windowFolders_.contains(folder))
                nautilus_file_info_add_string_attribute(folder, "quorvex_menus", generation.c_str());
        return G_SOURCE_REMOVE;
    }
    // All the stale files in one turn of Nautilus's loop, once it has nothing else to do. Nautilus
    // redoes its work on the selection (its menus, the application that opens each selected
    // file) in every turn after which files it shows changed, and with thousands selected that
    // work takes longer than its wait between turns: each pass would cost one more round. A file
    // Nautilus asked about meanwhile (it read it again) is no longer stale.
    static gboolean invalidateStale(gpointer data)
    {
        auto* self = static_cast<NautilusHost*>(data);
        // Taken one at a time: Nautilus may let go of a file (forgotten) while we tell it of another.
        std::size_t told = 0;
        while (!self->stale_.empty()) {
            NautilusFileInfo* file = *self->stale_.begin();
            self->stale_.erase(self->stale_.begin());
            self->awaiting_.erase(file);
            nautilus_file_info_invalidate_extension_info(file);
            ++told;
        }
        Counters::shared().count(Counters::invalidations, told);
        Counters::shared().count(Counters::invalidationPasses);
        self->invalidation_ = 0;
        return G_SOURCE_REMOVE;
    }

    // The files whose change Nautilus has not read yet, with when they are redrawn regardless.
    static gboolean redrawUnasked(gpointer data)
    {
        auto* self = static_cast<NautilusHost*>(data);
        self->awaitingCheck_ = 0;
        const gint64 now = g_get_monotonic_time();
        std::optional<gint64> next;
        for (auto entry = self->awaiting_.begin(); entry != self->awaiting_.end();) {
            if (entry->second > now) {
                next = std::min(next.value_or(entry->second), entry->second);
                ++entry;
                continue;
            }
            self->markStale(entry->first);
            entry = self->awaiting_.erase(entry);
        }
        if (next) self->awaitingCheck_ = g_timeout_add(guint((*next - now) / 1000 + 1), redrawUnasked, self);
        return G_SOURCE_REMOVE;
    }

    std::vector<std::string> directories_;
    std::vector<std::string> selection_;
    std::optional<std::string> target_;
    std::map<std::string, std::string> emblems_;
    std::optional<std::string> answering_;
    std::string answer_;
    // The files Nautilus handed over and still holds (weak), with the emblem each was given.
    std::map<NautilusFileInfo*, Shown> files_;
    std::map<std::string, NautilusFileInfo*> byPath_;
    std::set<NautilusFileInfo*> stale_;
    guint invalidation_ = 0;
    std::map<NautilusFileInfo*, gint64> awaiting_;  // monotonic microseconds
    guint awaitingCheck_ = 0;
    std::map<std::string, std::set<std::string>> selected_;  // by folder; none selected: absent
    // Selected files of a large cut, by folder, redrawn once that folder's selection changes.
    std::map<std::string, std::set<NautilusFileInfo*>> held_;
    std::set<NautilusFileInfo*> windowFolders_;  // weak
    std::uint64_t menuGeneration_ = 0;
    guint menuRebuild_ = 0;
};

struct Adapter {
    NautilusHost host;
    Selections selections{[this](const std::string& folder, const std::vector<std::string>& items) {
        host.heardSelection(folder, items);
    }};
    std::unique_ptr<FinderSyncExtension> extension;  // destroyed before the host it calls
    guint starting = 0;
};
Adapter* adapter = nullptr;
GType providerType = 0;

// The selection and folder a menu was built for. Nautilus builds menus for every window and
// selection change, so by the time an item is chosen the host's latest ones may be another
// window's: the item brings back its own.
struct MenuContext {
    std::vector<std::string> selection;
    std::optional<std::string> target;
};

// What an activated item hands back to the extension.
struct ItemAction {
    std::string selector;
    int tag = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<const MenuContext> context;
};

// Items are named "quorvex-<generation>-<tag>" (tags are unique within a menu), submenus
// "quorvex-<generation>-submenu-<n>" in menu order.
void appendItems(NautilusMenu* into, const std::vector<ContextMenuItem>& items, std::uint64_t generation,
                 const std::shared_ptr<const MenuContext>& context, int& submenuCount)
{
    const std::string prefix = "quorvex-" + std::to_string(generation) + "-";
    for (const auto& item : items) {
        if (item.kind == ContextMenuItem::Kind::separator) continue;  // Nautilus has none
        const std::string name = item.kind == ContextMenuItem::Kind::action
                                     ? prefix + std::to_string(item.tag)
                                     : prefix + "submenu-" + std::to_string(submenuCount++);
        NautilusMenuItem* menuItem = nautilus_menu_item_new(name.c_str(), displayText(item.title).c_str(), nullptr,
                                                            item.iconName.empty() ? nullptr : item.iconName.c_str());
        if (item.kind == ContextMenuItem::Kind::submenu) {
            NautilusMenu* submenu = nautilus_menu_new();
            appendItems(submenu, item.submenu, generation, context, submenuCount);
            nautilus_menu_item_set_submenu(menuItem, submenu);
            g_object_unref(submenu);
        } else {
            g_signal_connect_data(
                menuItem, "activate", G_CALLBACK(+[](NautilusMenuItem*, gpointer data) {
                    const auto* action = static_cast<ItemAction*>(data);
                    if (adapter == nullptr || !adapter->extension) return;
                    adapter->host.prepareMenu(action->context->selection, action->context->target);
                    adapter->extension->perform(action->selector, action->tag, action->generation);
                }),
                new ItemAction{item.selector, item.tag, generation, context},
                [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags(0));
        }
        nautilus_menu_append_item(into, menuItem);
        g_object_unref(menuItem);
    }
}

// One item named after the product ("quorvex-<generation>-menu") holds ours, so they are never
// taken for Nautilus's own Cut, Copy and Paste.
GList* menuOfKind(int kind, std::vector<std::string> selection, std::optional<std::string> target)
{
    adapter->host.prepareMenu(selection, target);
    const auto context = std::make_shared<const MenuContext>(MenuContext{std::move(selection), std::move(target)});
    const auto menu = adapter->extension->menu(kind);
    if (!menu || menu->items.empty()) return nullptr;
    const std::string name = "quorvex-" + std::to_string(menu->generation) + "-menu";
    NautilusMenuItem* root = nautilus_menu_item_new(name.c_str(), displayText(menu->title).c_str(), nullptr, nullptr);
    NautilusMenu* submenu = nautilus_menu_new();
    int submenuCount = 0;
    appendItems(submenu, menu->items, menu->generation, context, submenuCount);
    nautilus_menu_item_set_submenu(root, submenu);
    g_object_unref(submenu);
    return g_list_append(nullptr, root);
}

bool started() { return adapter != nullptr && adapter->extension; }

GList* fileItems(NautilusMenuProvider*, GList* files)
{
    if (!started()) return nullptr;
    if (files == nullptr) {
        adapter->selections.heardNothingSelected();
        return nullptr;
    }
    std::vector<std::string> selection;
    bool monitored = true;
    for (GList* entry = files; entry != nullptr; entry = entry->next) {
        std::string path = pathOf(NAUTILUS_FILE_INFO(entry->data));
        if (path.empty()) return nullptr;
        monitored = monitored && adapter->host.isMonitored(path);
        selection.push_back(std::move(path));
    }
    std::string target = parentOf(selection.front());
    // The keys work in every folder, the menus only in the monitored ones.
    adapter->selections.heard(target, selection);
    if (!monitored) return nullptr;
    Counters::shared().count(Counters::fileMenus);
    return menuOfKind(0, std::move(selection), std::move(target));
}

GList* backgroundItems(NautilusMenuProvider*, NautilusFileInfo* folder)
{
    if (!started() || folder == nullptr) return nullptr;
    std::string path = pathOf(folder);
    if (path.empty()) return nullptr;
    adapter->selections.heardFolder(path);
    if (!adapter->host.isMonitored(path)) return nullptr;
    adapter->host.rememberWindowFolder(folder);
    Counters::shared().count(Counters::backgroundMenus);
    return menuOfKind(1, {}, std::move(path));
}

NautilusOperationResult updateFileInfo(NautilusInfoProvider*, NautilusFileInfo* file, GClosure*,
                                       NautilusOperationHandle**)
{
    if (!started()) return NAUTILUS_OPERATION_COMPLETE;
    const std::string path = pathOf(file);
    if (path.empty() || !adapter->host.isMonitored(path)) return NAUTILUS_OPERATION_COMPLETE;
    if (const auto emblem = adapter->host.emblemFor(*adapter->extension, file, path)) {
        nautilus_file_info_add_emblem(file, emblem->c_str());
        Counters::shared().count(Counters::emblems);
    }
    return NAUTILUS_OPERATION_COMPLETE;
}

void cancelUpdate(NautilusInfoProvider*, NautilusOperationHandle*) {}

void registerProviderType(GTypeModule* module)
{
    static const GTypeInfo info = {
        sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr, sizeof(GObject), 0, nullptr, nullptr,
    };
    providerType = g_type_module_register_type(module, G_TYPE_OBJECT, "QuorvexNautilusProvider", &info, GTypeFlags(0));
    static const GInterfaceInfo menuProvider = {[](gpointer iface, gpointer) {
                                                    auto* menu = static_cast<NautilusMenuProviderInterface*>(iface);
                                                    menu->get_file_items = fileItems;
                                                    menu->get_background_items = backgroundItems;
                                                },
                                                nullptr, nullptr};
    static const GInterfaceInfo infoProvider = {[](gpointer iface, gpointer) {
                                                    auto* provider = static_cast<NautilusInfoProviderInterface*>(iface);
                                                    provider->update_file_info = updateFileInfo;
                                                    provider->cancel_update = cancelUpdate;
                                                },
                                                nullptr, nullptr};
    g_type_module_add_interface(module, providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
    g_type_module_add_interface(module, providerType, NAUTILUS_TYPE_INFO_PROVIDER, &infoProvider);
}

// The extension's status reads this state: which file manager runs the extension, in which
// process. It exists only while the extension runs in that process.
fs::path stateFile() { return RuntimeDirectory::path() / "file-manager-adapter.json"; }

std::string stateText() { return "{\n  \"host\" : \"nautilus\",\n  \"pid\" : " + std::to_string(::getpid()) + "\n}\n"; }

void writeState()
{
    try {
        // The runtime folder does not outlive the machine, so no sync.
        AtomicFile::write(stateFile(), stateText(), 0600, false);
    } catch (const std::exception&) {
        Log::currentException(logCategory, "state not written");
    }
}

void removeState() noexcept
{
    try {
        // Only our own: another host process may have written its state since.
        const auto file = stateFile();
        std::error_code error;
        if (fs::exists(fs::symlink_status(file, error)) && AtomicFile::read(file) == stateText()) fs::remove(file);
    } catch (const std::exception&) {
        Log::currentException(logCategory, "state not removed");
    }
}

void startExtension()
{
    const auto self = adapterFile();
    if (!self) {
        Log::error(logCategory, "cannot find the adapter's own file");
        return;
    }
    // <application>.app/Contents/PlugIns/nautilus/<adapter> → Resources/Emblems
    addEmblemsToIconTheme(self->parent_path().parent_path().parent_path() / "Resources/Emblems");
    // <application>.app/Contents/PlugIns/nautilus/<adapter> → PlugIns/QuorvexFinderExtension.appex
    const fs::path module =
        self->parent_path().parent_path() / "QuorvexFinderExtension.appex/Contents/MacOS/libQuorvexFinderExtension.so";
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        Log::error(logCategory,
                   std::string("cannot load the extension: ") + (error != nullptr ? error : module.c_str()));
        return;
    }
    const auto entry = reinterpret_cast<QuorvexFinderExtensionMain>(::dlsym(handle, finderExtensionEntryName));
    if (entry == nullptr) {
        Log::error(logCategory, "the extension has no entry");
        return;
    }
    adapter->extension.reset(entry(&adapter->host));
    // A controller that answers names its toolbar item; a failed one answers nothing.
    if (!adapter->extension || adapter->extension->toolbarItemName().empty()) {
        adapter->extension.reset();
        Log::error(logCategory, "the extension did not start");
        return;
    }
    writeState();
}

void stopExtension() noexcept
{
    if (adapter == nullptr) return;
    if (adapter->starting != 0) g_source_remove(adapter->starting);
    removeState();
    adapter->selections.remove();
    delete adapter;
    adapter = nullptr;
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
    // Nautilus initializes its modules before it can serve them (file infos, badges): the
    // extension starts when its main loop first idles.
    adapter->starting = g_idle_add(
        [](gpointer) -> gboolean {
            adapter->starting = 0;
            startExtension();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    // Nautilus leaves its modules loaded at exit and never shuts them down, so the state goes
    // then; the extension is left as it is, its own statics may be gone by that time.
    static const bool removedAtExit = std::atexit([] {
                                          removeState();
                                          if (adapter != nullptr) adapter->selections.remove();
                                      }) == 0;
    (void)removedAtExit;
}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* count)
{
    *types = &quorvex::providerType;
    *count = 1;
}

__attribute__((visibility("default"))) void nautilus_module_shutdown(void) { quorvex::stopExtension(); }
}
