// The dashboard's model against the real coordinator on a shared folder of its own: the tab, the
// exclusion text as typed, toggled and reloaded, and the staged rows.

#include "app/main-window/DashboardViewModel.hpp"

#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/shell/SettingsCommands.hpp"
#include "app/shell/ShortcutCommands.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

// Drives a DashboardViewModel against a started coordinator and checks that the two stay in step.
// A test changes state on one side, through the coordinator's commands or the model's properties
// and named operations, and reads it back on the other. open() comes first in each test, because
// it makes the model and, if needed, the coordinator, and text() uses the model without a null
// check.
class DashboardViewModelTests : public testing::CoordinatorFixture {
protected:
    // A coordinator that already runs is kept, but each call builds a new model, so a reference
    // from an earlier call is no longer valid.
    DashboardViewModel& open()
    {
        if (!coordinator) start();
        model = std::make_unique<DashboardViewModel>(*coordinator, MainWindowOperations::of(*coordinator));
        return *model;
    }
    [[nodiscard]] std::string text() const { return model->excludedPatternsText().toStdString(); }

    std::unique_ptr<DashboardViewModel> model;
};

TEST_F(DashboardViewModelTests, OpensOnTheOverviewWithTheStoredPatterns)
{
    auto& dashboard = open();
    EXPECT_EQ(dashboard.selectedTab(), DashboardTab::overview);
    // Nothing in this test stores patterns, so this is the list a started coordinator already has,
    // joined with a comma and a space.
    EXPECT_EQ(text(), ".DS_Store, Thumbs.db, node_modules, .git");
    EXPECT_EQ(dashboard.templateForm()->newTemplateName(), "");
    EXPECT_FALSE(dashboard.shortcutSettings()->isShortcutRecordingActive());
}

TEST_F(DashboardViewModelTests, ATabIsChosenByItsNameAndOtherTextsAreIgnored)
{
    auto& dashboard = open();
    QSignalSpy changes(&dashboard, &DashboardViewModel::selectedTabChanged);
    // The property takes the tab's name as text, while selectedTab() returns the enum.
    dashboard.setProperty("selectedTab", "templates");
    EXPECT_EQ(dashboard.selectedTab(), DashboardTab::templates);
    // The capital letter makes this a name of no tab, and the next write repeats the current one.
    // Neither may signal, which leaves the count at the one change made first.
    dashboard.setProperty("selectedTab", "Templates");
    dashboard.setProperty("selectedTab", "templates");
    EXPECT_EQ(dashboard.selectedTab(), DashboardTab::templates);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(DashboardViewModelTests, TheExclusionTextStaysAsTypedWhileItsPatternsAreStored)
{
    open();
    // Text is cut at the commas, each piece is trimmed and empty pieces are dropped. The first
    // case gives six pieces, of which ".git" and "node_modules" remain. A space inside a piece
    // belongs to the pattern, so "build cache" is one entry.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"  .git , ,node_modules ,, ,  ", {".git", "node_modules"}},
        {" build cache ", {"build cache"}},
        {"", {}},
    };
    for (const auto& [typed, patterns] : cases) {
        coordinator->settingsCommands()->updateExcludedPatternsText(QString::fromStdString(typed));
        EXPECT_EQ(coordinator->settings().excludedPatterns, patterns) << typed;
        EXPECT_EQ(text(), typed);
    }
    // Another setting saved meanwhile leaves the text alone.
    coordinator->settingsCommands()->updateExcludedPatternsText(".git,");
    // The trailing comma is what gives a rewrite away: text built again from the stored list would
    // read ".git".
    coordinator->updateSettings([](AppSettings& settings) { settings.dimCutIcons = !settings.dimCutIcons; });
    EXPECT_EQ(text(), ".git,");
}

TEST_F(DashboardViewModelTests, APresetShowsThePatternsAfterTheToggle)
{
    auto& dashboard = open();
    // In order: the stored patterns, the preset toggled, the patterns expected. A preset that is
    // present loses one entry, so of two ".build" one stays; an absent preset is added at the end.
    const std::vector<std::tuple<std::vector<std::string>, std::string, std::vector<std::string>>> cases{
        {{".git", ".build", ".build"}, ".build", {".git", ".build"}},
        {{".git"}, ".build", {".git", ".build"}},
    };
    for (const auto& [before, preset, after] : cases) {
        coordinator->updateSettings([&](AppSettings& settings) { settings.excludedPatterns = before; });
        coordinator->settingsCommands()->toggleExclusionPreset(QString::fromStdString(preset));
        // The expected text comes from the same joining function, so this checks the list and not
        // the separator.
        EXPECT_EQ(dashboard.excludedPatternsText(), SettingsCommands::patternsText(after)) << preset;
    }
    // The order counts here, as string lists compare entry by entry.
    EXPECT_EQ(DashboardViewModel::exclusionChips(),
              (QStringList{".DS_Store", "node_modules", ".git", "Thumbs.db", ".build"}));
}

TEST_F(DashboardViewModelTests, AReloadShowsThePatternsTheOtherProgramStored)
{
    open();
    AppSettings settings;
    settings.excludedPatterns = {".git", "build"};
    // A second repository writes to the same container past the coordinator, which learns of it
    // through the refresh that follows.
    SettingsRepository(container).save(settings);
    testing::refreshAllAndWait(*coordinator);
    EXPECT_EQ(text(), ".git, build");
}

TEST_F(DashboardViewModelTests, StagedRowsFollowTheSession)
{
    auto& dashboard = open();
    const auto folder = makeFolder("items");
    std::vector<std::filesystem::path> files;
    for (const auto* name : {"a.txt", "b.txt", "c.txt"}) {
        files.push_back(folder / name);
        testing::writeFile(files.back(), "x");
    }
    coordinator->transferCommands().stageCopyFromService(files, false);
    EXPECT_TRUE(dashboard.isCopySession());
    ASSERT_EQ(dashboard.stagedItems()->count(), 3);
    // A copy of the row, so its id can still be read after the row has been removed.
    const auto first = dashboard.stagedItems()->row(0);
    EXPECT_EQ(first.value("fileName").toString(), "a.txt");

    dashboard.removeStagedItem(first.value("id").toString());
    // The removal has to reach the coordinator's session as well as the rows on show.
    EXPECT_EQ(coordinator->cutSession().count(), 2U);
    EXPECT_EQ(dashboard.stagedItems()->count(), 2);
    // An id that is gone does nothing.
    dashboard.removeStagedItem(first.value("id").toString());
    EXPECT_EQ(coordinator->cutSession().count(), 2U);
}

// The views call only their model: the banner and the flags they read and the operations they
// call are the coordinator's, reached through the model by name as QML reaches them.
TEST_F(DashboardViewModelTests, TheViewsReachTheCoordinatorsStateAndOperationsThroughTheModel)
{
    auto& dashboard = open();
    QSignalSpy banners(&dashboard, &DashboardViewModel::feedbackBannerChanged);
    coordinator->setFeedbackBanner(FeedbackBanner("saved", false));
    ASSERT_EQ(banners.count(), 1);
    EXPECT_EQ(dashboard.property("feedbackBanner").value<FeedbackBanner>().message, "saved");
    // The banner's close button writes none.
    ASSERT_TRUE(dashboard.setProperty("feedbackBanner", QVariant()));
    // An invalid QVariant written through the property empties the coordinator's optional banner.
    EXPECT_FALSE(coordinator->feedbackBanner().has_value());
    EXPECT_EQ(banners.count(), 2);
    EXPECT_EQ(dashboard.property("isExtensionEnabled").toBool(), coordinator->isExtensionEnabled());
    EXPECT_EQ(dashboard.property("isShortcutSessionSupported").toBool(),
              coordinator->shortcutCommands()->isShortcutSessionSupported());

    QSignalSpy settings(&dashboard, &DashboardViewModel::settingsChanged);
    // invokeMethod returns false when no method fits the name and arguments, so the assertion also
    // covers what QML can call.
    ASSERT_TRUE(QMetaObject::invokeMethod(&dashboard, "addCustomTemplate", Q_ARG(QString, "Notes"),
                                          Q_ARG(QString, "note"), Q_ARG(QString, "# Notes")));
    const auto& templates = coordinator->settings().templates;
    const auto added = std::find_if(templates.begin(), templates.end(),
                                    [](const NewFileTemplate& entry) { return entry.fileExtension == "note"; });
    ASSERT_NE(added, templates.end());
    EXPECT_EQ(added->displayName, "Notes (.note)");
    EXPECT_GE(settings.count(), 1);
    // Copied before the delete, since the iterator points into the list that the delete changes.
    const auto id = QString::fromStdString(added->id);
    ASSERT_TRUE(QMetaObject::invokeMethod(&dashboard, "deleteCustomTemplate", Q_ARG(QString, id)));
    EXPECT_TRUE(std::none_of(coordinator->settings().templates.begin(), coordinator->settings().templates.end(),
                             [](const NewFileTemplate& entry) { return entry.fileExtension == "note"; }));
}

}  // namespace
}  // namespace quorvex
