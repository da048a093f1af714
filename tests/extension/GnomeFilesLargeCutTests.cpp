// GNOME Files itself with our adapter linked from the build tree (no icons installed anywhere):
// what a cut chosen in its context menu costs it, and the emblems it draws. Needs root; skips,
// saying why, where the machine cannot run Nautilus.

#include "core/base/CountFormatter.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileIcons.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/desktop/FilesDesktopTest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GnomeFilesLargeCutTest : public FilesDesktopTest {
protected:
    void SetUp() override
    {
        FilesDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        home.environment().set("QUORVEX_NAUTILUS_COUNTERS", counters.native());
        fs::create_directories(work);
    }
    void TearDown() override
    {
        quitFiles();
        FilesDesktopTest::TearDown();
    }

    std::vector<fs::path> makeFiles(int count)
    {
        std::vector<fs::path> made;
        for (int index = 0; index < count; ++index) {
            made.push_back(work / ("file " + std::to_string(index) + ".txt"));
            std::ofstream(made.back()) << index;
        }
        return made;
    }
    // Nautilus showing the work folder, with the extension running in it.
    bool openWork()
    {
        files = std::make_unique<Program>(std::vector<std::string>{"nautilus", "--new-window", work.native()}, log);
        return openFolderView(work, 120s) &&
               waitUntil([] { return fs::exists(RuntimeDirectory::path() / "file-manager-adapter.json"); }, 90s);
    }
    // All `count` files of the work folder selected and cut through our submenu, and staged.
    [[nodiscard]] bool cutAllFromTheMenu(const SharedContainerStore& container, int count) const
    {
        return chooseForAll(work, count,
                            {QuorvexIdentifiers::displayName(), "Cut " + CountFormatter::string(count) + " Items"}) &&
               waitUntil(
                   [&] {
                       return CutClipboardService(container).currentSession().itemPaths().size() == std::size_t(count);
                   },
                   120s);
    }
    // Nautilus asked to quit; its counters are written as it goes.
    void quitFiles()
    {
        if (!files) return;
        Program quit({"nautilus", "--quit"}, log);
        if (!files->waitForExit(60s)) files->stop();
        files.reset();
    }
    [[nodiscard]] long long counter(const std::string& name) const { return adapterCounter(counters, name); }
    [[nodiscard]] std::string filesLog() const { return readFile(log); }
    [[nodiscard]] static int occurrences(const std::string& text, const std::string& part)
    {
        int found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
        return found;
    }

    fs::path work = home.home() / "Work";
    fs::path counters = home.root() / "counters.json";
    fs::path log = home.root() / "nautilus.log";
    std::unique_ptr<Program> files;
};

TEST_F(GnomeFilesLargeCutTest, TheEmblemsOfTheBundleAreFoundWithoutAnInstallStep)
{
    const auto made = makeFiles(3);
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    CutClipboardService(container).stage({made[0], made[1]}, TransferOperationMode::cut);

    ASSERT_TRUE(openWork()) << filesLog();
    ASSERT_TRUE(waitUntil([&] { return counter("emblems") >= 2; }, 90s)) << filesLog();
    // Drawn by the time a second window has opened and shown its folder.
    const fs::path other = home.home() / "Other";
    fs::create_directories(other);
    Program second({"nautilus", "--new-window", other.native()}, log);
    ASSERT_TRUE(openFolderView(other, 90s));
    quitFiles();
    EXPECT_EQ(filesLog().find("Failed to add emblem"), std::string::npos) << filesLog();
}

TEST_F(GnomeFilesLargeCutTest, ACutOfAsManySelectedFilesAsMayBeDimmedDimsEveryIconAndRedrawsEachFileAFewTimesAtMost)
{
    const auto count = int(CutIconDimmingService::maximumDimmedItems);
    const auto made = makeFiles(count);
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(openWork()) << filesLog();
    ASSERT_TRUE(cutAllFromTheMenu(container, count));
    // Every icon dimmed, and Files told of each: it gave every file its emblem since.
    CutIconDimmingService dimming(container, SecurityBookmarkManager(container));
    ASSERT_TRUE(waitUntil([&] { return dimming.dimmedPaths().size() == std::size_t(count); }, 180s));
    const auto shown = FileIcons::current()->customIcons(made);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), true), count);
    ASSERT_TRUE(waitUntil([&] { return counter("emblems") >= count; }, 180s)) << counter("emblems");
    quitFiles();

    // The emblems went to Files in one pass or very few (each a round of Files' work on the
    // selection), each file invalidated once at most, and Files rebuilt its menus a few times,
    // not once per file.
    EXPECT_LE(counter("invalidations"), count);
    EXPECT_LE(counter("invalidationPasses"), 3);
    EXPECT_LE(counter("backgroundMenus"), 40);
    EXPECT_LE(counter("fileMenus"), 40);
    EXPECT_EQ(filesLog().find("Failed to add emblem"), std::string::npos);
}

// Thousands of selected files cut: Files shows them cut by its own look of what the clipboard
// holds cut, and is told of no icon; it does its work on the selection once for the emblems, not
// once per file it reads again.
TEST_F(GnomeFilesLargeCutTest, ACutOfThousandsOfSelectedFilesLeavesTheIconsToFilesOwnCutLook)
{
    if (!onPath("xclip")) QUORVEX_CANNOT_RUN_HERE("xclip is not installed (./scripts/setup installs it)");
    constexpr int count = 2000;
    const auto made = makeFiles(count);
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(openWork()) << filesLog();
    ASSERT_TRUE(cutAllFromTheMenu(container, count));
    std::string held;
    ASSERT_TRUE(waitUntil(
        [&] {
            held = clipboard("x-special/gnome-copied-files");
            return occurrences(held, "file://") == count;
        },
        120s))
        << held.substr(0, 200);
    EXPECT_TRUE(held.starts_with("cut\n"));
    ASSERT_TRUE(waitUntil([&] { return counter("emblems") >= count; }, 180s)) << counter("emblems");
    quitFiles();

    CutIconDimmingService dimming(container, SecurityBookmarkManager(container));
    EXPECT_TRUE(dimming.dimmedPaths().empty());
    const auto shown = FileIcons::current()->customIcons(made);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), true), 0);
    EXPECT_LE(counter("invalidationPasses"), 3);
    EXPECT_LE(counter("fileMenus"), 10);
}

}  // namespace
}  // namespace quorvex::testing
