// The clipboard follows the staged session: what it holds is what is staged, or nothing of ours.

#include "app/integration/StagedClipboard.hpp"

#include "tests/support/app/FakeGeneralPasteboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

CutSession sessionOf(TransferOperationMode mode, const std::vector<fs::path>& paths)
{
    CutSession session;
    session.mode = mode;
    for (const auto& path : paths) session.items.emplace_back(path.native());
    return session;
}

std::vector<fs::path> filesNamed(std::size_t count)
{
    std::vector<fs::path> paths;
    for (std::size_t index = 0; index < count; ++index) paths.emplace_back("/staged/file " + std::to_string(index));
    return paths;
}

TEST(StagedClipboardTests, EachChangeOfTheSessionLeavesTheClipboardSayingWhatIsStaged)
{
    using enum TransferOperationMode;
    const std::vector<fs::path> ab{"/w/a.txt", "/w/b.txt"};
    const std::vector<fs::path> b{"/w/b.txt"};
    const auto limit = StagedClipboard::maximumListedItems;
    const struct Step {
        const char* what;
        CutSession session;
        // Expected afterwards: files flagged cut, else the text (none: empty clipboard).
        std::vector<fs::path> cutFiles;
        std::optional<std::string> text;
    } steps[] = {
        {"a cut of two", sessionOf(cut, ab), ab, "/w/a.txt\n/w/b.txt"},
        {"one item removed", sessionOf(cut, b), b, "/w/b.txt"},
        {"cancelled", sessionOf(cut, {}), {}, std::nullopt},
        {"a cut again", sessionOf(cut, ab), ab, "/w/a.txt\n/w/b.txt"},
        {"a copy staged", sessionOf(copy, b), {}, std::nullopt},
        {"as many as are listed", sessionOf(cut, filesNamed(limit)), filesNamed(limit), std::nullopt},
        {"one more than are listed", sessionOf(cut, filesNamed(limit + 1)), {}, std::nullopt},
        {"pasted", sessionOf(cut, {}), {}, std::nullopt},
    };
    testing::FakeGeneralPasteboard pasteboard;
    StagedClipboard clipboard(pasteboard);
    for (const auto& step : steps) {
        clipboard.show(step.session);
        if (!step.cutFiles.empty()) {
            EXPECT_EQ(pasteboard.files(), step.cutFiles) << step.what;
            EXPECT_TRUE(pasteboard.filesAreCut()) << step.what;
            if (step.text) {
                EXPECT_EQ(pasteboard.text(), step.text) << step.what;
            }
        } else if (step.session.isEmpty() || step.session.mode == copy) {
            EXPECT_FALSE(pasteboard.text()) << step.what;
            EXPECT_TRUE(pasteboard.files().empty()) << step.what;
        } else {
            // Too many for the file manager to read at each start: the paths only, as text.
            EXPECT_TRUE(pasteboard.files().empty()) << step.what;
            EXPECT_FALSE(pasteboard.filesAreCut()) << step.what;
            std::string paths;
            for (const auto& item : step.session.items) paths += item.path + "\n";
            EXPECT_EQ(pasteboard.text(), paths) << step.what;
        }
    }
}

TEST(StagedClipboardTests, TheSameCutIsNotPutThereAgainAndWhatOthersPutThereStays)
{
    using enum TransferOperationMode;
    testing::FakeGeneralPasteboard pasteboard;
    StagedClipboard clipboard(pasteboard);
    const auto staged = sessionOf(cut, {"/w/a.txt"});
    clipboard.show(staged);
    const auto changes = pasteboard.changeCount();
    // Every new clipboard makes the file manager read its files again.
    clipboard.show(staged);
    EXPECT_EQ(pasteboard.changeCount(), changes);

    // Another program's clipboard is neither replaced by the same cut nor emptied by a cancel.
    pasteboard.takenByAnotherProgram({"/elsewhere/x.txt"}, true);
    clipboard.show(sessionOf(cut, {}));
    EXPECT_EQ(pasteboard.files(), std::vector<fs::path>{"/elsewhere/x.txt"});
    EXPECT_TRUE(pasteboard.filesAreCut());

    // Nor is a path we copied since: only the cut is taken back.
    clipboard.show(staged);
    pasteboard.setText("/w/a.txt");
    clipboard.release();
    EXPECT_EQ(pasteboard.text(), "/w/a.txt");

    // Once it took another clipboard, the same cut staged again is put there again.
    clipboard.show(staged);
    pasteboard.takenByAnotherProgram({"/elsewhere/x.txt"}, false);
    clipboard.show(staged);
    EXPECT_EQ(pasteboard.files(), std::vector<fs::path>{"/w/a.txt"});
    EXPECT_TRUE(pasteboard.filesAreCut());

    // Quitting takes it back.
    clipboard.release();
    EXPECT_TRUE(pasteboard.files().empty());
    EXPECT_FALSE(pasteboard.text());
}

}  // namespace
}  // namespace quorvex
