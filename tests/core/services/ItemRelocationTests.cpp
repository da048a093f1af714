#include "core/services/ItemRelocation.hpp"

#include "core/base/QuorvexError.hpp"
#include "core/base/TestSeam.hpp"
#include "core/transfer/ItemPlacement.hpp"
#include "core/transfer/SourceIdentity.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// A file or a link moved to another volume (by an organize, a flatten or the undo of one) goes
// only while it is what was copied: what the user put in its place meanwhile stays, and the move
// fails saying so; the copy is left at the target.
TEST(ItemRelocationTest, AcrossVolumesASourceReplacedDuringTheMoveIsKept)
{
    TemporaryFolder folder;
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 8 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    for (const bool isLink : {true, false}) {
        SCOPED_TRACE(isLink ? "a link" : "a file");
        const auto source = folder / (isLink ? "link" : "file.txt");
        if (isLink) fs::create_symlink("a.txt", source);
        else writeFile(source, "as copied");
        bool replaced = false;
        const ScopedTestSeam interloper(ItemPlacement::beforeRemoving, [&](const fs::path& path) {
            if (path != source || std::exchange(replaced, true)) return;
            fs::remove(source);
            writeFile(source, "the user's file");
        });
        const auto target = volume->path() / source.filename();

        std::optional<QuorvexError> thrown;
        try {
            (void)ItemRelocation::moveItem(source, target);
        } catch (const QuorvexException& error) {
            thrown = error.error();
        }

        ASSERT_TRUE(replaced);
        EXPECT_EQ(thrown, sourceChangedDuringMove(source.native()));
        EXPECT_EQ(readFile(source), "the user's file");
        if (isLink) {
            EXPECT_EQ(fs::read_symlink(target), "a.txt");
        } else {
            EXPECT_EQ(readFile(target), "as copied");
        }
    }
}

}  // namespace
}  // namespace quorvex
