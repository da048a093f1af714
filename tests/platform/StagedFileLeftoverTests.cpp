#include "platform/StagedFile.hpp"

#include "platform/DirectoryHandle.hpp"
#include "platform/Uuid.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ForkedChild;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

std::set<std::string> hiddenNamesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& name : namesIn(folder))
        if (name.starts_with(StagedFile::hiddenPrefix)) names.insert(name);
    return names;
}

// A hidden name as a staged file of the run `tag` carries.
std::string hiddenOf(const std::string& tag)
{
    return std::string(StagedFile::hiddenPrefix) + tag + "-" + Uuid::random().uuidString() + StagedFile::hiddenSuffix;
}

// The run tag in a hidden name ".quorvex-<tag>-<uuid>.partial"; empty when it has none.
std::string tagOf(const std::string& hiddenName)
{
    const std::string inner = hiddenName.substr(std::string(StagedFile::hiddenPrefix).size());
    return inner.size() == 36 + 1 + 36 + std::string(StagedFile::hiddenSuffix).size() ? inner.substr(0, 36) : "";
}

// A run that stages `count` files in each of `folders`, in turn, under hidden names,
// half-written, and waits there until it is killed (SIGKILL).
class StagingRun {
public:
    StagingRun(const fs::path& records, const std::vector<fs::path>& folders, int count)
    {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = quorvex::testing::forkWhenQuiet();
        if (pid_ == 0) {
            ::close(ready[0]);
            StagedFile::recoverAtStart(records);
            std::vector<DirectoryHandle> pinned;
            std::vector<std::unique_ptr<StagedFile>> staged;
            for (const auto& folder : folders) {
                pinned.push_back(DirectoryHandle::open(folder));
                for (int i = 0; i < count; ++i) {
                    staged.push_back(std::make_unique<StagedFile>(pinned.back()));
                    if (!staged.back()->isOpen() || staged.back()->writeAll("half", 4) != 0) ::_exit(1);
                }
            }
            (void)::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        staging_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~StagingRun() { kill(); }
    StagingRun(const StagingRun&) = delete;
    StagingRun& operator=(const StagingRun&) = delete;

    // True once the files were staged.
    [[nodiscard]] bool isStaging() const { return staging_; }

    void kill()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool staging_ = false;
};

class StagedFileLeftoverTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(out); }

    // The next start of the application, in a process of its own, started in `root`.
    void startAgain() const
    {
        ForkedChild next([&] {
            if (::chdir(root.path().c_str()) != 0) return 1;
            StagedFile::recoverAtStart(records);
            return 0;
        });
        ASSERT_EQ(next.wait(), 0);
    }

    TemporaryFolder root;
    fs::path out = root / "out";
    fs::path records = root / "state" / "staged";
    const StagedFile::ScopedWithoutUnnamedFiles hiddenNames;
};

// What a killed run left is removed at the next start, and nothing else: not the hidden files of
// a run that still goes on, nor files that only look like ours (untagged, of a folder the run
// never staged in, not a regular file, with a second name, or with no UUID after the tag).
TEST_F(StagedFileLeftoverTest, TheNextStartRemovesOnlyWhatEndedRunsLeft)
{
    StagingRun going(records, {out}, 1);
    ASSERT_TRUE(going.isStaging());
    const auto ofTheRunGoingOn = hiddenNamesIn(out);
    StagingRun killed(records, {out}, 1);
    ASSERT_TRUE(killed.isStaging());
    killed.kill();
    std::set<std::string> left;
    for (const auto& name : hiddenNamesIn(out))
        if (!ofTheRunGoingOn.contains(name)) left.insert(name);
    ASSERT_EQ(left.size(), 1u);
    const std::string leftover = *left.begin();
    const std::string deadTag = tagOf(leftover);
    ASSERT_FALSE(deadTag.empty()) << leftover;
    EXPECT_EQ(readFile(out / leftover), "half");

    // The user's look-alikes.
    const auto hidden = [](const std::string& inner) {
        return std::string(StagedFile::hiddenPrefix) + inner + StagedFile::hiddenSuffix;
    };
    const std::string untagged = hidden("0F2C5B0E-8B7A-4C1D-9E3F-2A6B7C8D9E0F");
    const std::string folderNamed = hidden(deadTag + "-1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D");
    const std::string linked = hidden(deadTag + "-2B3C4D5E-6F7A-4B2C-9D3E-4F5A6B7C8D9E");
    const std::string noUuid = hidden(deadTag + "-notes");
    writeFile(out / untagged, "mine");
    writeFile(out / noUuid, "mine");
    fs::create_directory(out / folderNamed);
    fs::create_directories(root / "elsewhere");
    writeFile(root / "elsewhere" / leftover, "mine");
    writeFile(root / "elsewhere" / "kept.txt", "mine");
    fs::create_hard_link(root / "elsewhere" / "kept.txt", out / linked);
    const auto before = namesIn(out);

    startAgain();
    auto expected = before;
    expected.erase(leftover);
    EXPECT_EQ(namesIn(out), expected);
    EXPECT_EQ(readFile(root / "elsewhere" / leftover), "mine");
    for (const auto& name : ofTheRunGoingOn) EXPECT_EQ(readFile(out / name), "half");
    EXPECT_FALSE(fs::exists(records / (deadTag + ".folders")));
    EXPECT_EQ(namesIn(records).size(), 2u);  // of the run going on, and of the start (swept next time)

    // Once that run is killed too, its leftovers go at the next start, and so does its record.
    going.kill();
    startAgain();
    for (const auto& name : ofTheRunGoingOn) expected.erase(name);
    EXPECT_EQ(namesIn(out), expected);
    EXPECT_EQ(namesIn(records).size(), 1u);  // the last start's own
}

// Every ended run is swept at once, in every folder it staged in; a record folder that can't be
// made costs only the sweep.
TEST_F(StagedFileLeftoverTest, EveryEndedRunIsSweptAndAMissingRecordFolderIsNoFailure)
{
    const fs::path sub = out / "sub";
    fs::create_directories(sub);
    {
        StagingRun first(records, {out}, 1);
        StagingRun second(records, {sub}, 3);
        ASSERT_TRUE(first.isStaging());
        ASSERT_TRUE(second.isStaging());
    }
    EXPECT_EQ(hiddenNamesIn(out).size(), 1u);
    EXPECT_EQ(hiddenNamesIn(sub).size(), 3u);

    startAgain();
    EXPECT_TRUE(hiddenNamesIn(out).empty());
    EXPECT_TRUE(hiddenNamesIn(sub).empty());

    writeFile(root / "file", "not a folder");
    ForkedChild blocked([&] {
        StagedFile::recoverAtStart(root / "file" / "staged");
        return 0;
    });
    EXPECT_EQ(blocked.wait(), 0);
}

// A record damaged after its run ended costs only its damaged entries: the intact ones are still
// swept, nothing is removed outside the folders the run noted (even what looks like that run's),
// and the record is kept aside for a look, never removed.
TEST_F(StagedFileLeftoverTest, ADamagedRecordSweepsItsIntactEntriesOnlyAndIsKeptAside)
{
    const fs::path docs = out / "docs";
    const fs::path sub = out / "sub";
    struct Case {
        std::string title;
        bool firstIntact;  // else the second entry is the intact one
        std::function<void(std::string& text, std::size_t first, std::size_t second)> damage;
    };
    const std::string docsPath = docs.native();
    const std::string dacsPath = (out / "dacs").native();
    const std::vector<Case> cases{
        {"cut short in its second entry", true,
         [&](std::string& text, std::size_t, std::size_t second) { text.resize(second + 5); }},
        {"a byte of its first entry changed", false,
         [&](std::string& text, std::size_t first, std::size_t) { text.replace(first, docsPath.size(), dacsPath); }},
        {"a NUL put in its first entry", false,
         [&](std::string& text, std::size_t first, std::size_t) { text[first + out.native().size()] = '\0'; }},
        {"its first entry made relative", false,
         [&](std::string& text, std::size_t first, std::size_t) { text.replace(first, docsPath.size(), "docs"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(out);
        fs::remove_all(records);
        for (const auto& folder : {docs, sub, out / "dacs", root / "docs"}) fs::create_directories(folder);
        {
            StagingRun killed(records, {docs, sub}, 1);
            ASSERT_TRUE(killed.isStaging());
        }
        ASSERT_EQ(hiddenNamesIn(docs).size(), 1u);
        const std::string tag = tagOf(*hiddenNamesIn(docs).begin());
        ASSERT_FALSE(tag.empty());
        // Files that look like that run's, in folders it never noted: ones a damaged entry could
        // name (a neighbour, the parent, a relative path from where the next start runs).
        const std::vector<fs::path> lookAlikes{out / "dacs" / hiddenOf(tag), out / hiddenOf(tag),
                                               root / "docs" / hiddenOf(tag)};
        for (const auto& lookAlike : lookAlikes) writeFile(lookAlike, "mine");

        const fs::path record = records / (tag + ".folders");
        std::string text = readFile(record);
        const auto first = text.find(docsPath);
        const auto second = text.find(sub.native());
        ASSERT_NE(first, std::string::npos);
        ASSERT_NE(second, std::string::npos);
        ASSERT_LT(first, second);
        c.damage(text, first, second);
        writeFile(record, text);

        startAgain();
        for (const auto& lookAlike : lookAlikes) EXPECT_TRUE(fs::exists(lookAlike)) << lookAlike;
        EXPECT_EQ(hiddenNamesIn(c.firstIntact ? docs : sub).size(), 0u) << "the intact entry is swept";
        EXPECT_FALSE(fs::exists(record));
        std::vector<std::string> keptAside;
        for (const auto& name : namesIn(records))
            if (name.starts_with(tag + ".folders.damaged-")) keptAside.push_back(name);
        EXPECT_EQ(keptAside.size(), 1u);
        if (!keptAside.empty()) {
            EXPECT_EQ(readFile(records / keptAside.front()), text);
        }
    }
}

// A record written before entries were checked one by one (each folder ended by a NUL) is swept
// as it always was.
TEST_F(StagedFileLeftoverTest, ARecordOfEarlierRunsIsStillSwept)
{
    const std::string tag = Uuid::random().uuidString();
    const fs::path sub = out / "sub";
    fs::create_directories(sub);
    fs::create_directories(records);
    const std::string leftovers[] = {hiddenOf(tag), hiddenOf(tag)};
    writeFile(out / leftovers[0], "half");
    writeFile(sub / leftovers[1], "half");
    writeFile(records / (tag + ".folders"), out.native() + std::string(1, '\0') + sub.native() + std::string(1, '\0'));

    startAgain();
    EXPECT_FALSE(fs::exists(out / leftovers[0]));
    EXPECT_FALSE(fs::exists(sub / leftovers[1]));
    EXPECT_FALSE(fs::exists(records / (tag + ".folders")));
    EXPECT_EQ(namesIn(records).size(), 1u);  // the start's own
}

}  // namespace
}  // namespace quorvex
