#include "platform/RuntimeDirectory.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;

mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(RuntimeDirectoryTests, LivesInTheSessionRuntimeFolderOrAPrivateTemporaryOne)
{
    IsolatedHome home;
    const auto underSession = RuntimeDirectory::path();
    EXPECT_EQ(underSession, home.runtimeDirectory() / "quorvex");
    EXPECT_EQ(modeOf(underSession), 0700);

    home.environment().unset("XDG_RUNTIME_DIR");
    const auto fallback = RuntimeDirectory::path();
    EXPECT_EQ(fallback, home.root() / "tmp" / ("quorvex-runtime-" + std::to_string(::geteuid())));
    EXPECT_EQ(modeOf(fallback), 0700);

    const auto sub = RuntimeDirectory::subfolder("pasteboards");
    EXPECT_EQ(sub, fallback / "pasteboards");
    EXPECT_EQ(modeOf(sub), 0700);
}

TEST(RuntimeDirectoryTests, NarrowsAnOpenFolderOfOurs)
{
    IsolatedHome home;
    const auto folder = home.runtimeDirectory() / "quorvex";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(RuntimeDirectory::path(), folder);
    EXPECT_EQ(modeOf(folder), 0700);
}

TEST(RuntimeDirectoryTests, RefusesAFolderItCannotTrust)
{
    IsolatedHome home;
    home.environment().unset("XDG_RUNTIME_DIR");
    const auto planted = home.root() / "tmp" / ("quorvex-runtime-" + std::to_string(::geteuid()));

    // A link planted where our folder belongs must not lead our files elsewhere.
    fs::create_directories(home.root() / "elsewhere");
    fs::create_directory_symlink(home.root() / "elsewhere", planted);
    EXPECT_THROW((void)RuntimeDirectory::path(), std::system_error);
    fs::remove(planted);

    testing::writeFile(planted, "not a folder");
    EXPECT_THROW((void)RuntimeDirectory::path(), std::system_error);
    fs::remove(planted);

    if (::geteuid() == 0) {
        fs::create_directory(planted);
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
        EXPECT_THROW((void)RuntimeDirectory::path(), std::system_error);
    }
}

TEST(RuntimeDirectoryTests, NamesBecomeSafeDistinctFileNames)
{
    struct Case {
        std::string name;
        std::string fileName;
    };
    const std::vector<Case> cases{
        {"io.quorvex.halvetto.app.darwin.stateChanged", "io.quorvex.halvetto.app.darwin.stateChanged"},
        {"a/b", "a%2Fb"},
        {".hidden", "%2Ehidden"},
        {"..", "%2E."},
        {"with space%", "with%20space%25"},
        {"", "%"},
    };
    for (const auto& c : cases) EXPECT_EQ(RuntimeDirectory::fileName(c.name), c.fileName) << c.name;

    const std::string longName(300, 'x');
    const auto first = RuntimeDirectory::fileName(longName + "1");
    const auto second = RuntimeDirectory::fileName(longName + "2");
    EXPECT_LE(first.size(), 200u);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace quorvex
