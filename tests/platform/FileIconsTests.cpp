#include "platform/FileIcons.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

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
        for (const char* icon : {"48x48/mimetypes/text-plain.png", "256x256/mimetypes/text-plain.png",
                                 "scalable/places/folder.svg"})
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
    if (!fs::exists("/usr/share/mime/mime.cache")) GTEST_SKIP() << "no shared-mime-info database here";
    useSystemMimeDatabase();
    struct Case {
        const char* item;
        std::optional<std::string> mimeType;
        fs::path icon;
    };
    const std::vector<Case> cases{
        // The nearest size of the theme itself.
        {"notes.txt", "text/plain", userTheme("256x256/mimetypes/text-plain.png")},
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

TEST(GioFileIconsTest, CustomIconsAreStoredBesideTheItemWhichStaysUntouched)
{
    testing::TemporaryFolder folder;
    const DatedItem item(folder / "item.txt");
    const fs::path images = folder / "state/images";
    const fs::path stored = images / FileIcons::storedImageName(item.path);
    EXPECT_EQ(stored.filename().string().size(), 64U + 4U);
    EXPECT_NE(FileIcons::storedImageName(folder / "other.txt"), stored.filename().string());

    GioFileIcons icons;
    EXPECT_FALSE(icons.hasCustomIcon(item.path, images));
    const auto outcome = icons.setIcon("png bytes", item.path, images);
    // Without a GVfs metadata daemon the image is still stored.
    ASSERT_TRUE(outcome == CustomIconOutcome::set || outcome == CustomIconOutcome::notReachable);
    EXPECT_EQ(testing::readFile(stored), "png bytes");
    EXPECT_TRUE(icons.hasCustomIcon(item.path, images));

    icons.removeIcon(item.path, images);
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_FALSE(icons.hasCustomIcon(item.path, images));
    EXPECT_EQ(testing::readFile(item.path), "contents");
    EXPECT_EQ(item.modified().tv_sec, 1'600'000'123);
    EXPECT_EQ(item.modified().tv_nsec, 456'789'012);
}

TEST(GioFileIconsTest, DiscardingDeletesOnlyTheStoredImage)
{
    testing::TemporaryFolder folder;
    const fs::path images = folder / "images";
    testing::writeFile(folder / "item.txt", "x");
    GioFileIcons icons;
    ASSERT_NE(icons.setIcon("png", folder / "item.txt", images), CustomIconOutcome::failed);
    fs::remove(folder / "item.txt");
    icons.discardIcon(folder / "item.txt", images);
    EXPECT_TRUE(fs::is_empty(images));
    EXPECT_FALSE(fs::exists(folder / "item.txt"));
}

TEST(GioFileIconsTest, SettingFailsWhenTheImageCannotBeStored)
{
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "item.txt", "x");
    testing::writeFile(folder / "not-a-folder", "x");
    GioFileIcons icons;
    EXPECT_EQ(icons.setIcon("png", folder / "item.txt", folder / "not-a-folder"), CustomIconOutcome::failed);
    EXPECT_FALSE(icons.hasCustomIcon(folder / "item.txt", folder / "not-a-folder"));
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
