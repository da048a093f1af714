// Every tool window as the application opens it: real models through the tool window controllers,
// at the size they ship with, in English and Arabic; every control inside the window, every word
// whole, every list and menu openable without a warning.

#include "app/media/MediaThumbnails.hpp"
#include "app/media/MediaToolsViewModel.hpp"
#include "app/tools/BatchRenameViewModel.hpp"
#include "app/tools/ChecksumInspectorViewModel.hpp"
#include "app/tools/FolderOrganizerViewModel.hpp"
#include "app/tools/ToolWindowControllers.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "tests/support/app/ChecksumTestSupport.hpp"
#include "tests/support/app/DropShelfFixture.hpp"
#include "tests/support/app/FolderOrganizerTestSupport.hpp"
#include "tests/support/app/MediaTestSupport.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/SymbolDirection.hpp"
#include "tests/support/app/ToolWorkQueue.hpp"
#include "tests/support/app/ViewControls.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ViewHarness;

// The window a tool's controller shows, once it is up.
QQuickWindow& shownWindow(const ToolWindowController& controller)
{
    // The controller hands out the Panel interface, and only PanelHost has a window. The cast also
    // gives null when no panel was made, so both cases end in the exception and the returned
    // reference is bound to a real window.
    auto* host = dynamic_cast<PanelHost*>(controller.panel());
    if (host == nullptr) throw testing::MissingObject("the tool's panel was not made");
    EXPECT_TRUE(testing::processEventsUntil([&] { return host->window()->isExposed(); }));
    return *host->window();
}

QQuickItem* shownItem(QQuickWindow& window, const QString& name)
{
    // A QQuickWindow is not an item itself, so the search starts at its content item.
    return testing::itemBelow(window.contentItem(), name);
}

void settle(QQuickWindow& window)
{
    // The condition is never true, so this handles events for the full 100 ms and its result is
    // ignored. The wait for a frame comes after, so that what the events changed has been drawn
    // before anything is measured or captured.
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    testing::waitForFrame(window);
}

class ToolWindowsAtShippedSizeTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so the engine exists here, and no test has
    // loaded a view yet.
    ToolWindowsAtShippedSizeTest() { MediaThumbnails::install(harness.engine()); }
    // The body of a destructor runs before the members are destroyed, so work still in the global
    // thread pool ends while the engine is there.
    ~ToolWindowsAtShippedSizeTest() override { QThreadPool::globalInstance()->waitForDone(); }

    ViewHarness harness;
};

TEST_F(ToolWindowsAtShippedSizeTest, BatchRename)
{
    testing::TemporaryFolder folder;
    SharedContainerStore container{folder / "shared", true, true};
    testing::TransferWindowTexts texts;
    std::vector<fs::path> urls;
    // Two short names and one long one, so a row has to cope with text that may not fit. They
    // become rows 0 to 2.
    for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg", "Quarterly report with a long name.pdf"}) {
        testing::writeFile(folder / name, name);
        urls.push_back(folder / name);
    }
    // Made once for both languages, so the Arabic model is presented by the same controller that
    // showed the English one.
    ToolWindowControllers windows(PanelHost::factory(harness.engine()));
    for (const std::string language : {"en", "ar"}) {
        // Set before the model is made, so the model is built with the language that the captures
        // are named after.
        texts.use(language);
        // The callbacks do nothing and the folder chooser returns no paths: the test looks at the
        // window and runs no rename.
        auto model = std::make_unique<BatchRenameViewModel>(
            urls, BatchRenameService(SecurityBookmarkManager(container), OperationHistoryRepository(container)),
            texts.localization(), 50,
            [](const std::string&, bool, const std::optional<FileOperationRecord>&,
               const std::optional<QuorvexError>&) {},
            [](const FileOperationRecord&, const ToolModels::UndoDone&) {},
            [](const OpenPanelRequest&) { return std::vector<fs::path>{}; });
        // Taken before the model is moved away. The window keeps the model until the next present,
        // so the pointer holds for the rest of this pass.
        auto* shown = model.get();
        windows.presentBatchRename(std::move(model));
        // The preview is computed after the model is made, and without this wait the capture could
        // show rows that are not filled in yet.
        EXPECT_TRUE(testing::processEventsUntil([&] { return !shown->isComputingPreview(); }));
        auto& window = shownWindow(windows.batchRename);
        settle(window);
        testing::expectWholeWindow(window, "shipped-batch-rename-" + language);
        testing::openEveryPopup(window);
        // The numbering choices are the segmented picker every window shares.
        for (const char* picker : {"numberingPicker", "paddingPicker"})
            EXPECT_TRUE(testing::isSharedControl(shownItem(window, picker), "SegmentedPicker")) << picker;
        // The arrow from each current name to its new one points the way the line reads, as drawn.
        ASSERT_TRUE(testing::waitForFrame(window));
        // A single grab serves both arrows, so they are judged from the same frame.
        const QImage drawn = window.grabWindow();
        // The first and the last of the three rows.
        for (const char* arrow : {"rowArrow_0", "rowArrow_2"}) {
            const auto pointing = testing::pointingOf(drawn, *shownItem(window, arrow));
            // Stops here when no direction can be read from the pixels, since the next line
            // dereferences the optional.
            ASSERT_TRUE(pointing.has_value()) << arrow;
            EXPECT_STREQ(testing::describe(*pointing), language == "ar" ? "left" : "right") << arrow;
        }
    }
}

TEST_F(ToolWindowsAtShippedSizeTest, ChecksumInspectorWithItsResultAndTheCopyConfirmation)
{
    testing::ChecksumSetup setup;
    testing::writeFile(setup.folder / "ubuntu-24.04-desktop-amd64-with-a-rather-long-name.iso", "image bytes");
    ToolWindowControllers windows(PanelHost::factory(harness.engine()));
    for (const std::string language : {"en", "ar"}) {
        setup.texts.use(language);
        // Holds the calculation until runAll, so the window can be captured while it is still
        // calculating, however fast the hash would be.
        testing::ToolWorkQueue work;
        auto model =
            setup.open(setup.folder / "ubuntu-24.04-desktop-amd64-with-a-rather-long-name.iso", "", work.executor());
        auto* shown = model.get();
        windows.presentChecksum(std::move(model));
        auto& window = shownWindow(windows.checksum);
        settle(window);
        testing::expectWholeWindow(window, "shipped-checksum-calculating-" + language);
        // Runs the held work now. The wait after it covers the step in which the model takes up
        // the result.
        work.runAll();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !shown->isCalculating(); }));
        // The confirmation of a copy is a sentence, read whole.
        QMetaObject::invokeMethod(shownItem(window, "sha256CopyButton"), "clicked");
        auto* notice = shownItem(window, "statusNotice");
        // Visible only as the outcome of the click above; the measurements below would mean little
        // on a hidden item.
        ASSERT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->property("elide").toInt(), 3 /* Text.ElideNone */);
        // The notice has just appeared, so its layout must be finished before its width is
        // compared.
        settle(window);
        // With eliding off, text that is too long would run past the item instead of ending in
        // dots. The one extra pixel allows for rounding.
        EXPECT_LE(notice->property("contentWidth").toDouble(), notice->width() + 1);
        testing::expectWholeWindow(window, "shipped-checksum-result-" + language);
    }
}

TEST_F(ToolWindowsAtShippedSizeTest, FolderOrganizerWithItsPlan)
{
    testing::FolderOrganizerSetup setup;
    // Seven files with seven different extensions, so the plan has more than one kind of file to
    // sort.
    const auto directory = setup.folderWith(
        "Downloads", {"holiday.jpg", "scan.pdf", "notes.txt", "song.mp3", "archive.zip", "movie.mov", "setup.deb"});
    ToolWindowControllers windows(PanelHost::factory(harness.engine()));
    for (const std::string language : {"en", "ar"}) {
        setup.texts.use(language);
        auto model = std::make_unique<FolderOrganizerViewModel>(
            directory, setup.service, setup.authorizeFolder(), setup.texts.localization(), 50,
            [](const std::string&, bool, const std::optional<FileOperationRecord>&,
               const std::optional<QuorvexError>&) {},
            [](const FileOperationRecord&, const ToolModels::UndoDone&) {},
            FolderOrganizerDesktop{setup.workspace, setup.prompts});
        // Kept so the scan can be followed after ownership has passed to the window.
        auto* shown = model.get();
        windows.presentFolderOrganizer(std::move(model));
        // The plan depends on the scan, so the capture waits for it to end.
        EXPECT_TRUE(testing::processEventsUntil([&] { return !shown->isScanning(); }));
        auto& window = shownWindow(windows.folderOrganizer);
        settle(window);
        testing::expectWholeWindow(window, "shipped-folder-organizer-" + language);
        testing::openEveryPopup(window);
    }
}

TEST_F(ToolWindowsAtShippedSizeTest, MediaToolsOnEveryTab)
{
    testing::MediaModelFixture setup;
    // Shared, because one model per tab and language is made from it and they all use the same
    // pictures.
    auto work = std::make_shared<testing::FakeMediaWork>();
    const auto urls = setup.addPictures(*work, 52'000);
    ToolWindowControllers windows(PanelHost::factory(harness.engine()));
    for (const std::string language : {"en", "ar"}) {
        setup.texts.use(language);
        // One new model for each tab in each language, all presented in the one media tools
        // window.
        for (const auto tab : allCases<MediaToolsTab>()) {
            auto model = setup.makeModel(urls, work, tab);
            // Background work is queued by the fixture and run here by hand, before the model is
            // presented.
            setup.background.runAll();
            windows.presentMediaTools(std::move(model));
            auto& window = shownWindow(windows.mediaTools);
            settle(window);
            // The tab's raw value and the language keep the captures of the nested loops from
            // overwriting one another.
            testing::expectWholeWindow(window, "shipped-media-tools-" + std::string(rawValue(tab)) + "-" + language);
            testing::openEveryPopup(window);
            // The tab, format and filter choices are the segmented picker every window shares.
            const auto pickers = tab == MediaToolsTab::imageConverter
                                     ? std::vector<QString>{"tabPicker", "formatPicker"}
                                     : std::vector<QString>{"tabPicker", "filterPicker"};
            // The tab picker is on every tab; the second name depends on the tab, since the image
            // converter offers formats where the others offer a filter.
            for (const auto& picker : pickers)
                EXPECT_TRUE(testing::isSharedControl(shownItem(window, picker), "SegmentedPicker"))
                    << picker.toStdString();
        }
    }
}

class DropShelfAtShippedSizeTest : public testing::DropShelfFixture {
protected:
    // A member of the derived class, so the engine is destroyed before the shelf that the base
    // fixture owns.
    ViewHarness harness;
};

TEST_F(DropShelfAtShippedSizeTest, EmptyAndFilled)
{
    DropShelfWindowController controller(PanelHost::factory(harness.engine()));
    for (const std::string language : {"en", "ar"}) {
        localization.setPreferredLanguage(language, {"en"});
        // Unlike the tool tests, which make a new model for each language, one shelf lives through
        // both, so it has to be told that its texts changed.
        shelf->languageChanged();
        // On the Arabic pass the shelf is already open, and this shows the same panel again.
        controller.show(*shelf);
        auto* host = dynamic_cast<PanelHost*>(controller.panel());
        ASSERT_NE(host, nullptr);
        auto& window = *host->window();
        settle(window);
        testing::expectWholeWindow(window, "shipped-drop-shelf-empty-" + language);
    }
    // Added while the window is open, so the filled captures also show that the view follows a
    // change in its model. The first file really holds 52,000 bytes, and the last name is too long
    // for a row.
    shelf->addURLs({file("Quarterly report.pdf", std::string(52'000, 'x')), file("holiday.jpg", "jpg"),
                    directory("Project files"), file("a very long file name that does not fit in one row.txt")});
    // The language was left at Arabic, so this loop first switches the open window back to
    // English. It does not call show again.
    for (const std::string language : {"en", "ar"}) {
        localization.setPreferredLanguage(language, {"en"});
        shelf->languageChanged();
        // Used without a check because the first loop already asserted that the panel is a
        // PanelHost, and the controller still holds it.
        auto& window = *dynamic_cast<PanelHost*>(controller.panel())->window();
        settle(window);
        testing::expectWholeWindow(window, "shipped-drop-shelf-filled-" + language);
        testing::openEveryPopup(window);
    }
}

}  // namespace
}  // namespace quorvex
