/*
 * Checks when a history read hands back records decoded earlier and when it decodes the file
 * again. Both tests drive one repository over a shared container in an isolated home, so appends,
 * clearing and direct edits of the file all meet in the same bytes. The remembered flag tells
 * which way a read went. Order matters: a successful read primes the next one, and a change in
 * between must undo that.
 */
#include "app/shell/HistorySnapshot.hpp"

#include "platform/FileCoordination.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class HistorySnapshotTests : public ::testing::Test {
protected:
    [[nodiscard]] static FileOperationRecord moveOf(const std::string& name)
    {
        return FileOperationRecord(FileOperationKind::move, {MovedItemPair("/a/" + name, "/b/" + name)}, "/b",
                                   Dates::now(), false);
    }
    [[nodiscard]] fs::path file() const { return container.historyFileURL(); }

    testing::IsolatedHome home;
    SharedContainerStore container{home.root() / "shared", true, false};
    // The container is declared first because the repository is built from it. The patience of 50
    // ms bounds how long a read waits for a lock held elsewhere.
    OperationHistoryRepository history{container, CoordinatedJSONStore{.lockPatience = std::chrono::milliseconds(50)}};
};

TEST_F(HistorySnapshotTests, AnUnchangedFileIsTakenAsReadAndEveryChangeIsRead)
{
    history.append(moveOf("x"), 50);
    const auto first = HistorySnapshot::read(history);
    ASSERT_EQ(first.records.size(), 1u);

    // Nothing changed: the records read before, not decoded again.
    const auto again = HistorySnapshot::read(history);
    EXPECT_TRUE(again.remembered);
    EXPECT_EQ(again.records, first.records);

    // Another program's change of the same size, written in place and dated back: still read.
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    auto text = testing::readFile(file());
    const auto at = text.find("/a/x");
    ASSERT_NE(at, std::string::npos);
    // The match starts at the first slash of "/a/x", so offset 3 is the x. Swapping one byte for
    // another keeps the file's length.
    text[at + 3] = 'y';
    {
        // Opening with in as well as out keeps the stream from truncating, so the same inode is
        // overwritten in place.
        std::ofstream out(file(), std::ios::binary | std::ios::in);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Restored only after the stream has closed, since a later flush would move the modification
    // time again. The inode's change time still advances, because utimensat cannot set it back.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    const auto changed = HistorySnapshot::read(history);
    EXPECT_FALSE(changed.remembered);
    ASSERT_EQ(changed.records.size(), 1u);
    EXPECT_EQ(changed.records.front().pairs.front().sourcePath, "/a/y");

    history.append(moveOf("z"), 50);
    EXPECT_EQ(HistorySnapshot::read(history).records.size(), 2u);
    history.clearAll();
    EXPECT_TRUE(HistorySnapshot::read(history).records.empty());
}

TEST_F(HistorySnapshotTests, WhatCouldNotBeReadIsNeverTakenLater)
{
    // No file yet: nothing to take again.
    EXPECT_TRUE(HistorySnapshot::read(history).records.empty());
    EXPECT_FALSE(HistorySnapshot::read(history).remembered);

    // Another program holds the folder past the repository's patience: whatever came of the
    // read is not remembered for the file's bytes.
    history.append(moveOf("x"), 50);
    {
        const CoordinationLock held(file(), CoordinationLock::Mode::writing);
        EXPECT_TRUE(HistorySnapshot::read(history).records.empty());
    }
    const auto free = HistorySnapshot::read(history);
    EXPECT_FALSE(free.remembered);
    EXPECT_EQ(free.records.size(), 1u);
    EXPECT_TRUE(HistorySnapshot::read(history).remembered);
}

}  // namespace
}  // namespace quorvex
