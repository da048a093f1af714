#include "platform/UserFolders.hpp"

#include "platform/UserDirectories.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, ReadsLocalizedAndAbsoluteFoldersOfUserDirsDirs)
{
    testing::IsolatedHome isolated;
    const auto home = isolated.home();
    const auto config = isolated.root() / "config";
    isolated.environment().set("XDG_CONFIG_HOME", config.string());
    fs::create_directories(config);
    testing::writeFile(config / "user-dirs.dirs",
                       "# This file is written by xdg-user-dirs-update\n"
                       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                       "  XDG_DOCUMENTS_DIR=\"$HOME/Mes \\\"Documents\\\"\"\n"
                       "XDG_MUSIC_DIR=\"/srv/music\"\n"
                       "XDG_PUBLICSHARE_DIR=\"$HOME/\"\n"
                       "XDG_TEMPLATES_DIR=relative/not-taken\n"
                       "XDG_VIDEOS_DIR=\"videos\"\n"
                       "OTHER_DIR=\"$HOME/Other\"\n"
                       "XDG_PICTURES_DIR=\"$HOME/unterminated\n");
    EXPECT_EQ(
        UserFolders::xdgUserFolders(home),
        (std::vector<fs::path>{home / "Schreibtisch", home / "Mes \"Documents\"", "/srv/music", home.string() + "/"}));

    // The home's own file counts too, with $HOME standing for the home asked about.
    fs::create_directories(home / ".config");
    testing::writeFile(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    const auto folders = UserFolders::xdgUserFolders(home);
    EXPECT_EQ(folders.back(), home / "Téléchargements");

    isolated.environment().unset("XDG_CONFIG_HOME");
    EXPECT_EQ(UserFolders::xdgUserFolders(home), (std::vector<fs::path>{home / "Téléchargements"}));
    EXPECT_TRUE(UserFolders::xdgUserFolders(isolated.root() / "nobody-home").empty());
}

TEST(UserFolders, TheDesktopIsTheOneUserDirsDirsNamesElseDesktopInTheHome)
{
    testing::IsolatedHome isolated;
    const auto home = isolated.home();
    isolated.environment().unset("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDirectories::desktop(), home / "Desktop");

    fs::create_directories(home / ".config");
    testing::writeFile(home / ".config/user-dirs.dirs",
                       "XDG_DESKTOPS_DIR=\"$HOME/Not this\"\n"
                       "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                       "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    // The shell sources the file: the later line wins.
    EXPECT_EQ(UserDirectories::desktop(), home / "Schreibtisch");
    EXPECT_EQ(UserFolders::xdgUserFolder(home, "DOWNLOAD"), home / "Downloads");
    EXPECT_EQ(UserFolders::xdgUserFolder(home, "MUSIC"), std::nullopt);
    EXPECT_EQ(UserFolders::xdgUserFolder(home, ""), std::nullopt);

    // With XDG_CONFIG_HOME set only its file counts, as for the desktop's own tools.
    const auto config = isolated.root() / "config";
    fs::create_directories(config);
    isolated.environment().set("XDG_CONFIG_HOME", config.string());
    EXPECT_EQ(UserDirectories::desktop(), home / "Desktop");
    testing::writeFile(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    EXPECT_EQ(UserDirectories::desktop(), fs::path("/srv/desk"));
    testing::writeFile(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"relative\"\n");
    EXPECT_EQ(UserDirectories::desktop(), home / "Desktop");
}

}  // namespace
}  // namespace quorvex
