// What a holder of a state file knows of it without reading it: this process's own writes are
// followed, and any other replacement of the file shows, on every kind of volume.

#include "core/sharedstate/StateFileWrites.hpp"

#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "tests/support/FsZoo.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Another program's write: the same atomic replacement, not recorded in this process.
void writeElsewhere(const fs::path& file, const std::string& text) { AtomicFile::write(file, text); }

// The state file as its holder knows it once read.
KnownStateFile readNow(const fs::path& file)
{
    KnownStateFile known(file);
    known.identity = StateFileIdentity::of(file);
    return known;
}

// The checks on one folder: own writes followed, every other replacement seen.
void expectChangesTold(const fs::path& folder)
{
    const auto file = folder / "state.json";
    const CoordinatedJSONStore store;
    store.write(std::vector<int>{1}, file);
    auto known = readNow(file);

    // This process's writes, several in a row: a notice of them reads nothing, but where a file
    // written within the last seconds may look like another.
    store.write(std::vector<int>{2}, file);
    store.update(file, [](const CoordinatedJSONStore::LockedFile& locked) { locked.write(std::vector<int>{3}); });
    const auto now = StateFileIdentity::of(file);
    ASSERT_TRUE(now);
    EXPECT_EQ(known.changedElsewhere(now), now->mayHideAChange());
    known.identity = StateFileIdentity::of(file);

    // Another program's replacements of the same size, back to back: each shows, also one that
    // came back to an inode number the holder knew.
    for (int round = 0; round < 3; ++round) {
        writeElsewhere(file, "[\n  4\n]");
        EXPECT_TRUE(known.changedElsewhere(StateFileIdentity::of(file))) << "round " << round;
        known.identity = StateFileIdentity::of(file);
    }
    writeElsewhere(file, "[\n  5\n]");
    writeElsewhere(file, "[\n  4\n]");
    EXPECT_TRUE(known.changedElsewhere(StateFileIdentity::of(file)));

    // Another program between two own writes: the own write after it does not hide it.
    known.identity = StateFileIdentity::of(file);
    writeElsewhere(file, "[\n  6\n]");
    store.write(std::vector<int>{7}, file);
    EXPECT_TRUE(known.changedElsewhere(StateFileIdentity::of(file)));

    // A file removed, and one that cannot be looked at, are changes too.
    known.identity = StateFileIdentity::of(file);
    fs::remove(file);
    EXPECT_TRUE(known.changedElsewhere(StateFileIdentity::of(file)));
    EXPECT_TRUE(known.changedElsewhere(std::nullopt));
}

TEST(StateFileWritesTests, OwnWritesAreFollowedAndOthersShow)
{
    testing::TemporaryFolder folder;
    expectChangesTold(folder.path());
}

// The file after a write of this thread is known only when the write found the file as known.
TEST(StateFileWritesTests, TheLastWriteOfAThreadIsKnownOnlyOverTheFileItFound)
{
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "folders.json";
    const CoordinatedJSONStore store;
    KnownStateFile known(file);
    store.write(std::vector<int>{1}, file);
    known.identity = StateFileIdentity::of(file);
    store.write(std::vector<int>{2}, file);
    EXPECT_EQ(StateFileWrites::lastWrittenHere(file, known.identity), StateFileIdentity::of(file));

    known.identity = StateFileIdentity::of(file);
    writeElsewhere(file, "[3]");
    store.write(std::vector<int>{4}, file);
    EXPECT_EQ(StateFileWrites::lastWrittenHere(file, known.identity), std::nullopt);
}

std::vector<std::string> kinds()
{
    std::vector<std::string> named;
    const char* chosen = std::getenv("QUORVEX_ZOO_KINDS");
    std::string list = chosen != nullptr && *chosen != '\0' ? chosen : "ext4-nobtime";
    for (std::size_t at = 0; at <= list.size();) {
        const auto comma = std::min(list.find(',', at), list.size());
        if (comma > at) named.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return named;
}

class StateFileKindsTest : public ::testing::TestWithParam<std::string> {};

// Whole-second and two-second times, inode numbers used again, FUSE: a change still shows.
TEST_P(StateFileKindsTest, ChangesShowOnTheVolume)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("making a volume needs root");
    testing::TemporaryFolder folder;
    std::string whyNot;
    const auto volume = testing::FsZooVolume::up(folder.path() / "zoo", GetParam(), whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    expectChangesTold(volume->path());
}

INSTANTIATE_TEST_SUITE_P(Zoo, StateFileKindsTest, ::testing::ValuesIn(kinds()), [](const auto& info) {
    std::string name = info.param;
    std::erase(name, '-');
    return name;
});

}  // namespace
}  // namespace quorvex
