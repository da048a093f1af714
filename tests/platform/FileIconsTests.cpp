#include "platform/FileIcons.hpp"

#include "platform/Log.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Icon themes of our own: "TestTheme" in the user's data folder inheriting "Base" from a system
// data folder, and the bundle's fallback icon.
class IconThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::writeFile(userThemes() / "TestTheme/index.theme",
                           "[Icon Theme]\nName=Test\nInherits=Base\n"
                           "Directories=48x48/mimetypes,256x256/mimetypes,scalable/places\n\n"
                           "[48x48/mimetypes]\nSize=48\nType=Fixed\n\n"
                           "[256x256/mimetypes]\nSize=256\nType=Fixed\n\n"
                           "[scalable/places]\nSize=48\nMinSize=16\nMaxSize=512\nType=Scalable\n");
        for (const char* icon :
             {"48x48/mimetypes/text-plain.png", "256x256/mimetypes/text-plain.png", "scalable/places/folder.svg"})
            testing::writeFile(userThemes() / "TestTheme" / icon, "icon");
        testing::writeFile(systemData() / "icons/Base/index.theme",
                           "[Icon Theme]\nName=Base\nDirectories=64x64/mimetypes\n\n"
                           "[64x64/mimetypes]\nSize=64\n");
        for (const char* icon : {"image-x-generic.png", "audio-x-generic.png"})
            testing::writeFile(systemData() / "icons/Base/64x64/mimetypes" / icon, "icon");
        testing::writeFile(bundle.bundlePath() / "Contents/Resources/Icons/fallback-item.svg", "<svg/>");

        fs::create_directories(items / "Projects");
        testing::writeFile(items / "notes.txt", "plain words\n");
        testing::writeFile(items / "photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0'));
        testing::writeFile(items / "song.mp3", std::string(64, '\x01'));
        testing::writeFile(items / "blob.qvx", std::string("\x00\x01\x02\x03", 4));
        testing::writeFile(items / "report", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    }

    [[nodiscard]] fs::path userThemes() const { return home.dataHome() / "icons"; }
    [[nodiscard]] fs::path systemData() const { return home.root() / "system"; }
    [[nodiscard]] fs::path userTheme(const std::string& icon) const { return userThemes() / "TestTheme" / icon; }
    [[nodiscard]] fs::path baseTheme(const std::string& icon) const { return systemData() / "icons/Base" / icon; }
    [[nodiscard]] fs::path fallback() const
    {
        return bundle.bundlePath() / "Contents/Resources/Icons/fallback-item.svg";
    }

    // The system data folders, with the machine's own behind ours when it has a MIME database.
    void useSystemMimeDatabase() { home.environment().set("XDG_DATA_DIRS", systemData().string() + ":/usr/share"); }
    void useNoMimeDatabase() { home.environment().set("XDG_DATA_DIRS", systemData().string()); }

    testing::IsolatedHome home;
    testing::TestBundle bundle;
    testing::TemporaryFolder items;
};

TEST_F(IconThemeTest, FindsTheThemeIconForTheMimeTypeFromTheDatabase)
{
    if (!fs::exists("/usr/share/mime/mime.cache")) QUORVEX_CANNOT_RUN_HERE("no shared-mime-info database here");
    useSystemMimeDatabase();
    testing::writeFile(items / "letter.txt", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    struct Case {
        const char* item;
        std::optional<std::string> mimeType;
        fs::path icon;
    };
    const std::vector<Case> cases{
        // The nearest size of the theme itself.
        {"notes.txt", "text/plain", userTheme("256x256/mimetypes/text-plain.png")},
        // A name that settles the type wins over the bytes, as in GIO's own answer.
        {"letter.txt", "text/plain", userTheme("256x256/mimetypes/text-plain.png")},
        {"Projects", "inode/directory", userTheme("scalable/places/folder.svg")},
        // No icon of its own type: the generic one, from the inherited theme.
        {"photo.png", "image/png", baseTheme("64x64/mimetypes/image-x-generic.png")},
        // Known by its bytes alone; the themes have nothing for it.
        {"report", "application/pdf", fallback()},
        {"blob.qvx", "application/octet-stream", fallback()},
    };
    GioFileIcons icons("TestTheme");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(GioFileIcons::mimeType(items / c.item), c.mimeType);
        EXPECT_EQ(icons.iconFile(items / c.item), c.icon);
    }
}

TEST_F(IconThemeTest, WithoutADatabaseKnowsCommonExtensionsOnly)
{
    useNoMimeDatabase();
    testing::writeFile(items / "LOUD.TXT", "shouting\n");
    struct Case {
        const char* item;
        std::optional<std::string> mimeType;
        fs::path icon;
    };
    const std::vector<Case> cases{
        {"LOUD.TXT", "text/plain", userTheme("256x256/mimetypes/text-plain.png")},
        {"song.mp3", "audio/mpeg", baseTheme("64x64/mimetypes/audio-x-generic.png")},
        {"Projects", "inode/directory", userTheme("scalable/places/folder.svg")},
        {"report", std::nullopt, fallback()},
        {"blob.qvx", std::nullopt, fallback()},
    };
    GioFileIcons icons("TestTheme");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(GioFileIcons::mimeType(items / c.item), c.mimeType);
        EXPECT_EQ(icons.iconFile(items / c.item), c.icon);
    }
}

TEST_F(IconThemeTest, UsesTheThemeOfTheGtkSettingsAndTheFallbackWithoutAnyIcon)
{
    useNoMimeDatabase();
    testing::writeFile(home.home() / ".config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=TestTheme\n");
    GioFileIcons configured;
    EXPECT_EQ(configured.iconFile(items / "notes.txt"), userTheme("256x256/mimetypes/text-plain.png"));

    fs::remove(fallback());
    EXPECT_EQ(configured.iconFile(items / "blob.qvx"), std::nullopt);
    EXPECT_EQ(configured.iconFile(items / "missing.txt"), std::nullopt);
}

// A file with a modification time that has a fraction of a second.
struct DatedItem {
    explicit DatedItem(const fs::path& path) : path(path)
    {
        testing::writeFile(path, "contents");
        const struct timespec times[2] = {{1'600'000'000, 111}, {1'600'000'123, 456'789'012}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    [[nodiscard]] struct timespec modified() const
    {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mtim;
    }
    fs::path path;
};

// The item's custom icon as GIO itself reads it.
std::optional<std::string> metadataIcon(const fs::path& item)
{
    GFile* file = g_file_new_for_path(item.c_str());
    GFileInfo* info = g_file_query_info(file, "metadata::custom-icon", G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    std::optional<std::string> icon;
    if (info && g_file_info_has_attribute(info, "metadata::custom-icon"))
        icon = g_file_info_get_attribute_string(info, "metadata::custom-icon");
    if (info) g_object_unref(info);
    g_object_unref(file);
    return icon;
}

bool setMetadataIcon(const fs::path& item, const std::string& uri)
{
    GFile* file = g_file_new_for_path(item.c_str());
    const bool set = g_file_set_attribute_string(file, "metadata::custom-icon", uri.c_str(), G_FILE_QUERY_INFO_NONE,
                                                 nullptr, nullptr);
    g_object_unref(file);
    return set;
}

TEST(GioFileIconsTest, ImagesAreStoredOncePerIconUnderANameFromTheirBytes)
{
    testing::TemporaryFolder folder;
    const fs::path images = folder / "state/images";
    GioFileIcons icons;
    const auto first = icons.storeImage("png bytes", images);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, images / FileIcons::storedImageName("png bytes"));
    EXPECT_EQ(first->filename().string().size(), 64U + 4U);
    EXPECT_EQ(testing::readFile(*first), "png bytes");
    struct stat stored {};
    ASSERT_EQ(::stat(first->c_str(), &stored), 0);

    // The same icon again is the same file, not written again; another icon is another file.
    EXPECT_EQ(icons.storeImage("png bytes", images), first);
    struct stat again {};
    ASSERT_EQ(::stat(first->c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, stored.st_ino);
    const auto other = icons.storeImage("other png", images);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first);
    EXPECT_EQ(std::distance(fs::directory_iterator(images), fs::directory_iterator()), 2);

    testing::writeFile(folder / "not-a-folder", "x");
    EXPECT_EQ(icons.storeImage("png", folder / "not-a-folder"), std::nullopt);

    // Only this user may list which icons are dimmed: the folder is private, and one an older
    // version left open is narrowed.
    EXPECT_EQ(fs::status(images).permissions(), fs::perms::owner_all);
    fs::permissions(images, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(icons.storeImage("png bytes", images), first);
    EXPECT_EQ(fs::status(images).permissions(), fs::perms::owner_all);
}

TEST(GioFileIconsTest, SettingAndRemovingIconsLeavesTheItemsUntouched)
{
    // The real metadata daemon where this machine has it, on a bus and in a home of the test's own.
    testing::IsolatedHome home;
    const auto bus = testing::SessionBus::start();
    const bool hasMetadataDaemon = bus && testing::SessionBus::activatesMetadataDaemon();
    testing::TemporaryFolder folder;
    // Enough items to read their folder whole, one alone in another folder, and one in the home
    // folder, which the daemon keeps in a tree of its own.
    std::vector<fs::path> items;
    std::vector<DatedItem> dated;
    for (int index = 0; index < 10; ++index) items.push_back(folder / ("item " + std::to_string(index) + ".txt"));
    items.push_back(folder / "alone/item.txt");
    items.push_back(home.home() / "in home.txt");
    fs::create_directories(folder / "alone");
    for (const auto& item : items) dated.emplace_back(item);
    GioFileIcons icons;
    const auto image = icons.storeImage("png", folder / "images");
    ASSERT_TRUE(image);
    EXPECT_EQ(icons.customIcons(items), std::vector<bool>(items.size(), false));

    std::vector<CustomIconAssignment> assignments;
    for (const auto& item : items) assignments.push_back({item, *image});
    std::vector<std::string> logged;
    const Log::ScopedSink sink(
        [&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    const auto outcomes = icons.setIcons(assignments);
    ASSERT_EQ(outcomes.size(), items.size());
    // Without a GVfs metadata daemon the icons are not reachable, and none is shown.
    const bool reachable = outcomes.front() == CustomIconOutcome::set;
    EXPECT_EQ(reachable, hasMetadataDaemon);
    for (const auto outcome : outcomes)
        EXPECT_EQ(outcome, reachable ? CustomIconOutcome::set : CustomIconOutcome::notReachable);
    EXPECT_EQ(icons.customIcons(items), std::vector<bool>(items.size(), reachable));
    // The writes went where GIO reads them, without falling back to its calls one by one.
    const std::string uri = "file://" + image->string();
    for (const auto& item : items) EXPECT_EQ(metadataIcon(item), reachable ? std::optional(uri) : std::nullopt) << item;
    EXPECT_TRUE(logged.empty());

    // An icon the user set meanwhile stays.
    if (reachable) {
        ASSERT_TRUE(setMetadataIcon(items.front(), "file:///usr/share/user-chosen.png"));
    }
    icons.removeIcons(items, folder / "images");
    for (std::size_t index = 0; index < items.size(); ++index)
        EXPECT_EQ(metadataIcon(items[index]), reachable && index == 0
                                                  ? std::optional<std::string>("file:///usr/share/user-chosen.png")
                                                  : std::nullopt);
    // Taken away where GIO reads them too, again without its calls one by one.
    EXPECT_TRUE(logged.empty());
    for (const auto& item : dated) {
        EXPECT_EQ(testing::readFile(item.path), "contents");
        EXPECT_EQ(item.modified().tv_sec, 1'600'000'123);
        EXPECT_EQ(item.modified().tv_nsec, 456'789'012);
    }
    EXPECT_TRUE(icons.setIcons({}).empty());
    EXPECT_TRUE(icons.customIcons({}).empty());
}

// A suite of its own, run in a process of its own: GIO and GVfs keep the first session bus,
// metadata daemon and home folder they meet for the life of the process, and this test needs its
// own home and a daemon started in it.
TEST(GioFileIconsOwnHomeTest, ItemsOfOneFolderAndTheHomeFolderBesideThemAreEachFoundWhereGioLooks)
{
    testing::IsolatedHome home;
    const auto bus = testing::SessionBus::start();
    if (!bus || !testing::SessionBus::activatesMetadataDaemon())
        QUORVEX_CANNOT_RUN_HERE("no GVfs metadata daemon on this machine");
    // Enough items beside the home folder, and behind a link to a folder, to be read and written
    // a folder at a time; the home folder itself, which the daemon keeps as its home tree's top,
    // comes after its neighbours.
    testing::TemporaryFolder folder;
    fs::create_directories(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    std::vector<fs::path> items;
    for (int index = 0; index < 9; ++index) {
        items.push_back(home.root() / ("beside " + std::to_string(index) + ".txt"));
        items.push_back(folder / "link" / ("linked " + std::to_string(index) + ".txt"));
    }
    for (const auto& item : items) testing::writeFile(item, "contents");
    items.push_back(home.home());
    items.push_back(home.home() / "inside.txt");
    testing::writeFile(items.back(), "contents");
    GioFileIcons icons;
    const auto image = icons.storeImage("png", folder / "images");
    ASSERT_TRUE(image);
    std::vector<CustomIconAssignment> assignments;
    for (const auto& item : items) assignments.push_back({item, *image});
    ASSERT_EQ(icons.setIcons(assignments), std::vector<CustomIconOutcome>(items.size(), CustomIconOutcome::set));
    const std::string uri = "file://" + image->string();
    for (const auto& item : items) EXPECT_EQ(metadataIcon(item), uri) << item;
    // The same items as GIO names them, links resolved: one icon each, where GIO reads it.
    EXPECT_EQ(metadataIcon(folder / "real/linked 3.txt"), uri);

    icons.removeIcons(items, folder / "images");
    for (const auto& item : items) EXPECT_EQ(metadataIcon(item), std::nullopt) << item;
    EXPECT_EQ(icons.customIcons(items), std::vector<bool>(items.size(), false));
}

TEST(GioFileIconsTest, NotingAChangeWakesWatchersWithoutChangingTheItem)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool announced;
    };
    // The kernel may drop set-group-ID on a chmod, so such items are left alone.
    const std::vector<Case> cases{{"plain", 0640, true}, {"set-group-id", 02750, false}};
    testing::TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DatedItem item(folder / c.name);
        ASSERT_EQ(::chmod(item.path.c_str(), c.mode), 0);
        const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watcher, 0);
        ASSERT_GE(::inotify_add_watch(watcher, item.path.c_str(), IN_ATTRIB), 0);

        GioFileIcons().noteFileSystemChanged(item.path);

        alignas(struct inotify_event) char events[4096];
        EXPECT_EQ(::read(watcher, events, sizeof events) > 0, c.announced);
        ::close(watcher);
        struct stat status {};
        ASSERT_EQ(::stat(item.path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        EXPECT_EQ(item.modified().tv_nsec, 456'789'012);
    }
}

}  // namespace
}  // namespace quorvex
