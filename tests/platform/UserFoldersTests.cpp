#include "platform/UserFolders.hpp"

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
    EXPECT_EQ(UserFolders::xdgUserFolders(home),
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

}  // namespace
}  // namespace quorvex
