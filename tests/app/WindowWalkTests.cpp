// Every window of the application walked over its languages and palettes at its shipped and
// minimum size, each opened through its own controller as the application opens it. The screen
// and the scale are the program's (the suite runs the walk again at scale 2 and on a small screen).

#include "app/main-window/DashboardWindow.hpp"
#include "app/main-window/MenuBarPopover.hpp"
#include "app/media/MediaThumbnails.hpp"
#include "app/media/MediaToolsViewModel.hpp"
#include "app/tools/BatchRenameViewModel.hpp"
#include "app/tools/ChecksumInspectorViewModel.hpp"
#include "app/tools/FolderOrganizerViewModel.hpp"
#include "app/tools/ToolWindowControllers.hpp"
#include "app/transfer-windows/ConflictPromptViewModel.hpp"
#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "app/transfer/ConflictPromptWindowController.hpp"
#include "app/transfer/TransferProgressWindowController.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "tests/support/app/ChecksumTestSupport.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/DropShelfFixture.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeWorkspace.hpp"
#include "tests/support/app/FolderOrganizerTestSupport.hpp"
#include "tests/support/app/MediaTestSupport.hpp"
#include "tests/support/app/PseudoLanguage.hpp"
#include "tests/support/app/SymbolDirection.hpp"
#include "tests/support/app/ToolWorkQueue.hpp"
#include "tests/support/app/TransferProgressTestRows.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"
#include "tests/support/app/WindowWalk.hpp"

#include <QQmlPropertyMap>
#include <QQuickWindow>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::WalkStop;

// Returns the window behind a panel once it is on the screen. It throws where an assertion would
// not do, because gtest's fatal assertions need a function returning void.
QQuickWindow& windowOf(Panel* panel)
{
    // The cast gives null both for a null panel and for a panel of another kind, so both end in
    // the exception.
    auto* host = dynamic_cast<PanelHost*>(panel);
    if (host == nullptr) throw testing::MissingObject("the window's panel was not made");
    // A window that is not yet exposed may have drawn nothing, and the callers go on to measure
    // and grab it.
    EXPECT_TRUE(testing::processEventsUntil([&] { return host->window()->isExposed(); }));
    return *host->window();
}

// The named arrows of a window point the way its language reads, as drawn at the walk's scale.
void expectArrowsAlongTheReading(QQuickWindow& window, const QStringList& arrows, const testing::WalkStop& stop)
{
    ASSERT_TRUE(testing::waitForFrame(window));
    // One picture serves all the arrows, so they are judged in the same frame.
    const QImage shown = window.grabWindow();
    for (const auto& name : arrows) {
        SCOPED_TRACE(name.toStdString());
        auto* arrow = testing::findItem(window.contentItem(), name);
        ASSERT_NE(arrow, nullptr);
        // In a window the screen holds smaller than its view, an arrow scrolled out of sight (or
        // under the frame's scroll bars) is read at the other sizes.
        const auto place = arrow->mapRectToScene(QRectF(0, 0, arrow->width(), arrow->height()));
        // A window without this frame counts as having no margins.
        auto* frame = window.contentItem()->findChild<QQuickItem*>(QStringLiteral("windowFrame"));
        // The scroll bars' margins are taken off. In a window 400 wide with a right margin of 12,
        // the area ends at 388, so an arrow from 380 to 396 is passed over.
        const QRectF inSight(0, 0, window.width() - (frame ? frame->property("rightMargin").toDouble() : 0),
                             window.height() - (frame ? frame->property("bottomMargin").toDouble() : 0));
        if (!inSight.contains(place)) continue;
        // The direction is read from the drawn pixels, so it covers whatever mirroring happened on
        // the way to the screen.
        const auto pointing = testing::pointingOf(shown, *arrow);
        ASSERT_TRUE(pointing.has_value());
        // Arabic alone expects "left"; the other codes, the pseudo-language among them, expect
        // "right".
        EXPECT_STREQ(testing::describe(*pointing), stop.language == "ar" ? "left" : "right");
    }
}

// The walk meets every shipped language pack, and the pseudo-language, in every window.
TEST(WindowWalkLanguages, EveryShippedPackAndThePseudoLanguage)
{
    // The pseudo-language starts the set because it is generated by the tests and has no file
    // among the shipped packs.
    std::set<std::string> packs{"pseudo"};
    for (const auto& entry : fs::directory_iterator(fs::path(testing::sourceFolder()) / "resources/Localizations"))
        if (entry.path().extension() == ".json") packs.insert(entry.path().stem().string());
    const auto& walked = testing::walkLanguages();
    // Compared as sets, so the order of the languages does not matter.
    EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), packs);
    // The list of languages is checked in both cases; only a walk that is not a sample must also
    // stop at each of them.
    if (testing::walkMode() == "sample") return;
    std::set<std::string> stopped;
    for (const auto& stop : testing::walkStops()) stopped.insert(stop.language);
    EXPECT_EQ(stopped, packs);
}

class WindowWalkTest : public ::testing::Test {
protected:
    // Done before a view loads, so the engine has the thumbnails installed when a window asks for
    // one.
    WindowWalkTest() { MediaThumbnails::install(harness.engine()); }
    // The body of a destructor runs before the members go, so work still in the pool finishes
    // while the harness and its engine exist.
    ~WindowWalkTest() override { QThreadPool::globalInstance()->waitForDone(); }

    testing::ViewHarness harness;
};

TEST_F(WindowWalkTest, TransferProgress)
{
    testing::TransferWindowTexts texts;
    testing::FakeWorkspace workspace;
    testing::FakeUserPrompts prompts;
    testing::RealPanels panels{harness};
    // This scheduler drops the steps it is given, so no timed close can hide a window during the
    // walk.
    TransferProgressWindowController controller(panels.factory(),
                                                [](std::chrono::milliseconds, const std::function<void()>&) {});
    // These texts read the same in every language. The object stays alive for the whole loop,
    // while the windows are walked.
    const testing::WalkedNames names({"Quarterly report 2026.pdf", "Holiday video.mov", "Backup"});
    for (const auto& stop : testing::walkStops()) {
        texts.use(stop.language);
        // Fixed figures keep the window alike from stop to stop. The speed is 1.16 * 1024 *
        // 1,048,576, about 1.25 billion bytes a second, and the 125 seconds left are 2 minutes 5
        // seconds.
        auto snapshot =
            testing::snapshotOf({testing::fileRow("Quarterly report 2026.pdf", TransferFileState::completed, 3'400'000),
                                 testing::fileRow("Holiday video.mov", TransferFileState::transferring, 180'000'000)});
        snapshot.transferredBytes = 96'000'000;
        snapshot.completedFilesCount = 1;
        snapshot.bytesPerSecond = 1.16 * 1024 * 1'048'576.0;
        snapshot.estimatedSecondsRemaining = 125;
        snapshot.currentFileName = "Holiday video.mov";
        // A new model for each stop, built after the language was switched. The controller answers
        // another model with a new panel, which is why the window is taken from the last panel
        // made.
        auto model = std::make_shared<TransferProgressViewModel>(
            snapshot, std::make_shared<TransferControlHandle>(false), texts.localization(), false, std::nullopt, false,
            true, TransferWindowServices{&workspace, &prompts});
        model->setExternalVolumeName("Backup");
        controller.present(model);
        auto& window = windowOf(&panels.last());
        testing::expectWalkedWindow(window, "transfer-progress", stop);
        // The title's words and a short name are whole in every language.
        const auto title = testing::findItem(window.contentItem(), "titleLabel")->property("text").toString();
        // U+2026 is the ellipsis, so a title whose text was shortened with one fails here.
        EXPECT_FALSE(title.contains(QChar(0x2026))) << title.toStdString();
        controller.close();
    }
}

TEST_F(WindowWalkTest, ConflictDialog)
{
    testing::TemporaryFolder folder;
    testing::TransferWindowTexts texts;
    testing::RealPanels panels{harness};
    ConflictPromptWindowController controller(panels.factory());
    const testing::WalkedNames names({"Quarterly report 2026.pdf"});
    // Both files have to exist before the loop, as their metadata is read from the disk. They
    // differ widely in size, 2,400,000 bytes against 3.
    testing::writeFile(folder / "source/Quarterly report 2026.pdf", std::string(2'400'000, 'n'));
    testing::writeFile(folder / "destination/Quarterly report 2026.pdf", "old");
    for (const auto& stop : testing::walkStops()) {
        texts.use(stop.language);
        TransferConflictPrompt prompt(ConflictItemMetadata::inspect(folder / "source/Quarterly report 2026.pdf"),
                                      ConflictItemMetadata::inspect(folder / "destination/Quarterly report 2026.pdf"),
                                      TransferOperationMode::copy, 3);
        // The request blocks its caller until there is an answer, so it runs on a thread of its
        // own while this one keeps the event loop going. Called from here, it would wait for a
        // choice that this thread could no longer make. The prompt is captured by reference and
        // declared first, so it outlives the future.
        auto answer = std::async(std::launch::async,
                                 [&] { return controller.requestDecisionSynchronously(prompt, texts.localization()); });
        // The request crosses from the other thread, so the dialog appears only after some turns
        // of the loop.
        ASSERT_TRUE(testing::processEventsUntil([&] { return controller.currentViewModel() != nullptr; }));
        auto* model = controller.currentViewModel();
        auto& window = windowOf(&panels.last());
        // The dialog opens with its default button focused, and shows where the focus is.
        testing::expectWalkedWindow(window, "conflict-dialog", stop);
        expectArrowsAlongTheReading(window, {"cardArrow"}, stop);
        // The answer releases the waiting thread.
        model->choose(TransferConflictDecision::cancelTransfer);
        // Asking with a wait of zero only looks at the future, so events go on being processed.
        // The thread has to be done before the next stop changes the language under it.
        ASSERT_TRUE(testing::processEventsUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    }
}

class DropShelfWalkTest : public testing::DropShelfFixture {
protected:
    // A member of the derived class, so the views go before the fixture's shelf and localization
    // that they show.
    testing::ViewHarness harness;
};

TEST_F(DropShelfWalkTest, EmptyAndWithFiftyItems)
{
    testing::writePseudoPack(container.customLanguagePacksDirectoryURL());
    // The localization existed before the pseudo pack was written and finds it only by reading the
    // catalogues again.
    localization.reloadCatalogs();
    DropShelfWindowController controller(PanelHost::factory(harness.engine()));
    std::vector<fs::path> urls;
    QStringList shown;
    for (int index = 1; index <= 50; ++index) {
        urls.push_back(file("Quarterly report " + std::to_string(index) + " final version.txt", "report"));
        shown.append(QString::fromStdString(urls.back().filename().string()));
    }
    const testing::WalkedNames names(shown);
    // The empty shelf has to come first: the items are added once, before the second round of
    // stops, and are not taken out again.
    for (const bool filled : {false, true}) {
        if (filled) shelf->addURLs(urls);
        for (const auto& stop : testing::walkStops()) {
            localization.setPreferredLanguage(stop.language, {"en"});
            // The shelf is told separately that the language changed, after the localization has
            // switched.
            shelf->languageChanged();
            controller.show(*shelf);
            testing::walkShippedAndMinimum(windowOf(controller.panel()),
                                           filled ? "drop-shelf-50-items" : "drop-shelf-empty", stop);
        }
    }
}

TEST_F(WindowWalkTest, ToolWindows)
{
    testing::TemporaryFolder folder;
    SharedContainerStore container{folder / "shared", true, true};
    testing::TransferWindowTexts texts;
    std::vector<fs::path> urls;
    // Each file holds its own name, which gives the three files different contents.
    for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg", "Quarterly report with a long name.pdf"}) {
        testing::writeFile(folder / name, name);
        urls.push_back(folder / name);
    }
    testing::FolderOrganizerSetup organizer;
    // Seven files of different types, to give the plan something to sort into groups.
    const auto downloads = organizer.folderWith(
        "Downloads", {"holiday.jpg", "scan.pdf", "notes.txt", "song.mp3", "archive.zip", "movie.mov", "setup.deb"});
    testing::ChecksumSetup checksum;
    testing::writeFile(checksum.folder / "ubuntu-24.04-desktop-amd64.iso", "image bytes");
    ToolWindowControllers windows(PanelHost::factory(harness.engine()));
    const testing::WalkedNames names({"IMG_0001.jpg", "IMG_0002.jpg", "Quarterly report with a long name.pdf",
                                      "Downloads", "ubuntu-24.04-desktop-amd64.iso"});
    for (const auto& stop : testing::walkStops()) {
        // The three tools take their texts from separate objects. All of them have to switch at
        // each stop, or a window would be walked in the language of the stop before.
        texts.use(stop.language);
        organizer.texts.use(stop.language);
        checksum.texts.use(stop.language);

        // The callbacks do nothing and the open panel returns no files, since the walk looks only
        // at how the window is drawn.
        auto rename = std::make_unique<BatchRenameViewModel>(
            urls, BatchRenameService(SecurityBookmarkManager(container), OperationHistoryRepository(container)),
            texts.localization(), 50,
            [](const std::string&, bool, const std::optional<FileOperationRecord>&,
               const std::optional<QuorvexError>&) {},
            [](const FileOperationRecord&, const ToolModels::UndoDone&) {},
            [](const OpenPanelRequest&) { return std::vector<fs::path>{}; });
        // Taken before the move: the window becomes the owner, and the test still needs the model
        // to see when the preview is ready.
        auto* renaming = rename.get();
        windows.presentBatchRename(std::move(rename));
        // The preview is worked out after the model is presented; walking earlier would measure a
        // window without its results.
        ASSERT_TRUE(testing::processEventsUntil([&] { return !renaming->isComputingPreview(); }));
        testing::walkShippedAndMinimum(windowOf(windows.batchRename.panel()), "batch-rename", stop);
        expectArrowsAlongTheReading(windowOf(windows.batchRename.panel()), {"findArrow", "columnArrow", "rowArrow_0"},
                                    stop);

        auto organize = std::make_unique<FolderOrganizerViewModel>(
            downloads, organizer.service, organizer.authorizeFolder(), organizer.texts.localization(), 50,
            [](const std::string&, bool, const std::optional<FileOperationRecord>&,
               const std::optional<QuorvexError>&) {},
            [](const FileOperationRecord&, const ToolModels::UndoDone&) {},
            FolderOrganizerDesktop{organizer.workspace, organizer.prompts});
        auto* organizing = organize.get();
        windows.presentFolderOrganizer(std::move(organize));
        ASSERT_TRUE(testing::processEventsUntil([&] { return !organizing->isScanning(); }));
        auto& organizerWindow = windowOf(windows.folderOrganizer.panel());
        testing::walkShippedAndMinimum(organizerWindow, "folder-organizer", stop);
        {
            // At its minimum size the plan still shows a group, and the chips their symbols whole.
            const auto shipped = organizerWindow.size();
            organizerWindow.resize(organizerWindow.minimumSize());
            // The items take their new sizes only with the layout after the resize, so a frame has
            // to pass before measuring.
            ASSERT_TRUE(testing::waitForFrame(organizerWindow));
            auto* plan = testing::findItem(organizerWindow.contentItem(), "groupList");
            ASSERT_NE(plan, nullptr);
            EXPECT_GE(plan->height(), 80) << "the plan at the minimum size";
            // A std::function rather than auto, because the lambda calls itself by name to walk
            // down the tree of items.
            const std::function<void(QQuickItem*)> expectWholeSymbols = [&](QQuickItem* item) {
                if (item->objectName() == QStringLiteral("chipSymbol") && item->isVisible()) {
                    // The shorter side decides: a symbol drawn 18 by 14 gives 14 and fails.
                    EXPECT_GE(std::min(item->width(), item->height()), 16);
                }
                for (auto* child : item->childItems()) expectWholeSymbols(child);
            };
            expectWholeSymbols(organizerWindow.contentItem());
            organizerWindow.resize(shipped);
            testing::waitForFrame(organizerWindow);
        }

        // Holds the work back until runAll, so the calculation starts only after the window has
        // its model.
        testing::ToolWorkQueue work;
        auto inspect = checksum.open(checksum.folder / "ubuntu-24.04-desktop-amd64.iso", "", work.executor());
        auto* inspecting = inspect.get();
        windows.presentChecksum(std::move(inspect));
        work.runAll();
        // The queue has run, but the result may still need the event loop to reach the model.
        ASSERT_TRUE(testing::processEventsUntil([&] { return !inspecting->isCalculating(); }));
        testing::walkShippedAndMinimum(windowOf(windows.checksum.panel()), "checksum", stop);
    }
}

TEST_F(WindowWalkTest, MediaToolsOnEveryTab)
{
    testing::MediaModelFixture setup;
    // Shared, because the models made for the tabs all work with this one object.
    auto work = std::make_shared<testing::FakeMediaWork>();
    const auto urls = setup.addPictures(*work, 121'000);
    ToolWindowControllers windows(PanelHost::factory(harness.engine()));
    // The files, the place the fixture gives their position, and the map service's own name.
    const testing::WalkedNames names(
        {"IMG_0001.jpg", "Holiday at the seaside with a long name.heic", "somewhere", "Google Maps"});
    for (const auto& stop : testing::walkStops()) {
        setup.texts.use(stop.language);
        // A new model for each tab at each stop, opened on that tab instead of being switched to
        // it.
        for (const auto tab : allCases<MediaToolsTab>()) {
            auto model = setup.makeModel(urls, work, tab);
            // Run before the window is presented, so the view opens on a model whose queued work
            // is done.
            setup.background.runAll();
            windows.presentMediaTools(std::move(model));
            testing::walkShippedAndMinimum(windowOf(windows.mediaTools.panel()),
                                           "media-tools-" + std::string(rawValue(tab)), stop);
        }
    }
}

// The overview's header keeps its texts at their length: the refresh button goes under them
// where the page cannot hold both side by side.
void expectHeaderTextsAtTheirLength(QQuickWindow& window)
{
    auto* button = testing::findItem(window.contentItem(), "refreshButton");
    auto* title = testing::findItem(window.contentItem(), "overviewTitle");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(title, nullptr);
    // Both rectangles are mapped to the scene, because the positions of items with different
    // parents cannot be compared directly.
    const auto buttonPlace = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    const auto titlePlace = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
    // The button has moved below: with the title ending at 60 and the button starting at 68 there
    // is nothing to squeeze the title.
    if (buttonPlace.top() >= titlePlace.bottom()) return;
    // Half a pixel is allowed for fractional layout: for a natural width of 200, a title of 199.6
    // passes and one of 199.4 fails.
    EXPECT_GE(title->width() + 0.5, title->implicitWidth())
        << "the title squeezes to " << title->width() << " px beside the button";
}

// Walks the windows that need the whole coordinator. A test calls start() first, then stages its
// files, and only then makes the list of walked names, since staging adds to it.
class ApplicationWindowsWalkTest : public testing::CoordinatorFixture {
protected:
    ApplicationWindowsWalkTest()
    {
        testing::writePseudoPack(container.customLanguagePacksDirectoryURL());
        // Plain properties stand in for a running transfer, so the popover shows 42 percent
        // without a file being moved.
        queue.insert("isTransferActive", true);
        queue.insert("activeMode", QStringLiteral("cut"));
        queue.insert("activePhase", QStringLiteral("transferring"));
        queue.insert("activePercent", 42);
        queue.insert("activeCurrentFileName", QStringLiteral("holiday-photos-2026-archive.zip"));
        queue.insert("queuedJobCount", 2);
        // A typed null pointer reaches QML as null; a key that was not set would be undefined
        // there.
        queue.insert("activeViewModel", QVariant::fromValue<QObject*>(nullptr));
    }
    // The windows go first, while the engine, the queue map and the coordinator they refer to
    // still exist.
    ~ApplicationWindowsWalkTest() override
    {
        popover.reset();
        dashboard.reset();
    }
    // Switches the language through the coordinator's settings instead of a localization object of
    // the test's own.
    void useLanguage(const std::string& code)
    {
        coordinator->updateSettings([&](AppSettings& settings) { settings.preferredLanguageCode = code; });
    }
    // Makes real files and stages them as cut. It needs a started coordinator, and it records each
    // name, so a list of names copied earlier would lack them.
    void stage(int count)
    {
        std::vector<fs::path> urls;
        const auto source = makeFolder("Quarterly reports");
        stagedNames.append(QStringLiteral("Quarterly reports"));
        for (int index = 1; index <= count; ++index) {
            const auto path = source / ("Quarterly report " + std::to_string(index) + " final version.txt");
            testing::writeFile(path, "x");
            urls.push_back(path);
            stagedNames.append(QString::fromStdString(path.filename().string()));
        }
        coordinator->transferCommands().stageCutFromService(urls);
    }

    testing::ViewHarness harness;
    // The fixture's own names: its files and folders, the pseudo pack's English name, the
    // product's and the maker's names, which no language changes.
    QStringList stagedNames{QStringLiteral("holiday-photos-2026-archive.zip"),
                            QStringLiteral("home"),
                            QStringLiteral("Desktop"),
                            QStringLiteral("Documents"),
                            QStringLiteral("Downloads"),
                            QStringLiteral("Pseudo"),
                            QString::fromStdString(QuorvexIdentifiers::displayName()),
                            QStringLiteral("Tovranix")};
    QQmlPropertyMap queue;
    std::unique_ptr<DashboardWindow> dashboard;
    std::unique_ptr<MenuBarPopover> popover;
};

TEST_F(ApplicationWindowsWalkTest, DashboardOnEveryTab)
{
    start();
    stage(12);
    dashboard = std::make_unique<DashboardWindow>(*coordinator, MainWindowOperations::of(*coordinator),
                                                  PanelHost::factory(harness.engine()));
    // Shown once before the loop, so the languages and tabs change in an open window instead of a
    // new one each time.
    dashboard->show();
    auto& window = windowOf(&dashboard->panel());
    const testing::WalkedNames names(stagedNames);
    for (const auto& stop : testing::walkStops()) {
        useLanguage(stop.language);
        for (const auto tab : allCases<DashboardTab>()) {
            dashboard->model().setSelectedTab(tab);
            // Only the overview has the header to check; the other tabs pass an empty function.
            testing::walkShippedAndMinimum(
                window, "dashboard-" + std::string(rawValue(tab)), stop,
                tab == DashboardTab::overview ? expectHeaderTextsAtTheirLength : std::function<void(QQuickWindow&)>());
        }
    }
}

TEST_F(ApplicationWindowsWalkTest, MenuBarPopoverWithStagedItemsAndATransfer)
{
    start();
    stage(12);
    popover = std::make_unique<MenuBarPopover>(
        harness.engine(), MenuBarPopover::Sources{*coordinator, MainWindowOperations::of(*coordinator),
                                                  fakes.transferQueue, &queue, [] {}, [] {}});
    const testing::WalkedNames names(stagedNames);
    for (const auto& stop : testing::walkStops()) {
        useLanguage(stop.language);
        // Beside an icon at the top right of the screen, as a panel's tray shows it.
        const auto area = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect::right() is the last column inside the area. On one 1920 wide from 0 it is 1919,
        // so the icon starts at 1879, is 22 pixels wide and ends at 1900.
        popover->show(QRect(area.right() - 40, area.top(), 22, 22));
        auto* window = popover->window();
        // The popover is shown anew at each stop, so its exposure has to be awaited each time.
        ASSERT_TRUE(testing::processEventsUntil([&] { return window->isExposed(); }));
        testing::expectWalkedWindow(*window, "menubar-popover", stop);
        // Names cut to fit still read apart: each keeps what tells it from the others.
        QStringList names;
        // Goes through the visual children, hidden ones included, but takes only the rows that are
        // visible.
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (item->objectName() == QStringLiteral("stagedRowName") && item->isVisible())
                names.append(item->property("text").toString());
            for (auto* child : item->childItems()) collect(child);
        };
        collect(window->contentItem());
        // Twelve files are staged, of which the popover lists six.
        EXPECT_EQ(names.size(), 6);
        // A set drops duplicates: if two of the six names were cut to the same text, it would hold
        // 5 and the sizes would differ.
        EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(" | ").toStdString();
        // Closed so that the next stop opens it again in its own language.
        popover->close();
    }
}

}  // namespace
}  // namespace quorvex
