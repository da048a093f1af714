/*
 * Tests the dialog that asks what to do when a transferred item already exists at its destination.
 * The model tests build a ConflictPromptViewModel directly and check the answers it sends and the
 * previews it loads. The view tests go through ConflictViewTest: makeModel wires a model to a
 * shared list of answers, show opens the real QML in a chosen language, and the tests then find
 * items by name to read texts, colours and geometry or to press buttons. A last test checks that
 * the symbols named in the folder's views have an entry in the icon table.
 */
#include "app/controls/ColorPalette.hpp"
#include "app/controls/Contrast.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/transfer-windows/ConflictPreview.hpp"
#include "app/transfer-windows/ConflictPromptViewModel.hpp"
#include "app/transfer/ConflictPromptWindowController.hpp"
#include "core/base/ByteCountFormatter.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/SymbolIcons.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/FakeFileIcons.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/SymbolDirection.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace quorvex {
namespace {

using testing::TransferWindowTexts;
using testing::ViewHarness;

// Builds metadata by hand, without reading the disk: the path lies under a folder that is not
// expected to exist. Dates are seconds since 1970, so 2e9 is newer than 1e9, and an absent date or
// child count stays unset so a test can see how the card copes.
ConflictItemMetadata item(std::string name, bool directory, std::int64_t size, std::optional<double> date,
                          std::optional<int> children = std::nullopt)
{
    ConflictItemMetadata meta;
    meta.path = "/nowhere/" + name;
    meta.fileName = name;
    meta.parentFolderName = directory ? "Projects" : "Documents";
    meta.isDirectory = directory;
    meta.fileSize = size;
    if (date) meta.modificationDate = Dates::fromSecondsSince1970(*date);
    meta.childCount = children;
    return meta;
}

// A real PNG of 40 x 20 pixels, padded after its end to exactly `bytes` when asked.
void writePNG(const std::filesystem::path& path, std::optional<std::int64_t> bytes = std::nullopt)
{
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(QColor("#ff9500"));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    std::ofstream out(path, std::ios::binary);
    out.write(data.constData(), data.size());
    if (bytes) {
        // Closing writes out what the stream still buffers. Resizing first would set the length of
        // an incomplete file, and the late write could then change it.
        out.close();
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(*bytes));
    }
}

TEST(ConflictPromptModelTests, ChooseSendsTheDecisionWithApplyToAllExceptForCancel)
{
    TransferWindowTexts texts;
    std::vector<TransferConflictResponse> answers;
    ConflictPromptViewModel model(TransferConflictPrompt(item("a.txt", false, 10, 1e9), item("a.txt", false, 20, 1e9),
                                                         TransferOperationMode::cut, 0),
                                  texts.localization(),
                                  [&](const TransferConflictResponse& r) { answers.push_back(r); });
    // Apply-to-all starts ticked, which is why the first answer below carries true without the
    // test setting it.
    EXPECT_TRUE(model.applyToAll());
    model.choose(TransferConflictDecision::skip);
    model.choose(TransferConflictDecision::cancelTransfer);
    model.setApplyToAll(false);
    model.choose(QStringLiteral("autoRename"));
    // A name that matches no decision is dropped: four calls after the cancel and the rest leave
    // three answers, with no default put in its place.
    model.choose(QStringLiteral("noSuchDecision"));
    using D = TransferConflictDecision;
    // The cancel was chosen while apply-to-all was still ticked and yet carries false, so the flag
    // is cleared for that decision and not copied from the box.
    EXPECT_EQ(answers, (std::vector<TransferConflictResponse>{
                           {D::skip, true}, {D::cancelTransfer, false}, {D::autoRename, false}}));
}

TEST(ConflictPromptModelTests, PreviewsFollowSizeKindTypeAndLocalData)
{
    testing::TemporaryFolder folder;
    auto icons = std::make_shared<FakeFileIcons>();
    // One icon file for whatever is asked, so a fallback can be recognised by its URL.
    icons->setIconFile(folder / "icon.svg");
    // Installed for this scope, like the cloud provider below, so other tests do not see the
    // fakes.
    ScopedFileIcons scopedIcons(icons);
    auto cloud = std::make_shared<TestCloudProvider>();
    CloudFiles::ScopedProvider scopedCloud(cloud);

    // The limit itself is still accepted and one byte more is not, so this pair pins the
    // comparison to "at most".
    writePNG(folder / "limit.png", ConflictPreview::maximumBytes);
    writePNG(folder / "over.png", ConflictPreview::maximumBytes + 1);
    {
        // The inner scope closes the stream at once and leaves a file of zero bytes.
        std::ofstream empty(folder / "empty.png");
    }
    // The extension has to match whatever its case.
    writePNG(folder / "CAPS.PNG");
    // The bytes are a PNG that could be decoded, but the name says otherwise, and the table below
    // expects no preview: the type is judged by the extension.
    writePNG(folder / "photo.heif");
    // A folder with a picture's name, which must not be opened as one.
    std::filesystem::create_directories(folder / "x.png");
    writePNG(folder / "cloud.png");
    // Marks the file as a placeholder whose data is not on this machine, although its name and
    // type would qualify for a preview.
    cloud->makeDataless(folder / "cloud.png");
    writePNG(folder / "broken.png");
    // A PNG needs 33 bytes for its signature and header chunk alone, so cutting it at 30 leaves a
    // good name and a small size but nothing that can be decoded.
    std::filesystem::resize_file(folder / "broken.png", 30);

    struct Case {
        std::string name;
        bool picture;
    };
    const std::vector<Case> cases{{"limit.png", true},  {"over.png", false},   {"empty.png", false},
                                  {"CAPS.PNG", true},   {"photo.heif", false}, {"x.png", false},
                                  {"cloud.png", false}, {"broken.png", false}};
    for (const auto& c : cases) {
        const auto meta = ConflictItemMetadata::inspect(folder / c.name);
        const auto preview = ConflictPreview::load(meta);
        EXPECT_EQ(!preview.isNull(), c.picture) << c.name;
        // Given both the metadata and the preview, because a null preview falls back to the file's
        // icon.
        const auto url = ConflictPreview::imageURL(meta, preview);
        if (c.picture) {
            EXPECT_TRUE(url.startsWith("data:image/png;base64,")) << c.name;
            // Bounds the longer edge, so the preview stays within a square of edgePixels whichever
            // way the picture lies.
            EXPECT_LE(std::max(preview.width(), preview.height()), ConflictPreview::edgePixels);
        } else {
            EXPECT_EQ(url, QUrl::fromLocalFile(QString::fromStdString((folder / "icon.svg").string())).toString())
                << c.name;
        }
    }
    // The placeholder was neither decoded nor asked to download.
    EXPECT_TRUE(cloud->downloadRequests().empty());

    // The model loads both sides when it is made.
    TransferWindowTexts texts;
    // One side that can be previewed and one that is a byte too large, so a mix-up of source and
    // destination would show. The empty callback is enough, as nothing is chosen here.
    ConflictPromptViewModel model(
        TransferConflictPrompt(ConflictItemMetadata::inspect(folder / "CAPS.PNG"),
                               ConflictItemMetadata::inspect(folder / "over.png"), TransferOperationMode::copy, 1),
        texts.localization(), {});
    EXPECT_FALSE(model.sourcePreviewImage().isNull());
    EXPECT_TRUE(model.destinationPreviewImage().isNull());
}

// ---- the view ----

class ConflictViewTest : public ::testing::Test {
protected:
    // Returns the panel to the caller, who has to keep it for as long as its items are used. The
    // model is passed by reference and must outlive the panel, so the tests make the model first.
    std::unique_ptr<PanelHost> show(const std::string& language, ConflictPromptViewModel& model)
    {
        // Set before the view loads, so its texts are read in this language from the start.
        texts.use(language);
        // With the options the dialog's controller opens it with.
        auto panel = harness.show(ViewFiles::url("ConflictResolutionView.qml"), &model,
                                  ConflictPromptWindowController::panelOptions());
        // A QML warning, such as a failed binding, fails the test even when the texts it checks
        // later come out right.
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
        return panel;
    }
    std::unique_ptr<ConflictPromptViewModel> makeModel(ConflictItemMetadata source, ConflictItemMetadata destination)
    {
        // The callback writes to the fixture's list, so several models in one test add to the same
        // answers in the order they are used.
        return std::make_unique<ConflictPromptViewModel>(
            TransferConflictPrompt(std::move(source), std::move(destination), TransferOperationMode::cut, 2),
            texts.localization(), [this](const TransferConflictResponse& response) { answers.push_back(response); });
    }
    QString text(QQuickItem* root, const char* name)
    {
        auto* found = testing::find<QObject>(root, name);
        // A missing item gives an empty string, so the comparison in the test fails with the
        // expected text shown.
        return found ? found->property("text").toString() : QString();
    }

    // Declared before the harness, so the texts are still there when the harness is destroyed.
    TransferWindowTexts texts;
    ViewHarness harness;
    std::vector<TransferConflictResponse> answers;
};

TEST_F(ConflictViewTest, FoldersFilesAndMixedPickTitleTileAndFirstRow)
{
    struct Case {
        std::string name;
        ConflictItemMetadata source, destination;
        const char* title;
        const char* symbol;
        const char* first;
        const char* second;
    };
    // Merging is offered only when both sides are folders. In the mixed row a file meets a folder,
    // and the dialog uses the title, symbol and answers of a file conflict.
    const std::vector<Case> cases{
        {"folders", item("Photos", true, 0, 2e9, 12), item("Photos", true, 0, 1e9), "conflict.dialog.title_folder",
         "image://symbol/folder.badge.questionmark", "conflict.action.merge", "conflict.action.replace"},
        {"files", item("report.pdf", false, 2'400'000, 2e9), item("report.pdf", false, 1'200'000, 1e9),
         "conflict.dialog.title_file", "image://symbol/doc.on.doc.fill", "conflict.action.replace",
         "conflict.action.replace_newer"},
        {"mixed", item("Notes", false, 100, std::nullopt), item("Notes", true, 0, std::nullopt, 3),
         "conflict.dialog.title_file", "image://symbol/doc.on.doc.fill", "conflict.action.replace",
         "conflict.action.replace_newer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeModel(c.source, c.destination);
        // The echo language shows the keys, so the table can name them and does not depend on any
        // translation.
        auto panel = show("echo", *model);
        auto* root = panel->rootItem();
        EXPECT_EQ(text(root, "conflictTitle"), c.title);
        EXPECT_EQ(testing::find<QObject>(root, "conflictTileSymbol")->property("symbol").toString(), c.symbol);
        EXPECT_EQ(text(root, "firstDecisionButton"), c.first);
        EXPECT_EQ(text(root, "secondDecisionButton"), c.second);
        // The first decision holds the focus as soon as the dialog opens, so the keyboard acts on
        // the default answer.
        EXPECT_TRUE(testing::find<QQuickItem>(root, "firstDecisionButton")->hasActiveFocus());
    }
}

// English answers fit the shipped width; the key names, longer than any pack's answers, widen the
// dialog to hold its buttons.
TEST_F(ConflictViewTest, TheDialogKeepsItsWidthWhereItsAnswersFitAndWidensWhereTheyDoNot)
{
    auto files = makeModel(item("report.pdf", false, 2'400'000, 2e9), item("report.pdf", false, 1'200'000, 1e9));
    const auto english = show("en", *files);
    // The width the dialog keeps as long as its answers fit.
    EXPECT_EQ(english->rootItem()->implicitWidth(), 560);
    // A second panel on the same model, so the two widths differ because of the texts alone.
    const auto keys = show("echo", *files);
    const auto* buttons = testing::find<QQuickItem>(keys->rootItem(), "secondDecisionButton");
    EXPECT_GT(keys->rootItem()->implicitWidth(), 560);
    // Maps the right edge of the last button in the row into the root's coordinates. A dialog that
    // grew, but not enough, would pass the check above and fail this one.
    EXPECT_LE(buttons->mapToItem(keys->rootItem(), QPointF(buttons->width(), 0)).x(), keys->rootItem()->width());
}

TEST_F(ConflictViewTest, ReturnAnswersTheDefaultAndEscapeCancels)
{
    auto folders = makeModel(item("Photos", true, 0, 2e9, 12), item("Photos", true, 0, 1e9));
    auto panel = show("en", *folders);
    // Return goes to the window, not to a button, so the key has to find the default answer by
    // itself. For two folders that is the merge.
    QTest::keyClick(panel->window(), Qt::Key_Return);
    auto files = makeModel(item("a.txt", false, 1, 2e9), item("a.txt", false, 1, 1e9));
    auto filePanel = show("en", *files);
    QTest::keyClick(filePanel->window(), Qt::Key_Escape);
    using D = TransferConflictDecision;
    // Return carries the ticked apply-to-all. Escape cancels, and the flag is false although the
    // box of the second dialog was ticked too.
    EXPECT_EQ(answers, (std::vector<TransferConflictResponse>{{D::mergeFolders, true}, {D::cancelTransfer, false}}));

    // A click on Skip after unticking apply-to-all.
    answers.clear();
    auto* toggle = testing::find<QQuickItem>(filePanel->rootItem(), "applyToAllToggle");
    // Flips the control. The signal that a user's click would send is then invoked separately, and
    // the check after it shows that the model followed.
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
    EXPECT_FALSE(files->applyToAll());
    auto* skip = testing::find<QQuickItem>(filePanel->rootItem(), "skipButton");
    // Invokes the button's signal by name, so the test does not depend on where the button lies in
    // the window.
    QMetaObject::invokeMethod(skip, "clicked");
    EXPECT_EQ(answers, (std::vector<TransferConflictResponse>{{D::skip, false}}));
}

TEST_F(ConflictViewTest, CardsShowBadgesSizesAndDates)
{
    // Same date, different size: the larger side says so in its colour; the row warns.
    auto model = makeModel(item("a.mov", false, 5'000, 1e9), item("a.mov", false, 9'000, 1e9));
    // Kept to the end of the test, where its date line serves as the counterpart to the folder
    // without a date.
    auto panel = show("en", *model);
    auto* root = panel->rootItem();
    EXPECT_FALSE(testing::find<QQuickItem>(root, "sourceCardBadge")->isVisible());
    // 9,000 bytes against 5,000 with equal dates: the destination is the larger side, so the badge
    // is on that card alone.
    EXPECT_TRUE(testing::find<QQuickItem>(root, "destinationCardBadge")->isVisible());
    EXPECT_EQ(text(root, "comparisonText"), "Same date, different size");
    // Sizes count in thousands: 5,000 bytes read as exactly 5 KB, where units of 1,024 would give
    // a fraction.
    EXPECT_EQ(text(root, "sourceCardSize"), "5 KB");
    // The warning, the roles and the badges are in the palette's colours, readable on a card.
    const ColorPalette palette;
    // Compares the packed value of the colour, so two colours count as equal when they draw the
    // same, however each was specified.
    const auto colour = [&](QQuickItem* in, const char* name) {
        return testing::find<QObject>(in, name)->property("color").value<QColor>().rgba();
    };
    EXPECT_EQ(colour(root, "comparisonText"), palette.warning().rgba());
    EXPECT_EQ(colour(root, "sourceCardRole"), palette.accentText().rgba());
    EXPECT_EQ(colour(root, "destinationCardRole"), palette.warning().rgba());
    EXPECT_EQ(colour(root, "destinationCardBadgeText"), palette.warning().rgba());
    // Equal sizes this time, with the source newer, so the badges come from the dates alone.
    auto newer = makeModel(item("c.txt", false, 10, 2e9), item("c.txt", false, 10, 1e9));
    auto newerPanel = show("en", *newer);
    EXPECT_EQ(colour(newerPanel->rootItem(), "sourceCardBadgeText"), palette.success().rgba());
    // The older side has a badge too, but in the quiet secondary colour, so the newer one stands
    // out.
    EXPECT_EQ(colour(newerPanel->rootItem(), "destinationCardBadgeText"), palette.secondaryText().rgba());
    // The card's background is a 5 % tint of the text colour, so it is first laid over the window
    // colour. The ratio is then taken against what is really behind the text and has to reach 4.5.
    for (const auto& text : {palette.warning(), palette.success(), palette.accentText()})
        EXPECT_GE(Contrast::ratio(text, Contrast::over(palette.faded(palette.text(), 0.05), palette.window())), 4.5);

    // Same date and size: no badges, the equal label.
    auto same = makeModel(item("b.txt", false, 10, 1e9), item("b.txt", false, 10, 1e9));
    auto samePanel = show("en", *same);
    EXPECT_FALSE(testing::find<QQuickItem>(samePanel->rootItem(), "sourceCardBadge")->isVisible());
    EXPECT_FALSE(testing::find<QQuickItem>(samePanel->rootItem(), "destinationCardBadge")->isVisible());
    EXPECT_EQ(text(samePanel->rootItem(), "comparisonText"), "Same date and size");

    // Folders: count or an em dash; no date line without a date.
    auto folders = makeModel(item("F", true, 0, std::nullopt, 4), item("F", true, 0, std::nullopt));
    auto folderPanel = show("en", *folders);
    EXPECT_EQ(text(folderPanel->rootItem(), "sourceCardSize"), "Items: 4");
    // The source has a count of 4 and the destination has none. An unknown count must not read as
    // zero items.
    EXPECT_EQ(text(folderPanel->rootItem(), "destinationCardSize"), "—");
    EXPECT_FALSE(testing::find<QQuickItem>(folderPanel->rootItem(), "sourceCardDate")->isVisible());
    // The first panel, whose file has a date, shows that the line does appear when there is one,
    // so the check before it is not met by a line that is always hidden.
    EXPECT_TRUE(testing::find<QQuickItem>(panel->rootItem(), "sourceCardDate")->isVisible());
}

TEST_F(ConflictViewTest, DecisionsUseTheSharedButtonProminentFirstThenBordered)
{
    struct Expected {
        const char* name;
        const char* kind;
        const char* controlSize;
        bool destructive;
    };
    // In the order they are offered. Only the first is prominent, so the default stands out, and
    // only Cancel is marked destructive.
    const std::vector<Expected> buttons{{"firstDecisionButton", "prominent", "regular", false},
                                        {"secondDecisionButton", "bordered", "regular", false},
                                        {"keepBothButton", "bordered", "regular", false},
                                        {"skipButton", "bordered", "regular", false},
                                        {"cancelButton", "bordered", "regular", true}};
    auto model = makeModel(item("a.txt", false, 1, 2e9), item("a.txt", false, 1, 1e9));
    auto panel = show("en", *model);
    auto* root = panel->rootItem();
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        auto* button = testing::find<QQuickItem>(root, b.name);
        EXPECT_EQ(button->property("kind").toString(), b.kind);
        EXPECT_EQ(button->property("controlSize").toString(), b.controlSize);
        EXPECT_EQ(button->property("destructive").toBool(), b.destructive);
    }
    // The first row's two share it equally and stand taller than the second row's.
    auto* first = testing::find<QQuickItem>(root, "firstDecisionButton");
    auto* second = testing::find<QQuickItem>(root, "secondDecisionButton");
    auto* skip = testing::find<QQuickItem>(root, "skipButton");
    // One pixel of tolerance, since an odd width cannot be halved into two equal whole numbers.
    EXPECT_NEAR(first->width(), second->width(), 1.0);
    EXPECT_GT(first->height(), skip->height());
}

TEST_F(ConflictViewTest, DatesFollowTheActiveLanguagesLocaleWithoutSecondsInTheDigitsOfTheSizes)
{
    // 2023-11-14 22:13:20 UTC (the tests run in UTC).
    auto model = makeModel(item("a.txt", false, 52'000, 1'700'000'000), item("a.txt", false, 1'200'000, 1'600'000'000));
    // The panel closes when the lambda returns, so the texts are copied out as strings. The first
    // of the pair is the source's date, and the second joins both sizes and the other date for the
    // check of digits.
    const auto cardTexts = [&](const std::string& language) {
        auto panel = show(language, *model);
        // Locale data may put a narrow no-break space (U+202F) between the time and PM. Turning it
        // into a plain space lets the expected text be typed normally.
        const auto date = text(panel->rootItem(), "sourceCardDate").replace(QChar(0x202F), QLatin1Char(' '));
        return std::pair{date, text(panel->rootItem(), "sourceCardSize") + " " +
                                   text(panel->rootItem(), "destinationCardSize") + " " +
                                   text(panel->rootItem(), "destinationCardDate")};
    };
    // The moment falls at 22:13:20, so this shows the twelve-hour clock and that the 20 seconds
    // are dropped.
    EXPECT_EQ(cardTexts("en").first, "Nov 14, 2023, 10:13 PM");
    // Arabic: day first, the time in twelve hours without seconds, and the digits 0-9 as in the
    // sizes beside it: one digit system in the window.
    const auto [arabic, others] = cardTexts("ar");
    EXPECT_TRUE(arabic.startsWith(QStringLiteral("14"))) << arabic.toStdString();
    EXPECT_TRUE(arabic.contains(QStringLiteral("2023"))) << arabic.toStdString();
    EXPECT_TRUE(arabic.contains(QStringLiteral("10:13"))) << arabic.toStdString();
    // A colon after the minutes would mean that seconds follow.
    EXPECT_FALSE(arabic.contains(QStringLiteral("10:13:"))) << arabic.toStdString();
    // The expected size comes from the same formatter and language, so the test follows the
    // formatter and does not repeat its Arabic wording.
    EXPECT_TRUE(others.contains(QString::fromStdString(ByteCountFormatter::string(52'000, "ar"))))
        << others.toStdString();
    // The helper returns the digits it objects to, so an empty result covers both dates and both
    // sizes at once, and a failure names the offending ones.
    EXPECT_EQ(testing::digitsOtherThanLatin(arabic + " " + others).toStdString(), "")
        << (arabic + " " + others).toStdString();
    // Asks the gadget directly, without a view, for a language whose clock has twenty-four hours:
    // the same moment reads 22:13 and not 10:13.
    EXPECT_EQ(ConflictItemGadget(item("a", false, 1, 1'700'000'000), "fr")
                  .modificationDateText()
                  .replace(QChar(0x202F), QLatin1Char(' ')),
              "14 nov. 2023, 22:13");
}

TEST_F(ConflictViewTest, ScreenshotsInEnglishAndArabic)
{
    for (const std::string language : {"en", "ar"}) {
        auto files = makeModel(item("Quarterly report.pdf", false, 2'400'000, 1.7e9),
                               item("Quarterly report.pdf", false, 1'200'000, 1.6e9));
        auto panel = show(language, *files);
        // The incoming card leads: on the left, or on the right in Arabic.
        const auto* source = testing::find<QQuickItem>(panel->rootItem(), "sourceCard");
        const auto* destination = testing::find<QQuickItem>(panel->rootItem(), "destinationCard");
        // One comparison serves both languages: the source lies to the right of the destination
        // exactly when the language is Arabic.
        EXPECT_EQ(source->x() > destination->x(), language == "ar");
        // The arrow between them points from the incoming card to the existing one, as drawn.
        ASSERT_TRUE(testing::waitForFrame(*panel->window()));
        // Grabbed after a frame has been drawn, so the arrow is judged by its pixels. A mirrored
        // layout with an arrow that was not mirrored would pass the check of positions and fail
        // here.
        const auto pointing = testing::pointingOf(panel->window()->grabWindow(),
                                                  *testing::find<QQuickItem>(panel->rootItem(), "cardArrow"));
        // The next line dereferences the optional, so the test stops if no direction could be
        // read.
        ASSERT_TRUE(pointing.has_value());
        EXPECT_STREQ(testing::describe(*pointing), language == "ar" ? "left" : "right");
        testing::expectWholeWindow(*panel->window(), "conflict-files-" + language);
        // Only the source has a count, so the folder capture shows a number on one card and the
        // dash on the other.
        auto folders = makeModel(item("Photos 2026", true, 0, 1.7e9, 128), item("Photos 2026", true, 0, 1.6e9));
        auto folderPanel = show(language, *folders);
        testing::expectWholeWindow(*folderPanel->window(), "conflict-folders-" + language);
        // Both fit the fixed width: nothing reaches past an edge, no text spills.
        for (auto* shown : {panel.get(), folderPanel.get()})
            EXPECT_EQ(testing::itemsPastTheEdges(shown->rootItem(), shown->window()->width()).join("\n").toStdString(),
                      "");
    }
}

TEST(TransferWindowSymbolTests, EverySymbolTheViewsUseIsInTheIconTable)
{
    // The windows' parts included: every view file of the folder.
    const QDir folder(QString::fromStdString(testing::sourceFolder() + "/app/transfer-windows"));
    // Counts the symbols found over all views, for the check at the end.
    int total = 0;
    for (const auto& view : folder.entryList({QStringLiteral("*.qml")}, QDir::Files)) {
        // Names are taken from each view file, so a view added to the folder is covered without a
        // change to this test.
        const auto names = testing::symbolNamesInView(view);
        total += static_cast<int>(names.size());
        for (const auto& name : names)
            EXPECT_TRUE(SymbolIcons::themeIconName(name.toStdString()).has_value())
                << view.toStdString() << ": " << name.toStdString();
    }
    // With no views or no symbols found, the loops above would check nothing and pass. This makes
    // such a run fail.
    EXPECT_GT(total, 10);
}

}  // namespace
}  // namespace quorvex
