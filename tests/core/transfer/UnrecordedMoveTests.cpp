// A move whose record never reached the history (the program killed before it was written, no
// room for it): once the program starts again, "undo the latest" leaves every older operation
// alone instead of reverting it in the move's place.

#include "core/transfer/HighSpeedTransferEngine.hpp"

#include "core/transfer/TransferCompletion.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class UnrecordedMoveTests : public testing::SharedStateFixture {
protected:
    // An older move, recorded, then two items cut from Pictures for Archive, all below `root`.
    void prepare(const fs::path& root)
    {
        shared.emplace(root / "shared", true, true);
        from = root / "Pictures";
        to = root / "Archive";
        fs::create_directories(from);
        fs::create_directories(to);
        testing::writeFile(to / "older.txt", "older");
        older = FileOperationRecord(FileOperationKind::move,
                                    {MovedItemPair((from / "older.txt").string(), (to / "older.txt").string())},
                                    to.string());
        OperationHistoryRepository(*shared).append(older, 50);
        for (const auto* name : {"a.jpeg", "b.jpeg"}) testing::writeFile(from / name, name);
    }

    [[nodiscard]] TransferRequest paste() const
    {
        TransferRequest request;
        request.mode = TransferOperationMode::cut;
        request.sourceURLs = {from / "a.jpeg", from / "b.jpeg"};
        request.destinationDirectory = to;
        return request;
    }

    [[nodiscard]] TransferExecutionSummary runPaste() const
    {
        TransferControlHandle control(false);
        return HighSpeedTransferEngine(CutClipboardService(*shared), OperationHistoryRepository(*shared),
                                       SecurityBookmarkManager(*shared))
            .execute(paste(), control, {}, {});
    }

    // Every free block, then every free inode, of the volume at `root` taken.
    void fillVolume(const fs::path& root)
    {
        fillers.push_back(root / "filler-blocks");
        const int blocks = ::open(fillers.back().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(blocks, 0) << std::strerror(errno);
        const std::string chunk(64 * 1024, 'x');
        for (std::size_t size = chunk.size(); size >= 512; size /= 2)
            while (::write(blocks, chunk.data(), size) > 0) {}
        ::close(blocks);
        takeEveryInode(root);
    }
    void emptyVolume()
    {
        for (const auto& filler : fillers) fs::remove(filler);
        fillers.clear();
    }
    // Every free inode of the volume at `root` taken.
    void takeEveryInode(const fs::path& root)
    {
        for (;;) {
            const auto filler = root / ("filler-" + std::to_string(fillers.size()));
            const int descriptor = ::open(filler.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (descriptor < 0) {
                ASSERT_EQ(errno, ENOSPC);
                return;
            }
            ::close(descriptor);
            fillers.push_back(filler);
        }
    }

    std::optional<SharedContainerStore> shared;
    fs::path from;
    fs::path to;
    FileOperationRecord older{FileOperationKind::move, {}, "/"};
    std::vector<fs::path> fillers;
};

TEST_F(UnrecordedMoveTests, AfterARestartUndoNeverRevertsAnOlderOperationInItsPlace)
{
    struct Row {
        const char* name;
        // Runs the paste; false when the row cannot run on this machine (with the reason).
        std::function<bool(const fs::path& root, std::string& whyNot)> move;
        bool recorded = false;
    };
    std::unique_ptr<testing::ScratchVolume> volume;
    const std::vector<Row> rows{
        {"killed once its items are placed",
         [&](const fs::path&, std::string&) {
             testing::ForkedChild child([&] {
                 const ScopedTestSeam killed(TransferCompletion::beforeRecording, [] { ::raise(SIGKILL); });
                 (void)runPaste();
                 return 0;
             });
             EXPECT_EQ(child.wait(), -1) << "the paste ran to its end";
             return true;
         }},
        {"its record refused for want of space",
         [&](const fs::path&, std::string&) {
             const AtomicFile::ScopedWriteFaults full({shared->historyFileURL()}, ENOSPC);
             EXPECT_TRUE(runPaste().historyError);
             return true;
         }},
        {"recorded", [&](const fs::path&, std::string&) { return !runPaste().historyError; }, true},
    };
    auto walked = rows;
    // The state's volume full, neither block nor inode left: a small tmpfs here, and every volume
    // bench/intake_attack.sh names (ext4 with few inodes or few blocks, from the fs-zoo).
    std::vector<std::string> fullVolumes{"tmpfs"};
    if (const char* named = std::getenv("QUORVEX_FULL_VOLUMES")) {
        std::istringstream list(named);
        for (std::string path; list >> path;) fullVolumes.push_back(path);
    }
    for (const auto& full : fullVolumes)
        walked.push_back({"the state's volume full", [&, full](const fs::path& root, std::string&) {
                              fillVolume(root);
                              EXPECT_TRUE(runPaste().historyError) << full;
                              emptyVolume();
                              return true;
                          }});
    for (std::size_t index = 0; index < walked.size(); ++index) {
        const auto& row = walked[index];
        SCOPED_TRACE(row.name);
        auto root = folder / ("row " + std::to_string(index));
        std::string whyNot;
        if (index >= rows.size()) {
            const auto& full = fullVolumes[index - rows.size()];
            SCOPED_TRACE(full);
            if (full == "tmpfs") {
                volume = testing::ScratchVolume::tmpfs(root, 8 << 20, whyNot, 64);
                if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
            } else {
                root = fs::path(full) / ("unrecorded-move-" + std::to_string(::getpid()));
                fs::create_directories(root);
            }
        }
        prepare(root);
        ASSERT_TRUE(row.move(root, whyNot)) << whyNot;
        EXPECT_TRUE(fs::exists(to / "a.jpeg"));
        EXPECT_TRUE(fs::exists(to / "b.jpeg"));

        // The next start reads the history anew.
        const OperationHistoryRepository restarted(*shared);
        const auto latest = restarted.latestUndoable();
        if (row.recorded) {
            ASSERT_TRUE(latest);
            EXPECT_NE(latest->id, older.id);
            EXPECT_EQ(latest->pairs.size(), 2u);
        } else {
            EXPECT_FALSE(latest) << "undo would revert the older move";
        }
        EXPECT_EQ(restarted.loadAll().back().id, older.id);
        volume.reset();
        if (index >= rows.size() && fullVolumes[index - rows.size()] != "tmpfs") fs::remove_all(root);
    }
}

// Where the operation cannot be made known (an older version left no mark's file, and no inode
// is free), a move that Undo could mistake for an older one is not begun: nothing moves.
TEST_F(UnrecordedMoveTests, AMoveThatCannotBeMarkedIsNotBegun)
{
    const auto root = folder / "small";
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(root, 8 << 20, whyNot, 64);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    prepare(root);
    fs::remove(OperationHistoryRepository(*shared).intentFileURL());
    takeEveryInode(root);
    EXPECT_THROW((void)runPaste(), QuorvexException);
    EXPECT_TRUE(fs::exists(from / "a.jpeg"));
    EXPECT_TRUE(fs::exists(from / "b.jpeg"));
    EXPECT_EQ(OperationHistoryRepository(*shared).latestUndoable()->id, older.id);
    emptyVolume();
}

}  // namespace
}  // namespace quorvex
