/*
 * Plays every way of giving a staged file its final name against each thing that can happen to the
 * folder around it. A table row names the commit, the situation and the folder's expected
 * contents, and one function acts it out in a fresh temporary folder, comparing only after the
 * staged file is destroyed so that leftovers count too. Two tests run the whole table, the second
 * with unnamed files turned off so that staging goes through hidden names. The others cover a
 * hidden name taken over by another file and a folder that could not be opened.
 */
#include "platform/StagedFile.hpp"

#include "platform/DirectoryHandle.hpp"
#include "platform/FileCopy.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

enum class Commit { noReplace, firstFree, replacing };
enum class Situation { success, writeFailure, nameTaken, folderSwapped, targetChanged };

using Listing = std::map<std::string, std::string>;

// A path that can't be opened gives an empty string, just as an empty file does; listing() still
// tells a missing item apart, because its name is no key in the map.
std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The default mode replaces the contents, while std::ios::app adds to them and keeps the same
// file. The temporary stream closes at the end of the statement, so the text can be read back once
// this returns.
void writeText(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::trunc)
{
    std::ofstream(path, std::ios::binary | std::ios::out | mode) << text;
}

// Every item of the folder, hidden ones included, with its contents.
Listing listing(const fs::path& folder)
{
    Listing items;
    for (const auto& entry : fs::directory_iterator(folder)) items[entry.path().filename()] = contentsOf(entry.path());
    return items;
}

struct Case {
    Commit commit;
    Situation situation;
    // An errno value, or 0. After a failure no commit is tried, so commitResult means nothing in
    // those rows.
    int writeResult;
    int commitResult;  // when written
    Listing after;     // the folder afterwards
};

// nameTaken puts the user's file there before staging, targetChanged only after the write. Both
// must end alike: noReplace gives EEXIST, firstFree moves on to "doc (2).txt", and replacing gives
// ESTALE because the file is no longer the one whose identity was noted.
const Case cases[] = {
    {Commit::noReplace, Situation::success, 0, 0, {{"doc.txt", "new"}}},
    {Commit::noReplace, Situation::writeFailure, ENOSPC, 0, {}},
    {Commit::noReplace, Situation::nameTaken, 0, EEXIST, {{"doc.txt", "user's"}}},
    {Commit::noReplace, Situation::folderSwapped, 0, 0, {{"doc.txt", "new"}}},
    {Commit::noReplace, Situation::targetChanged, 0, EEXIST, {{"doc.txt", "user's"}}},

    {Commit::firstFree, Situation::success, 0, 0, {{"doc.txt", "new"}}},
    {Commit::firstFree, Situation::writeFailure, ENOSPC, 0, {}},
    {Commit::firstFree, Situation::nameTaken, 0, 0, {{"doc.txt", "user's"}, {"doc (2).txt", "new"}}},
    {Commit::firstFree, Situation::folderSwapped, 0, 0, {{"doc.txt", "new"}}},
    {Commit::firstFree, Situation::targetChanged, 0, 0, {{"doc.txt", "user's"}, {"doc (2).txt", "new"}}},

    {Commit::replacing, Situation::success, 0, 0, {{"doc.txt", "new"}}},
    {Commit::replacing, Situation::writeFailure, ENOSPC, 0, {{"doc.txt", "old"}}},
    {Commit::replacing, Situation::nameTaken, 0, ESTALE, {{"doc.txt", "user's"}}},
    {Commit::replacing, Situation::folderSwapped, 0, 0, {{"doc.txt", "new"}}},
    {Commit::replacing, Situation::targetChanged, 0, ESTALE, {{"doc.txt", "old, edited"}}},
};

// One scenario: stage "new" in a pinned folder, let the situation happen, commit as the case says,
// and compare what the folder holds once the staged file is gone.
void run(const Case& c)
{
    TemporaryFolder root;
    const fs::path folder = root / "out";
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directory(folder);
    fs::create_directory(elsewhere);
    std::optional<FileIdentity> expected;
    // Only a replacing commit needs a file to replace. Its identity is taken now, before anything
    // else touches the name, and 0640 is looked for again on the new file at the end.
    if (c.commit == Commit::replacing) {
        writeText(folder / "doc.txt", "old");
        ASSERT_EQ(::chmod((folder / "doc.txt").c_str(), 0640), 0);
        struct stat status {};
        ASSERT_EQ(::lstat((folder / "doc.txt").c_str(), &status), 0);
        expected = FileIdentity::of(status);
    }
    // Removing first makes the user's file a new one instead of a rewrite of "old". For the other
    // commits there is nothing to remove, which fs::remove accepts without an error.
    if (c.situation == Situation::nameTaken) {
        fs::remove(folder / "doc.txt");
        writeText(folder / "doc.txt", "user's");
    }
    // Follows the pinned folder: after a swap the path `folder` leads to `elsewhere`, and the real
    // folder has to be listed under its new name.
    fs::path where = folder;
    {
        const DirectoryHandle handle = DirectoryHandle::open(folder);
        ASSERT_TRUE(handle.isOpen());
        StagedFile staged(handle);
        ASSERT_TRUE(staged.isOpen()) << staged.error();
        int written = 0;
        {
            // The faults end with this block, so they hit the write alone and not the commit.
            std::optional<FileCopy::ScopedFaults> faults;
            if (c.situation == Situation::writeFailure)
                faults.emplace(std::vector<FileCopy::Fault>{{FileCopy::Call::write, ENOSPC}});
            written = staged.writeAll("new", 3);
        }
        EXPECT_EQ(written, c.writeResult);
        // From here the path leads elsewhere while the handle still means the moved folder. A
        // commit that went by path would drop doc.txt into `elsewhere`, which must be empty at the
        // end.
        if (c.situation == Situation::folderSwapped) {
            where = root / "out moved";
            fs::rename(folder, where);
            fs::create_directory_symlink(elsewhere, folder);
        }
        if (c.situation == Situation::targetChanged) {
            // Appending turns "old" into "old, edited" within the same file, so a replacing commit
            // has to notice changed contents and not just a different file.
            if (c.commit == Commit::replacing) writeText(folder / "doc.txt", ", edited", std::ios::app);
            else writeText(folder / "doc.txt", "user's");
        }
        if (written == 0) {
            // Starts as a value that no row expects.
            int committed = -1;
            std::string name;
            switch (c.commit) {
            case Commit::noReplace: committed = staged.commitNoReplace("doc.txt"); break;
            case Commit::firstFree: committed = staged.commitToFirstFree("doc.txt", name); break;
            case Commit::replacing: committed = staged.commitReplacing("doc.txt", *expected); break;
            }
            EXPECT_EQ(committed, c.commitResult);
            EXPECT_EQ(staged.isCommitted(), committed == 0);
            if (c.commit == Commit::firstFree && committed == 0) {
                // The reported name must be the one that holds the new text: "doc (2).txt" when
                // doc.txt is taken, else "doc.txt".
                EXPECT_TRUE(c.after.count(name) == 1 && c.after.at(name) == "new") << name;
            }
        }
    }
    // The staged file is gone by now, so a hidden name it left behind would show up here as an
    // extra entry.
    EXPECT_EQ(listing(where), c.after);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (c.commit == Commit::replacing && c.commitResult == 0 && c.writeResult == 0) {
        struct stat status {};
        ASSERT_EQ(::lstat((where / "doc.txt").c_str(), &status), 0);
        // The mask drops the file type bits and keeps the permissions, which the new file must
        // take over from the one it replaced.
        EXPECT_EQ(status.st_mode & 07777, 0640u);
    }
}

TEST(StagedFile, CommitsUnnamedFilesOnlyWhereTheModeAllows)
{
    for (const auto& c : cases) {
        // The enumerators print as numbers counted from 0: "commit 2, situation 3" is replacing
        // with folderSwapped.
        SCOPED_TRACE(::testing::Message() << "commit " << int(c.commit) << ", situation " << int(c.situation));
        run(c);
    }
}

TEST(StagedFile, CommitsHiddenNamedFilesAlikeAndLeavesNoHiddenName)
{
    // Works for as long as it lives, so it is declared ahead of the loop and covers each run.
    const StagedFile::ScopedWithoutUnnamedFiles hidden;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "commit " << int(c.commit) << ", situation " << int(c.situation));
        run(c);
    }
}

TEST(StagedFile, NeverRemovesAFileThatTookItsHiddenName)
{
    const StagedFile::ScopedWithoutUnnamedFiles hidden;
    TemporaryFolder root;
    const DirectoryHandle handle = DirectoryHandle::open(root.path());
    {
        StagedFile staged(handle);
        ASSERT_TRUE(staged.isOpen());
        // Someone swaps a file of theirs in under the hidden name before the staged file goes.
        const auto items = listing(root.path());
        // The staged file is the only item so far, so the single key is its hidden name.
        ASSERT_EQ(items.size(), 1u);
        const fs::path hiddenPath = root / items.begin()->first;
        EXPECT_EQ(items.begin()->first.rfind(StagedFile::hiddenPrefix, 0), 0u);
        fs::remove(hiddenPath);
        writeText(hiddenPath, "theirs");
    }
    // The destructor has run. The file that now bears the hidden name is not the one it staged, so
    // it must stay.
    const auto items = listing(root.path());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->second, "theirs");
}

TEST(StagedFile, ReportsAFolderItCannotWriteInto)
{
    TemporaryFolder root;
    const DirectoryHandle missing = DirectoryHandle::open(root / "missing");
    // Opening the missing folder doesn't throw; the failure travels through the handle and comes
    // out as the staged file's error.
    const StagedFile staged(missing);
    EXPECT_FALSE(staged.isOpen());
    EXPECT_EQ(staged.error(), ENOENT);
}

}  // namespace
}  // namespace quorvex
