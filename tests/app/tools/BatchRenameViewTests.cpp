// The batch rename window over its real model on real files: what each row shows, when Apply
// can be pressed, the banner, drops, the keyboard, and pictures of it in English and Arabic.

#include "app/controls/ColorPalette.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/tools/BatchRenameViewModel.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/FileURIs.hpp"
#include "platform/SymbolIcons.hpp"
#include "tests/support/app/SymbolDirection.hpp"
#include "tests/support/app/ViewControls.hpp"

#include <QDropEvent>
#include <QMimeData>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TransferWindowTexts;
using testing::ViewHarness;

class BatchRenameViewTest : public ::testing::Test {
protected:
    BatchRenameViewTest() { fs::create_directories(files); }
    ~BatchRenameViewTest() override
    {
        panel.reset();
        model.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    fs::path file(const std::string& name)
    {
        testing::writeFile(files / name, name);
        return files / name;
    }

    void open(const std::vector<fs::path>& urls)
    {
        panel.reset();
        model = std::make_unique<BatchRenameViewModel>(
            urls, BatchRenameService(SecurityBookmarkManager(container), OperationHistoryRepository(container)),
            texts.localization(), 50,
            [](const std::string&, bool, const std::optional<FileOperationRecord>&,
               const std::optional<QuorvexError>&) {},
            // The owner's answer as for an undo that brought every name back.
            [this](const FileOperationRecord& record, const ToolModels::UndoDone& done) {
                ++undoRequests;
                done(record.pairs);
            },
            [](const OpenPanelRequest&) { return std::vector<fs::path>{}; });
        panel = harness.show(ViewFiles::url("BatchRenameView.qml"), model.get(),
                             {.title = "Batch Rename", .width = 780, .height = 600});
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
        EXPECT_TRUE(testing::processEventsUntil([&] { return panel->window()->isActive(); }));
    }

    // The preview is computed in the background: until it is that of the current rules, and drawn.
    void settle()
    {
        EXPECT_TRUE(testing::processEventsUntil([&] { return !model->isComputingPreview(); }));
        QCoreApplication::processEvents();
    }

    // A text of the window as the view gets it from the model.
    QString viewText(const char* key, const QVariantList& arguments = {})
    {
        return model->t(QString::fromUtf8(key), arguments);
    }
    void shot(const std::string& state, const std::string& language)
    {
        EXPECT_TRUE(testing::waitForFrame(*panel->window()));
        ViewHarness::saveScreenshot(*panel->window(), "batch-rename-" + state + "-" + language);
    }
    // A drag over the window, then its drop; whether the drop was taken.
    bool drop(QMimeData& data, bool& targetedWhileOver)
    {
        const QPoint where(390, 420);
        const auto actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(where, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->window(), &enter);
        QDragMoveEvent move(where, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->window(), &move);
        targetedWhileOver = model->isDropTargeted();
        QDropEvent dropEvent(QPointF(where), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->window(), &dropEvent);
        return dropEvent.isAccepted();
    }
    static QUrl fileURL(const fs::path& path) { return QUrl(QString::fromStdString(FileURIs::fromPath(path))); }

    testing::TemporaryFolder folder;
    fs::path files = folder / "Files";
    SharedContainerStore container{folder / "shared", true, true};
    TransferWindowTexts texts;
    ViewHarness harness;
    std::unique_ptr<BatchRenameViewModel> model;
    std::unique_ptr<PanelHost> panel;
    testing::ViewControls controls{panel};
    int undoRequests = 0;
};

TEST_F(BatchRenameViewTest, EmptyWindowShowsTheColumnHeaderAndCannotApply)
{
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        open({});
        EXPECT_EQ(controls.text("subtitleLabel"), viewText("rename.items_selected", {0}));
        EXPECT_TRUE(controls.drawn("columnHeader"));
        EXPECT_EQ(controls.property("previewList", "count").toInt(), 0);
        EXPECT_FALSE(controls.property("applyButton", "enabled").toBool());
        EXPECT_FALSE(controls.drawn("conflictSummary"));
        EXPECT_FALSE(controls.drawn("resultBanner"));
        EXPECT_FALSE(controls.drawn("startNumberStepper"));
        EXPECT_FALSE(controls.drawn("paddingPicker"));
        EXPECT_EQ(controls.focused(), "findField");
        // Arabic mirrors the window: the emblem moves to the right.
        const auto emblemX = controls.item("emblemTile")->mapToScene(QPointF(0, 0)).x();
        EXPECT_EQ(emblemX > 390, language == "ar") << emblemX;
        shot("empty", language);
    }
}

// Rows: a.txt stays, b.txt would take the name of x.txt, bb.txt becomes xx.txt.
TEST_F(BatchRenameViewTest, RowsShowTheirStateAndApplyCountsOnlyWhatCanBeRenamed)
{
    file("x.txt");
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    const auto bb = file("bb.txt");
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        open({bb, b, a});
        model->rules()->setFindText("b");
        model->rules()->setReplaceText("x");
        settle();
        ASSERT_EQ(controls.property("previewList", "count").toInt(), 3);

        struct Row {
            QString original, proposed;
            bool badge;
            QString arrow;
            QColor arrowColour, nameColour;
            int weight;
        };
        const ColorPalette palette;
        const QColor red = palette.danger();
        const QColor green = palette.success();
        const QColor primary = palette.text();
        const QColor secondary = palette.secondaryText();
        // Right to left, the theme's own mirrored drawing of the arrow.
        const QString arrow = QString("image://symbol/arrow.right") + (language == "ar" ? "?rtl" : "");
        const std::vector<Row> rows{
            {"a.txt", "a.txt", false, arrow, secondary, secondary, QFont::Normal},
            {"b.txt", "x.txt", true, "image://symbol/exclamationmark.triangle.fill", red, red, QFont::DemiBold},
            {"bb.txt", "xx.txt", false, arrow, green, primary, QFont::DemiBold},
        };
        for (int index = 0; index < 3; ++index) {
            SCOPED_TRACE(index);
            const auto n = QString::number(index);
            const auto& row = rows[static_cast<std::size_t>(index)];
            EXPECT_EQ(controls.text("originalName_" + n), row.original);
            EXPECT_EQ(controls.text("proposedName_" + n), row.proposed);
            EXPECT_EQ(controls.drawn("conflictBadge_" + n), row.badge);
            EXPECT_EQ(controls.property("rowArrow_" + n, "source").toUrl().toString(), row.arrow);
            EXPECT_EQ(controls.property("rowArrow_" + n, "color").value<QColor>().rgba(), row.arrowColour.rgba());
            EXPECT_EQ(controls.property("proposedName_" + n, "color").value<QColor>().rgba(), row.nameColour.rgba());
            EXPECT_EQ(controls.property("proposedName_" + n, "font").value<QFont>().weight(), row.weight);
            // Even rows are tinted, odd rows clear.
            EXPECT_EQ(controls.property("previewRow_" + n, "color").value<QColor>().alpha() > 0, index % 2 == 0);
        }
        EXPECT_EQ(controls.text("applyButton"), viewText("rename.action.apply", {1}));
        EXPECT_TRUE(controls.property("applyButton", "enabled").toBool());
        EXPECT_TRUE(controls.drawn("conflictSummary"));
        EXPECT_EQ(controls.text("conflictSummaryLabel"), viewText("rename.status.conflict") + ": 1");
        EXPECT_EQ(controls.text("subtitleLabel"), viewText("rename.items_selected", {3}));
        shot("filled", language);

        // The only changing item left is in conflict: nothing to apply, though the row shows a change.
        controls.click("removeButton_2");
        EXPECT_EQ(model->sourceCount(), 2);
        settle();
        EXPECT_FALSE(controls.property("applyButton", "enabled").toBool());
        EXPECT_TRUE(controls.drawn("conflictSummary"));

        // Nothing changes: every row plain and secondary, Apply off, no conflict line.
        model->rules()->setFindText("zzz");
        settle();
        EXPECT_FALSE(controls.property("applyButton", "enabled").toBool());
        EXPECT_FALSE(controls.drawn("conflictSummary"));
        for (const auto* n : {"0", "1"}) {
            EXPECT_EQ(controls.property(QString("rowArrow_") + n, "color").value<QColor>().rgba(), secondary.rgba());
            EXPECT_EQ(controls.property(QString("proposedName_") + n, "color").value<QColor>().rgba(),
                      secondary.rgba());
        }
    }
}

// Every arrow leads from the find text to the replacement and from the current name to the new
// one: to the right in English, to the left in Arabic, as drawn.
TEST_F(BatchRenameViewTest, ArrowsPointTheWayTheNamesRead)
{
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        open({b, a});
        model->rules()->setFindText("b");
        model->rules()->setReplaceText("x");
        settle();
        // Read from the picture the window keeps showing: the first frame after a change can
        // still hold a drawing that a later frame replaces.
        shot("arrows", language);
        ASSERT_TRUE(testing::waitForFrame(*panel->window()));
        const QImage shown = panel->window()->grabWindow();
        // Row 0 changes (b.txt to x.txt, a tinted arrow); row 1 stays (a plain one).
        for (const auto* name : {"findArrow", "columnArrow", "rowArrow_0", "rowArrow_1"}) {
            SCOPED_TRACE(name);
            const auto pointing = testing::pointingOf(shown, *controls.item(name));
            ASSERT_TRUE(pointing.has_value());
            EXPECT_STREQ(testing::describe(*pointing), language == "ar" ? "left" : "right");
        }
    }
}

TEST_F(BatchRenameViewTest, TheBannerAfterARunOffersUndoOnlyOnSuccess)
{
    for (const std::string language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        fs::remove_all(files);
        fs::create_directories(files);
        open({file("IMG_0001.jpg"), file("IMG_0002.jpg"), file("notes.txt")});
        model->rules()->setFindText("IMG");
        model->rules()->setReplaceText("Trip");
        model->rules()->setNumberingPosition(BatchRenameNumberingPosition::suffix);
        settle();
        controls.click("applyButton");
        ASSERT_TRUE(testing::processEventsUntil([&] { return model->hasResultMessage(); }));
        EXPECT_TRUE(controls.drawn("resultBanner"));
        // Numbering renames the notes too.
        EXPECT_EQ(controls.text("resultMessageLabel"),
                  QString::fromStdString(texts.localization().string(LocalizationKey::renameResultSuccess, 3)));
        EXPECT_EQ(controls.property("resultSymbol", "source").toUrl().toString(), "image://symbol/checkmark.seal.fill");
        EXPECT_TRUE(controls.drawn("undoButton"));
        // The undo arrow turns back against the reading direction: the theme's mirrored drawing in Arabic.
        EXPECT_EQ(QQmlProperty::read(controls.item("undoButton"), "icon.source").toUrl().toString(),
                  QString("image://symbol/arrow.uturn.backward") + (language == "ar" ? "?rtl" : ""));
        EXPECT_TRUE(controls.drawn("startNumberStepper"));
        shot("done", language);

        controls.click("undoButton");
        EXPECT_EQ(undoRequests, 1);
        EXPECT_FALSE(controls.drawn("resultBanner"));

        // A run whose every file is gone: the first failure, in red, without undo.
        model->rules()->setReplaceText("Holiday");
        settle();
        for (const auto& source : model->sourceURLs()) fs::remove(source);
        controls.click("applyButton");
        ASSERT_TRUE(testing::processEventsUntil([&] { return model->hasResultMessage(); }));
        EXPECT_TRUE(model->resultIsError());
        EXPECT_EQ(controls.property("resultSymbol", "source").toUrl().toString(),
                  "image://symbol/exclamationmark.triangle.fill");
        EXPECT_FALSE(controls.drawn("undoButton"));
        undoRequests = 0;
    }
}

TEST_F(BatchRenameViewTest, DroppedFilesJoinTheSourcesAndOtherDropsAreRefused)
{
    open({});
    const std::vector<fs::path> three{file("one.txt"), file("two.txt"), file("three.txt")};
    bool targeted = false;

    QMimeData files;
    files.setUrls({fileURL(three[0]), fileURL(three[1]), fileURL(three[2])});
    EXPECT_TRUE(drop(files, targeted));
    EXPECT_TRUE(targeted);
    EXPECT_FALSE(model->isDropTargeted());
    EXPECT_EQ(model->sourceURLs(), three);
    settle();
    EXPECT_EQ(controls.property("previewList", "count").toInt(), 3);

    // The same files again add nothing.
    EXPECT_TRUE(drop(files, targeted));
    EXPECT_EQ(model->sourceURLs(), three);

    QMimeData plainText;
    plainText.setText("not a file");
    EXPECT_FALSE(drop(plainText, targeted));
    EXPECT_FALSE(targeted);

    QMimeData webOnly;
    webOnly.setUrls({QUrl("https://example.com/a.txt")});
    EXPECT_FALSE(drop(webOnly, targeted));

    const auto four = file("four.txt");
    QMimeData mixed;
    mixed.setUrls({QUrl("https://example.com/b.txt"), fileURL(four)});
    EXPECT_TRUE(drop(mixed, targeted));
    EXPECT_EQ(model->sourceURLs().size(), 4u);
    EXPECT_EQ(model->sourceURLs().back(), four);
}

TEST_F(BatchRenameViewTest, KeyboardWalksTheRulesInReadingOrder)
{
    open({file("a.txt")});
    EXPECT_EQ(controls.focused(), "findField");
    QTest::keyClick(panel->window(), 'a');
    EXPECT_EQ(model->rules()->findText(), "a");
    model->rules()->setFindText("");
    settle();

    const QStringList rules{"findField",   "replaceField", "regexToggle",    "caseSensitiveToggle",
                            "prefixField", "suffixField",  "extensionField", "casePicker",
                            "datePicker",  "numbering_0",  "numbering_1",    "numbering_2"};
    // Apply is off (nothing changes yet), so the header's buttons follow the rules.
    EXPECT_EQ(controls.tabCycle(), (rules.mid(1) + QStringList{"addButton", "resetButton", "findField"}));

    // Space on a check box, Return on a segment.
    controls.tabTo("regexToggle");
    controls.type(Qt::Key_Space);
    EXPECT_TRUE(model->rules()->useRegex());
    controls.tabTo("numbering_1");
    controls.type(Qt::Key_Return);
    EXPECT_EQ(model->rules()->numberingPosition(), BatchRenameNumberingPosition::suffix);
    EXPECT_TRUE(controls.drawn("startNumberStepper"));
    EXPECT_TRUE(controls.drawn("paddingPicker"));

    // The stepper counts with the arrows and stops at both ends.
    // The stepper's number label holds its focus.
    controls.tabTo("startNumberLabel");
    controls.type(Qt::Key_Up);
    EXPECT_EQ(model->rules()->startNumber(), 2);
    EXPECT_EQ(controls.text("startNumberLabel"), viewText("rename.start_number.label") + ": 2");
    model->rules()->setStartNumber(0);
    controls.type(Qt::Key_Down);
    EXPECT_EQ(model->rules()->startNumber(), 0);
    model->rules()->setStartNumber(99999);
    controls.type(Qt::Key_Up);
    EXPECT_EQ(model->rules()->startNumber(), 99999);
    controls.type(Qt::Key_Tab);
    EXPECT_EQ(controls.focused(), "padding_0");
    controls.type(Qt::Key_Space);
    EXPECT_EQ(model->rules()->numberPadding(), 1);
    settle();  // Apply is on once the preview numbers the file
    controls.type(Qt::Key_Tab);
    controls.type(Qt::Key_Tab);
    controls.type(Qt::Key_Tab);
    controls.type(Qt::Key_Tab);
    EXPECT_EQ(controls.focused(), "applyButton");

    // Reset from the keyboard puts every control back, and hides the numbering controls.
    controls.tabTo("resetButton");
    controls.type(Qt::Key_Return);
    EXPECT_EQ(model->rules()->findText(), "");
    EXPECT_EQ(controls.text("findField"), "");
    EXPECT_FALSE(controls.property("regexToggle", "checked").toBool());
    EXPECT_FALSE(controls.drawn("startNumberStepper"));
    model->rules()->setNumberingPosition(BatchRenameNumberingPosition::prefix);
    EXPECT_EQ(controls.property("startNumberStepper", "value").toInt(), 1);
    EXPECT_EQ(controls.property("paddingPicker", "current").toInt(), 3);
}

TEST_F(BatchRenameViewTest, EverySymbolOfTheWindowIsInTheIconTable)
{
    QStringList names;
    for (const auto* view : {"BatchRenameView.qml", "BatchRenamePreviewRow.qml"})
        names.append(testing::symbolNamesInView(QString::fromLatin1(view), QStringLiteral("tools")));
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 8) << names.join(", ").toStdString();
    for (const auto& name : names)
        EXPECT_TRUE(SymbolIcons::themeIconName(name.toStdString()).has_value()) << name.toStdString();
}

}  // namespace
}  // namespace quorvex
