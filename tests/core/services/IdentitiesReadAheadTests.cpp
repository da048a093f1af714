#include "core/services/IdentitiesReadAhead.hpp"

#include "core/transfer/ItemIdentity.hpp"
#include "platform/Executor.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

// Items of two folders, one missing.
struct ReadAheadItems {
    TemporaryFolder folder;
    std::vector<std::string> paths;
    std::optional<RecordedIdentity> a;
    std::optional<RecordedIdentity> b;

    ReadAheadItems()
    {
        for (const auto* name : {"a/1", "a/2", "a/3", "b/1", "gone/1", "a/4", "a/missing", "b/2"}) {
            paths.push_back((folder / name).native());
            if (!std::string_view(name).starts_with("gone") && !std::string_view(name).ends_with("missing"))
                writeFile(folder / name, name);
        }
        a = ItemIdentity::identityAt(AT_FDCWD, (folder / "a").native());
        b = ItemIdentity::identityAt(AT_FDCWD, (folder / "b").native());
    }
    [[nodiscard]] std::function<std::string_view(std::size_t)> pathAt() const
    {
        return [this](std::size_t index) { return std::string_view(paths[index]); };
    }
    // What was read of the item is the item itself, told with the folder it was read in, and only
    // that folder's identity takes it.
    void expectReadRight(IdentitiesReadAhead& ahead, std::size_t index) const
    {
        SCOPED_TRACE(paths[index]);
        const auto read = ahead.of(index);
        if (paths[index].find("/gone/") != std::string::npos) {
            EXPECT_FALSE(read);
            return;
        }
        ASSERT_TRUE(read);
        const bool inA = paths[index].find("/a/") != std::string::npos;
        EXPECT_TRUE(read->folder.isSameItem(inA ? *a : *b));
        EXPECT_EQ(read->identity, ItemIdentity::identityAt(AT_FDCWD, paths[index]));
        EXPECT_TRUE(ahead.of(index, inA ? a : b));
        EXPECT_FALSE(ahead.of(index, inA ? b : a));
    }
};

// Read by the executor's workers as soon as they are handed over, in one part and in several.
TEST(IdentitiesReadAheadTest, EachItemIsReadInItsOwnFolderWhateverWorkerReadsIt)
{
    const ReadAheadItems items;
    ASSERT_TRUE(items.a && items.b);
    std::size_t handed = 0;
    const Executor atOnce = [&](std::function<void()> work) {
        ++handed;
        work();
    };
    for (const std::size_t parts : {1u, 2u, 3u, 20u}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        handed = 0;
        IdentitiesReadAhead ahead(items.paths.size(), items.pathAt(), atOnce, parts);
        EXPECT_EQ(handed, std::min<std::size_t>(parts, items.paths.size()));
        for (std::size_t index = 0; index < items.paths.size(); ++index) items.expectReadRight(ahead, index);
    }
}

// An executor with no worker free never holds the caller up: what it has not taken up when asked
// for is absent (the caller reads it), and a part taken up late starts where the caller is. Work
// taken up after the reader is gone does nothing.
TEST(IdentitiesReadAheadTest, APartNoWorkerTookUpIsLeftToTheCaller)
{
    const ReadAheadItems items;
    std::vector<std::function<void()>> queued;
    const Executor busy = [&](std::function<void()> work) { queued.push_back(std::move(work)); };
    {
        IdentitiesReadAhead ahead(items.paths.size(), items.pathAt(), busy, 2);
        ASSERT_EQ(queued.size(), 2u);
        EXPECT_FALSE(ahead.of(0));
        EXPECT_FALSE(ahead.of(1));
        queued[0]();
        for (std::size_t index = 2; index < 4; ++index) items.expectReadRight(ahead, index);
        EXPECT_FALSE(ahead.of(4));
        EXPECT_FALSE(ahead.of(5));
    }
    for (auto& work : queued) work();
}

}  // namespace
}  // namespace quorvex
