#include "tests/support/FsZoo.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Another program of the machine that makes a mount namespace of its own (as `unshare --mount`
// does) and keeps it while it lives.
class ProgramInANamespaceOfItsOwn {
public:
    ProgramInANamespaceOfItsOwn()
    {
        int ready[2], hold[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(hold) != 0) {
            closeBoth(ready);
            return;
        }
        pid_ = testing::forkWhenQuiet();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int machine = testing::zooMountNamespace.startedIn();
            if (machine < 0 || ::setns(machine, CLONE_NEWNS) != 0 || ::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(1);
            char made = 'm';
            if (::write(ready[1], &made, 1) != 1) ::_exit(1);
            // Lives until the test closes its end.
            while (::read(hold[0], &made, 1) > 0) {}
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char made = 0;
        made_ = pid_ > 0 && ::read(ready[0], &made, 1) == 1 && made == 'm';
        ::close(ready[0]);
    }
    ~ProgramInANamespaceOfItsOwn()
    {
        if (hold_ >= 0) ::close(hold_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    ProgramInANamespaceOfItsOwn(const ProgramInANamespaceOfItsOwn&) = delete;
    ProgramInANamespaceOfItsOwn& operator=(const ProgramInANamespaceOfItsOwn&) = delete;

    [[nodiscard]] bool made() const { return made_; }

    // Whether something is mounted at `place` in the program's namespace.
    [[nodiscard]] bool seesAMountAt(const fs::path& place) const
    {
        std::ifstream table("/proc/" + std::to_string(pid_) + "/mountinfo");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string id, parent, device, root, mountPoint;
            fields >> id >> parent >> device >> root >> mountPoint;
            if (mountPoint == place.string()) return true;
        }
        return false;
    }

private:
    static void closeBoth(const int ends[2])
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }

    pid_t pid_ = -1;
    int hold_ = -1;
    bool made_ = false;
};

std::string readThroughAChild(const fs::path& file)
{
    std::string text;
    if (FILE* pipe = ::popen(("cat '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, count);
        ::pclose(pipe);
    }
    return text;
}

class ZooMountNamespaceTest : public ::testing::TestWithParam<const char*> {};

// A volume renamed on just before it is unplugged, while another program has made a namespace of
// its own, comes back once, with the rename: that program never held a mount of it, which would
// have kept the old mount alive beside the one plugged back. Children of the test see the volume.
TEST_P(ZooMountNamespaceTest, AnotherProgramsNamespaceHoldsNoMountOfAVolumeUnpluggedAndPluggedBack)
{
    testing::TemporaryFolder folder;
    std::string whyNot;
    const auto volume = testing::FsZooVolume::up(folder.path() / "zoo", GetParam(), whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const ProgramInANamespaceOfItsOwn other;
    if (!other.made()) QUORVEX_CANNOT_RUN_HERE("no other mount namespace can be made here");
    EXPECT_FALSE(other.seesAMountAt(volume->path()));

    testing::writeFile(volume->path() / "draft.txt", "written before the unplug");
    fs::rename(volume->path() / "draft.txt", volume->path() / "final.txt");
    ASSERT_TRUE(volume->gone());
    ASSERT_TRUE(volume->back());

    EXPECT_FALSE(other.seesAMountAt(volume->path()));
    EXPECT_FALSE(fs::exists(volume->path() / "draft.txt"));
    EXPECT_EQ(readThroughAChild(volume->path() / "final.txt"), "written before the unplug");
}

// A volume of its own on a loop device, a bind of a folder, and a FUSE server's.
INSTANTIATE_TEST_SUITE_P(Kinds, ZooMountNamespaceTest, ::testing::Values("ext4", "tmpfs", "fat-fuse", "exfat-fuse"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace quorvex
