/*
 * Checks how the tool windows and the drop shelf open, reuse, retitle and hide their panels. All
 * tests but the last give a controller the factory of FakePanels, present models through it and
 * then read the recorded panel back: its view, its options, its title and how often it was shown.
 * The last test uses the real PanelHost and QML to watch the content change inside one window.
 * Models come from keyedModel, whose object names tell a test which one a panel holds. Where a
 * test expects a replaced model or view to be gone, it calls runDeferredDeletes first.
 */
#include "app/tools/ToolWindowControllers.hpp"

#include "app/platform/ViewFiles.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeCoordinatorParts.hpp"
#include "tests/support/app/FakePanels.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::FakePanels;

// The "echo" language, whose texts are their keys, so titles show which key was used.
LocalizationEngine& echoTexts()
{
    // Static, so the localization that every keyedModel receives by reference outlives the single
    // test that asked for it.
    static testing::TransferWindowTexts texts("echo");
    return texts.localization();
}

std::unique_ptr<ToolViewModel> keyedModel(const QString& name = {})
{
    auto model = std::make_unique<ToolViewModel>(echoTexts());
    model->setObjectName(name);
    return model;
}

// A null receiver means the deletes pending for any object. Qt holds deleteLater back until
// control returns to an event loop, and these tests run none of their own, so the events are sent
// by hand.
void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// One row per tool. The two member pointers let a single test body drive four tools: present is
// called through the ToolWindows interface, while controller reads the matching member of the
// concrete ToolWindowControllers.
struct ToolCase {
    const char* name;
    ToolWindowController ToolWindowControllers::*controller;
    void (ToolWindows::*present)(std::unique_ptr<ToolViewModel>);
    const char* viewFile;
    int width;
    int height;
    bool resizable;
    // A default QSize() is the invalid size (-1, -1), so the checksum row passes only if its
    // options leave the minimum unset as well.
    QSize minimumSize;
    const char* titleKey;
};

const ToolCase toolCases[] = {
    {"batch rename", &ToolWindowControllers::batchRename, &ToolWindows::presentBatchRename, "BatchRenameView.qml", 780,
     600, true, QSize(720, 540), "rename.window.title"},
    {"checksum", &ToolWindowControllers::checksum, &ToolWindows::presentChecksum, "ChecksumInspectorView.qml", 500, 0,
     false, QSize(), "checksum.window.title"},
    {"folder organizer", &ToolWindowControllers::folderOrganizer, &ToolWindows::presentFolderOrganizer,
     "FolderOrganizerView.qml", 720, 580, true, QSize(660, 520), "organize.window.title"},
    {"media tools", &ToolWindowControllers::mediaTools, &ToolWindows::presentMediaTools, "MediaToolsView.qml", 780, 600,
     true, QSize(700, 520), "media.window.title"},
};

TEST(ToolWindowControllersTests, EachToolHasOnePanelReusedInPlaceForEveryModel)
{
    for (const auto& tool : toolCases) {
        SCOPED_TRACE(tool.name);
        // A fresh recorder for each row, so the count of one panel below belongs to this tool
        // alone.
        FakePanels panels;
        ToolWindowControllers windows(panels.factory());
        ToolWindows& asTools = windows;

        (asTools.*tool.present)(keyedModel("first"));
        ASSERT_EQ(panels.records.size(), 1u);
        // Kept across the second present: destroyed and showCount are later read from this same
        // record, which shows that the first panel was reused and not replaced by an equal one.
        const auto& record = *panels.records.front();
        EXPECT_EQ(record.view, ViewFiles::url("ToolPanelView.qml"));
        EXPECT_EQ(record.options.width, tool.width);
        EXPECT_EQ(record.options.height, tool.height);
        EXPECT_EQ(record.options.resizable, tool.resizable);
        EXPECT_EQ(record.options.minimumSize, tool.minimumSize);
        // QSize::isEmpty holds when either side is zero or less, so this accepts any form of "no
        // maximum".
        EXPECT_TRUE(record.options.maximumSize.isEmpty());
        EXPECT_FALSE(record.options.titleHidden);
        EXPECT_EQ(record.options.placement, PanelOptions::Placement::centred);
        EXPECT_TRUE(record.options.floating);
        EXPECT_FALSE(record.options.nonActivating);
        // The echo language returns the key as the text, so the title can be compared with the key
        // itself.
        EXPECT_EQ(record.title.toStdString(), tool.titleKey);
        EXPECT_TRUE(record.visible);

        // The panel binds to what it shows now: the tool's view and the model given last.
        auto* content = qobject_cast<ToolPanelContent*>(record.model.data());
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->view(), ViewFiles::url(tool.viewFile));
        // QPointer turns null when its object is destroyed, which lets the end of the loop check
        // that the first model is gone without touching freed memory.
        QPointer<QObject> first = content->viewModel();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->objectName(), "first");

        // Closed by the user, then a second model: the same panel shows it; the first model goes
        // after its view did.
        FakePanels::userCloses(*panels.records.front());
        (asTools.*tool.present)(keyedModel("second"));
        EXPECT_EQ(panels.records.size(), 1u);
        EXPECT_FALSE(record.destroyed);
        // One show for each present: closing by the user did not destroy the panel, and the second
        // present brought it back.
        EXPECT_EQ(record.showCount, 2);
        EXPECT_TRUE(record.visible);
        EXPECT_EQ(content->viewModel()->objectName(), "second");
        EXPECT_EQ((windows.*tool.controller).currentViewModel(), content->viewModel());
        runDeferredDeletes();
        EXPECT_TRUE(first.isNull());
    }
}

TEST(ToolWindowControllersTests, OnlyTheChecksumInspectorKeepsTheTitleOfItsFirstPresentation)
{
    FakePanels panels;
    ToolWindowControllers windows(panels.factory());
    windows.presentChecksum(keyedModel());
    windows.presentBatchRename(keyedModel());
    // A marker that no localization key produces. After the next presents, a title that still
    // reads "changed" was left alone, and any other was written again.
    for (const auto& record : panels.records) record->title = "changed";

    windows.presentChecksum(keyedModel());
    windows.presentBatchRename(keyedModel());
    // Records stand in the order the panels were first made: 0 is the checksum inspector and 1 is
    // batch rename. The second round of presents adds none.
    ASSERT_EQ(panels.records.size(), 2u);
    EXPECT_EQ(panels.records[0]->title, "changed");
    EXPECT_EQ(panels.records[1]->title, "rename.window.title");
}

TEST(ToolWindowControllersTests, AViewThatDoesNotLoadShowsNothingAndTheNextPresentTriesAgain)
{
    int attempts = 0;
    FakePanels panels;
    auto real = panels.factory();
    // Built directly from a spec and a factory, without ToolWindowControllers, so the test can
    // decide when making a panel fails.
    ToolWindowController controller(
        ToolPanelSpec::mediaTools,
        [&](const QUrl& view, QObject* model, PanelOptions options) -> std::unique_ptr<Panel> {
            // Throws before the real factory is reached, so the failed attempt leaves no record
            // and panels.records.front() below is the panel of the second attempt.
            if (++attempts == 1) throw std::runtime_error("no such view");
            return real(view, model, std::move(options));
        });
    controller.present(keyedModel());
    // Reaching this line also shows that present caught the exception. The controller keeps no
    // half-made panel, which is why the next present calls the factory again.
    EXPECT_EQ(controller.panel(), nullptr);
    controller.present(keyedModel());
    ASSERT_NE(controller.panel(), nullptr);
    EXPECT_TRUE(controller.panel()->isVisible());
    // A model that could not be made opens nothing.
    controller.present(nullptr);
    // Still 1 after the null model: the open panel was not shown a second time.
    EXPECT_EQ(panels.records.front()->showCount, 1);
}

class DropShelfWindowTests : public ::testing::Test {
protected:
    // Order matters: shelf is built on log, and members are destroyed in reverse, so the
    // controller goes first, before the panels and the shelf it was used with.
    testing::CallLog log;
    testing::FakeDropShelf shelf{log};
    FakePanels panels;
    DropShelfWindowController controller{panels.factory()};
};

TEST_F(DropShelfWindowTests, ToggleShowsAndHidesOnePanelThatFloatsWithoutTakingTheFocus)
{
    // Asked before any panel exists, so visibility must be answered without one.
    EXPECT_FALSE(controller.isVisible());
    controller.toggle(shelf);
    ASSERT_EQ(panels.records.size(), 1u);
    const auto& record = *panels.records.front();
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(record.view, ViewFiles::url("DropShelfView.qml"));
    // The panel binds to the object the shelf hands out as its view object, not to the shelf
    // interface itself.
    EXPECT_EQ(record.model, &shelf.object);
    EXPECT_TRUE(record.options.nonActivating);
    EXPECT_TRUE(record.options.floating);
    EXPECT_EQ(record.options.placement, PanelOptions::Placement::rightCentre);
    EXPECT_EQ(record.options.screenInset, 18);
    EXPECT_EQ(record.options.width, 296);
    EXPECT_EQ(record.options.height, 430);
    EXPECT_TRUE(record.options.resizable);
    EXPECT_EQ(record.options.minimumSize, QSize(280, 340));
    EXPECT_EQ(record.options.maximumSize, QSize(420, 720));
    EXPECT_TRUE(record.options.titleHidden);

    controller.toggle(shelf);
    EXPECT_FALSE(controller.isVisible());
    controller.toggle(shelf);
    EXPECT_TRUE(controller.isVisible());
    controller.hide();
    EXPECT_FALSE(controller.isVisible());
    controller.hide();
    EXPECT_EQ(panels.records.size(), 1u);
    // Two of the three toggles showed the panel and one hid it. The second hide found it already
    // hidden and changed nothing.
    EXPECT_EQ(record.showCount, 2);
}

TEST_F(DropShelfWindowTests, EveryShowFirstDropsItemsWhoseFilesAreGone)
{
    controller.show(shelf);
    controller.hide();
    controller.show(shelf);
    controller.toggle(shelf);
    controller.toggle(shelf);
    // Three prunes for show, show and the last toggle. The toggle before it found the shelf
    // visible and hid it, so it pruned nothing.
    EXPECT_EQ(log, (testing::CallLog{"shelf.prune", "shelf.prune", "shelf.prune"}));
    // Shown again without naming the model: the one shown last.
    controller.hide();
    log.clear();
    ToolWindowControllers windows(panels.factory());
    // This new ToolWindowControllers has been given no shelf yet, so there is nothing to show
    // again and the call does nothing.
    windows.showDropShelf();
    EXPECT_FALSE(windows.isDropShelfVisible());
    windows.showDropShelf(shelf);
    windows.hideDropShelf();
    windows.showDropShelf();
    EXPECT_TRUE(windows.isDropShelfVisible());
    // One prune for the show that names the shelf and one for the show that recalls it. The first
    // showDropShelf left no entry.
    EXPECT_EQ(log, (testing::CallLog{"shelf.prune", "shelf.prune"}));
}

TEST_F(DropShelfWindowTests, AShelfWithoutAViewModelShowsNothing)
{
    // The smallest shelf that can be built: its edits do nothing and viewObject returns null, the
    // one answer this test is about.
    class NoView final : public DropShelfViewModel {
    public:
        void setFavoriteDestinations(const std::vector<FavoriteDestination>&) override {}
        void addURLs(const std::vector<fs::path>&) override {}
        void removeItems(const std::set<std::string>&) override {}
        void pruneMissingFiles() override {}
        QObject* viewObject() override { return nullptr; }
    } none;
    controller.toggle(none);
    EXPECT_TRUE(panels.records.empty());
    EXPECT_FALSE(controller.isVisible());
}

// The real panel and its QML: the tool's view is replaced inside the same window, which keeps the
// size the user gave it.
TEST(ToolWindowControllersTests, TheToolsViewIsReplacedInsideTheSameWindow)
{
    testing::TemporaryFolder views;
    fs::copy_file(fs::path(testing::sourceFolder()) / "app/tools/ToolPanelView.qml",
                  views.path() / "ToolPanelView.qml");
    // The plain echo view takes the file name that the batch rename spec asks for, so the real
    // panel loads it in place of the tool's own view.
    fs::copy_file(fs::path(testing::sourceFolder()) / "tests/app/qml/EchoPanel.qml",
                  views.path() / "BatchRenameView.qml");
    ViewFiles::overrideFolder(views.path());
    {
        // Declared before the controller, so the controller and its panel are destroyed while the
        // engine still exists.
        testing::ViewHarness harness;
        ToolWindowController controller(ToolPanelSpec::batchRename, PanelHost::factory(harness.engine()));
        controller.present(keyedModel("first"));
        auto* host = dynamic_cast<PanelHost*>(controller.panel());
        ASSERT_NE(host, nullptr);
        // The label of the tool's view the panel shows now.
        const auto label = [&] {
            // Returns an empty string while no view is loaded, so the waits below keep polling
            // instead of following a null pointer.
            auto* shown = host->rootItem()->property("shown").value<QQuickItem*>();
            auto* item = shown != nullptr ? shown->findChild<QQuickItem*>("titleLabel") : nullptr;
            return item != nullptr ? item->property("text").toString() : QString();
        };
        EXPECT_TRUE(testing::processEventsUntil([&] { return label() == "first"; }));
        EXPECT_EQ(host->window()->title(), "rename.window.title");
        EXPECT_EQ(host->window()->minimumSize(), QSize(720, 540));

        // Above the minimum of 720 x 540 and different from the shipped 780 x 600, so the size
        // check at the end can tell a kept size from one that was reset.
        host->window()->resize(900, 700);
        controller.present(keyedModel("second"));
        EXPECT_EQ(controller.panel(), host);
        EXPECT_TRUE(testing::processEventsUntil([&] { return label() == "second"; }));
        runDeferredDeletes();
        // Counted after the deferred deletes: one echo view is left, so the first was removed and
        // not just covered by the second.
        EXPECT_EQ(host->rootItem()->findChildren<QQuickItem*>("echoPanel").size(), 1);
        EXPECT_EQ(host->rootItem()->childItems().size(), 1);
        EXPECT_EQ(host->window()->size(), QSize(900, 700));
        testing::ViewHarness::saveScreenshot(*host->window(), "tool-panel-second-model");
    }
    // The override is static state shared with other tests. It is lifted after the inner block has
    // ended the controller and the engine that used the folder.
    ViewFiles::overrideFolder(std::nullopt);
}

}  // namespace
}  // namespace quorvex
