/*
 * Shows the media tools window from its QML file over a model backed by fake work, then checks
 * what a user would see: badges, counts, sections, buttons and drops. A test registers files in
 * the fake, builds a model, shows it in a panel and reads or presses items by name. Scans and runs
 * sit in a background queue until the test drains it, so the state during the work can be checked
 * as well as the result. The window holds a plain pointer to the model, so the panel must be
 * released before the model is replaced. Many tests repeat their steps in English and Arabic.
 */
#include "app/controls/ColorPalette.hpp"
#include "app/media/MediaThumbnails.hpp"
#include "app/media/MediaToolsViewModel.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/platform/ViewTexts.hpp"
#include "core/base/ByteCountFormatter.hpp"
#include "core/base/ValueText.hpp"
#include "platform/SymbolIcons.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/app/MediaTestSupport.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/ViewControls.hpp"

#include <QColor>
#include <QDir>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using namespace quorvex::testing;
using Path = std::filesystem::path;

// The sensitive mark is whatever the caller passes; it is not derived from the category. The
// counts the tests expect follow from these marks.
ImageMetadataEntry entry(ImageMetadataCategory category, std::string key, std::string value, bool sensitive)
{
    return ImageMetadataEntry(category, std::move(key), std::move(value), sensitive);
}

// The entries of a phone photo: a position, the camera, and a kept general tag.
std::vector<ImageMetadataEntry> phoneEntries()
{
    // Four entries, three of them sensitive, give the counts expected further down: 4 for all, 3
    // sensitive, 1 general. The general entry comes first and the two GPS entries are apart, so a
    // view that simply kept this order would fail the section checks.
    return {entry(ImageMetadataCategory::general, "Pixel Width", "640", false),
            entry(ImageMetadataCategory::gps, "Latitude", "47.5 N", true),
            entry(ImageMetadataCategory::camera, "Lens Model", "iPhone 15 back camera 6.86mm f/1.78", true),
            entry(ImageMetadataCategory::gps, "Longitude", "8.25 E", true)};
}

// Member order matters here: members are destroyed in reverse, so the controls go first, then the
// window, the model and the engine. Keep that order when adding a member that one of them uses.
class MediaToolsViewTest : public ::testing::Test, public MediaModelFixture {
protected:
    // Members are built before this body runs, so the engine already exists. Installing here puts
    // the thumbnails in place before any test loads a view.
    MediaToolsViewTest() { MediaThumbnails::install(harness.engine()); }

    // A listed image (its file holds no picture: the row shows the file's icon).
    std::string image(const std::string& name, std::vector<ImageMetadataEntry> entries = {},
                      std::optional<std::pair<double, double>> position = std::nullopt)
    {
        // Writes the file and stores its summary in the fake under the full path, so this must run
        // before the scan that is to find it. A file written without such a summary stands for one
        // that cannot be read.
        const auto path = folder / name;
        writeFile(path, "image");
        auto summary = summaryAt(path.string(), std::move(entries), position);
        // A fixed size makes totals predictable: two images are 104,000 bytes, shown as "104 KB".
        summary.fileSize = 52'000;
        // Replaces an earlier summary for the same path, so a loop over languages can register the
        // same name again and start from fresh data.
        work->summaries.insert_or_assign(path.string(), summary);
        return path.string();
    }
    // Returns a model whose first scan is finished. Tests that need the scanning state call
    // makeModel directly and leave the queue alone. When the result is assigned to the model
    // member, the old model dies, so reset the panel first.
    std::unique_ptr<MediaToolsViewModel> scanned(const std::vector<std::string>& paths,
                                                 MediaToolsTab tab = MediaToolsTab::exifCleaner)
    {
        auto made = makeModel(std::vector<Path>(paths.begin(), paths.end()), work, tab);
        background.runAll();
        return made;
    }
    // The view gets the model's address, so the model must outlive the panel. The assertion fails
    // the test on any QML warning, but it only returns from this method; the caller's next lines
    // still run.
    void show(MediaToolsViewModel& model)
    {
        panel = harness.show(ViewFiles::url("MediaToolsView.qml"), &model,
                             {.title = "Media", .width = 780, .height = 600, .minimumSize = QSize(700, 520)});
        ASSERT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    // Gives the colour as "#rrggbb", so transparency plays no part in the comparison. An absent
    // item gives an empty string, which matches no expected colour and fails the check instead of
    // crashing.
    QString tint(const QString& name)
    {
        auto* found = controls.item(name);
        return found ? found->property("tint").value<QColor>().name() : QString();
    }
    // The condition is never true, so events are processed for the full 150 ms. Each screenshot
    // pays this wait too.
    void settle()
    {
        processEventsUntil([] { return false; }, std::chrono::milliseconds(150));
    }
    // Needs an open panel. The picture is only saved; nothing here compares it with a reference.
    void shot(const std::string& name)
    {
        settle();
        ViewHarness::saveScreenshot(*panel->window(), name);
    }
    // The text the views show for a key: the model's.
    std::string t(const char* key, const QVariantList& arguments = {})
    {
        // Needs a model, because the lookup goes through it. Tests that build expected texts up
        // front do so while a model is alive and keep copies.
        return model->t(QString::fromUtf8(key), arguments).toStdString();
    }

    // Shared with the models built on it, so a result set here after a model exists still decides
    // what its next run reports.
    std::shared_ptr<FakeMediaWork> work = std::make_shared<FakeMediaWork>();
    // Declared before the model and the panel, so the QML engine outlives both.
    ViewHarness harness;
    // The window goes before its model.
    std::unique_ptr<MediaToolsViewModel> model;
    // Empty until show() fills it, and again after reset(). Code that reads controls or the window
    // must run between the two.
    std::unique_ptr<PanelHost> panel;
    // Built while the panel is still empty, and a unique_ptr cannot be copied, so this refers to
    // the holder itself. That is why the same object keeps working after each reset() and show().
    ViewControls controls{panel};
};

// Nothing is listed, so the drop zone must stay in view on either tab while the tabs' own contents
// do not exist yet.
TEST_F(MediaToolsViewTest, AnEmptyWindowShowsTheDropZoneOnBothTabsAndMirrorsInArabic)
{
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        // The language is set before the model and the window are made, so both start out in it.
        texts.use(language);
        model = makeModel({}, work);
        show(*model);
        EXPECT_TRUE(controls.shown("emptyDropZone"));
        EXPECT_TRUE(controls.shown("tabPicker"));
        EXPECT_FALSE(controls.present("metadataTab"));
        EXPECT_FALSE(controls.shown("totalBytesBullet"));
        EXPECT_FALSE(controls.shown("batchProgress"));
        EXPECT_FALSE(controls.shown("resultBanner"));
        EXPECT_EQ(controls.text("filesSelectedLabel").toStdString(), t("media.files_selected", {0}));
        // Reading order follows the language: the add button ends the header row.
        const auto* add = controls.item("addButton");
        const auto* title = controls.item("titleLabel");
        ASSERT_TRUE(add && title);
        // Left edges in window coordinates, which makes items with different parents comparable.
        // In English the button lies to the right of the title; in Arabic it must not.
        const auto addX = add->mapToScene({0, 0}).x();
        const auto titleX = title->mapToScene({0, 0}).x();
        EXPECT_EQ(addX > titleX, language == "en");
        shot("media-tools-empty-" + language);

        // Index 1 is the converter. Switching tabs without files changes the header symbol but
        // keeps the drop zone.
        controls.press("tabPicker_1");
        EXPECT_EQ(model->activeTab(), MediaToolsTab::imageConverter);
        EXPECT_TRUE(controls.shown("emptyDropZone"));
        EXPECT_FALSE(controls.present("converterTab"));
        EXPECT_EQ(controls.item("headerSymbol")->property("symbol").toString(), "photo.badge.arrow.down");

        // A drag over the window draws the accent border and tints the empty state.
        const auto borderColor = [&] {
            return controls.item("dropBorder")->property("border").value<QObject*>()->property("color").value<QColor>();
        };
        model->setDropTargeted(true);
        const QColor accent = ColorPalette().accent();
        EXPECT_EQ(borderColor(), accent);
        EXPECT_EQ(controls.item("emptySymbol")->property("color").value<QColor>(), accent);
        shot("media-tools-empty-drop-" + language);
        // With the drag over, the border is still there but fully transparent, so the check looks
        // at alpha 0 and not at visibility.
        model->setDropTargeted(false);
        EXPECT_EQ(borderColor().alpha(), 0);
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
        // The next round assigns a new model and so destroys this one; the window that points to
        // it has to go first.
        panel.reset();
    }
}

// Goes through the strip's states in turn: scanning, all clean, and counts, then checks the rows
// that belong to them.
TEST_F(MediaToolsViewTest, TheStripShowsScanningCleanOrTheFourCounts)
{
    const auto clean = image("clean.jpg");
    const auto located = image("located.jpg", phoneEntries(), std::pair{47.5, 8.25});
    // Written straight to disk and not through image(), so the fake holds no summary for it.
    const auto unreadable = (folder / "unreadable.png").string();
    writeFile(unreadable, "not an image");

    // Scanning: the strip's spinner, and the detail area's while nothing is selected.
    model = makeModel({Path(clean), Path(located)}, work);
    show(*model);
    EXPECT_TRUE(model->isScanning());
    EXPECT_TRUE(controls.shown("stripSpinner"));
    EXPECT_FALSE(controls.shown("gpsBadge"));
    EXPECT_FALSE(controls.shown("cleanBadge"));
    EXPECT_TRUE(controls.shown("detailScanning"));
    EXPECT_FALSE(controls.shown("totalBytesBullet"));  // nothing measured yet

    const ColorPalette palette;
    const QString secondary = palette.secondaryText().name();
    // Only the badges named in a case have their text or tint compared, while visibility is
    // checked for all four. The located photo, for example, says nothing about the author badge's
    // tint.
    struct Case {
        const char* name;
        std::vector<std::string> images;
        const char* strip;  // "clean" or "counts"
        std::vector<std::pair<QString, QString>> badgeTexts;
        std::vector<std::pair<QString, QString>> badgeTints;
    };
    // The texts are looked up through the scanning model from above, before the loop replaces it.
    // In the last case the GPS badge says 1 though the photo has two GPS entries, so it counts
    // images, while the tags badge counts the 3 sensitive entries. The camera badge stays grey
    // despite the lens entry, so its tint does not follow the entries.
    const std::vector<Case> cases{
        {"every image clean", {clean}, "clean", {}, {}},
        {"nothing readable",
         {unreadable},
         "counts",
         {{"gpsBadge", QString::fromStdString(t("exif.badge.gps")) + ": 0"},
          {"tagsBadge", QString::fromStdString(t("exif.tags_found", {0}))}},
         {{"gpsBadge", secondary}, {"cameraBadge", secondary}, {"authorBadge", secondary}, {"tagsBadge", secondary}}},
        {"a located photo",
         {clean, located},
         "counts",
         {{"gpsBadge", QString::fromStdString(t("exif.badge.gps")) + ": 1"},
          {"tagsBadge", QString::fromStdString(t("exif.tags_found", {3}))}},
         {{"gpsBadge", palette.danger().name()},
          {"cameraBadge", secondary},
          {"tagsBadge", palette.accentText().name()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also closes the scanning window on the first round, before its model is replaced.
        panel.reset();
        model = scanned(c.images);
        show(*model);
        EXPECT_FALSE(controls.shown("stripSpinner"));
        // The clean badge and the four counts exclude each other. A list with nothing readable
        // shows counts of 0 and does not claim to be clean.
        EXPECT_EQ(controls.shown("cleanBadge"), std::string(c.strip) == "clean");
        for (const auto* badge : {"gpsBadge", "cameraBadge", "authorBadge", "tagsBadge"})
            EXPECT_EQ(controls.shown(badge), std::string(c.strip) == "counts") << badge;
        for (const auto& [badge, expected] : c.badgeTexts) EXPECT_EQ(controls.text(badge), expected);
        for (const auto& [badge, expected] : c.badgeTints) EXPECT_EQ(tint(badge), expected) << badge.toStdString();
    }
    // Listed files without summaries: no row, and an empty detail area once the scan is over.
    panel.reset();
    model = scanned({unreadable});
    show(*model);
    EXPECT_FALSE(controls.present("sidebarRow_0"));
    EXPECT_FALSE(controls.shown("detailInspector"));
    EXPECT_FALSE(controls.shown("detailScanning"));

    // The rows: a position mark and the tag count in orange, or the green "0".
    panel.reset();
    // Rows follow the order of the paths, so row 0 is the located photo and row 1 the clean one.
    model = scanned({located, clean});
    show(*model);
    EXPECT_TRUE(controls.shown("sidebarGps_0"));
    EXPECT_EQ(controls.text("sidebarTags_0").toStdString(), t("exif.tags_found", {3}));
    EXPECT_FALSE(controls.shown("sidebarClean_0"));
    EXPECT_FALSE(controls.shown("sidebarGps_1"));
    EXPECT_TRUE(controls.shown("sidebarClean_1"));
    EXPECT_EQ(controls.text("sidebarClean_1"), "0");
    EXPECT_TRUE(controls.shown("totalBytesBullet"));
    // Two files of 52,000 bytes make 104,000, and "104 KB" shows that a kilobyte is 1,000 bytes
    // here; with 1,024 it would be about 102.
    EXPECT_EQ(controls.text("totalBytesLabel"), "104 KB");
}

// Cleaning only the selection is offered when there is more than one image and the selected one is
// sensitive; each case breaks or meets one of these. The second half then follows a run from start
// to success and to failure.
TEST_F(MediaToolsViewTest, CleanSelectedNeedsSeveralImagesAndASensitiveSelectionAndWaitsForTheRun)
{
    const auto located = image("located.jpg", phoneEntries(), std::pair{47.5, 8.25});
    const auto clean = image("clean.jpg");
    struct Case {
        const char* name;
        std::vector<std::string> images;
        std::string selected;
        bool offered;
    };
    const std::vector<Case> cases{
        {"one sensitive image", {located}, located, false},
        {"two, the sensitive one selected", {located, clean}, located, true},
        {"two, the clean one selected", {located, clean}, clean, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel.reset();
        model = scanned(c.images);
        // Selected before the window opens, so the buttons are checked in their first state
        // without a click.
        model->selection()->selectImage(QString::fromStdString(c.selected));
        show(*model);
        EXPECT_EQ(controls.shown("cleanSelectedButton"), c.offered);
        // The label counts every listed image, clean ones included: two images give 2 whichever is
        // selected.
        EXPECT_EQ(controls.text("cleanAllButton").toStdString(), t("exif.action.clean", {int(c.images.size())}));
        EXPECT_TRUE(controls.enabled("cleanAllButton"));
    }

    // While a run works both clean buttons wait; everything else stays usable.
    panel.reset();
    model = scanned({located, clean});
    model->selection()->selectImage(QString::fromStdString(located));
    // Set before the run is started, because the fake hands this result back when the queue is
    // drained. The 3 stripped tags must turn up in the banner's message.
    work->stripResult.outputURLs = {folder / "located_clean.jpg"};
    work->stripResult.totalTagsStripped = 3;
    show(*model);
    // A tap on a row selects it; Up goes back to the one above.
    auto* row = controls.item("sidebarRow_1");
    ASSERT_NE(row, nullptr);
    // The click goes to the window, so the point is converted from the row's coordinates: 20
    // pixels in from its left edge, at half its height.
    QTest::mouseClick(panel->window(), Qt::LeftButton, {}, row->mapToScene({20, row->height() / 2}).toPoint());
    EXPECT_EQ(model->selection()->selectedFilePath(), clean);
    // Key events sent to a window go to the item with active focus, so the list needs it before Up
    // can move the selection.
    controls.item("fileSidebar")->forceActiveFocus();
    QTest::keyClick(panel->window(), Qt::Key_Up);
    EXPECT_EQ(model->selection()->selectedFilePath(), located);

    // The sensitive image is selected again at this point, so a disabled button below is due to
    // the run and not to the selection. The run stays queued, which keeps the processing state in
    // view.
    model->runExifCleaner();
    EXPECT_TRUE(model->runStatus()->isProcessing());
    EXPECT_TRUE(controls.shown("batchProgress"));
    EXPECT_FALSE(controls.enabled("cleanAllButton"));
    EXPECT_FALSE(controls.enabled("cleanSelectedButton"));
    for (const auto* usable : {"overwriteToggle", "addButton", "tabPicker_0", "tabPicker_1", "sidebarRemove_0"})
        EXPECT_TRUE(controls.enabled(usable)) << usable;
    shot("media-tools-processing-en");

    // Done with an output: the green banner with the reveal button.
    background.runAll();
    EXPECT_FALSE(controls.shown("batchProgress"));
    EXPECT_TRUE(controls.shown("resultBanner"));
    EXPECT_EQ(controls.text("resultText"), model->runStatus()->resultMessageForView());
    // The message is optional, so it is tested before being read; the line above has already
    // compared the banner with the model's text.
    if (model->runStatus()->resultMessage()) {
        EXPECT_NE(model->runStatus()->resultMessage()->find('3'), std::string::npos);
    }
    EXPECT_TRUE(controls.shown("revealButton"));
    controls.press("revealButton");
    ASSERT_EQ(workspace->revealed.size(), 1u);

    // A failed run: red, without the reveal button.
    work->stripResult = {};
    work->stripResult.failures = {MediaBatchFailure{located, QuorvexError::imageUnreadable(located)}};
    model->runExifCleaner();
    background.runAll();
    // The banner names the file alone, without its folder.
    EXPECT_EQ(controls.text("resultText").toStdString(),
              "Unable to decode image: " + std::filesystem::path(located).filename().string());
    EXPECT_EQ(controls.item("resultSymbol")->property("symbol").toString(), "exclamationmark.triangle.fill");
    EXPECT_FALSE(controls.shown("revealButton"));
}

// An image the scan could not read is not listed; the red banner names it and says why.
TEST_F(MediaToolsViewTest, AnUnreadImageIsNamedInTheBannerInsteadOfTheList)
{
    const auto listed = image("listed.jpg", {entry(ImageMetadataCategory::camera, "Model", "Pixel 8", true)});
    const auto broken = image("broken.jpg");
    // image() has already stored a good summary, so the failure is added to it afterwards. at()
    // throws if the path was not registered, and the change must come before the scan reads it.
    work->summaries.at(broken).failure = QuorvexError::imageFailed(broken, ImageFault::damaged);
    model = scanned({listed, broken});
    show(*model);
    EXPECT_TRUE(controls.shown("sidebarRow_0"));
    EXPECT_FALSE(controls.shown("sidebarRow_1"));
    EXPECT_TRUE(controls.shown("resultBanner"));
    EXPECT_EQ(controls.text("resultText").toStdString(), t("error.image.damaged", {QStringLiteral("broken.jpg")}));
    EXPECT_EQ(controls.item("resultSymbol")->property("symbol").toString(), "exclamationmark.triangle.fill");
    EXPECT_FALSE(controls.shown("revealButton"));
    shot("media-tools-unread-image-en");
}

// The quality row is tied to the output format, whether the format is set through the model or by
// pressing the picker.
TEST_F(MediaToolsViewTest, TheConverterTabShowsQualityOnlyForLossyFormats)
{
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        panel.reset();
        model = scanned({image("holiday photo with a rather long name from the beach.jpg"), image("b.png")},
                        MediaToolsTab::imageConverter);
        show(*model);
        EXPECT_TRUE(controls.shown("converterTab"));
        EXPECT_EQ(controls.item("headerSymbol")->property("symbol").toString(), "photo.badge.arrow.down");
        EXPECT_EQ(controls.text("imageLine_0").toStdString(),
                  ValueText::line({ValueText::pixelSize(640, 480), ByteCountFormatter::string(52000, language)}));
        EXPECT_EQ(controls.text("convertButton").toStdString(), t("convert.action.run", {2}));
        // The label shows percent while the slider works in fractions: 85 here is the 0.85 checked
        // below.
        EXPECT_EQ(controls.text("qualityLabel").toStdString(), t("convert.quality.label", {85}));

        auto* slider = controls.item("qualitySlider");
        ASSERT_NE(slider, nullptr);
        EXPECT_DOUBLE_EQ(slider->property("from").toDouble(), 0.25);
        EXPECT_DOUBLE_EQ(slider->property("to").toDouble(), 1.0);
        EXPECT_DOUBLE_EQ(slider->property("stepSize").toDouble(), 0.05);
        EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 0.85);

        auto* sizes = controls.item("sizePicker");
        ASSERT_NE(sizes, nullptr);
        EXPECT_EQ(sizes->property("count").toInt(), 5);
        // The picker's texts are read by calling its QML method by name. A failed call leaves the
        // string empty, and the comparisons below then fail.
        QString first, second;
        QMetaObject::invokeMethod(sizes, "textAt", Q_RETURN_ARG(QString, first), Q_ARG(int, 0));
        QMetaObject::invokeMethod(sizes, "textAt", Q_RETURN_ARG(QString, second), Q_ARG(int, 1));
        // The picker has to agree with the model in both languages; the text behind the key is
        // compared in English only.
        EXPECT_EQ(first, model->converter()->resizePresetsForView().at(0).toMap().value("title").toString());
        if (language == "en") {
            EXPECT_EQ(first.toStdString(), t("convert.resize.original"));
        }
        EXPECT_EQ(second, "2560 px");
        shot("media-tools-converter-" + language);

        // Lossless and lossy formats alternate, so from the second on each step has to flip the
        // row. The last one is jpeg, so pressing the png segment afterwards is a real change too.
        const std::vector<std::pair<const char*, bool>> formats{
            {"png", false}, {"heic", true}, {"tiff", false}, {"jpeg", true}};
        for (const auto& [format, lossy] : formats) {
            model->converter()->setOutputFormatForView(format);
            EXPECT_EQ(controls.shown("qualityRow"), lossy) << format;
        }
        controls.press("formatPicker_1");
        EXPECT_EQ(model->converter()->outputFormat(), ImageOutputFormat::png);
        EXPECT_FALSE(controls.shown("qualityRow"));

        // Only the run button waits for a run.
        model->runImageConverter();
        EXPECT_FALSE(controls.enabled("convertButton"));
        for (const auto* usable :
             {"formatPicker_0", "sizePicker", "stripMetadataToggle", "subfolderToggle", "imageRemove_0"})
            EXPECT_TRUE(controls.enabled(usable)) << usable;
        background.runAll();
        EXPECT_TRUE(controls.enabled("convertButton"));

        // Removing the last images shows the drop zone again.
        model->removeSource(QString::fromStdString(model->sourceURLs()[0].string()));
        model->removeSource(QString::fromStdString(model->sourceURLs()[0].string()));
        EXPECT_TRUE(controls.shown("emptyDropZone"));
    }
}

// One image is opened in both tabs and its size line must come out the same, in the window's
// language.
TEST_F(MediaToolsViewTest, SizesAndPixelSizesReadOneWayInEveryTabAndInTheWindowsLanguage)
{
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        // The general entries as the inspection writes them, in English.
        const auto path =
            image("IMG_2041.jpg", {entry(ImageMetadataCategory::general, "Dimensions", "640 × 480 px", false),
                                   entry(ImageMetadataCategory::general, "FileSize", "52 KB", false)});
        // The same 52,000 bytes that image() stores in the summary.
        const auto size = ByteCountFormatter::string(52'000, language);
        const auto line = ValueText::line({ValueText::pixelSize(640, 480), size});

        panel.reset();
        model = scanned({path}, MediaToolsTab::imageConverter);
        show(*model);
        // Kept as a copy, because the converter's window is closed before the inspector's line can
        // be read.
        const auto converterLine = controls.text("imageLine_0");

        panel.reset();
        model = scanned({path});
        model->selection()->selectImage(QString::fromStdString(path));
        show(*model);
        settle();
        // The same line, in the same order, in both tabs.
        EXPECT_EQ(converterLine.toStdString(), line);
        EXPECT_EQ(controls.text("inspectorImageLine").toStdString(), line);
        // The values beside the header speak its language: the size as the header writes it.
        const auto value = [&](const char* id) {
            return testing::findItem(controls.item(QString("entry_general.") + id), "entryValue")
                ->property("text")
                .toString();
        };
        // (A value's document reads its no-break spaces back as spaces.)
        EXPECT_EQ(value("FileSize").toStdString(), size);
        EXPECT_EQ(value("Dimensions").toStdString(), ValueText::pixelSize(640, 480) + " px");
        // An empty result means that the digits stay Latin, in the Arabic window as well.
        EXPECT_EQ(testing::digitsOtherThanLatin(converterLine + value("FileSize")).toStdString(), "");
        // Makes sure the two languages really write the size differently; otherwise the FileSize
        // check would also pass with an untranslated value.
        EXPECT_EQ(size == "52 KB", language == "en");
        shot("media-tools-inspector-values-" + language);
    }
}

// Checks filter counts, section order, the map's visibility per filter, and the actions that leave
// the window.
TEST_F(MediaToolsViewTest, TheInspectorCountsGroupsAndHidesTheMapUnderGeneral)
{
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        panel.reset();
        // The longitude is negative here while the entry text says "8.25 E". The map address
        // expected below has -8.25, so it must come from the position and not from the entries.
        const auto located = image("IMG_2041.jpg", phoneEntries(), std::pair{47.5, -8.25});
        model = scanned({located, image("scan.png")});
        model->selection()->selectImage(QString::fromStdString(located));
        show(*model);

        EXPECT_EQ(controls.text("inspectorImageLine").toStdString(),
                  ValueText::line({ValueText::pixelSize(640, 480), ByteCountFormatter::string(52000, language)}));
        EXPECT_EQ(controls.text("privacyBadgeText"), "somewhere");
        EXPECT_EQ(controls.text("filterPicker_0").toStdString(), t("exif.filter.all", {4}));
        EXPECT_EQ(controls.text("filterPicker_1").toStdString(), t("exif.filter.sensitive", {3}));
        EXPECT_EQ(controls.text("filterPicker_2").toStdString(), t("exif.filter.general", {1}));
        EXPECT_TRUE(controls.shown("openMapButton"));
        EXPECT_TRUE(controls.shown("mapCard"));
        // Sections in the categories' order, whatever the entries' order.
        const auto top = [&](const char* section) {
            auto* found = controls.item(section);
            return found ? found->mapToScene({0, 0}).y() : -1.0;
        };
        EXPECT_LT(top("mapCard"), top("section_gps"));
        EXPECT_LT(top("section_gps"), top("section_camera"));
        EXPECT_LT(top("section_camera"), top("section_general"));
        EXPECT_EQ(controls.text("sectionStatus_general").toStdString(), t("exif.status.kept"));
        EXPECT_EQ(controls.text("sectionStatus_gps").toStdString(), t("exif.status.will_strip"));
        EXPECT_EQ(controls.text("sectionTitle_camera"), model->inspector()->categoryTitle(QStringLiteral("camera")));
        shot("media-tools-metadata-" + language);

        // Index 2 is the general filter, under which the map and the GPS section are gone. Index
        // 1, pressed next, is the sensitive one, which brings the map back and drops the general
        // section.
        controls.press("filterPicker_2");
        EXPECT_EQ(model->inspector()->metadataFilter(), MetadataFilterMode::general);
        EXPECT_FALSE(controls.present("mapCard"));
        EXPECT_FALSE(controls.present("section_gps"));
        EXPECT_TRUE(controls.shown("section_general"));
        controls.press("filterPicker_1");
        EXPECT_TRUE(controls.shown("mapCard"));
        EXPECT_FALSE(controls.present("section_general"));

        // Copying the report and opening the map go through the model.
        controls.press("copyReportButton");
        // The summary is dereferenced, which relies on the selection made at the start of this
        // round.
        EXPECT_EQ(pasteboard->text(), model->inspector()->exifReport(*model->selection()->selectedSummary()));
        EXPECT_EQ(controls.text("resultText"), model->runStatus()->resultMessageForView());
        EXPECT_FALSE(model->runStatus()->resultIsError());
        // Two different buttons open the map, so the same address is expected twice, with six
        // decimals and the sign kept.
        controls.press("openMapButton");
        controls.press("mapCardOpenButton");
        EXPECT_EQ(
            workspace->openedURLs,
            std::vector<std::string>(2, "https://www.map.test/maps?q=47.500000,-8.250000&ll=47.500000,-8.250000&z=15"));
        // The recorder lives through both rounds; without clearing it the Arabic round would find
        // four addresses, not two.
        workspace->openedURLs.clear();
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
}

// Summary fields are set directly, without entries or coordinates, to see which of them feeds the
// badge.
TEST_F(MediaToolsViewTest, TheBadgeAndTheCleanStateFollowTheSummary)
{
    // The setter edits the stored summary in place, so it has to run after image() and before the
    // scan.
    struct Case {
        const char* name;
        std::function<void(ImageMetadataSummary&)> set;
        QString badge;  // a text, a key, or empty for no badge
        bool openMap;
    };
    // The first case has both a position text and a camera, and the position wins. The last is
    // sensitive but has no text to show, so there is no badge. The map button stays away in all of
    // them, since a position text alone gives no coordinates.
    const std::vector<Case> cases{
        {"position text without coordinates",
         [](auto& s) {
             s.gpsSummary = "47.5 N, 8.25 E";
             s.cameraDescription = "Canon";
             s.hasGPS = true;
         },
         "47.5 N, 8.25 E", false},
        {"camera only",
         [](auto& s) {
             s.cameraDescription = "Canon EOS R6";
             s.hasCameraInfo = true;
         },
         "Canon EOS R6", false},
        {"nothing sensitive", [](auto&) {}, "exif.badge.clean", false},
        {"sensitive without texts", [](auto& s) { s.hasMakerNotes = true; }, QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel.reset();
        // The case's name becomes the file name, so each case works on a file and summary of its
        // own.
        const auto path = image(std::string(c.name) + ".jpg");
        c.set(work->summaries.at(path));
        model = scanned({path});
        show(*model);
        EXPECT_EQ(controls.shown("privacyBadge"), !c.badge.isEmpty());
        // The expected text gets a no-break space after a digit: in "47.5 N, 8.25 E" the spaces
        // before N and E change, the one after the comma does not. "Canon EOS R6" has no space
        // after its digit and stays as it is. The lookup also receives plain texts, so the check
        // relies on it returning those unchanged.
        if (!c.badge.isEmpty()) {
            // A number keeps what follows it on its line ("48.85840° N").
            EXPECT_EQ(
                controls.text("privacyBadgeText"),
                model->t(c.badge).replace(QRegularExpression(QStringLiteral("(\\d) ")), QStringLiteral("\\1\u00a0")));
        }
        EXPECT_EQ(controls.shown("openMapButton"), c.openMap);
        EXPECT_FALSE(controls.present("mapCard"));
        // No entries and no position: the counts are 0 and the clean state shows.
        EXPECT_TRUE(controls.shown("cleanState"));
        EXPECT_FALSE(controls.shown("entryList"));
        EXPECT_EQ(controls.text("filterPicker_0").toStdString(), t("exif.filter.all", {0}));
    }

    // Sensitive entries only, filtered to general: the clean state, though they exist.
    panel.reset();
    model = scanned({image("camera.jpg", {entry(ImageMetadataCategory::camera, "Model", "X100", true)})});
    // Set before the window opens, so the first thing shown is the filtered view. Changing it
    // afterwards must update the open window.
    model->inspector()->setMetadataFilter(MetadataFilterMode::general);
    show(*model);
    EXPECT_TRUE(controls.shown("cleanState"));
    model->inspector()->setMetadataFilter(MetadataFilterMode::all);
    EXPECT_FALSE(controls.shown("cleanState"));
    EXPECT_TRUE(controls.shown("section_camera"));
}

// Sends real Qt drag events to the window, so the view's own handling is tested together with the
// model.
TEST_F(MediaToolsViewTest, DroppedFilesReachTheModelOneByOneAndOtherDropsAreRefused)
{
    const auto first = image("first.jpg");
    const auto second = image("second.png");
    model = makeModel({}, work);
    show(*model);
    // The middle of the 780 by 600 window that show() opens.
    const QPoint centre(390, 300);
    // Enter comes before move, as in a real drag, and the answer is taken from the move. sendEvent
    // delivers at once and takes no ownership, so events on the stack are fine.
    const auto drag = [&](QMimeData& data) {
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->window(), &enter);
        QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->window(), &move);
        return move.isAccepted();
    };
    // Call it after drag() with the same data: Qt Quick hands a drop to the items that the drag
    // has entered.
    const auto drop = [&](QMimeData& data) {
        QDropEvent dropped(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->window(), &dropped);
        return dropped.isAccepted();
    };

    // Text alone is no file: refused, and the border stays clear.
    QMimeData text;
    text.setText("hello");
    EXPECT_FALSE(drag(text));
    EXPECT_FALSE(model->isDropTargeted());
    // Ends the refused drag, so that the next one begins with a fresh enter.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(panel->window(), &leave);

    // A web address sits between two local files. Only the local ones may reach the model, in
    // their order, and the address must not spoil the whole drop.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(first)), QUrl("https://example.com/x.jpg"),
                   QUrl::fromLocalFile(QString::fromStdString(second))});
    EXPECT_TRUE(drag(files));
    EXPECT_TRUE(model->isDropTargeted());
    EXPECT_TRUE(drop(files));
    EXPECT_FALSE(model->isDropTargeted());
    // Each file in its own call: one scan per file that changed the list.
    EXPECT_EQ(background.pending(), 2u);
    background.runAll();
    EXPECT_EQ(model->sourceURLs(), (std::vector<Path>{first, second}));
    EXPECT_FALSE(controls.shown("emptyDropZone"));
    EXPECT_TRUE(controls.shown("metadataTab"));
}

// The symbol names the media views show, read from their files, and the categories' symbols.
TEST_F(MediaToolsViewTest, EverySymbolOfTheViewsIsInTheIconTable)
{
    QStringList names;
    // Reads the QML from the source folder, so the test needs the source tree at run time.
    const QDir views(QString::fromStdString(testing::sourceFolder() + "/app/media"));
    for (const auto& file : views.entryList({"Media*.qml", "MapEmbedView.qml"})) {
        QFile source(views.filePath(file));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
        const auto text = QString::fromUtf8(source.readAll());
        // Takes what follows "symbol: " up to a comma, a closing brace or the line's end, then
        // each quoted name in it. An expression such as busy ? "a.b" : "c" therefore yields both
        // names; values without quotes yield none.
        auto uses = QRegularExpression(QStringLiteral("symbol: ([^,}\\n]*)")).globalMatch(text);
        while (uses.hasNext()) {
            auto quoted =
                QRegularExpression(QStringLiteral("\"([a-z][a-z0-9.]*)\"")).globalMatch(uses.next().captured(1));
            while (quoted.hasNext()) names << quoted.next().captured(1);
        }
    }
    model = makeModel({}, work);
    // The categories' symbols are chosen by the model and not written in the views, so they are
    // asked for one by one.
    for (const auto category : allCases<ImageMetadataCategory>()) {
        const auto raw = rawValue(category);
        // The raw value is passed with its length, so it need not end in a null character.
        names << model->inspector()->categorySymbol(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    }
    names.removeDuplicates();
    // Counted after duplicates are removed. The lower bound keeps the test from passing on
    // nothing, for instance when the folder or the pattern matches no file.
    EXPECT_GE(names.size(), 20);
    // EXPECT and not ASSERT, so one run reports every name that the table lacks.
    for (const auto& name : names)
        EXPECT_TRUE(SymbolIcons::themeIconName(name.toStdString()).has_value()) << name.toStdString();
}

}  // namespace
}  // namespace quorvex
