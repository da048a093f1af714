#pragma once

// Every way the session's runtime folder, or the shared temporary folder, can be unfit for the
// runtime folder of our programs: made by a careless script, a full or read-only volume, or
// another local user. Needs root (mounts, the other user's entries).

#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

struct UnfitRuntimeFolder {
    const char* name;
    // Sets the world of `home` up; the volume it mounts, if any, must live as long as the case.
    // Sets `whyNot` when this machine cannot make it.
    std::function<std::unique_ptr<ScratchVolume>(IsolatedHome& home, std::string& whyNot)> make;
    // Whether the runtime folder is then in the user's own folders rather than the temporary one.
    bool inHome = false;
};

// Fills every free inode of the volume holding `folder`.
inline void fillInodes(const std::filesystem::path& folder)
{
    for (int i = 0; ::mkdir((folder / ("filler-" + std::to_string(i))).c_str(), 0700) == 0; ++i) {}
}

inline void giveToOtherUser(const std::filesystem::path& at)
{
    ASSERT_EQ(::chown(at.c_str(), unprivilegedId, unprivilegedId), 0);
}

inline const std::vector<UnfitRuntimeFolder>& unfitRuntimeFolders()
{
    namespace fs = std::filesystem;
    using Volume = std::unique_ptr<ScratchVolume>;
    static const std::vector<UnfitRuntimeFolder> table{
        {"XDG_RUNTIME_DIR is a file",
         [](IsolatedHome& home, std::string&) -> Volume {
             fs::remove_all(home.runtimeDirectory());
             writeFile(home.runtimeDirectory(), "x");
             return nullptr;
         }},
        {"XDG_RUNTIME_DIR is a FIFO",
         [](IsolatedHome& home, std::string&) -> Volume {
             fs::remove_all(home.runtimeDirectory());
             EXPECT_EQ(::mkfifo(home.runtimeDirectory().c_str(), 0600), 0);
             return nullptr;
         }},
        {"XDG_RUNTIME_DIR is a link to /dev/null",
         [](IsolatedHome& home, std::string&) -> Volume {
             fs::remove_all(home.runtimeDirectory());
             fs::create_symlink("/dev/null", home.runtimeDirectory());
             return nullptr;
         }},
        {"XDG_RUNTIME_DIR is read-only",
         [](IsolatedHome& home, std::string& whyNot) {
             auto volume = ScratchVolume::tmpfs(home.runtimeDirectory(), 1 << 20, whyNot);
             if (volume &&
                 ::mount("none", home.runtimeDirectory().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                 whyNot = std::string("cannot remount read-only: ") + std::strerror(errno);
             return volume;
         }},
        {"XDG_RUNTIME_DIR has no free inode",
         [](IsolatedHome& home, std::string& whyNot) {
             auto volume = ScratchVolume::tmpfs(home.runtimeDirectory(), 1 << 20, whyNot, 16);
             if (volume) fillInodes(home.runtimeDirectory());
             return volume;
         }},
        {"XDG_RUNTIME_DIR is another user's folder open to all",
         [](IsolatedHome& home, std::string&) -> Volume {
             EXPECT_EQ(::chmod(home.runtimeDirectory().c_str(), 0777), 0);
             giveToOtherUser(home.runtimeDirectory());
             return nullptr;
         }},
        {"XDG_RUNTIME_DIR is shared and another user holds our name in it",
         [](IsolatedHome& home, std::string&) -> Volume {
             EXPECT_EQ(::chmod(home.runtimeDirectory().c_str(), 01777), 0);
             fs::create_directory(home.runtimeDirectory() / "quorvex");
             giveToOtherUser(home.runtimeDirectory() / "quorvex");
             return nullptr;
         }},
        {"no XDG_RUNTIME_DIR, and another user filled the temporary folder's inodes",
         [](IsolatedHome& home, std::string& whyNot) {
             home.environment().unset("XDG_RUNTIME_DIR");
             auto volume = ScratchVolume::tmpfs(home.root() / "tmp", 1 << 20, whyNot, 16);
             if (!volume) return volume;
             EXPECT_EQ(::chmod((home.root() / "tmp").c_str(), 01777), 0);
             fillInodes(home.root() / "tmp");
             return volume;
         },
         true},
        {"no XDG_RUNTIME_DIR, another user holds our temporary name, and the cache cannot be written",
         [](IsolatedHome& home, std::string&) -> Volume {
             home.environment().unset("XDG_RUNTIME_DIR");
             const auto shared = home.root() / "tmp" / ("quorvex-runtime-" + std::to_string(::geteuid()));
             fs::create_directories(shared);
             giveToOtherUser(shared);
             writeFile(home.root() / "cache-is-a-file", "x");
             home.environment().set("XDG_CACHE_HOME", (home.root() / "cache-is-a-file").string());
             return nullptr;
         },
         true},
    };
    return table;
}

}  // namespace quorvex::testing
