/*
 * Checks how the model takes in, scans and drops images, with a fake in place of the real reading
 * work. Accepted images join the sources at once and queue a scan of the sources; when the scan
 * finishes, summaries and selection are updated. Tests therefore look at the sources straight away
 * but must run the background queue before they look at summaries. Several scans can wait at the
 * same time, and removals can happen in between, so much here is about which results still count
 * on arrival.
 */
#include "app/media/MediaToolsViewModel.hpp"
#include "tests/support/app/MediaTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using namespace quorvex::testing;
using Path = std::filesystem::path;

class MediaToolsModelTests : public ::testing::Test, public MediaModelFixture {
protected:
    // Images that exist (their contents do not matter to the fake work), each with a summary.
    std::string image(const std::string& name)
    {
        const auto path = folder / name;
        writeFile(path, "image");
        work->summaries.insert_or_assign(path.string(), summaryAt(path.string()));
        return path.string();
    }

    // Shared by the models of a test. image() may add to it after a model was made, as the rescan
    // test does with c.jpg.
    std::shared_ptr<FakeMediaWork> work = std::make_shared<FakeMediaWork>();
};

TEST_F(MediaToolsModelTests, SourcesAreSupportedImagesOnceInTheOrderGiven)
{
    const auto a = image("a.jpg");
    const auto b = image("b.PNG");
    // A folder whose name ends like an image's, to show that the suffix alone is not enough.
    std::filesystem::create_directories(folder / "album.jpg");
    writeFile(folder / "notes.txt", "text");
    // Another spelling of a.jpg, which has to be recognized as the same image.
    const auto dotted = (folder / "sub/../a.jpg").string();
    // Never written to disk; it is accepted because of its suffix, and giving it twice still
    // yields one source.
    const auto missing = (folder / "later.heic").string();

    struct Case {
        const char* name;
        std::vector<std::string> given;
        std::vector<std::string> expected;
    };
    // In the third case four paths name two files. b.PNG comes first and a.jpg second through its
    // dotted spelling, so the later repeats are dropped and the result is b, a. The upper-case
    // suffix counts as supported.
    const std::vector<Case> cases{
        {"nothing", {}, {}},
        {"only a folder and a text", {(folder / "album.jpg").string(), (folder / "notes.txt").string()}, {}},
        {"same image through . and ..", {b, dotted, (folder / "./b.PNG").string(), a}, {b, a}},
        {"a missing file counts by its name", {missing, a, missing}, {missing, a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Path> given(c.given.begin(), c.given.end());
        const auto model = makeModel(given, work);
        EXPECT_EQ(pathsOf(model->sourceURLs()), c.expected);
        // An empty window does no scan work.
        EXPECT_EQ(model->isScanning(), !c.expected.empty());
        // Many images or one, the whole list is read by a single scan.
        EXPECT_EQ(background.pending(), c.expected.empty() ? 0U : 1U);
        background.runAll();
        EXPECT_FALSE(model->isScanning());
    }
}

TEST_F(MediaToolsModelTests, KnownOrUnsupportedImagesStartNoScanAndKeepTheBanner)
{
    const auto a = image("a.jpg");
    const auto b = image("b.png");
    const auto model = makeModel({a}, work);
    background.runAll();
    // Copying a report puts a message in the banner without starting any run, which gives the next
    // step something to keep.
    model->inspector()->copyEXIFReport(model->selection()->metadataSummaries().front());
    ASSERT_TRUE(model->runStatus()->resultMessage().has_value());

    QSignalSpy sources(model.get(), &MediaToolsViewModel::sourceURLsChanged);
    // Two spellings of a known image, a text file and a folder: none of them is new and supported,
    // so the sources don't change and no signal is sent.
    model->addDroppedFiles(std::vector<Path>{a, folder / "sub/../a.jpg", folder / "notes.txt", folder.path()});
    EXPECT_EQ(sources.count(), 0);
    EXPECT_EQ(background.pending(), 0U);
    EXPECT_TRUE(model->runStatus()->resultMessage().has_value());

    // A new image clears the banner and rescans every source.
    model->addDroppedFiles(QVariantList{QUrl::fromLocalFile(QString::fromStdString(b)), QString::fromStdString(a)});
    // The view's list may mix URLs and plain paths. Only b.png is new, so it is added behind
    // a.jpg.
    EXPECT_EQ(pathsOf(model->sourceURLs()), (std::vector<std::string>{a, b}));
    EXPECT_FALSE(model->runStatus()->resultMessage().has_value());
    EXPECT_FALSE(model->runStatus()->lastResult().has_value());
    EXPECT_TRUE(model->isScanning());
    background.runAll();
    EXPECT_EQ(summaryPaths(*model), (std::vector<std::string>{a, b}));
}

// An image the scan could not read is left out of the list, and the banner says which file and
// why, so no chosen file goes missing without a word.
TEST_F(MediaToolsModelTests, AnImageTheScanCouldNotReadIsNamedInTheBanner)
{
    const auto a = image("a.jpg");
    const auto broken = image("broken.jpg");
    const auto cut = image("cut.png");
    // The fake still returns a summary for these files, now with a failure in it, which is
    // different from returning none at all.
    for (const auto& path : {broken, cut})
        work->summaries.at(path).failure = QuorvexError::imageFailed(path, ImageFault::damaged);
    // Builds the expected line from the file name alone, as the banner does not show the whole
    // path.
    const auto damaged = [&](const std::string& name) {
        return texts.localization().string(LocalizationKey::errorImageDamaged, name);
    };
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::vector<std::string> listed;
        std::optional<std::string> banner;
    };
    // With several failures the banner has one line for each, in the order of the sources: cut.png
    // comes before broken.jpg because it was given first.
    const std::vector<Case> cases{
        {"one of two", {a, broken}, {a}, damaged("broken.jpg")},
        {"two of three", {cut, a, broken}, {a}, damaged("cut.png") + "\n" + damaged("broken.jpg")},
        {"none", {a}, {a}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = makeModel(std::vector<Path>(c.sources.begin(), c.sources.end()), work);
        background.runAll();
        EXPECT_EQ(summaryPaths(*model), c.listed);
        EXPECT_EQ(model->runStatus()->resultMessage(), c.banner);
        // The banner counts as an error exactly when some image failed; a scan without failures
        // shows nothing.
        EXPECT_EQ(model->runStatus()->resultIsError(), c.banner.has_value());
    }
}

TEST_F(MediaToolsModelTests, RemovingAnImageKeepsOrMovesTheSelection)
{
    const auto a = image("a.jpg");
    const auto b = image("b.jpg");
    const auto c = image("c.jpg");
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::optional<std::string> selected;
        std::string removed;
        std::vector<std::string> remaining;
        std::optional<std::string> selectedAfter;
    };
    // Removing the selected b.jpg moves the selection to the first remaining image, a.jpg, not to
    // its neighbour c.jpg. A path that is no source changes nothing.
    const std::vector<Case> cases{
        {"the selected one", {a, b, c}, b, b, {a, c}, a},
        {"another one", {a, b, c}, c, a, {b, c}, c},
        {"the last one", {a}, a, a, {}, std::nullopt},
        {"a path that is no source", {a, b}, b, (folder / "zz.jpg").string(), {a, b}, b},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const auto model = makeModel(std::vector<Path>(t.sources.begin(), t.sources.end()), work);
        background.runAll();
        if (t.selected) model->selection()->selectImage(QString::fromStdString(*t.selected));
        model->removeSource(QString::fromStdString(t.removed));
        EXPECT_EQ(pathsOf(model->sourceURLs()), t.remaining);
        EXPECT_EQ(summaryPaths(*model), t.remaining);
        EXPECT_EQ(model->selection()->selectedFilePath(), t.selectedAfter);
        // The thumbnail goes with the image, so none is kept for a path that has left the list.
        EXPECT_FALSE(model->thumbnailsByPathForView().contains(QString::fromStdString(t.removed)));
        EXPECT_EQ(background.pending(), 0U) << "no rescan";
    }
}

TEST_F(MediaToolsModelTests, ScansFinishingOutOfOrderEndWithTheNewest)
{
    const auto a = image("a.jpg");
    const auto b = image("b.jpg");
    for (const bool newestFirst : {true, false}) {
        SCOPED_TRACE(newestFirst ? "newest first" : "oldest first");
        const auto model = makeModel({a}, work);
        model->addDroppedFiles(std::vector<Path>{b});
        // Index 0 is the scan of a.jpg from the start, index 1 the one for both images after the
        // drop.
        ASSERT_EQ(background.pending(), 2U);
        background.run(newestFirst ? 1 : 0);
        // With the oldest first, its result is discarded: the list stays empty and scanning goes
        // on. With the newest first, everything is in place, and the older result arriving later
        // must not cut the list back to a.jpg.
        EXPECT_EQ(model->isScanning(), !newestFirst) << "only the newest scan ends the scanning";
        const std::vector<std::string> applied =
            newestFirst ? std::vector<std::string>{a, b} : std::vector<std::string>{};
        EXPECT_EQ(summaryPaths(*model), applied);
        // One job is left in either order, and it is now at index 0.
        background.run(0);
        EXPECT_FALSE(model->isScanning());
        EXPECT_EQ(summaryPaths(*model), (std::vector<std::string>{a, b}));
        EXPECT_EQ(model->selection()->selectedFilePath(), a);
    }
}

TEST_F(MediaToolsModelTests, AnImageRemovedDuringAScanStaysRemoved)
{
    const auto a = image("a.jpg");
    const auto b = image("b.jpg");
    const auto model = makeModel({a, b}, work);
    model->selection()->selectImage(QString::fromStdString(b));
    // The waiting scan was queued with both images, so it still delivers a summary for b.jpg,
    // which has to be filtered against the current sources.
    model->removeSource(QString::fromStdString(b));
    background.runAll();
    EXPECT_EQ(pathsOf(model->sourceURLs()), (std::vector<std::string>{a}));
    EXPECT_EQ(summaryPaths(*model), (std::vector<std::string>{a}));
    // The selection pointed at the removed image, so the first summary is chosen once the scan is
    // in.
    EXPECT_EQ(model->selection()->selectedFilePath(), a);
    EXPECT_FALSE(model->thumbnailsByPathForView().contains(QString::fromStdString(b)));
}

TEST_F(MediaToolsModelTests, ARescanKeepsASelectionThatStillHasASummary)
{
    const auto a = image("a.jpg");
    const auto b = image("b.jpg");
    // Written without image(), so the fake has no summary for it and returns no failure either.
    const auto unreadable = (folder / "broken.jpg").string();
    writeFile(unreadable, "x");
    const auto model = makeModel({a, b, unreadable}, work);
    background.runAll();
    // Nothing was selected before, so the first scan picks the first summary.
    EXPECT_EQ(model->selection()->selectedFilePath(), a);
    // An image the service cannot read stays listed without a summary.
    EXPECT_EQ(model->sourceURLs().size(), 3U);
    EXPECT_EQ(summaryPaths(*model), (std::vector<std::string>{a, b}));

    model->selection()->selectImage(QString::fromStdString(b));
    model->addDroppedFiles(std::vector<Path>{image("c.jpg")});
    background.runAll();
    // The rescan replaces the summaries but keeps b.jpg selected, as it is still among them.
    EXPECT_EQ(model->selection()->selectedFilePath(), b);

    // A selection without summary falls back to the first summary.
    model->selection()->selectImage(QString::fromStdString(unreadable));
    ASSERT_TRUE(model->selection()->selectedSummary().has_value());
    EXPECT_EQ(model->selection()->selectedSummary()->filePath, a);
    model->addDroppedFiles(std::vector<Path>{image("d.jpg")});
    background.runAll();
    // Before the rescan a.jpg was only shown in place of the chosen image; the rescan makes it the
    // stored selection.
    EXPECT_EQ(model->selection()->selectedFilePath(), a);
}

TEST_F(MediaToolsModelTests, TheOpenPanelAddsWhatWasChosen)
{
    const auto a = image("a.jpg");
    const auto b = image("b.jpg");
    const auto model = makeModel({a}, work);
    background.runAll();
    model->promptAddImages();  // cancelled: nothing
    // No answer was prepared, so the panel counts as cancelled and no scan is queued.
    EXPECT_EQ(background.pending(), 0U);
    // The panel's answer goes through the same filter as dropped files, so the text file is left
    // out.
    prompts->openAnswers.push_back({b, folder / "notes.txt"});
    model->promptAddImages();
    // The cancelled panel was opened too, which makes two.
    ASSERT_EQ(prompts->openPanels.size(), 2U);
    EXPECT_FALSE(prompts->openPanels.back().chooseFolders);
    EXPECT_TRUE(prompts->openPanels.back().multiple);
    EXPECT_EQ(pathsOf(model->sourceURLs()), (std::vector<std::string>{a, b}));
    background.runAll();
}

}  // namespace
}  // namespace quorvex
