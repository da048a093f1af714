// GNOME Files itself with our adapter linked from the build tree (no icons installed anywhere):
// what a cut chosen in its context menu costs it, and the emblems it draws. Needs root; skips,
// saying why, where the machine cannot run Nautilus.

#include "app/integration/StagedClipboard.hpp"
#include "core/base/CountFormatter.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileIcons.hpp"
#include "platform/FileURIs.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/desktop/FilesDesktopTest.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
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
    [[nodiscard]] ::testing::AssertionResult cutAllFromTheMenu(const SharedContainerStore& container, int count) const
    {
        if (!chooseForAll(work, count,
                          {QuorvexIdentifiers::displayName(), "Cut " + CountFormatter::string(count) + " Items"}))
            return ::testing::AssertionFailure() << "the cut was never chosen in Files' menu; Files' log:\n"
                                                 << filesLog();
        std::size_t staged = 0;
        if (waitUntil(
                [&] {
                    staged = CutClipboardService(container).currentSession().itemPaths().size();
                    return staged == std::size_t(count);
                },
                120s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << staged << " of " << count << " items staged; Files' log:\n"
                                             << filesLog();
    }
    // Whether our submenu of the folder's context menu (its `count` items selected, as they are
    // if they already were) shows the item; the menu is left open.
    [[nodiscard]] static bool menuShows(const fs::path& folder, int count, const std::string& label)
    {
        const Accessible frame = nautilusWindow(folder.filename().native());
        return frame && chooseForAll(folder, count, {QuorvexIdentifiers::displayName()}) &&
               waitUntil([&] { return bool(visibleMenuItem(frame.get(), label)); }, 30s);
    }
    // Nautilus asked to quit; its counters are written as it goes.
    void quitFiles()
    {
        if (!files) return;
        Program quit({"nautilus", "--quit"}, log);
        if (!files->waitForExit(60s)) files->stop();
        files.reset();
    }
    // What the application started for the test has said so far.
    [[nodiscard]] std::string applicationSaid() const
    {
        return fs::exists(applicationLog) ? readFile(applicationLog) : std::string();
    }
    // Once the application has taken its keys in Files.
    [[nodiscard]] bool keysTaken() const
    {
        return waitUntil([&] { return applicationSaid().find("key grab activated") != std::string::npos; }, 120s);
    }
    // Whether Files opens a window on `name`. One still at work (redrawing thousands of moved
    // files takes it minutes on a busy machine) is waited for; one that neither shows it nor
    // works is hung.
    [[nodiscard]] bool filesAnswers(const std::string& name) const
    {
        const fs::path folder = home.home() / name;
        fs::create_directories(folder);
        Program window({"nautilus", "--new-window", folder.native()}, log);
        auto worked = processCpuTime(files->pid()).value_or(0ms);
        for (int round = 0; round < 12; ++round) {
            if (openFolderView(folder, 30s)) return true;
            const auto now = processCpuTime(files->pid()).value_or(0ms);
            if (now - worked < 1s) return false;
            worked = now;
        }
        return false;
    }
    [[nodiscard]] long long counter(const std::string& name) const { return adapterCounter(counters, name); }
    [[nodiscard]] std::string filesLog() const { return readFile(log); }
    // Whether every one of the files has left its place and lies in the destination.
    [[nodiscard]] static bool allMovedInto(const std::vector<fs::path>& made, const fs::path& destination)
    {
        return std::ranges::all_of(
            made, [&](const fs::path& file) { return !fs::exists(file) && fs::exists(destination / file.filename()); });
    }
    [[nodiscard]] static int occurrences(const std::string& text, const std::string& part)
    {
        int found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
        return found;
    }

    fs::path work = home.home() / "Work";
    fs::path counters = home.root() / "counters.json";
    fs::path log = home.root() / "nautilus.log";
    fs::path applicationLog = home.root() / "application.log";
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

// Thousands of selected files cut: above the size the clipboard lists, the cut is there only as
// its paths in plain text, so Files neither greys it nor reads it again at each start and window.
// The menus of every window change at once: the cut selection's own offers to cancel it, and a
// window opened before offers the paste. Our emblems mark every file (told to Files in one pass
// or very few, not once per file; the selected ones once the selection changes, when Files builds
// its menus anew anyway) and our own Paste moves them.
TEST_F(GnomeFilesLargeCutTest, ACutOfThousandsOfSelectedFilesIsOnTheClipboardAsTextMarkedByOurEmblemsAndMovedByOurPaste)
{
    if (!onPath("xclip")) QUORVEX_CANNOT_RUN_HERE("xclip is not installed (./scripts/setup installs it)");
    constexpr int count = 2000;
    static_assert(std::size_t(count) > StagedClipboard::maximumListedItems);
    const auto made = makeFiles(count);
    SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(openWork()) << filesLog();
    const fs::path destination = home.home() / "Dest";
    fs::create_directories(destination);
    Program second({"nautilus", "--new-window", destination.native()}, log);
    ASSERT_TRUE(openFolderView(destination, 120s));
    ASSERT_TRUE(cutAllFromTheMenu(container, count));
    std::string held;
    ASSERT_TRUE(waitUntil(
        [&] {
            held = clipboard("UTF8_STRING");
            return occurrences(held, "\n") == count;
        },
        120s))
        << held.substr(0, 200);
    EXPECT_TRUE(held.starts_with(made.front().native() + "\n")) << held.substr(0, 200);
    EXPECT_TRUE(clipboard("x-special/gnome-copied-files").empty());

    // At once, with no click anywhere: the cut selection's own menu offers to cancel it, and the
    // window opened before offers the paste.
    const std::string amount = CountFormatter::string(count);
    EXPECT_TRUE(menuShows(work, count, "Cancel Cut (" + amount + ")")) << filesLog();
    EXPECT_TRUE(menuShows(destination, 0, "Paste " + amount + " Items Here")) << filesLog();

    ASSERT_TRUE(selectNothingIn(work.filename().native())) << filesLog();
    ASSERT_TRUE(waitUntil([&] { return counter("emblems") >= count; }, 180s)) << counter("emblems");
    EXPECT_LE(counter("invalidationPasses"), 3);
    EXPECT_LE(counter("fileMenus"), 10);
    // Too many to dim: the emblems alone mark them.
    CutIconDimmingService dimming(container, SecurityBookmarkManager(container));
    EXPECT_TRUE(dimming.dimmedPaths().empty());
    const auto shown = FileIcons::current()->customIcons(made);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), true), 0);

    ASSERT_TRUE(chooseForAll(destination, 0, {QuorvexIdentifiers::displayName(), "Paste " + amount + " Items Here"}));
    ASSERT_TRUE(waitUntil([&] { return allMovedInto(made, destination); }, 180s));
    EXPECT_TRUE(waitUntil([&] { return CutClipboardService(container).currentSession().isEmpty(); }, 120s));
    EXPECT_TRUE(waitUntil([&] { return clipboard("UTF8_STRING").empty(); }, 120s));
}

// Files' own Cut of thousands of files, a list longer than one X11 transfer carries, then our
// Ctrl+V in another of its windows. Asking Files for that list would hang it for good (it writes
// the list out on its main loop, which the transfer in parts needs); Files' own Paste, which reads
// it in its own process, takes the key instead: each file moves once and Files answers after.
TEST_F(GnomeFilesLargeCutTest, OurPasteKeyAfterFilesOwnCutOfThousandsMovesEachFileOnceAndLeavesFilesAnswering)
{
    for (const char* tool : {"xclip", "xdotool"})
        if (!onPath(tool))
            QUORVEX_CANNOT_RUN_HERE(std::string(tool) + " is not installed (./scripts/setup installs it)");
    constexpr int count = 5000;
    const auto made = makeFiles(count);
    const SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(openWork()) << filesLog();
    Program application({testing::applicationExecutable(), "--background"}, applicationLog);
    ASSERT_TRUE(keysTaken()) << applicationSaid();

    ASSERT_TRUE(chooseForAll(work, count, {"Cut"})) << filesLog();
    // Only the list of forms is asked for here: Files answers it at once whatever the cut's size.
    ASSERT_TRUE(waitUntil(
        [&] { return clipboard("TARGETS").find("x-special/gnome-copied-files") != std::string::npos; }, 120s));
    EXPECT_TRUE(CutClipboardService(container).currentSession().isEmpty());

    const fs::path destination = home.home() / "Dest";
    fs::create_directories(destination);
    Program second({"nautilus", "--new-window", destination.native()}, log);
    ASSERT_TRUE(openFolderView(destination, 120s));
    const auto cpuBefore = processCpuTime(files->pid()).value_or(0ms);
    ASSERT_TRUE(pressKeyIn("Dest", "ctrl+v", home.root() / "xdotool.log"));
    EXPECT_TRUE(waitUntil([&] { return allMovedInto(made, destination); }, 300s)) << applicationSaid() << filesLog();
    EXPECT_TRUE(filesAnswers("Later")) << "Files stopped answering after "
                                       << (processCpuTime(files->pid()).value_or(0ms) - cpuBefore).count()
                                       << " ms of CPU since the key";
}

// Each way the clipboard or the session changes, at a size the clipboard lists and one it does
// not: afterwards the clipboard says exactly what is staged (files flagged cut, only the paths as
// text, or nothing), and every file lies in one place, moved only by a paste that was chosen.
TEST_F(GnomeFilesLargeCutTest, TheClipboardSaysWhatIsStagedAfterEachChangeAtEachSize)
{
    if (!onPath("xclip")) QUORVEX_CANNOT_RUN_HERE("xclip is not installed (./scripts/setup installs it)");
    const SharedContainerStore container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    ASSERT_TRUE(openWork()) << filesLog();
    // The suite samples a size on each side of the limit; bench/clipboard_walk.sh walks them all.
    std::vector<int> counts{1, int(StagedClipboard::maximumListedItems) + 1};
    if (const char* sizes = std::getenv("QUORVEX_CLIPBOARD_WALK_SIZES")) {
        counts.clear();
        for (std::istringstream list(sizes); list.good();) {
            int count = 0;
            if (list >> count && count > 0) counts.push_back(count);
            list.ignore(1, ',');
        }
    }
    for (const int count : counts) {
        SCOPED_TRACE("with " + std::to_string(count) + " files");
        const auto made = makeFiles(count);
        const fs::path destination = home.home() / ("Dest " + std::to_string(count));
        fs::create_directories(destination);
        const std::string cutLabel = count == 1 ? "Cut" : "Cut " + CountFormatter::string(count) + " Items";
        const bool listed = std::size_t(count) <= StagedClipboard::maximumListedItems;
        const auto holdsNothing = [&] {
            return clipboard("x-special/gnome-copied-files").empty() && clipboard("UTF8_STRING").empty();
        };
        // What the clipboard should say for what is staged now.
        const auto saysStaged = [&] {
            const auto staged = CutClipboardService(container).currentSession();
            if (staged.isEmpty()) return holdsNothing();
            const auto cut = clipboard("x-special/gnome-copied-files");
            if (staged.count() > StagedClipboard::maximumListedItems)
                return cut.empty() && occurrences(clipboard("UTF8_STRING"), "\n") == int(staged.count());
            std::string expected = "cut";
            for (const auto& item : staged.items) expected += "\n" + FileURIs::fromPath(item.path);
            return cut == expected;
        };
        const auto chooseInWork = [&](int selected, const std::vector<std::string>& labels) {
            std::vector<std::string> path{QuorvexIdentifiers::displayName()};
            path.insert(path.end(), labels.begin(), labels.end());
            return chooseForAll(work, selected, path);
        };

        ASSERT_TRUE(chooseInWork(count, {cutLabel}));
        ASSERT_TRUE(
            waitUntil([&] { return CutClipboardService(container).currentSession().count() == made.size(); }, 120s));
        EXPECT_TRUE(waitUntil(saysStaged, 120s)) << "after the cut";

        ASSERT_TRUE(chooseInWork(count, {"Cancel Cut (" + CountFormatter::string(count) + ")"}));
        ASSERT_TRUE(waitUntil([&] { return CutClipboardService(container).currentSession().isEmpty(); }, 120s));
        EXPECT_TRUE(waitUntil(saysStaged, 120s)) << "after Cancel Cut";

        // Cut again; one item taken out of the session (as its row's remove button does), then
        // everything staged anew.
        ASSERT_TRUE(chooseInWork(count, {cutLabel}));
        ASSERT_TRUE(
            waitUntil([&] { return CutClipboardService(container).currentSession().count() == made.size(); }, 120s));
        EXPECT_TRUE(waitUntil(saysStaged, 120s)) << "after the second cut";
        CutClipboardService(container).removeItems({made.back().native()});
        EXPECT_TRUE(waitUntil(saysStaged, 120s)) << "after an item was removed";
        CutClipboardService(container).stageCut(made);
        EXPECT_TRUE(waitUntil(saysStaged, 120s)) << "after a new staging";

        // The application quit with the cut staged, and started again.
        stopProgramOfHome(testing::applicationExecutable(), home.home());
        EXPECT_TRUE(waitUntil(holdsNothing, 120s)) << "after quitting";
        Program application({testing::applicationExecutable(), "--background"}, home.root() / "application.log");
        EXPECT_TRUE(waitUntil(saysStaged, 120s)) << "after the restart";

        // In a second window: a listed cut moves by Files' own Paste, the others by ours.
        Program second({"nautilus", "--new-window", destination.native()}, log);
        ASSERT_TRUE(openFolderView(destination, 120s));
        if (listed) {
            ASSERT_TRUE(chooseForAll(destination, 0, {"Paste"}));
        } else {
            ASSERT_TRUE(chooseForAll(
                destination, 0,
                {QuorvexIdentifiers::displayName(), "Paste " + CountFormatter::string(count) + " Items Here"}));
        }
        ASSERT_TRUE(waitUntil([&] { return allMovedInto(made, destination); }, 180s));
        EXPECT_TRUE(waitUntil([&] { return CutClipboardService(container).currentSession().isEmpty(); }, 120s));
        EXPECT_TRUE(waitUntil(saysStaged, 120s)) << "after the paste";
        second.stop();

        // Files' own Cut of the files where they now lie, and our Ctrl+V in the work folder's
        // window: each file moves back once (by our paste, or by Files' own where Files' list is
        // too long to be asked for), nothing is staged, the moved files are no longer offered as
        // cut, and Files still answers. Only the list of forms is asked of Files: asking it for a
        // list longer than one transfer would hang it.
        ASSERT_TRUE(keysTaken()) << applicationSaid();
        const auto offersCut = [&] {
            return clipboard("TARGETS").find("x-special/gnome-copied-files") != std::string::npos;
        };
        ASSERT_TRUE(chooseForAll(destination, count, {"Cut"}));
        ASSERT_TRUE(waitUntil(offersCut, 120s)) << "after Files' own Cut";
        ASSERT_TRUE(pressKeyIn("Work", "ctrl+v", home.root() / "xdotool.log"));
        EXPECT_TRUE(waitUntil(
            [&] {
                return std::ranges::all_of(made, [&](const fs::path& file) {
                    return fs::exists(file) && !fs::exists(destination / file.filename());
                });
            },
            300s))
            << applicationSaid();
        EXPECT_TRUE(CutClipboardService(container).currentSession().isEmpty());
        EXPECT_TRUE(waitUntil([&] { return !offersCut(); }, 120s)) << "after our paste of Files' own Cut";
        EXPECT_TRUE(filesAnswers("Answering " + std::to_string(count)));
    }
}

}  // namespace
}  // namespace quorvex::testing
