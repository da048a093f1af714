// The tool commands through the coordinator: the extension's commands, the drop shelf and the
// history a tool window brings back, with fake windows and models on real files. The operations
// themselves are tested in ToolCommandsTests.

#include "app/shell/AppCoordinatorViewModel.hpp"

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ToolTestFiles.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

class CoordinatorToolCommandsTests : public testing::CoordinatorFixture {
protected:
    CoordinatorToolCommandsTests()
    {
        AppSettings settings;
        settings.dimCutIcons = false;
        SettingsRepository(container).save(settings);
        start();
        files = makeFolder("Files");
    }

    fs::path file(const std::string& name, const std::string& content = "text")
    {
        testing::writeFile(files / name, content);
        return files / name;
    }
    fs::path image(const std::string& name, Qt::GlobalColor colour = Qt::red)
    {
        return testing::writeSolidPNG(files / name, colour);
    }
    [[nodiscard]] std::vector<fs::path> mergedPDFs() const { return testing::mergedPDFsIn(files); }

    fs::path files;
};

// Which items each tool takes is the operation's own (ToolCommandsTests); here each command
// reaches its tool with its paths, the tab it names and the coordinator's settings.
TEST_F(CoordinatorToolCommandsTests, EachToolCommandReachesItsTool)
{
    const auto photo = image("photo.png");
    const auto notes = file("notes.txt");
    struct Row {
        FinderCommandAction action;
        std::string tool;
        std::vector<fs::path> urls;
        std::optional<MediaToolsTab> tab;
    };
    const std::vector<Row> rows{
        {A::openExifCleaner({photo.string(), notes.string()}), "mediaTools", {photo}, MediaToolsTab::exifCleaner},
        {A::openImageConverter({notes.string(), photo.string()}), "mediaTools", {photo}, MediaToolsTab::imageConverter},
        {A::openBatchRename({notes.string(), photo.string()}), "batchRename", {notes, photo}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action.caseName());
        const auto before = fakes.toolModels.made.size();
        fakes.log.clear();
        run(row.action);
        ASSERT_EQ(fakes.toolModels.made.size(), before + 1);
        auto* model = lastModel();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->kind, row.tool);
        EXPECT_EQ(model->urls, row.urls);
        EXPECT_EQ(model->tab, row.tab);
        EXPECT_EQ(fakes.log, (testing::CallLog{"tools.present " + row.tool}));
    }
    // Everything was readable and writable: no folder was asked for.
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_EQ(lastModel()->maxHistoryEntries, coordinator->settings().maxHistoryEntries);
}

TEST_F(CoordinatorToolCommandsTests, ARenameWindowsOutcomeReachesTheBannerAndBringsTheHistory)
{
    coordinator->toolCommands()->openBatchRename({file("a.txt")});
    ASSERT_NE(lastModel(), nullptr);
    // The rename writes its record and hands it over: the history is not read again.
    const FileOperationRecord record(FileOperationKind::batchRename,
                                     {MovedItemPair((files / "b.txt").string(), (files / "a.txt").string())},
                                     files.string());
    OperationHistoryRepository(container).append(record, 50);
    EXPECT_TRUE(coordinator->history().empty());
    lastModel()->onDidComplete("Renamed 1 item", false, record, std::nullopt);
    EXPECT_EQ(coordinator->history().size(), 1u);
    EXPECT_EQ(banner(), "Renamed 1 item");
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(notified(), (std::vector<std::string>{"Renamed 1 item"}));

    // Once the coordinator is gone, a late outcome does nothing.
    auto lateRename = lastModel()->onDidComplete;
    coordinator.reset();
    lateRename("late", false, std::nullopt, std::nullopt);
}

TEST_F(CoordinatorToolCommandsTests, TheTerminalCommandOpensAnAbsoluteFolderOnly)
{
    run(A::openInTerminal(files.string()));
    EXPECT_EQ(fakes.workspace.terminals, std::vector<fs::path>{fs::canonical(files)});
    // A path that is not absolute never reaches the terminal.
    fakes.workspace.terminals.clear();
    run(A::openInTerminal("Files"));
    EXPECT_TRUE(fakes.workspace.terminals.empty());
}

TEST_F(CoordinatorToolCommandsTests, TheDropShelfOpensTogglesAndActsThroughTheCoordinator)
{
    fakes.log.clear();
    coordinator->toolCommands()->openDropShelf({});
    coordinator->toolCommands()->openDropShelf({files / "a.txt"});
    coordinator->toolCommands()->toggleDropShelf();
    coordinator->toolCommands()->toggleDropShelf();
    run(A::addToDropShelf({}));
    EXPECT_EQ(fakes.log, (testing::CallLog{"tools.showDropShelf", "shelf.add 1", "tools.showDropShelf",
                                           "tools.toggleDropShelf", "tools.toggleDropShelf", "tools.showDropShelf"}));

    // The shelf's buttons are the operation's (ToolCommandsTests); the merge comes back on the
    // coordinator's main thread and deleting goes through its confirmation.
    const auto photo = image("photo.png");
    auto& shelf = fakes.dropShelf();
    shelf.notifier.mergePDFRequested({photo});
    EXPECT_TRUE(testing::processEventsUntil([&] { return mergedPDFs().size() == 1; }));
    // Deleting asks first.
    const auto alerts = fakes.prompts.alerts.size();
    shelf.notifier.permanentDeleteRequested({photo});
    EXPECT_EQ(fakes.prompts.alerts.size(), alerts + 1);
    EXPECT_TRUE(fs::exists(photo));
}

}  // namespace
}  // namespace quorvex
