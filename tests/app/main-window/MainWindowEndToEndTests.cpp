// The main window and the popover against the real coordinator on a shared folder of its own,
// with the real cross-process notifications and a second process staging as the extension does.

#include "app/main-window/DashboardWindow.hpp"
#include "app/main-window/MenuBarPopover.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "core/base/JsonCoding.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeCoordinatorParts.hpp"
#include "tests/support/app/ShippedResources.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QThreadPool>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Runs the window and the popover on one coordinator while a forked child stages files through its
// own service on the same container. News of that change reaches the views through the event loop,
// so the test polls with processEventsUntil instead of asserting at once. It then goes the other
// way: a row removed in the popover must reach the session file and the window's overview. The
// fixture owns the container, the fakes and the views, and its destructor fixes the order in which
// they go.
class MainWindowEndToEndTests : public ::testing::Test {
protected:
    MainWindowEndToEndTests() { testing::copyShippedResources(bundle.bundlePath()); }
    ~MainWindowEndToEndTests() override
    {
        // Both views were built with a reference to the coordinator, so they go before it. The
        // pool is drained last, while the container and the temporary folder still exist, because
        // members are destroyed only after this body ends.
        popover.reset();
        window.reset();
        coordinator.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // The paths "cut_session.json" holds, read from the file itself.
    [[nodiscard]] std::vector<std::string> pathsInSessionFile() const
    {
        // Keeps the order of the file, so a comparison with an expected list also checks the order
        // of the items.
        std::vector<std::string> paths;
        for (const auto& item : JsonCoding::decode<CutSession>(testing::readFile(container.cutSessionFileURL())).items)
            paths.push_back(item.path);
        return paths;
    }

    testing::IsolatedHome home;
    testing::TestBundle bundle;
    testing::TemporaryFolder folder;
    // The initializer uses folder, so folder has to stay declared above this member.
    SharedContainerStore container{folder / "shared", true, true};
    testing::FakeCoordinatorParts fakes;
    testing::ViewHarness harness;
    std::unique_ptr<AppCoordinatorViewModel> coordinator;
    std::unique_ptr<DashboardWindow> window;
    std::unique_ptr<MenuBarPopover> popover;
};

TEST_F(MainWindowEndToEndTests, AnItemStagedByAnotherProcessShowsInBothAndLeavesTheSessionFromThePopover)
{
    coordinator = std::make_unique<AppCoordinatorViewModel>(container, fakes.parts());
    window = std::make_unique<DashboardWindow>(*coordinator, MainWindowOperations::of(*coordinator),
                                               PanelHost::factory(harness.engine()));
    window->show();
    auto& mainPanel = dynamic_cast<PanelHost&>(window->panel());
    // Clicks and visibility checks need a window that is really on screen, so nothing is looked up
    // before it is exposed.
    ASSERT_TRUE(testing::processEventsUntil([&] { return mainPanel.window()->isExposed(); }));
    testing::ViewControls overview(*mainPanel.window(), mainPanel.rootItem());

    popover = std::make_unique<MenuBarPopover>(
        harness.engine(), MenuBarPopover::Sources{*coordinator, MainWindowOperations::of(*coordinator),
                                                  fakes.transferQueue, nullptr, [] {}, [] {}});
    popover->show(QRect(400, 0, 22, 22));
    ASSERT_TRUE(testing::processEventsUntil([&] { return popover->window()->isExposed(); }));
    testing::ViewControls menu(*popover->window(), popover->window()->contentItem());
    // The starting state: with nothing staged yet, rows that appear later can only come from the
    // child.
    EXPECT_TRUE(menu.shown("queueEmptyText"));

    const auto documents = folder / "documents";
    fs::create_directories(documents);
    const auto report = documents / "report.pdf";
    const auto notes = documents / "notes.txt";
    testing::writeFile(report, "%PDF");
    testing::writeFile(notes, "notes");

    // The extension's side: it stages into the shared session and announces the change.
    testing::ForkedChild extension([&] {
        CutClipboardService(container).stageCut({report, notes});
        return 0;
    });
    // Once the child has ended with 0 the staging is done, and what remains is for this process to
    // notice it.
    ASSERT_EQ(extension.wait(), 0);

    const auto overviewNames = [&] {
        std::vector<std::string> names;
        // Names that are not shown are left out, so the list may pass through zero or one entry
        // while the view updates and equals the expected pair only when both rows are there.
        for (const char* name : {"stagedItemName0", "stagedItemName1"})
            if (overview.shown(name)) names.push_back(overview.text(name).toStdString());
        return names;
    };
    const std::vector<std::string> both{"report.pdf", "notes.txt"};
    ASSERT_TRUE(testing::processEventsUntil([&] { return overviewNames() == both; }))
        << testing::objectNamesBelow(mainPanel.rootItem()).join(QStringLiteral(", ")).toStdString();
    // The popover is polled on its own, since it need not update in the same turn of the event
    // loop as the overview.
    ASSERT_TRUE(testing::processEventsUntil([&] { return menu.shownTexts("stagedRow", "stagedRowName") == both; }));
    EXPECT_EQ(menu.text("stagedTitle"), "Ready to move: 2");

    // Removed in the popover: gone from the shared file, the overview and the popover.
    menu.click(testing::findItem(testing::itemsNamed(menu.root(), "stagedRow").back(), "stagedRowRemove"));
    // The click took the last row, notes.txt, so report.pdf alone must remain. The file is awaited
    // first, and the views are compared after it.
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return pathsInSessionFile() == std::vector<std::string>{report.string()}; }));
    EXPECT_TRUE(testing::processEventsUntil([&] { return overviewNames() == std::vector<std::string>{"report.pdf"}; }));
    EXPECT_EQ(menu.shownTexts("stagedRow", "stagedRowName"), std::vector<std::string>{"report.pdf"});
    overview.screenshot("dashboard-overview-staged-en");
}

}  // namespace
}  // namespace quorvex
