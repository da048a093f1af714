// The drop shelf's window over the real model: drops sent as the window system sends them, the
// parts that come and go with the items, the tool buttons, the send-to menu, the rows and the
// screenshots in English and Arabic.

#include "app/controls/Contrast.hpp"
#include "app/controls/Typography.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/tools/ToolWindowControllers.hpp"
#include "tests/support/app/DropShelfFixture.hpp"
#include "tests/support/app/FakePanels.hpp"
#include "tests/support/app/ReadableWindows.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Shows the real view over the fixture's real shelf and reads the result by object name. Most
// tests change the shelf, call `settle` and then look at what is drawn, or trigger a control and
// look at the shelf.
class DropShelfViewTests : public testing::DropShelfFixture {
protected:
    DropShelfViewTests()
    {
        panel = harness.show(ViewFiles::url("DropShelfView.qml"), shelf.get(), {.width = 296, .height = 430});
    }
    // The view goes first, while the shelf it reads still exists. The shelf belongs to the base
    // and is destroyed later.
    ~DropShelfViewTests() override { panel.reset(); }

    // The rows of the list, top to bottom.
    std::vector<QQuickItem*> rows()
    {
        auto* list = controls.item(QStringLiteral("itemList"));
        std::vector<QQuickItem*> found;
        if (list == nullptr) return found;
        // A list view keeps its rows as children of its content item, where other items may sit
        // too, so rows are picked by name and visibility.
        auto* content = list->property("contentItem").value<QQuickItem*>();
        for (auto* child : content->childItems())
            if (child->objectName() == QStringLiteral("shelfRow") && child->isVisible()) found.push_back(child);
        // The order of the children need not be the order on screen, so the rows are sorted by
        // their height in the list.
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return found;
    }
    QString textOf(QQuickItem* root, const QString& name)
    {
        auto* found = testing::findItem(root, name);
        // A missing item gives a text of its own, so it cannot be mistaken for an item whose text
        // is empty.
        return found != nullptr ? found->property("text").toString() : QStringLiteral("<none>");
    }
    // Runs the events waiting at this moment, so the view can catch up with a change before it is
    // read.
    void settle() { QCoreApplication::processEvents(); }
    // The left edge in the window's coordinates, which makes controls inside different parents
    // comparable. The mirroring tests rely on it.
    qreal sceneX(const QString& name)
    {
        auto* found = controls.item(name);
        return found != nullptr ? found->mapToScene(QPointF(0, 0)).x() : -1;
    }

    // Drags the data over the drop zone and drops it, as the window system delivers a drag;
    // `whileOver` runs while it hovers. Whether the drop was taken.
    bool drop(const QMimeData& data, const std::function<void()>& whileOver = {})
    {
        auto* zone = controls.item(QStringLiteral("dropZone"));
        if (zone == nullptr) return false;
        // The events below carry positions in the window, so the centre of the zone is converted
        // from its own coordinates.
        const auto at = zone->mapToScene(QPointF(zone->width() / 2, zone->height() / 2)).toPoint();
        const auto actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        // The order matters: Qt Quick offers the drag to an item on entering, and the move and the
        // drop then go to the item that took it.
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        // Sending is synchronous, unlike posting, so the event and the data may live on the stack.
        QCoreApplication::sendEvent(panel->window(), &enter);
        QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->window(), &move);
        settle();
        // Runs between the move and the drop, the only time at which the hover state can be seen.
        if (whileOver) whileOver();
        QDropEvent dropped(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->window(), &dropped);
        settle();
        // The view's answer is read from the event itself: an item that refuses the data leaves it
        // unaccepted.
        return dropped.isAccepted();
    }
    bool dropFiles(const std::vector<fs::path>& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        // Building the address from a local path also encodes spaces and other special characters
        // in file names.
        for (const auto& path : paths) urls.append(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        data.setUrls(urls);
        return drop(data);
    }
    void useArabic()
    {
        // The language has to be in place before the shelf is told of it, because that call makes
        // it publish its texts again.
        localization.setPreferredLanguage("ar", {"en"});
        shelf->languageChanged();
        settle();
    }

    // Declared before the panel it shows, so it is destroyed after it.
    testing::ViewHarness harness;
    std::unique_ptr<PanelHost> panel;
    // Made while `panel` is still empty, since the constructor's body fills it afterwards. It
    // refers to the pointer and not to the window behind it, so it follows later changes.
    testing::ViewControls controls{panel};
};

TEST_F(DropShelfViewTests, AnEmptyShelfShowsOnlyTheDashedHint)
{
    // English has to come first, because `useArabic` is not undone within a test.
    for (const auto& language : {"en", "ar"}) {
        if (std::string(language) == "ar") useArabic();
        EXPECT_TRUE(controls.drawn("emptyState"));
        EXPECT_FALSE(controls.drawn("itemList"));
        EXPECT_FALSE(controls.drawn("countBadge"));
        EXPECT_FALSE(controls.drawn("clearButton"));
        EXPECT_FALSE(controls.drawn("footerActionBar"));
        EXPECT_TRUE(controls.drawn("pinButton"));
        // The width at rest. Hovering with files raises it to 2.5, as the next test checks.
        EXPECT_EQ(controls.item("emptyBorder")->property("lineWidth").toDouble(), 1.5);
        EXPECT_EQ(controls.item("emptySymbol")->property("source").toString(), "image://symbol/tray.and.arrow.down");
        testing::ViewHarness::saveScreenshot(*panel->window(), std::string("drop-shelf-empty-") + language);
    }
    // Mirrored: the pin button sits left of the title.
    EXPECT_LT(sceneX("pinButton"), sceneX("headerTitle"));
    // The text starts with an invisible right-to-left mark, which the window's own title in the
    // last test does not have.
    EXPECT_EQ(textOf(panel->rootItem(), "headerTitle"), QString::fromUtf8("\u200Fرف الإفلات"));
}

TEST_F(DropShelfViewTests, DroppedFilesBecomeRowsAndAnythingElseIsRefused)
{
    const auto a = file("a.txt", "aaaaa");
    const auto b = file("b.pdf");
    const auto folderItem = directory("Photos");

    // Hovering over the empty shelf: the border thickens and the symbol changes.
    QMimeData files;
    // Two files and a folder in one drop, so the order of the rows and of the ids can be compared
    // with the order given.
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                   QUrl::fromLocalFile(QString::fromStdString(b.string())),
                   QUrl::fromLocalFile(QString::fromStdString(folderItem.string()))});
    const bool taken = drop(files, [&] {
        EXPECT_TRUE(shelf->isDropTargeted());
        EXPECT_EQ(controls.item("emptyBorder")->property("lineWidth").toDouble(), 2.5);
        EXPECT_EQ(controls.item("emptySymbol")->property("source").toString(), "image://symbol/arrow.down.doc.fill");
        testing::ViewHarness::saveScreenshot(*panel->window(), "drop-shelf-targeted-en");
    });
    // Accepting the drop and leaving the hover state are checked separately, since a drop could be
    // taken and the highlight still stay on.
    EXPECT_TRUE(taken);
    EXPECT_FALSE(shelf->isDropTargeted());
    EXPECT_EQ(heldIds(), (std::vector<std::string>{a.string(), b.string(), folderItem.string()}));
    ASSERT_EQ(rows().size(), 3u);
    EXPECT_EQ(textOf(rows()[0], "rowName"), "a.txt");
    EXPECT_EQ(textOf(panel->rootItem(), "countLabel"), "3");

    // Again: nothing new. Over a shelf with items the highlight shows above the list.
    EXPECT_TRUE(drop(files, [&] { EXPECT_TRUE(controls.drawn("dropHighlight")); }));
    EXPECT_FALSE(controls.drawn("dropHighlight"));
    EXPECT_EQ(rows().size(), 3u);

    // Text, and a list of addresses that are not files, are refused.
    QMimeData text;
    // The text spells out the address of a real file and is refused all the same: only a list of
    // addresses counts, not text that looks like one.
    text.setText(QString::fromStdString("file://" + a.string()));
    EXPECT_FALSE(drop(text));
    QMimeData web;
    web.setUrls({QUrl("https://example.com/c.txt")});
    EXPECT_FALSE(drop(web));
    // Still the three items of the first drop. The repeated drop and both refused ones added
    // nothing.
    EXPECT_EQ(shelf->itemCount(), 3);
    EXPECT_FALSE(shelf->isDropTargeted());
}

TEST_F(DropShelfViewTests, ToolButtonsFollowTheContent)
{
    // The home folder stands for an item that is held but may not be deleted, and it has to exist
    // to be shown as a folder.
    fs::create_directories(home.home());
    const auto one = file("one.pdf");
    const auto two = file("two.pdf");
    const auto photo = file("photo.heic");
    struct Case {
        std::vector<fs::path> held;
        bool images;
        bool merge;
        bool deletes;
    };
    // The delete button appears as soon as one held item may be deleted: the home folder alone
    // hides it, and with a PDF beside it the button returns. A single photo is enough for merging,
    // a single PDF is not.
    const std::vector<Case> cases{
        {{one}, false, false, true},          {{one, two}, false, true, true},          {{photo}, true, true, true},
        {{home.home()}, false, false, false}, {{home.home(), one}, false, false, true},
    };
    for (const auto& c : cases) {
        shelf->clear();
        shelf->addURLs(c.held);
        // The view has to take in the new content first, or the checks would read the buttons of
        // the case before.
        settle();
        const auto name = c.held.front().filename().string() + " +" + std::to_string(c.held.size() - 1);
        EXPECT_TRUE(controls.drawn("batchRenameButton")) << name;
        EXPECT_EQ(controls.drawn("exifCleanerButton"), c.images) << name;
        EXPECT_EQ(controls.drawn("imageConverterButton"), c.images) << name;
        EXPECT_EQ(controls.drawn("mergePDFButton"), c.merge) << name;
        EXPECT_EQ(controls.drawn("permanentDeleteButton"), c.deletes) << name;
    }
    std::vector<std::vector<fs::path>> renamed;
    QObject::connect(&shelf->notifier, &DropShelfSignals::batchRenameRequested,
                     [&](const std::vector<fs::path>& urls) { renamed.push_back(urls); });
    // Emits the button's signal directly, so the result does not depend on where the button lies
    // or on mouse events.
    QMetaObject::invokeMethod(controls.item("batchRenameButton"), "clicked");
    // The shelf still holds the last case of the table, the home folder and one PDF, and renaming
    // takes both.
    EXPECT_EQ(renamed, (std::vector<std::vector<fs::path>>{{home.home(), one}}));
}

TEST_F(DropShelfViewTests, SendToListsEveryFavouriteTwiceMovesAboveCopiesBelow)
{
    shelf->addURLs({file("a.txt")});
    settle();
    // Holding items is not enough for this button: without a favourite there is nowhere to send
    // them.
    EXPECT_FALSE(controls.drawn("sendToButton"));

    const FavoriteDestination archive("/srv/Archive", "Archive", "externaldrive.fill");
    const FavoriteDestination desk((folder / "Desk").string(), "Desk");
    shelf->setFavoriteDestinations({archive, desk});
    settle();
    EXPECT_TRUE(controls.drawn("sendToButton"));
    // The menu is a popup and not an item in the visual tree, so it is looked up among the
    // objects.
    auto* menu = panel->rootItem()->findChild<QObject*>(QStringLiteral("sendToMenu"));
    ASSERT_NE(menu, nullptr);
    std::vector<QString> entries;
    std::vector<QObject*> entryItems;
    for (int index = 0; index < menu->property("count").toInt(); ++index) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
        ASSERT_NE(entry, nullptr) << index;
        entryItems.push_back(entry);
        // Entries that are neither a move nor a copy are written as a dash, which puts the
        // separator into the compared list at its place.
        entries.push_back(entry->objectName() == "moveToItem" || entry->objectName() == "copyToItem"
                              ? entry->property("text").toString()
                              : QStringLiteral("—"));
    }
    // Two favourites give two moves, a separator and two copies, each half in the order in which
    // the favourites were set.
    EXPECT_EQ(entries,
              (std::vector<QString>{QString::fromUtf8("Move to “Archive”"), QString::fromUtf8("Move to “Desk”"),
                                    QStringLiteral("—"), QString::fromUtf8("Copy to “Archive”"),
                                    QString::fromUtf8("Copy to “Desk”")}));

    std::vector<std::pair<std::string, TransferOperationMode>> sent;
    QObject::connect(&shelf->notifier, &DropShelfSignals::quickSendRequested,
                     [&](const std::vector<fs::path>&, const FavoriteDestination& to, TransferOperationMode mode) {
                         sent.emplace_back(to.name, mode);
                     });
    // By the list above, entry 1 moves to Desk and entry 3 copies to Archive. One from each half,
    // with different favourites, shows that mode and destination are not mixed up.
    QMetaObject::invokeMethod(entryItems[1], "triggered");
    QMetaObject::invokeMethod(entryItems[3], "triggered");
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, TransferOperationMode>>{
                        {"Desk", TransferOperationMode::cut}, {"Archive", TransferOperationMode::copy}}));

    // One favourite fewer: the menu follows.
    shelf->setFavoriteDestinations({desk});
    settle();
    // One move, the separator and one copy.
    EXPECT_EQ(menu->property("count").toInt(), 3);
}

TEST_F(DropShelfViewTests, RowsPinAndClear)
{
    const auto text = file("notes.txt", "12345");
    const auto photos = directory("Photos");
    shelf->addURLs({text, photos});
    settle();
    auto shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    // An item that is missing and one that is hidden count the same here, because the row may do
    // either with a part it does not need.
    const auto visibleIn = [](QQuickItem* row, const char* name) {
        auto* found = testing::findItem(row, QString::fromLatin1(name));
        return found != nullptr && found->isVisible();
    };
    EXPECT_TRUE(visibleIn(shown[0], "rowBullet"));
    EXPECT_EQ(textOf(shown[0], "rowSize"), "5 bytes");
    EXPECT_EQ(textOf(shown[0], "rowFolder"), "files");
    // A folder has no size, so the dot that sets the size apart has nothing to separate and goes
    // with it.
    EXPECT_FALSE(visibleIn(shown[1], "rowBullet"));
    EXPECT_FALSE(visibleIn(shown[1], "rowSize"));

    // Reveal and remove act on their own row.
    QMetaObject::invokeMethod(testing::findItem(shown[1], "revealButton"), "clicked");
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<fs::path>>{{photos}}));
    // The first row is removed after the second was used. The gathered row pointers are not
    // touched again, since the list may drop its rows once the item is gone.
    QMetaObject::invokeMethod(testing::findItem(shown[0], "removeButton"), "clicked");
    settle();
    EXPECT_EQ(heldIds(), std::vector<std::string>{photos.string()});

    auto* pin = controls.item("pinButton");
    // `icon.source` is a property inside a group, which `QQmlProperty` can follow by its dotted
    // name and a plain property lookup cannot.
    const auto pinSymbol = [&] { return QQmlProperty::read(pin, "icon.source").toString(); };
    // The shelf starts pinned, so the first click unpins it.
    EXPECT_EQ(pinSymbol(), "image://symbol/pin.fill");
    QMetaObject::invokeMethod(pin, "clicked");
    EXPECT_FALSE(shelf->isPinned());
    EXPECT_EQ(pinSymbol(), "image://symbol/pin.slash");

    QMetaObject::invokeMethod(controls.item("clearButton"), "clicked");
    settle();
    EXPECT_TRUE(shelf->items().empty());
    EXPECT_TRUE(controls.drawn("emptyState"));
}

TEST_F(DropShelfViewTests, AFilledShelfInEnglishAndArabic)
{
    // Four items that fill a row in different ways: a size in kilobytes, a size in bytes, a folder
    // without a size and a name too long for the width.
    shelf->addURLs({file("Quarterly report.pdf", std::string(52'000, 'x')), file("holiday.jpg", "jpg"),
                    directory("Project files"), file("a very long file name that does not fit in one row.txt")});
    shelf->setFavoriteDestinations({FavoriteDestination((folder / "Desk").string(), "Desk")});
    for (const auto& language : {"en", "ar"}) {
        if (std::string(language) == "ar") useArabic();
        settle();
        EXPECT_TRUE(controls.drawn("footerActionBar"));
        EXPECT_TRUE(controls.drawn("sendToButton"));
        EXPECT_EQ(rows().size(), 4u);
        testing::ViewHarness::saveScreenshot(*panel->window(), std::string("drop-shelf-filled-") + language);
    }
    EXPECT_TRUE(shelf->isRTL());
    // English puts cut before copy. Mirrored, the copy button has to lie further left.
    EXPECT_LT(sceneX("copyButton"), sceneX("cutButton"));
    // The sizes read in Arabic too.
    EXPECT_EQ(textOf(rows()[0], "rowSize"), QString::fromUtf8("52 كيلوبايت"));
    EXPECT_EQ(textOf(rows()[1], "rowSize"), QString::fromUtf8("3 بايت"));
    // The title carries the number of held items, here 4, inside the translated text.
    EXPECT_EQ(QQmlProperty::read(controls.item("dragAllHandle"), "title").toString(),
              QString::fromUtf8("\u200Fسحب الكل (4)"));
}

// "Drag all (N)" is a text of the typography in the size of the buttons beside it, white on
// the accent as a prominent button is, whichever language.
TEST_F(DropShelfViewTests, TheDragAllTitleTakesTheButtonsTextSizeAndReadsOnTheAccent)
{
    shelf->addURLs({file("holiday.jpg", "jpg"), directory("Project files")});
    for (const auto& language : {"en", "ar"}) {
        if (std::string(language) == "ar") useArabic();
        settle();
        SCOPED_TRACE(language);
        auto* title = controls.item("dragAllHandleText");
        const auto font = title->property("font").value<QFont>();
        const auto buttonFont = controls.item("cutButton")->property("font").value<QFont>();
        // A font given in points reports -1 as its size in pixels, so a positive value would mean
        // the text was fixed in pixels and ignores the typography.
        EXPECT_LE(font.pixelSize(), 0) << "a size in pixels";
        EXPECT_DOUBLE_EQ(font.pointSizeF(), buttonFont.pointSizeF());
        EXPECT_DOUBLE_EQ(font.pointSizeF(), Typography::systemSizes().caption);
        // Compares only the end, so the drawn text may have something in front of the title and
        // still pass.
        EXPECT_TRUE(controls.text("dragAllHandleText")
                        .endsWith(QQmlProperty::read(controls.item("dragAllHandle"), "title").toString()));
        // Checks each text in the window, not just the title, and the failure message lists those
        // that are too faint.
        const auto unreadable = testing::textsBelowContrast(*panel->window());
        EXPECT_TRUE(unreadable.isEmpty()) << unreadable.join(QLatin1Char('\n')).toStdString();
    }
}

// The texts below the item that are cut short with an ellipsis.
QStringList elidedTexts(QQuickItem* root)
{
    QStringList found;
    if (root == nullptr || !root->isVisible()) return found;
    if (root->property("truncated").toBool()) found.append(root->property("text").toString());
    for (auto* child : root->childItems()) found.append(elidedTexts(child));
    return found;
}

// With every tool button shown, the header and the footer read whole at the window's ideal width:
// no text cut short, nothing past the window's edges, in English and Arabic.
TEST_F(DropShelfViewTests, EveryControlReadsWholeAtTheIdealWidth)
{
    fs::create_directories(home.home());
    // One photo and two PDFs are enough to bring up each tool: the photo for the image tools, any
    // of them for merging and deleting.
    shelf->addURLs({file("photo.jpg", "jpg"), file("one.pdf", "pdf"), file("two.pdf", "pdf")});
    shelf->setFavoriteDestinations({FavoriteDestination((folder / "Desk").string(), "Desk")});
    for (const auto& language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        if (std::string(language) == "ar") useArabic();
        settle();
        for (const auto* name :
             {"pinButton", "clearButton", "cutButton", "copyButton", "sendToButton", "batchRenameButton",
              "exifCleanerButton", "imageConverterButton", "mergePDFButton", "permanentDeleteButton"})
            EXPECT_TRUE(controls.drawn(name)) << name;
        // The window must not have grown to make room, or the two checks for overflow and
        // shortened texts would pass without meaning anything.
        EXPECT_EQ(panel->window()->width(), 296);
        // Joined into one text and compared with an empty one, so a failure names the items that
        // stick out.
        EXPECT_EQ(testing::itemsPastTheEdges(panel->rootItem(), 296).join("; ").toStdString(), "");
        EXPECT_EQ(elidedTexts(controls.item("headerBar")).join("; ").toStdString(), "");
        EXPECT_EQ(elidedTexts(controls.item("footerActionBar")).join("; ").toStdString(), "");
        // The tool buttons keep their names and tooltips.
        for (const auto* name : {"exifCleanerButton", "imageConverterButton", "mergePDFButton"}) {
            EXPECT_FALSE(controls.item(name)->property("text").toString().isEmpty()) << name;
            EXPECT_FALSE(controls.item(name)->property("tip").toString().isEmpty()) << name;
        }
        testing::ViewHarness::saveScreenshot(*panel->window(), std::string("drop-shelf-all-tools-") + language);
    }
}

// Fifty files whose names differ only inside: the handle keeps its height, the list shows its
// rows, the German buttons read whole, and each name shows the part that tells it apart.
TEST_F(DropShelfViewTests, FiftyNamesThatDifferInsideReadApart)
{
    // The names share their beginning and their end, so shortening at either side alone could
    // leave several of them looking alike.
    std::vector<fs::path> urls;
    for (int index = 1; index <= 50; ++index)
        urls.push_back(file("Quarterly report " + std::to_string(index) + " final version.txt", "report"));
    shelf->addURLs(urls);
    shelf->setFavoriteDestinations({FavoriteDestination((folder / "Desk").string(), "Desk")});
    for (const auto& language : {"en", "de"}) {
        SCOPED_TRACE(language);
        // German replaces English in the same window, so the view has to lay itself out again with
        // longer words and the same fifty items.
        localization.setPreferredLanguage(language, {"en"});
        shelf->languageChanged();
        controls.settle();
        // The height is the same for fifty files as for one, whatever the title has to say about
        // their number.
        EXPECT_EQ(controls.item("dragAllHandle")->height(), 32);
        EXPECT_GE(rows().size(), 5u);
        EXPECT_EQ(elidedTexts(controls.item("footerActionBar")).join("; ").toStdString(), "");
        EXPECT_EQ(testing::itemsPastTheEdges(panel->rootItem(), panel->window()->width()).join("; ").toStdString(), "");
        QStringList shown;
        // The list may have made only some of the fifty rows, so the comparison covers those that
        // exist now.
        for (auto* row : rows()) {
            const auto name = textOf(row, "rowName");
            EXPECT_FALSE(shown.contains(name)) << name.toStdString();
            shown.append(name);
        }
        // Each row still names its whole number, so no two read alike.
        QStringList numbers;
        for (const auto& name : shown) {
            // A row made ahead of scrolling, not yet laid out, shows nothing yet.
            if (name.isEmpty()) continue;
            // Takes a whole run of digits with no digit on either side, so "Quarterly report 12
            // final version.txt" gives 12. A number cut short would show up as a repeat of another
            // row's number.
            const auto number = QRegularExpression(QStringLiteral("(?:^|\\D)(\\d+)(?:\\D|$)")).match(name);
            ASSERT_TRUE(number.hasMatch()) << name.toStdString();
            EXPECT_FALSE(numbers.contains(number.captured(1))) << name.toStdString();
            numbers.append(number.captured(1));
        }
        testing::ViewHarness::saveScreenshot(*panel->window(), std::string("drop-shelf-fifty-") + language);
    }
}

// Shown by its own controller, the shelf closes on Escape as every tool window does.
TEST_F(DropShelfViewTests, EscapeClosesTheShelf)
{
    // Opens a second window over the same shelf, made by the real panel factory on the engine
    // already in use. Being local, the controller goes before the fixture's shelf does.
    DropShelfWindowController controller(PanelHost::factory(harness.engine()));
    shelf->addURLs({file("holiday.jpg", "jpg")});
    controller.show(*shelf);
    // The controller only knows its panel by an interface, so the cast is needed to reach the
    // window that takes the mouse and the keys.
    auto* window = dynamic_cast<PanelHost*>(controller.panel())->window();
    // Input waits until the window is really on screen, because clicks and keys sent earlier may
    // not reach it.
    ASSERT_TRUE(testing::processEventsUntil([&] { return window->isExposed(); }));
    // A click into the shelf gives it the keyboard, as the window manager does.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(window->width() / 2, 20));
    QTest::keyClick(window, Qt::Key_Escape);
    // Closing is waited for and not checked at once, since it may take further events to complete.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !controller.isVisible(); }));
}

// In a dark palette the file icons drawn from symbols take the light ink of the texts.
TEST_F(DropShelfViewTests, SymbolicFileIconsStandOutOnADarkPalette)
{
    shelf->addURLs({directory("Project files")});
    // The palette belongs to the whole application, so the current one is kept and put back once
    // the picture is taken.
    const QPalette before = QGuiApplication::palette();
    QGuiApplication::setPalette(testing::darkDesktopPalette());
    controls.settle();
    // The picture has to come from a frame drawn after the change of palette, not from the one
    // before it.
    ASSERT_TRUE(testing::waitForFrame(*panel->window()));
    auto* icon = testing::findItem(rows().at(0), "rowIcon");
    ASSERT_NE(icon, nullptr);
    const auto image = panel->window()->grabWindow();
    // The picture covers the whole window, so the icon's place is converted from its own
    // coordinates before pixels are read.
    const auto rect = icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height())).toRect();
    // The icon's most visible pixel against the row behind it.
    const QColor behind = image.pixelColor(rect.left() - 4, rect.center().y());
    // Starts at 1, the ratio of a colour to itself and the lowest there is. The strongest pixel
    // decides, because a symbol leaves much of its square empty and its edges are blended.
    double best = 1;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            best = std::max(best, Contrast::ratio(image.pixelColor(x, y), behind));
    QGuiApplication::setPalette(before);
    EXPECT_GE(best, 3.0) << "the icon on " << behind.name().toStdString();
    testing::ViewHarness::saveScreenshot(image, "drop-shelf-folder-icon-dark");
}

// The panel around the view: titled by the shelf in its language, and gone with the shelf.
TEST_F(DropShelfViewTests, ThePanelTakesItsTitleFromTheShelfAndGoesWithIt)
{
    // Records the panels that are asked for instead of opening windows, so titles and options can
    // be read back, even after a panel is gone.
    testing::FakePanels panels;
    DropShelfWindowController controller(panels.factory());
    controller.show(*shelf);
    ASSERT_EQ(panels.records.size(), 1u);
    // The same record is read to the end of the test, which works because showing again reuses the
    // first panel.
    auto& record = *panels.records.front();
    EXPECT_EQ(record.title, "Drop Shelf");
    EXPECT_TRUE(record.options.titleHidden);
    EXPECT_EQ(record.options.minimumSize, QSize(280, 340));

    useArabic();
    controller.hide();
    // The title is taken again at each showing, so the change of language reaches a panel that
    // already exists.
    controller.show(*shelf);
    EXPECT_EQ(record.title, QString::fromUtf8("رف الإفلات"));

    // The view of a shelf that is gone would read a deleted model: the panel goes first.
    panel.reset();
    // Destroying the shelf is enough to make the controller give up its panel. The test does not
    // call the controller in between.
    shelf.reset();
    EXPECT_TRUE(record.destroyed);
    EXPECT_FALSE(controller.isVisible());
    // With no shelf left there is nothing to show, so the request makes no second panel and the
    // number of records stays at one.
    controller.showAgain();
    EXPECT_EQ(panels.records.size(), 1u);
}

}  // namespace
}  // namespace quorvex
