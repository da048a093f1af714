/*
 * Runs cleaning and conversion through the view model, for the most part on real image files, and
 * checks what the list, selection, banner, thumbnails and disk hold afterwards. Work the model
 * starts waits in the fixture's background queue until a test runs it, so a test can act between a
 * start and its end or choose which job finishes first. A cleaning run swaps sources for their
 * copies, while a conversion leaves the list alone. One test does without the queue and uses real
 * worker threads and the event loop.
 */
#include "app/media/MediaThumbnails.hpp"
#include "app/media/MediaToolsViewModel.hpp"
#include "core/base/ByteCountFormatter.hpp"
#include "tests/support/app/MediaTestSupport.hpp"

#include <QImage>
#include <QImageWriter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using namespace quorvex::testing;
using Path = std::filesystem::path;

// A real image file; a transformation is written as the JPEG's orientation tag.
std::string writeImage(const Path& path, int width, int height,
                       QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    // No format is set, so the writer picks it from the file name's suffix; the same helper
    // therefore writes both JPEG and PNG.
    QImageWriter writer(QString::fromStdString(path.string()));
    writer.setText(QStringLiteral("Description"), QStringLiteral("holiday"));
    writer.setTransformation(transformation);
    // Throwing ends the test at once, so a file that could not be written does not show up later
    // as a puzzling failure of the model.
    if (!writer.write(image)) throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

class MediaRunsTests : public ::testing::Test, public MediaModelFixture {
protected:
    // Builds a model on the real media service and finishes its first scan, so callers start with
    // summaries and thumbnails in place and an empty queue.
    std::unique_ptr<MediaToolsViewModel> makeRealModel(const std::vector<std::string>& paths)
    {
        auto model = makeModel(std::vector<Path>(paths.begin(), paths.end()),
                               mediaToolsWork(MediaPrivacyService(SecurityBookmarkManager(container))));
        background.runAll();
        return model;
    }
};

TEST_F(MediaRunsTests, CleaningAllIntoCopiesReplacesEachInPlaceAndSelectsTheFirstCopy)
{
    const auto a = writeImage(folder / "a.jpg", 64, 48);
    const auto b = writeImage(folder / "b.png", 32, 32);
    const auto model = makeRealModel({a, b});
    // Selects the second image so that the later check on the first copy can't pass just because
    // the selection never moved.
    model->selection()->selectImage(QString::fromStdString(b));

    model->runExifCleaner();
    // The run is only queued at this point, yet the status already reports it; the work itself
    // happens in runAll.
    EXPECT_TRUE(model->runStatus()->isProcessing());
    background.runAll();

    const auto aCopy = (folder / "a_clean.jpg").string();
    const auto bCopy = (folder / "b_clean.png").string();
    EXPECT_FALSE(model->runStatus()->isProcessing());
    EXPECT_EQ(model->runStatus()->progressFraction(), 1.0);
    EXPECT_EQ(model->runStatus()->progressText(), "");
    // Each copy takes the place of its source: a.jpg, b.png become a_clean.jpg, b_clean.png, in
    // the sources as well as in the summaries.
    EXPECT_EQ(pathsOf(model->sourceURLs()), (std::vector<std::string>{aCopy, bCopy}));
    EXPECT_EQ(summaryPaths(*model), (std::vector<std::string>{aCopy, bCopy}));
    EXPECT_EQ(model->selection()->selectedFilePath(), aCopy);
    EXPECT_FALSE(model->isScanning());
    EXPECT_EQ(background.pending(), 0U) << "the run's own reading needs no rescan";
    EXPECT_TRUE(std::filesystem::exists(a)) << "the originals stay on disk";
    // The copy has a new path, so it needs a thumbnail of its own under that path.
    EXPECT_EQ(model->thumbnailsByPath().count(aCopy), 1U);
    // The number of stripped tags is read from the result, as it depends on what the image writer
    // put into the files; only the count of 2 images is fixed.
    const std::string message =
        model->t(LocalizationKey::exifResultSuccess, {2, model->runStatus()->lastResult()->totalTagsStripped});
    EXPECT_EQ(model->runStatus()->resultMessage(), message);
    EXPECT_FALSE(model->runStatus()->resultIsError());
    EXPECT_EQ(feedback, (std::vector<std::pair<std::string, bool>>{{message, false}}));
    // Both copies went into one folder, which is reported once and not once per file.
    EXPECT_EQ(workspace->changed, (std::vector<Path>{folder.path()}));

    model->runStatus()->revealOutputs();
    // One reveal call carries both outputs together.
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<Path>>{{aCopy, bCopy}}));
}

TEST_F(MediaRunsTests, FailedAddedAndRemovedImagesKeepTheirPlaceAfterACleaningRun)
{
    const auto good = writeImage(folder / "good.jpg", 40, 30);
    const auto gone = writeImage(folder / "gone.png", 20, 20);
    const auto broken = (folder / "broken.jpg").string();
    writeFile(broken, "no image at all");
    const auto added = writeImage(folder / "added.png", 10, 10);

    // The scan of the added image may finish before or after the run.
    for (const bool scanFirst : {true, false}) {
        SCOPED_TRACE(scanFirst ? "scan before the run ends" : "scan after the run ends");
        // Both passes use the same folder and expect the same output names, so copies left by the
        // first pass have to go.
        std::filesystem::remove(folder / "good_clean.jpg");
        std::filesystem::remove(folder / "gone_clean.png");
        const auto model = makeRealModel({good, broken, gone});
        model->runExifCleaner();
        // The run has been started with this image, so its result must not bring the image back
        // into the list.
        model->removeSource(QString::fromStdString(gone));
        model->addDroppedFiles(std::vector<Path>{added});
        // Index 0 is the cleaning run and index 1 the scan for the added image; removing a source
        // queues nothing. Running index 1 first lets the scan finish before the run.
        ASSERT_EQ(background.pending(), 2U);
        background.run(scanFirst ? 1 : 0);
        background.runAll();

        const auto cleaned = (folder / "good_clean.jpg").string();
        // From good, broken, gone: good is replaced by its copy, broken failed and keeps its
        // place, gone was removed, and the added image stays at the end.
        EXPECT_EQ(pathsOf(model->sourceURLs()), (std::vector<std::string>{cleaned, broken, added}));
        // The broken image remains a source but has no summary, so this list is one shorter than
        // the sources.
        EXPECT_EQ(summaryPaths(*model), (std::vector<std::string>{cleaned, added}));
        EXPECT_EQ(model->selection()->selectedFilePath(), cleaned);
        EXPECT_FALSE(model->isScanning());
        ASSERT_TRUE(model->runStatus()->lastResult().has_value());
        ASSERT_EQ(model->runStatus()->lastResult()->failures.size(), 1U);
        EXPECT_EQ(model->runStatus()->lastResult()->failures.front().sourcePath, broken);
        // Failures of a run that wrote files are not shown.
        EXPECT_FALSE(model->runStatus()->resultIsError());
    }
}

TEST_F(MediaRunsTests, WhenEveryImageFailsTheListStaysAndTheFirstReasonIsShown)
{
    const auto broken = (folder / "broken.jpg").string();
    writeFile(broken, "no image at all");
    const auto model = makeRealModel({broken});
    model->runExifCleanerForSelected();  // no summary, so nothing is selected: ignored
    EXPECT_FALSE(model->runStatus()->isProcessing());
    model->runExifCleaner();
    background.runAll();
    // The failed image has no copy to take its place, so the source itself stays.
    EXPECT_EQ(pathsOf(model->sourceURLs()), (std::vector<std::string>{broken}));
    ASSERT_TRUE(model->runStatus()->resultMessage().has_value());
    EXPECT_EQ(*model->runStatus()->resultMessage(), "Unable to decode image: broken.jpg");
    EXPECT_TRUE(model->runStatus()->resultIsError());
    // The failed run is announced exactly once, with the error flag set; the ignored start before
    // it adds nothing.
    EXPECT_EQ(feedback, (std::vector<std::pair<std::string, bool>>{{*model->runStatus()->resultMessage(), true}}));
}

TEST_F(MediaRunsTests, CleaningTheSelectedImageInPlaceKeepsItsPath)
{
    const auto a = writeImage(folder / "a.jpg", 64, 48);
    const auto b = writeImage(folder / "b.jpg", 64, 48);
    const auto model = makeRealModel({a, b});
    // In this mode the output path equals the source path, so the list and the selection keep
    // their values although the file is rewritten.
    model->setOverwriteOriginal(true);
    model->selection()->selectImage(QString::fromStdString(b));
    model->runExifCleanerForSelected();
    background.runAll();
    EXPECT_EQ(pathsOf(model->sourceURLs()), (std::vector<std::string>{a, b}));
    EXPECT_EQ(model->selection()->selectedFilePath(), b);
    // Only the selected image is handed to the run; a.jpg does not appear among the outputs.
    EXPECT_EQ(model->runStatus()->lastResult()->outputURLs, (std::vector<std::string>{b}));
    EXPECT_FALSE(std::filesystem::exists(folder / "b_clean.jpg"));
}

TEST_F(MediaRunsTests, ConvertingLeavesTheList)
{
    const auto a = writeImage(folder / "a.jpg", 64, 48);
    const auto b = writeImage(folder / "b.png", 32, 32);
    const auto model = makeRealModel({a, b});
    // Selects the image that is not first, so a selection that fell back to the first summary
    // would be noticed.
    model->selection()->selectImage(QString::fromStdString(b));
    model->converter()->setOutputFormat(ImageOutputFormat::tiff);
    model->converter()->setSaveIntoSubfolder(true);
    // A copy taken before the run, to compare the summaries as a whole and not just their paths.
    const auto summariesBefore = model->selection()->metadataSummaries();

    model->runImageConverter();
    background.runAll();

    EXPECT_EQ(pathsOf(model->sourceURLs()), (std::vector<std::string>{a, b}));
    EXPECT_EQ(model->selection()->metadataSummaries(), summariesBefore);
    EXPECT_EQ(model->selection()->selectedFilePath(), b);
    EXPECT_TRUE(std::filesystem::exists(folder / "Converted/a.tiff"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Converted/b.tiff"));
    const auto& result = *model->runStatus()->lastResult();
    // The byte totals and the savings depend on the encoder, so the expected text is put together
    // from the run's own result.
    const std::string message = model->t(LocalizationKey::convertResultSuccess,
                                         {2, ByteCountFormatter::string(result.totalBytesBefore),
                                          ByteCountFormatter::string(result.totalBytesAfter), result.savingsPercent()});
    EXPECT_EQ(model->runStatus()->resultMessage(), message);
    EXPECT_EQ(feedback, (std::vector<std::pair<std::string, bool>>{{message, false}}));
    // The folder reported as changed is the subfolder the files were written to, not the one
    // holding the sources.
    EXPECT_EQ(workspace->changed, (std::vector<Path>{folder / "Converted"}));
}

TEST_F(MediaRunsTests, ASecondStartWhileOneRunsChangesNothing)
{
    const auto a = writeImage(folder / "a.jpg", 64, 48);
    // Pointers to the three start methods, so that the loops below cover all nine pairs of a first
    // and a second start, including each method after itself.
    const std::vector<std::pair<const char*, void (MediaToolsViewModel::*)()>> starts{
        {"clean all", &MediaToolsViewModel::runExifCleaner},
        {"clean selected", &MediaToolsViewModel::runExifCleanerForSelected},
        {"convert", &MediaToolsViewModel::runImageConverter},
    };
    for (const auto& [first, firstStart] : starts) {
        for (const auto& [second, secondStart] : starts) {
            SCOPED_TRACE(std::string(first) + " then " + second);
            // A new model for each pair. Its finished scan has selected the only image, so
            // cleaning the selected one has something to work on.
            const auto model = makeRealModel({a});
            (model.get()->*firstStart)();
            ASSERT_EQ(background.pending(), 1U);
            // The spies are attached after the first start, so they count only what the second
            // start emits.
            QSignalSpy processing(model->runStatus(), &MediaRunStatus::isProcessingChanged);
            QSignalSpy banner(model->runStatus(), &MediaRunStatus::resultMessageChanged);
            QSignalSpy progress(model->runStatus(), &MediaRunStatus::progressFractionChanged);
            (model.get()->*secondStart)();
            EXPECT_EQ(background.pending(), 1U);
            EXPECT_EQ(processing.count() + banner.count() + progress.count(), 0);
            background.runAll();
            // One message for two starts: only the first became a run.
            EXPECT_EQ(feedback.size(), 1U);
            feedback.clear();
            // The folder is shared by all pairs, so the copy is removed before the next one
            // starts.
            std::filesystem::remove(folder / "a_clean.jpg");
        }
    }
}

TEST_F(MediaRunsTests, ProgressMovesTheBarAndNamesTheFile)
{
    auto work = std::make_shared<FakeMediaWork>();
    const auto path = (folder / "a.jpg").string();
    writeFile(path, "image");
    work->summaries.insert_or_assign(path, summaryAt(path));
    // Each triple is index, total and file name. The index 5 lies beyond the total of 2, and the
    // last call has an empty name.
    work->progressCalls = {{0, 2, "a.jpg"}, {5, 2, "b.jpg"}, {2, 2, ""}};
    const auto model = makeModel({path}, work);
    background.runAll();

    std::vector<std::pair<double, std::string>> seen;
    // The fraction's signal comes before the text is updated, so each recorded pair joins the new
    // fraction with the text of the step before it.
    QObject::connect(model->runStatus(), &MediaRunStatus::progressFractionChanged, [&] {
        seen.emplace_back(model->runStatus()->progressFraction(), model->runStatus()->progressText());
    });
    model->runImageConverter();
    background.runAll();
    // The start resets the bar; an index past the end names the last file; the end keeps the text
    // until the completion empties it.
    const std::vector<std::pair<double, std::string>> expected{
        {0.0, ""},
        {0.0, ""},
        {2.5, model->t(LocalizationKey::mediaActionProcessing, {1, 2, "a.jpg"})},
        {1.0, model->t(LocalizationKey::mediaActionProcessing, {2, 2, "b.jpg"})},
        {1.0, model->t(LocalizationKey::mediaActionProcessing, {2, 2, "b.jpg"})},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(model->runStatus()->progressText(), "");

    // A total of 0 fills the bar.
    work->progressCalls = {{0, 0, ""}};
    seen.clear();
    model->runImageConverter();
    background.runAll();
    // Entry 0 is the reset at the start; entry 1 comes from the call with a total of 0, where a
    // plain division would give no usable number.
    EXPECT_EQ(seen.at(1).first, 1.0);
}

TEST_F(MediaRunsTests, WorkOnWorkerThreadsComesBackToTheMainLoop)
{
    const auto a = writeImage(folder / "a.jpg", 64, 48);
    // Built directly, without the fixture's queue, so the work runs on real threads and its
    // results arrive through the event loop. The loops below sleep until the next event and check
    // again; without them the results would never be delivered.
    MediaToolsViewModel model(
        {a}, MediaToolsTab::exifCleaner, mediaToolsWork(MediaPrivacyService(SecurityBookmarkManager(container))),
        SecurityBookmarkManager(container), texts.localization(),
        [this](const std::string& message, bool isError) { feedback.emplace_back(message, isError); });
    while (model.isScanning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(summaryPaths(model), (std::vector<std::string>{a}));
    EXPECT_EQ(model.thumbnailsByPath().count(a), 1U);

    model.runExifCleaner();
    while (model.runStatus()->isProcessing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(pathsOf(model.sourceURLs()), (std::vector<std::string>{(folder / "a_clean.jpg").string()}));
    EXPECT_EQ(feedback.size(), 1U);
}

TEST_F(MediaRunsTests, AWindowClosedDuringItsWorkIsLeftAlone)
{
    const auto a = writeImage(folder / "a.jpg", 64, 48);
    auto model = makeRealModel({a});
    model->runExifCleaner();
    // Leaves a scan waiting behind the run, so both kinds of work outlive the model.
    model->addDroppedFiles(std::vector<Path>{writeImage(folder / "b.png", 8, 8)});
    model.reset();
    // Both jobs now finish with their model gone; their completions must notice this and not touch
    // it.
    background.runAll();
    // The file is written; nobody is told.
    EXPECT_TRUE(std::filesystem::exists(folder / "a_clean.jpg"));
    EXPECT_TRUE(feedback.empty());
}

TEST_F(MediaRunsTests, ThumbnailsAreUprightAndNeverEnlarged)
{
    const auto wide = writeImage(folder / "wide.png", 400, 200);
    const auto small = writeImage(folder / "small.png", 50, 40);
    const auto turned = writeImage(folder / "turned.jpg", 200, 100, QImageIOHandler::TransformationRotate90);
    const auto broken = (folder / "broken.jpg").string();
    writeFile(broken, "no image at all");
    const auto model = makeRealModel({wide, small, turned, broken});

    const auto& thumbnails = model->thumbnailsByPath();
    // The longer side is limited to 160. The wide image shrinks from 400x200 by 0.4 to 160x80,
    // while 50x40 already fits and stays. The turned one is stored as 200x100, stands upright as
    // 100x200 and shrinks by 0.8 to 80x160.
    EXPECT_EQ(thumbnails.at(wide).size(), QSize(160, 80));
    EXPECT_EQ(thumbnails.at(small).size(), QSize(50, 40));
    EXPECT_EQ(thumbnails.at(turned).size(), QSize(80, 160));
    EXPECT_EQ(thumbnails.count(broken), 0U);

    // The view's addresses: a new one per thumbnail, the file's icon where there is none.
    MediaThumbnails::ImageProvider provider;
    const QString address = model->thumbnail(QString::fromStdString(wide));
    ASSERT_TRUE(address.startsWith(QStringLiteral("image://mediathumb/")));
    QSize size;
    EXPECT_EQ(provider.requestImage(address.mid(19), &size, {}).size(), QSize(160, 80));
    model->addDroppedFiles(std::vector<Path>{small});  // known: no rescan
    model->addDroppedFiles(std::vector<Path>{writeImage(folder / "more.png", 8, 8)});
    background.runAll();
    // The rescan made a new thumbnail for the same file. A changed address makes the view load it,
    // since Qt Quick caches images by their URL.
    EXPECT_NE(model->thumbnail(QString::fromStdString(wide)), address);
    EXPECT_TRUE(provider.requestImage(address.mid(19), &size, {}).isNull()) << "the old one is let go";
    const QString icon = model->thumbnail(QString::fromStdString(broken));
    EXPECT_TRUE(icon.startsWith(QStringLiteral("image://mediathumb/icon/")));
    // The broken image has no thumbnail, yet its icon address still yields a picture.
    EXPECT_FALSE(provider.requestImage(icon.mid(19), &size, QSize(32, 32)).isNull());
}

}  // namespace
}  // namespace quorvex
