// The Nautilus adapter loaded as Nautilus loads it, without a desktop: a GTypeModule over
// g_module_open and the three entries, with file infos of our own over real files.

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/ExtensionTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib-object.h>
#include <gmodule.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Nautilus fills this in so that extensions can look file infos up; the test does the same.
extern "C" NautilusFileInfo* (*nautilus_file_info_getter)(GFile* location, gboolean create);

// A file info over a real path that records the emblems given to it, its invalidations and how
// often an attribute of it was set (each a change Nautilus tells its windows of).
struct TestFileInfo {
    GObject parent;
    std::string* path;
    std::vector<std::string>* emblems;
    int invalidations;
    int attributeChanges;
};
struct TestFileInfoClass {
    GObjectClass parent;
};

static void test_file_info_interface_init(NautilusFileInfoInterface* iface);
G_DEFINE_TYPE_WITH_CODE(TestFileInfo, test_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, test_file_info_interface_init))

static void test_file_info_finalize(GObject* object)
{
    auto* self = reinterpret_cast<TestFileInfo*>(object);
    delete self->path;
    delete self->emblems;
    G_OBJECT_CLASS(test_file_info_parent_class)->finalize(object);
}
static void test_file_info_class_init(TestFileInfoClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = test_file_info_finalize;
}
static void test_file_info_init(TestFileInfo* self)
{
    self->path = new std::string();
    self->emblems = new std::vector<std::string>();
    self->invalidations = 0;
    self->attributeChanges = 0;
}
static void test_file_info_interface_init(NautilusFileInfoInterface* iface)
{
    iface->get_location = [](NautilusFileInfo* info) -> GFile* {
        return g_file_new_for_path(reinterpret_cast<TestFileInfo*>(info)->path->c_str());
    };
    iface->get_uri = [](NautilusFileInfo* info) -> char* {
        return g_filename_to_uri(reinterpret_cast<TestFileInfo*>(info)->path->c_str(), nullptr, nullptr);
    };
    iface->is_directory = [](NautilusFileInfo* info) -> gboolean {
        return g_file_test(reinterpret_cast<TestFileInfo*>(info)->path->c_str(), G_FILE_TEST_IS_DIR);
    };
    iface->add_emblem = [](NautilusFileInfo* info, const char* emblem) {
        reinterpret_cast<TestFileInfo*>(info)->emblems->emplace_back(emblem);
    };
    iface->invalidate_extension_info = [](NautilusFileInfo* info) {
        ++reinterpret_cast<TestFileInfo*>(info)->invalidations;
    };
    iface->add_string_attribute = [](NautilusFileInfo* info, const char*, const char*) {
        ++reinterpret_cast<TestFileInfo*>(info)->attributeChanges;
    };
}

// Loads the adapter the way Nautilus does.
struct AdapterTypeModule {
    GTypeModule parent;
    GModule* library;
    void (*initialize)(GTypeModule*);
    void (*listTypes)(const GType**, int*);
    void (*shutdown)();
};
struct AdapterTypeModuleClass {
    GTypeModuleClass parent;
};
G_DEFINE_TYPE(AdapterTypeModule, adapter_type_module, G_TYPE_TYPE_MODULE)

static std::string adapterPath;

static gboolean adapter_type_module_load(GTypeModule* module)
{
    auto* self = reinterpret_cast<AdapterTypeModule*>(module);
    if (self->library == nullptr) {
        self->library = g_module_open(adapterPath.c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
        if (self->library == nullptr) return FALSE;
        if (!g_module_symbol(self->library, "nautilus_module_initialize",
                             reinterpret_cast<gpointer*>(&self->initialize)) ||
            !g_module_symbol(self->library, "nautilus_module_list_types",
                             reinterpret_cast<gpointer*>(&self->listTypes)) ||
            !g_module_symbol(self->library, "nautilus_module_shutdown", reinterpret_cast<gpointer*>(&self->shutdown)))
            return FALSE;
    }
    self->initialize(module);
    return TRUE;
}
// Nautilus never unloads an extension; the library stays open, only the adapter shuts down.
static void adapter_type_module_unload(GTypeModule* module)
{
    reinterpret_cast<AdapterTypeModule*>(module)->shutdown();
}
static void adapter_type_module_class_init(AdapterTypeModuleClass* klass)
{
    G_TYPE_MODULE_CLASS(klass)->load = adapter_type_module_load;
    G_TYPE_MODULE_CLASS(klass)->unload = adapter_type_module_unload;
}
static void adapter_type_module_init(AdapterTypeModule*) {}

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;

const fs::path& testApplicationBundle()
{
    return extensionTestBundle(testing::builtBundle(), testing::extensionModule(), testing::nautilusAdapter());
}

std::map<std::string, TestFileInfo*>& registeredInfos()
{
    static std::map<std::string, TestFileInfo*> infos;
    return infos;
}

NautilusFileInfo* lookUp(GFile* location, gboolean)
{
    char* path = g_file_get_path(location);
    const auto found = registeredInfos().find(path != nullptr ? path : "");
    g_free(path);
    if (found == registeredInfos().end()) return nullptr;
    return NAUTILUS_FILE_INFO(g_object_ref(found->second));
}

// The lines a command prints, without their line ends.
std::vector<std::string> linesPrintedBy(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(std::move(text));
    }
    ::pclose(pipe);
    return lines;
}

std::set<std::string> dynamicSymbols(const fs::path& library)
{
    std::set<std::string> names;
    for (const auto& line : linesPrintedBy("nm -D --defined-only '" + library.native() + "'")) {
        const auto space = line.find_last_of(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    return names;
}

struct MenuEntry {
    std::string name;
    std::string label;
    NautilusMenuItem* item;
};

std::vector<MenuEntry> entriesOf(GList* items)
{
    std::vector<MenuEntry> entries;
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
        char* name = nullptr;
        char* label = nullptr;
        g_object_get(entry->data, "name", &name, "label", &label, nullptr);
        entries.push_back({name, label, NAUTILUS_MENU_ITEM(entry->data)});
        g_free(name);
        g_free(label);
    }
    return entries;
}

// Every message GLib logs at warning level or above; an adapter that hands GLib bad input shows
// up here.
std::vector<std::string>& glibComplaints()
{
    static std::vector<std::string> complaints;
    return complaints;
}

int& getterCalls()
{
    static int calls = 0;
    return calls;
}

NautilusFileInfo* countedLookUp(GFile* location, gboolean create)
{
    ++getterCalls();
    return lookUp(location, create);
}

// Every label of a menu and its submenus, depth first.
void collectLabels(GList* items, std::vector<std::string>& labels)
{
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
        char* label = nullptr;
        NautilusMenu* submenu = nullptr;
        g_object_get(entry->data, "label", &label, "menu", &submenu, nullptr);
        labels.emplace_back(label != nullptr ? label : "");
        g_free(label);
        if (submenu != nullptr) {
            GList* inner = nautilus_menu_get_items(submenu);
            collectLabels(inner, labels);
            if (inner != nullptr) nautilus_menu_item_list_free(inner);
            g_object_unref(submenu);
        }
    }
}

class NautilusAdapterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        adapterPath =
            (testApplicationBundle() / "Contents/PlugIns/nautilus" / fs::path(testing::nautilusAdapter()).filename())
                .native();
        nautilus_file_info_getter = countedLookUp;
        g_log_set_default_handler(
            [](const char* domain, GLogLevelFlags level, const char* message, gpointer) {
                if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0)
                    glibComplaints().push_back(std::string(domain != nullptr ? domain : "") + ": " + message);
            },
            nullptr);
    }
    static AdapterTypeModule* typeModule()
    {
        static auto* module = static_cast<AdapterTypeModule*>(g_object_new(adapter_type_module_get_type(), nullptr));
        return module;
    }

    IsolatedHome home;
    fs::path work = home.home() / "Work";
    fs::path outside = home.root() / "elsewhere";
    SharedContainerStore container = [] {
        Bundle::overrideMain(testApplicationBundle());
        return SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    }();
    fs::path stateFile = RuntimeDirectory::path() / "file-manager-adapter.json";
    GObject* provider = nullptr;

    NautilusAdapterTest()
    {
        // The extension may start the application; this program then plays it.
        home.environment().set("QUORVEX_FAKE_APPLICATION_LOG", (home.root() / "application.log").native());
        home.environment().set("QUORVEX_FAKE_APPLICATION_BUNDLE", testApplicationBundle().native());
        fs::create_directories(work);
        fs::create_directories(outside);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(work / name) << name;
        std::ofstream(outside / "x.txt") << "x";
        glibComplaints().clear();
        getterCalls() = 0;
    }
    ~NautilusAdapterTest() override
    {
        unload();
        for (auto& [path, info] : registeredInfos()) g_object_unref(info);
        registeredInfos().clear();
        Bundle::overrideMain(std::nullopt);
        std::ofstream((home.root() / "application.log.quit").native()) << "";
        EXPECT_EQ(glibComplaints(), std::vector<std::string>{});
        // The adapter never looks a file up: Nautilus hands it every file it touches.
        EXPECT_EQ(getterCalls(), 0);
    }
    void load()
    {
        // Nautilus loads a module once and keeps it; after the first test the adapter restarts in it.
        static bool used = false;
        if (used) {
            typeModule()->initialize(G_TYPE_MODULE(typeModule()));
        } else {
            ASSERT_TRUE(g_type_module_use(G_TYPE_MODULE(typeModule())));
            used = true;
        }
        const GType* types = nullptr;
        int count = 0;
        typeModule()->listTypes(&types, &count);
        ASSERT_EQ(count, 1);
        provider = static_cast<GObject*>(g_object_new(types[0], nullptr));
    }
    // Loads the adapter and runs the main loop until the extension has started in it.
    void start()
    {
        load();
        ASSERT_TRUE(iterateUntil([&] { return fs::exists(stateFile); }));
    }
    void unload()
    {
        if (provider == nullptr) return;
        g_object_unref(provider);
        provider = nullptr;
        typeModule()->shutdown();
    }
    NautilusFileInfo* info(const fs::path& path)
    {
        auto& slot = registeredInfos()[path.native()];
        if (slot == nullptr) {
            slot = static_cast<TestFileInfo*>(g_object_new(test_file_info_get_type(), nullptr));
            *slot->path = path.native();
        }
        return NAUTILUS_FILE_INFO(slot);
    }
    TestFileInfo* recorded(const fs::path& path) { return registeredInfos().at(path.native()); }
    static std::vector<MenuEntry> keep(GList* items)
    {
        auto entries = entriesOf(items);
        // The entries keep their items alive for the test; the list itself is ours.
        for (auto& entry : entries) g_object_ref(entry.item);
        if (items != nullptr) nautilus_menu_item_list_free(items);
        return entries;
    }
    std::vector<MenuEntry> fileItems(const std::vector<fs::path>& paths)
    {
        GList* files = nullptr;
        for (const auto& path : paths) files = g_list_append(files, info(path));
        GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), files);
        g_list_free(files);
        return keep(items);
    }
    std::vector<MenuEntry> backgroundItems(const fs::path& folder)
    {
        return keep(nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(provider), info(folder)));
    }
    // The items of an entry's submenu.
    static std::vector<MenuEntry> submenuOf(const MenuEntry& entry)
    {
        NautilusMenu* submenu = nullptr;
        g_object_get(entry.item, "menu", &submenu, nullptr);
        if (submenu == nullptr) return {};
        auto entries = keep(nautilus_menu_get_items(submenu));
        g_object_unref(submenu);
        return entries;
    }
    std::vector<std::string> emblemsAfterUpdate(const fs::path& path)
    {
        auto* file = info(path);
        recorded(path)->emblems->clear();
        NautilusOperationHandle* handle = nullptr;
        GClosure* done = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
        g_closure_ref(done);
        g_closure_sink(done);
        EXPECT_EQ(nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider), file, done, &handle),
                  NAUTILUS_OPERATION_COMPLETE);
        g_closure_unref(done);
        return *recorded(path)->emblems;
    }
    // Runs the default main loop (the adapter's executor) until the condition holds.
    template <typename Predicate>
    bool iterateUntil(Predicate&& predicate)
    {
        for (int attempt = 0; attempt < 600 && !predicate(); ++attempt)
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return predicate();
    }
    // Runs whatever the main loop has ready, as Nautilus's loop would between two events.
    static void drainMainLoop()
    {
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    static void release(std::vector<MenuEntry>& entries)
    {
        for (auto& entry : entries) g_object_unref(entry.item);
        entries.clear();
    }
};

TEST_F(NautilusAdapterTest, OnlyTheEntriesLeaveTheLibraries)
{
    EXPECT_EQ(dynamicSymbols(testing::nautilusAdapter()),
              (std::set<std::string>{"nautilus_module_initialize", "nautilus_module_list_types",
                                     "nautilus_module_shutdown"}));
    EXPECT_EQ(dynamicSymbols(testing::extensionModule()), std::set<std::string>{"quorvex_finder_extension_main"});
}

// Every file-manager start loads both: neither may bring the image decoders or the PDF library.
TEST_F(NautilusAdapterTest, NeitherLibraryLoadsTheMediaOrPdfLibraries)
{
    for (const auto& library : {fs::path(testing::nautilusAdapter()), fs::path(testing::extensionModule())}) {
        const auto loaded = linesPrintedBy("ldd '" + library.native() + "'");
        ASSERT_FALSE(loaded.empty()) << library;
        for (const auto& line : loaded)
            for (const char* heavy : {"libvips", "libexiv2", "libqpdf", "libheif"})
                EXPECT_EQ(line.find(heavy), std::string::npos) << library << " loads " << line;
    }
}

// Nautilus builds a window's menus again only when its selection or its folder changes: at each
// change of what is staged, the folder of every window it asked our menus for is told of a change
// once; a folder outside ours, and one Nautilus let go of (its window closed), are left alone.
TEST_F(NautilusAdapterTest, EachChangeOfWhatIsStagedMarksTheFolderOfEveryWindowOfOursChanged)
{
    start();
    const fs::path sub = work / "Sub";
    const fs::path closed = work / "Closed";
    fs::create_directories(sub);
    fs::create_directories(closed);
    for (const auto& folder : {work, sub, outside}) {
        auto entries = backgroundItems(folder);
        release(entries);
    }
    auto* gone = static_cast<TestFileInfo*>(g_object_new(test_file_info_get_type(), nullptr));
    *gone->path = closed.native();
    GList* items =
        nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(provider), NAUTILUS_FILE_INFO(gone));
    if (items != nullptr) nautilus_menu_item_list_free(items);
    g_object_unref(gone);

    const auto changes = [&] {
        return std::vector<int>{recorded(work)->attributeChanges, recorded(sub)->attributeChanges,
                                recorded(outside)->attributeChanges};
    };
    CutClipboardService service(container);
    service.stage({work / "a.txt"}, TransferOperationMode::cut);
    ASSERT_TRUE(iterateUntil([&] { return changes() == std::vector<int>{1, 1, 0}; })) << changes()[0];
    service.stage({work / "a.txt", work / "b.txt"}, TransferOperationMode::cut);
    ASSERT_TRUE(iterateUntil([&] { return changes() == std::vector<int>{2, 2, 0}; })) << changes()[0];
    service.clear();
    ASSERT_TRUE(iterateUntil([&] { return changes() == std::vector<int>{3, 3, 0}; })) << changes()[0];
    drainMainLoop();
    EXPECT_EQ(changes(), (std::vector<int>{3, 3, 0}));
}

TEST_F(NautilusAdapterTest, TheExtensionStartsOnceNautilusRunsAndItsStateLivesAsLongAsIt)
{
    // Nautilus has not set its getter when it initializes its modules: the adapter waits.
    CutClipboardService(container).stage({work / "a.txt"}, TransferOperationMode::cut);
    nautilus_file_info_getter = nullptr;
    load();
    EXPECT_FALSE(fs::exists(stateFile));
    EXPECT_TRUE(fileItems({work / "b.txt"}).empty());
    nautilus_file_info_getter = countedLookUp;

    ASSERT_TRUE(iterateUntil([&] { return fs::exists(stateFile); }));
    EXPECT_EQ(fs::status(stateFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string state = AtomicFile::read(stateFile);
    EXPECT_NE(state.find("\"pid\" : " + std::to_string(::getpid())), std::string::npos) << state;
    EXPECT_NE(state.find("\"nautilus\""), std::string::npos) << state;
    EXPECT_EQ(emblemsAfterUpdate(work / "a.txt"), std::vector<std::string>{"quorvex-emblem-cut"});

    unload();
    EXPECT_FALSE(fs::exists(stateFile));
}

TEST_F(NautilusAdapterTest, MenusEmblemsAndActivationInsideTheMonitoredFolders)
{
    // No icon is dimmed, so no file changes and the adapter redraws each file itself.
    AppSettings settings;
    settings.dimCutIcons = false;
    SettingsRepository(container).save(settings);
    CutClipboardService(container).stage({work / "a.txt", outside / "x.txt"}, TransferOperationMode::cut);
    start();
    ASSERT_NE(provider, nullptr);

    // One entry named after the product holds ours, in the language pack's texts; items are
    // named by generation and tag; nothing outside.
    auto top = fileItems({work / "b.txt"});
    ASSERT_EQ(top.size(), 1U);
    EXPECT_EQ(top[0].label, QuorvexIdentifiers::displayName());
    ASSERT_TRUE(top[0].name.starts_with("quorvex-") && top[0].name.ends_with("-menu")) << top[0].name;
    const std::string prefix = top[0].name.substr(0, top[0].name.size() - 4);
    auto entries = submenuOf(top[0]);
    ASSERT_GE(entries.size(), 2U);
    EXPECT_EQ(entries[0].label, "Cut");
    EXPECT_EQ(entries[1].label, "Copy");
    EXPECT_EQ(entries[0].name, prefix + "1000");
    EXPECT_TRUE(fileItems({outside / "x.txt"}).empty());
    // Submenus keep the naming: their items by tag, the parents by position.
    const auto copyPath =
        std::ranges::find_if(entries, [](const MenuEntry& entry) { return entry.label == "Copy Path"; });
    ASSERT_NE(copyPath, entries.end());
    EXPECT_EQ(copyPath->name, prefix + "submenu-0");
    auto innerEntries = submenuOf(*copyPath);
    ASSERT_EQ(innerEntries.size(), 4U);
    EXPECT_EQ(innerEntries[0].label, "Full Path");
    EXPECT_EQ(innerEntries[0].name, prefix + "1004");  // after cut, copy, add to the session and cancel
    release(innerEntries);
    auto background = backgroundItems(work);
    ASSERT_EQ(background.size(), 1U);
    auto backgroundEntries = submenuOf(background[0]);
    ASSERT_FALSE(backgroundEntries.empty());
    EXPECT_EQ(backgroundEntries[0].label, "Paste 2 Items Here");
    release(backgroundEntries);
    release(background);

    // Staged items inside get the emblem; others none, and nothing outside.
    EXPECT_EQ(emblemsAfterUpdate(work / "a.txt"), std::vector<std::string>{"quorvex-emblem-cut"});
    EXPECT_TRUE(emblemsAfterUpdate(work / "b.txt").empty());
    EXPECT_TRUE(emblemsAfterUpdate(outside / "x.txt").empty());
    (void)info(work / "c.txt");  // a file Nautilus has but never showed us

    // Choosing Cut of the file menu (built before the background menu) stages for real; the
    // files whose emblem changes are redrawn once the call has returned to the main loop.
    nautilus_menu_item_activate(entries[0].item);
    release(entries);
    release(top);
    EXPECT_EQ(CutClipboardService(container).currentSession().itemPaths(),
              std::set<std::string>{(work / "b.txt").native()});
    EXPECT_EQ(recorded(work / "a.txt")->invalidations, 0);
    EXPECT_EQ(recorded(work / "b.txt")->invalidations, 0);
    drainMainLoop();
    EXPECT_EQ(recorded(work / "a.txt")->invalidations, 1);
    EXPECT_EQ(recorded(work / "b.txt")->invalidations, 1);
    EXPECT_EQ(recorded(work / "c.txt")->invalidations, 0);
    EXPECT_EQ(recorded(outside / "x.txt")->invalidations, 0);
    // Nautilus asks again: no further redraw comes of it.
    EXPECT_TRUE(emblemsAfterUpdate(work / "a.txt").empty());
    EXPECT_EQ(emblemsAfterUpdate(work / "b.txt"), std::vector<std::string>{"quorvex-emblem-cut"});
    drainMainLoop();
    EXPECT_EQ(recorded(work / "a.txt")->invalidations, 1);
    EXPECT_EQ(recorded(work / "b.txt")->invalidations, 1);
    // No application ran, so the command also went by URL, starting it; wait for that delivery
    // so it cannot reach a later test's application.
    EXPECT_TRUE(iterateUntil([&] {
        std::ifstream log(home.root() / "application.log");
        const std::string text((std::istreambuf_iterator<char>(log)), {});
        return text.find("\nurl ") != std::string::npos;
    }));

    // Another process changes the session: only what Nautilus showed and whose emblem changed
    // is redrawn; c.txt gets its emblem when Nautilus asks.
    ForkedChild application([&] {
        CutClipboardService(container).stage({work / "a.txt", work / "c.txt"}, TransferOperationMode::cut);
        return 0;
    });
    ASSERT_EQ(application.wait(), 0);
    EXPECT_TRUE(iterateUntil([&] { return recorded(work / "a.txt")->invalidations == 2; }));
    EXPECT_TRUE(iterateUntil([&] { return recorded(work / "b.txt")->invalidations == 2; }));
    EXPECT_EQ(recorded(work / "c.txt")->invalidations, 0);
    EXPECT_EQ(emblemsAfterUpdate(work / "c.txt"), std::vector<std::string>{"quorvex-emblem-cut"});
}

// The application dims the icons of a small cut: Nautilus reads each changed file again and asks
// for its emblem then, so the adapter does not redraw it as well (Nautilus would ask twice). A
// file Nautilus does not read again within a few seconds is redrawn after all, once.
TEST_F(NautilusAdapterTest, ADimmedCutWaitsForNautilusToReadTheChangedFilesAgain)
{
    start();
    for (const char* name : {"a.txt", "b.txt"}) EXPECT_TRUE(emblemsAfterUpdate(work / name).empty());
    ForkedChild application([&] {
        CutClipboardService(container).stage({work / "a.txt", work / "b.txt"}, TransferOperationMode::cut);
        return 0;
    });
    ASSERT_EQ(application.wait(), 0);

    // a.txt changes (its icon dimmed) and Nautilus reads it again; b.txt's icon stays as it was.
    const std::vector<std::string> cut{"quorvex-emblem-cut"};
    ASSERT_TRUE(iterateUntil([&] { return emblemsAfterUpdate(work / "a.txt") == cut; }));
    ASSERT_TRUE(iterateUntil([&] { return recorded(work / "b.txt")->invalidations > 0; }));
    EXPECT_EQ(emblemsAfterUpdate(work / "b.txt"), cut);
    drainMainLoop();
    EXPECT_EQ(recorded(work / "a.txt")->invalidations, 0);
    EXPECT_EQ(recorded(work / "b.txt")->invalidations, 1);

    // The end of the cut gives the icons back in the same way; this time b.txt is read again.
    CutClipboardService(container).clear();
    ASSERT_TRUE(iterateUntil([&] { return emblemsAfterUpdate(work / "b.txt").empty(); }));
    ASSERT_TRUE(iterateUntil([&] { return recorded(work / "a.txt")->invalidations > 0; }));
    EXPECT_TRUE(emblemsAfterUpdate(work / "a.txt").empty());
    drainMainLoop();
    EXPECT_EQ(recorded(work / "a.txt")->invalidations, 1);
    EXPECT_EQ(recorded(work / "b.txt")->invalidations, 1);
}

TEST_F(NautilusAdapterTest, ALargeSetIsRedrawnInOneTurnAndEachFileOnceAtMost)
{
    // Nautilus redoes its work on the selection (for thousands of files, longer than its wait
    // between turns) after each turn of its loop that changed files it shows: a staged set is
    // told in one turn, never file by file nor slice by slice, and a file Nautilus read again
    // since (it asked for its emblem) is not told again.
    std::vector<fs::path> files;
    for (int index = 0; index < 1500; ++index) {
        files.push_back(work / ("many " + std::to_string(index) + ".txt"));
        std::ofstream(files.back()) << index;
    }
    start();
    for (const auto& file : files) EXPECT_TRUE(emblemsAfterUpdate(file).empty());
    const auto told = [&] {
        return std::ranges::count_if(files, [&](const fs::path& file) { return recorded(file)->invalidations > 0; });
    };
    ForkedChild application([&] {
        CutClipboardService(container).stage(files, TransferOperationMode::cut);
        return 0;
    });
    ASSERT_EQ(application.wait(), 0);

    ASSERT_TRUE(iterateUntil([&] { return told() > 0; }));
    EXPECT_EQ(told(), 1500);
    EXPECT_EQ(emblemsAfterUpdate(files.front()), std::vector<std::string>{"quorvex-emblem-cut"});
    drainMainLoop();
    for (const auto& file : files) EXPECT_EQ(recorded(file)->invalidations, 1) << file;
}

// Nautilus builds a window's selection menus anew whenever a selected file is redrawn, and for
// thousands selected that costs as much again as the cut: the selected files of a cut too large
// to dim wait until their window's selection changes (to another, or to none). The other files,
// and the menus of every window, change at once, and another window's rebuild releases nothing.
TEST_F(NautilusAdapterTest, TheSelectedFilesOfALargeCutAreRedrawnOnceTheirWindowsSelectionChanges)
{
    start();
    // Nautilus asks for a window's selection, or for none together with the window's folder.
    const auto noneSelectedIn = [&](const fs::path& folder) {
        EXPECT_EQ(nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), nullptr), nullptr);
        auto window = backgroundItems(folder);
        release(window);
        drainMainLoop();
    };
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> changes{
        {"another selection",
         [&](const fs::path& folder) {
             auto other = fileItems({folder / "large 1.txt"});
             release(other);
         }},
        {"none", noneSelectedIn},
    };
    CutClipboardService service(container);
    for (const auto& [way, changeSelection] : changes) {
        SCOPED_TRACE("changed to " + way);
        const fs::path folder = work / way;
        const fs::path elsewhere = work / (way + " elsewhere");
        fs::create_directories(folder);
        fs::create_directories(elsewhere);
        std::vector<fs::path> files;
        for (std::size_t index = 0; index <= CutIconDimmingService::maximumDimmedItems; ++index) {
            files.push_back(folder / ("large " + std::to_string(index) + ".txt"));
            std::ofstream(files.back()) << index;
        }
        auto window = backgroundItems(folder);
        release(window);
        noneSelectedIn(elsewhere);
        for (const auto& file : files) EXPECT_TRUE(emblemsAfterUpdate(file).empty());
        const std::vector<fs::path> selected{files[0], files[7]};
        auto menus = fileItems(selected);
        release(menus);
        drainMainLoop();
        const int menusBefore = recorded(folder)->attributeChanges;
        const int elsewhereBefore = recorded(elsewhere)->attributeChanges;
        const auto invalidations = [&](const fs::path& file) { return recorded(file)->invalidations; };
        const auto isSelected = [&](const fs::path& file) { return std::ranges::count(selected, file) > 0; };

        service.stage(files, TransferOperationMode::cut);
        ASSERT_TRUE(iterateUntil([&] {
            return recorded(folder)->attributeChanges == menusBefore + 1 &&
                   recorded(elsewhere)->attributeChanges == elsewhereBefore + 1 &&
                   std::ranges::all_of(
                       files, [&](const fs::path& file) { return isSelected(file) || invalidations(file) == 1; });
        }));
        // Both windows build their menus anew: the same selection in the cut's, none in the other.
        menus = fileItems(selected);
        release(menus);
        drainMainLoop();
        noneSelectedIn(elsewhere);
        for (const auto& file : selected) EXPECT_EQ(invalidations(file), 0) << file;

        changeSelection(folder);
        ASSERT_TRUE(iterateUntil([&] {
            return std::ranges::all_of(selected, [&](const fs::path& file) { return invalidations(file) == 1; });
        }));
        EXPECT_EQ(emblemsAfterUpdate(selected[0]), std::vector<std::string>{"quorvex-emblem-cut"});
        drainMainLoop();
        for (const auto& file : files) EXPECT_EQ(invalidations(file), 1) << file;
        EXPECT_EQ(recorded(folder)->attributeChanges, menusBefore + 1);

        // A cut that ends takes its marks off at once, also from the files still selected: no
        // file shows as cut while nothing is staged.
        menus = fileItems(selected);
        release(menus);
        for (const auto& file : selected)
            EXPECT_EQ(emblemsAfterUpdate(file), std::vector<std::string>{"quorvex-emblem-cut"});
        drainMainLoop();
        service.clear();
        ASSERT_TRUE(iterateUntil([&] {
            return std::ranges::all_of(selected, [&](const fs::path& file) { return invalidations(file) == 2; });
        }));
        for (const auto& file : selected) EXPECT_TRUE(emblemsAfterUpdate(file).empty()) << file;
    }
}

// A cut small enough to dim, dimmed or not, marks its selected files and the menus at once: no
// selection change needed.
TEST_F(NautilusAdapterTest, ASmallCutMarksItsSelectedFilesAndTheMenusAtOnce)
{
    for (const bool dimming : {true, false}) {
        SCOPED_TRACE(dimming ? "dimmed" : "not dimmed");
        AppSettings settings;
        settings.dimCutIcons = dimming;
        SettingsRepository(container).save(settings);
        start();
        const fs::path folder = work / (dimming ? "dimmed" : "plain");
        fs::create_directories(folder);
        const std::vector<fs::path> files{folder / "one.txt", folder / "two.txt"};
        for (const auto& file : files) std::ofstream(file) << file.filename().native();
        auto window = backgroundItems(folder);
        release(window);
        for (const auto& file : files) EXPECT_TRUE(emblemsAfterUpdate(file).empty());
        auto menus = fileItems(files);
        release(menus);
        const int menusBefore = recorded(folder)->attributeChanges;

        CutClipboardService(container).stage(files, TransferOperationMode::cut);
        // Dimmed, a file Nautilus does not read again is redrawn after a while all the same.
        ASSERT_TRUE(iterateUntil([&] {
            return recorded(folder)->attributeChanges == menusBefore + 1 &&
                   std::ranges::all_of(files, [&](const fs::path& file) { return recorded(file)->invalidations == 1; });
        })) << recorded(folder)->attributeChanges - menusBefore;
        unload();
        CutClipboardService(container).clear();
    }
}

TEST_F(NautilusAdapterTest, AnItemActsOnTheFolderOfItsOwnMenuWhateverWasBuiltSince)
{
    const fs::path inner = work / "inner";
    fs::create_directories(inner);
    CutClipboardService(container).stage({work / "a.txt"}, TransferOperationMode::cut);
    start();

    // Paste offered in one window, then another window keeps rebuilding its menus (Nautilus does
    // at every selection change) before the user chooses it.
    auto background = backgroundItems(inner);
    ASSERT_EQ(background.size(), 1U);
    auto entries = submenuOf(background[0]);
    ASSERT_FALSE(entries.empty());
    ASSERT_EQ(entries[0].label, "Paste Here");
    for (int rebuilt = 0; rebuilt < 40; ++rebuilt) {
        auto other = rebuilt % 2 == 0 ? backgroundItems(work) : fileItems({work / "b.txt"});
        release(other);
    }
    (void)CommandQueueRepository(container).dequeueAll();
    nautilus_menu_item_activate(entries[0].item);
    release(entries);
    release(background);

    const auto commands = CommandQueueRepository(container).dequeueAll();
    ASSERT_EQ(commands.size(), 1U);
    const auto* paste = std::get_if<FinderCommandAction::PasteInto>(&commands[0].action.value);
    ASSERT_NE(paste, nullptr);
    std::string destination = paste->destinationDirectoryPath;
    if (destination.ends_with('/')) destination.pop_back();
    EXPECT_EQ(destination, inner.native());
    // Wait for the URL that starts the application, so it cannot reach a later test's.
    EXPECT_TRUE(iterateUntil([&] {
        std::ifstream log(home.root() / "application.log");
        const std::string text((std::istreambuf_iterator<char>(log)), {});
        return text.find("\nurl ") != std::string::npos;
    }));
}

TEST_F(NautilusAdapterTest, NamesThatAreNotUTF8GiveReadableLabels)
{
    const fs::path folder = work / "caf\xE9";
    fs::create_directories(folder);
    std::ofstream(folder / "n\xFF.txt") << "n";
    start();

    const auto labelsOf = [&](GList* items) {
        std::vector<std::string> labels;
        collectLabels(items, labels);
        if (items != nullptr) nautilus_menu_item_list_free(items);
        return labels;
    };
    const auto selecting = [&](const fs::path& path) {
        GList* files = g_list_append(nullptr, info(path));
        GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), files);
        g_list_free(files);
        return labelsOf(items);
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> menus{
        {"the folder selected", selecting(folder)},
        {"a file inside selected", selecting(folder / "n\xFF.txt")},
        {"the folder's background",
         labelsOf(nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(provider), info(folder)))},
    };
    for (const auto& [menu, labels] : menus) {
        SCOPED_TRACE(menu);
        ASSERT_FALSE(labels.empty());
        for (const auto& label : labels) {
            EXPECT_FALSE(label.empty());
            EXPECT_TRUE(g_utf8_validate(label.data(), static_cast<gssize>(label.size()), nullptr)) << label;
        }
    }
    // The folder's name as GLib shows it: U+FFFD for the stray byte.
    EXPECT_NE(std::ranges::find(menus[0].second,
                                "New Folder in \xE2\x80\x9C"
                                "caf\xEF\xBF\xBD\xE2\x80\x9D"),
              menus[0].second.end());
}

}  // namespace
}  // namespace quorvex::testing
