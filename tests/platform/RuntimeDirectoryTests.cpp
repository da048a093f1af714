#include "platform/RuntimeDirectory.hpp"

#include "tests/support/LogLines.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UnfitRuntimeFolders.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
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

// What can stand where a folder of ours belongs.
struct Planted {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
};

const std::vector<Planted>& planted()
{
    static const std::vector<Planted> table{
        {"a file", [](const fs::path& at, const fs::path&) { testing::writeFile(at, "not a folder"); }},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); }},
        {"a link to a folder elsewhere",
         [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); }},
        {"a folder of another user",
         [](const fs::path& at, const fs::path&) {
             fs::create_directory(at);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(at.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
             } else {
                 fs::permissions(at, fs::perms::all);  // ours then, but open to everyone
             }
         }},
    };
    return table;
}

// The entries beside `at` that hold what stood there before.
std::vector<fs::path> keptAside(const fs::path& at)
{
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(at.parent_path()))
        if (entry.path().filename().string().starts_with(at.filename().string() + ".damaged-"))
            kept.push_back(entry.path());
    return kept;
}

void expectPrivateFolderOfOurs(const fs::path& folder)
{
    struct stat status {};
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0) << folder;
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
    EXPECT_EQ(status.st_uid, ::geteuid()) << folder;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
}

// A damaged or planted entry must never stop a start: it is set aside and a fresh folder made,
// for the runtime folder, its sub-folders, and our own name in the shared temporary folder.
TEST(RuntimeDirectoryTests, WhatStandsInAFoldersPlaceIsSetAsideAndAFreshFolderMade)
{
    IsolatedHome home;
    const auto elsewhere = home.root() / "elsewhere";
    fs::create_directories(elsewhere);
    testing::writeFile(elsewhere / "keep.txt", "kept");
    const auto session = home.runtimeDirectory() / "quorvex";
    const auto shared = home.root() / "tmp" / ("quorvex-runtime-" + std::to_string(::geteuid()));
    struct Place {
        const char* name;
        fs::path at;
        std::function<fs::path()> ask;
        bool withoutSession = false;
    };
    const std::vector<Place> places{
        {"the runtime folder", session, [] { return RuntimeDirectory::path(); }},
        {"a sub-folder", session / "pasteboards", [] { return RuntimeDirectory::subfolder("pasteboards"); }},
        {"our name in the temporary folder", shared, [] { return RuntimeDirectory::path(); }, true},
    };
    for (const auto& place : places) {
        if (place.withoutSession) home.environment().unset("XDG_RUNTIME_DIR");
        for (const auto& plant : planted()) {
            // Another user's entry in the shared temporary folder is no entry of ours to move.
            if (place.withoutSession && std::string_view(plant.name) == "a folder of another user") continue;
            SCOPED_TRACE(std::string(plant.name) + " at " + place.name);
            fs::create_directories(place.at.parent_path());
            fs::remove_all(place.at);
            plant.make(place.at, elsewhere);
            const testing::LogLines log;
            EXPECT_EQ(place.ask(), place.at);
            expectPrivateFolderOfOurs(place.at);
            const auto kept = keptAside(place.at);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(log.count(kept.front().string()), 1u) << log.text();
            for (const auto& copy : kept) fs::remove_all(copy);
        }
    }
    EXPECT_EQ(testing::readFile(elsewhere / "keep.txt"), "kept");
}

// Without a session's runtime folder, another local user can make our usual name in the shared
// temporary folder first. The start goes on in a private folder of an unguessable name, which
// every program of ours finds again through a file in the user's cache folder.
TEST(RuntimeDirectoryTests, AFolderAnotherUserMadeFirstLeadsToAPrivateFolderFoundAgain)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("only root can act as another user here");
    IsolatedHome home;
    home.environment().unset("XDG_RUNTIME_DIR");
    const auto temporary = home.root() / "tmp";
    const auto shared = temporary / ("quorvex-runtime-" + std::to_string(::geteuid()));
    // A shared temporary folder as /tmp is, reachable by the other user.
    for (auto folder = temporary; folder != home.root().parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
    std::string whyNot;
    const auto made = testing::runUnprivileged(
        [&] { return std::string(::mkdir(shared.c_str(), 0777) == 0 ? "made" : std::strerror(errno)); }, whyNot);
    if (!made) QUORVEX_CANNOT_RUN_HERE(whyNot);
    ASSERT_EQ(*made, "made");

    const auto folder = RuntimeDirectory::path();
    EXPECT_NE(folder, shared);
    EXPECT_EQ(folder.parent_path(), temporary);
    EXPECT_TRUE(folder.filename().string().starts_with(shared.filename().string() + "-")) << folder;
    expectPrivateFolderOfOurs(folder);
    EXPECT_EQ(RuntimeDirectory::path(), folder);
    EXPECT_EQ(RuntimeDirectory::subfolder("pasteboards"), folder / "pasteboards");
    // The other user's folder is left as it is.
    struct stat status {};
    ASSERT_EQ(::lstat(shared.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, testing::unprivilegedId);

    // Found again through the record, not by chance.
    const auto records = home.home() / ".cache" / "quorvex";
    std::vector<fs::path> recordFiles;
    for (const auto& entry : fs::directory_iterator(records)) recordFiles.push_back(entry.path());
    ASSERT_EQ(recordFiles.size(), 1u);
    EXPECT_EQ(testing::readFile(recordFiles.front()), folder.string());

    // The temporary folder was cleaned (a restart) and the other user took the recorded name too:
    // it is not ours, so another private folder is made and recorded.
    fs::remove_all(folder);
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    const auto next = RuntimeDirectory::path();
    EXPECT_NE(next, folder);
    expectPrivateFolderOfOurs(next);
    EXPECT_EQ(testing::readFile(recordFiles.front()), next.string());
    EXPECT_EQ(RuntimeDirectory::path(), next);
}

// Every way the session's runtime folder, or the shared temporary folder, can be unfit for our
// folder. The start goes on in a private folder of ours all the same, the same one on every call,
// and the reason is logged once.
TEST(RuntimeDirectoryTests, AnUnfitRuntimeFolderLeadsToAPrivateFolderLoggedOnce)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("mounts and the other user's entries need root");
    for (const auto& c : testing::unfitRuntimeFolders()) {
        SCOPED_TRACE(c.name);
        IsolatedHome home;
        std::string whyNot;
        const auto volume = c.make(home, whyNot);
        if (!whyNot.empty()) QUORVEX_CANNOT_RUN_HERE(whyNot);
        const testing::LogLines log;
        fs::path folder;
        EXPECT_NO_THROW(folder = RuntimeDirectory::path());
        expectPrivateFolderOfOurs(folder);
        EXPECT_TRUE(folder.string().starts_with((c.inHome ? home.home() : home.root() / "tmp").string())) << folder;
        testing::writeFile(folder / "probe", "x");
        EXPECT_EQ(RuntimeDirectory::path(), folder);
        EXPECT_EQ(RuntimeDirectory::subfolder("pasteboards"), folder / "pasteboards");
        const auto text = log.text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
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
