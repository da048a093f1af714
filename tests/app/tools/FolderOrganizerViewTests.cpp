/*
 * Shows the folder organizer's QML panel over a live view model and folders on disk, then reads
 * named items of the scene to check that they match the model. The fixture's open builds the
 * model, show puts it in a panel, and settle waits until scanning and running have ended. One test
 * hands the model a work queue instead, so that a scan stays pending until the test releases it.
 * Clicks are sent as signals, and their effects are read from the model, the fake workspace or the
 * scene.
 */
#include "app/platform/ViewFiles.hpp"
#include "app/tools/FolderOrganizerViewModel.hpp"
#include "core/base/ByteCountFormatter.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/SymbolIcons.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeWorkspace.hpp"
#include "tests/support/app/FolderOrganizerTestSupport.hpp"
#include "tests/support/app/ToolWorkQueue.hpp"
#include "tests/support/app/ViewControls.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::FakeUserPrompts;
using testing::FakeWorkspace;
using testing::findItem;
using testing::itemBelow;
using testing::shown;
using testing::ToolWorkQueue;
using testing::ViewHarness;

class FolderOrganizerViewTests : public ::testing::Test, public testing::FolderOrganizerSetup {
protected:
    // Files of 1,500 bytes each, so the summary's total reads in KB.
    FolderOrganizerViewTests()
    {
        // Twelve such files make 12 times 1,500 = 18,000 bytes, the total the first test expects;
        // the two numbers have to change together.
        contentsOf = [](const std::string&) { return std::string(1500, 'x'); };
    }
    // This body runs before the harness and the inherited members are destroyed, so tasks still in
    // the global pool finish while what they may refer to exists.
    ~FolderOrganizerViewTests() override { QThreadPool::globalInstance()->waitForDone(); }

    // Without a background argument the model gets an empty Executor; a test that must hold work
    // back passes the one of a ToolWorkQueue.
    std::unique_ptr<FolderOrganizerViewModel> open(const std::filesystem::path& directory, Executor background = {})
    {
        return std::make_unique<FolderOrganizerViewModel>(
            directory, service, authorizeFolder(), texts.localization(), 50,
            [](const std::string&, bool, const std::optional<FileOperationRecord>&,
               const std::optional<QuorvexError>&) {},
            [](const FileOperationRecord&, const ToolModels::UndoDone&) {}, FolderOrganizerDesktop{workspace, prompts},
            std::move(background));
    }
    // The panel receives a plain pointer, so the model must outlive it. The tests declare the
    // model first, and locals are destroyed in reverse order.
    std::unique_ptr<PanelHost> show(FolderOrganizerViewModel& model)
    {
        PanelOptions options;
        options.width = 720;
        options.height = 580;
        options.minimumSize = QSize(660, 520);
        return harness.show(ViewFiles::url(QStringLiteral("FolderOrganizerView.qml")), &model, options);
    }
    // Waits for both flags, because a scan can follow a run. The extra round of events lets queued
    // updates reach the view. A wait that runs out is recorded with EXPECT, so the test still goes
    // on.
    static void settle(const FolderOrganizerViewModel& model)
    {
        EXPECT_TRUE(testing::processEventsUntil([&] { return !model.isScanning() && !model.isRunning(); }));
        QCoreApplication::processEvents();
    }
    // Mapped to the scene because an item's own x is relative to its parent, and the compared
    // items need not share one.
    static double sceneX(QQuickItem* root, const QString& name)
    {
        return itemBelow(root, name)->mapToScene({0, 0}).x();
    }

    ViewHarness harness;
};

TEST_F(FolderOrganizerViewTests, EmptyAndFilledPlansInBothLanguages)
{
    const auto empty = folderWith("Empty", {});
    const auto filled = folderWith(
        "A folder with a long name to see how the path line drops its middle when there is no room left for it",
        {"photo 1.jpg", "photo 2.jpg", "photo 3.jpg", "photo 4.jpg", "photo 5.jpg", "photo 6.jpg", "bill 1.pdf",
         "bill 2.pdf", "bill 3.pdf", "bill 4.pdf", "bill 5.pdf", "todo.txt"});

    for (const std::string language : {"en", "ar"}) {
        texts.use(language);
        auto model = open(empty);
        auto panel = show(*model);
        auto* root = panel->rootItem();
        settle(*model);
        EXPECT_TRUE(shown(root, "emptyNotice"));
        EXPECT_FALSE(shown(root, "planList"));
        EXPECT_FALSE(shown(root, "resultBanner"));
        EXPECT_FALSE(itemBelow(root, "runButton")->isEnabled());
        ViewHarness::saveScreenshot(*panel->window(), "folder-organizer-empty-" + language);

        auto other = open(filled);
        auto filledPanel = show(*other);
        root = filledPanel->rootItem();
        settle(*other);
        EXPECT_TRUE(shown(root, "planList"));
        EXPECT_FALSE(shown(root, "emptyNotice"));
        // Six photos, five bills and one text file give 12 files in 3 groups. The size is
        // formatted in the language of the pass.
        EXPECT_EQ(itemBelow(root, "summaryLabel")->property("text").toString(),
                  other->t(QStringLiteral("organize.summary_text"),
                           {12, 3, QString::fromStdString(ByteCountFormatter::string(18000, language))}));
        auto* run = itemBelow(root, "runButton");
        EXPECT_TRUE(run->isEnabled());
        EXPECT_EQ(run->property("text").toString(), other->t(QStringLiteral("organize.action.run"), {12}));

        // Five names, no count; six, five names and the one left; one, alone.
        // Cards are named after their folders, which are in the user's language.
        const auto card = [&](OrganizeFileCategory category) {
            return QStringLiteral("groupCard_") + QString::fromStdString(other->folderName(category));
        };
        // Cards may appear later than the plan itself, so one is awaited. It is an ASSERT because
        // the lookups below use the card unchecked.
        ASSERT_TRUE(
            testing::processEventsUntil([&] { return findItem(root, card(OrganizeFileCategory::images)) != nullptr; }));
        const auto line = [&](OrganizeFileCategory category) {
            return itemBelow(itemBelow(root, card(category)), "groupFileLine")->property("text").toString();
        };
        const auto bullet = QStringLiteral("  \u2022  ");
        EXPECT_EQ(
            line(OrganizeFileCategory::images),
            QStringList({"photo 1.jpg", "photo 2.jpg", "photo 3.jpg", "photo 4.jpg", "photo 5.jpg"}).join(bullet) +
                "  (+1)");
        EXPECT_EQ(line(OrganizeFileCategory::pdfs),
                  QStringList({"bill 1.pdf", "bill 2.pdf", "bill 3.pdf", "bill 4.pdf", "bill 5.pdf"}).join(bullet));
        EXPECT_EQ(line(OrganizeFileCategory::text), "todo.txt");
        EXPECT_EQ(itemBelow(itemBelow(root, card(OrganizeFileCategory::images)), "groupItemCount")
                      ->property("text")
                      .toString(),
                  "6");

        // Right to left: emblem and title on the right, run button on the left.
        EXPECT_EQ(sceneX(root, "organizerTile") > sceneX(root, "titleLabel"), language == "ar");
        // Comparing the order with the language test covers both directions in one statement: in
        // Arabic it must hold, in English it must not.
        EXPECT_EQ(sceneX(root, "runButton") < sceneX(root, "revealButton"), language == "ar");
        ViewHarness::saveScreenshot(*filledPanel->window(), "folder-organizer-filled-" + language);
        // Every category chip shows its whole name.
        for (const auto category : allCases<OrganizeFileCategory>()) {
            const auto chip = QStringLiteral("chip_") + QString::fromStdString(std::string(rawValue(category)));
            EXPECT_FALSE(itemBelow(itemBelow(root, chip), "chipName")->property("truncated").toBool())
                << chip.toStdString() << " " << language;
        }
        QMetaObject::invokeMethod(itemBelow(root, "revealButton"), "clicked");
        // The fake workspace serves both passes, so the newest entry is the one this click caused.
        EXPECT_EQ(workspace->revealed.back(), std::vector<std::filesystem::path>{filled});
    }
}

// The queue holds background work until runAll, so a change seen before that comes from the
// model's immediate update and not from a finished scan.
TEST_F(FolderOrganizerViewTests, ChipsAndTheScreenshotSwitchFollowTheModelAtOnce)
{
    const auto directory = folderWith("Desktop", {"Screenshot 1.png", "b.png"});
    ToolWorkQueue work;
    auto model = open(directory, work.executor());
    auto panel = show(*model);
    auto* root = panel->rootItem();
    // settle would not do here: the scan sits in the queue, so the model goes on scanning until
    // the work is run.
    QCoreApplication::processEvents();
    // While a scan is pending the spinner stands in for the plan, and nothing can run.
    EXPECT_TRUE(shown(root, "scanSpinner"));
    EXPECT_FALSE(shown(root, "emptyNotice"));
    EXPECT_FALSE(itemBelow(root, "runButton")->isEnabled());
    work.runAll();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(root, "scanSpinner"));
    EXPECT_TRUE(itemBelow(root, "runButton")->isEnabled());

    // A chip toggles its category and rescans.
    auto* chip = itemBelow(root, "chip_pdfs");
    EXPECT_TRUE(chip->property("isOn").toBool());
    // No events are processed between the click and the checks, so model and chip have to change
    // within the call. The one pending task is the rescan.
    QMetaObject::invokeMethod(chip, "clicked");
    EXPECT_FALSE(model->enabledCategories().contains(OrganizeFileCategory::pdfs));
    EXPECT_FALSE(chip->property("isOn").toBool());
    EXPECT_EQ(work.pending(), 1u);

    // The screenshots chip goes with the switch, before the rescan returns.
    EXPECT_TRUE(shown(root, "chip_screenshots"));
    auto* toggle = itemBelow(root, "screenshotsToggle");
    // In Qt Quick Controls toggle() flips the checked state, while toggled() is emitted for a
    // user's own action; sending both imitates that action.
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
    EXPECT_FALSE(model->separateScreenshots());
    EXPECT_FALSE(shown(root, "chip_screenshots"));
    EXPECT_TRUE(model->isScanning());

    // By extension: no switch and no chips; back by type, both as they were.
    model->setMode(FolderOrganizeMode::byExtension);
    EXPECT_FALSE(shown(root, "screenshotsToggle"));
    EXPECT_FALSE(shown(root, "categoryChips"));
    model->setMode(FolderOrganizeMode::byType);
    EXPECT_TRUE(shown(root, "categoryChips"));
    // Both were switched off above, so off is the state that has to survive the change of mode and
    // back.
    EXPECT_FALSE(itemBelow(root, "screenshotsToggle")->property("checked").toBool());
    EXPECT_FALSE(itemBelow(root, "chip_pdfs")->property("isOn").toBool());
}

TEST_F(FolderOrganizerViewTests, TheBannerOffersUndoOnlyAfterASuccess)
{
    const auto directory = folderWith("Inbox", {"a.jpg", "b.txt"});
    for (const std::string language : {"en", "ar"}) {
        texts.use(language);
        // The first pass ends by deleting the folder, so the second has to build it again before a
        // model can plan anything in it.
        if (!std::filesystem::exists(directory / "a.jpg")) {
            std::filesystem::create_directories(directory);
            testing::writeFile(directory / "a.jpg", "a");
            testing::writeFile(directory / "b.txt", "b");
        }
        auto model = open(directory);
        auto panel = show(*model);
        auto* root = panel->rootItem();
        settle(*model);
        QMetaObject::invokeMethod(itemBelow(root, "runButton"), "clicked");
        settle(*model);
        ASSERT_TRUE(model->lastRecord().has_value());
        EXPECT_TRUE(shown(root, "resultBanner"));
        EXPECT_TRUE(shown(root, "undoButton"));
        EXPECT_TRUE(shown(root, "emptyNotice")) << "what is left is nothing to sort";
        ViewHarness::saveScreenshot(*panel->window(), "folder-organizer-done-" + language);

        // A later failure: the banner turns red and offers no undo, though the record is still there.
        std::filesystem::remove_all(directory);
        // With the folder gone the rescan fails, while the record of the earlier run stays. The
        // undo button therefore can't follow the record alone; it also has to heed that the latest
        // result is an error.
        model->refreshPlan();
        settle(*model);
        EXPECT_TRUE(model->lastRecord().has_value());
        EXPECT_TRUE(model->resultIsError());
        EXPECT_TRUE(shown(root, "resultBanner"));
        EXPECT_FALSE(shown(root, "undoButton"));
        EXPECT_TRUE(shown(root, "emptyNotice"));
        EXPECT_FALSE(itemBelow(root, "runButton")->isEnabled());
        ViewHarness::saveScreenshot(*panel->window(), "folder-organizer-refused-" + language);
    }
}

TEST_F(FolderOrganizerViewTests, EverySymbolOfTheViewIsInTheIconTable)
{
    // Gathers the names written in the QML file; those the model supplies are not in its text and
    // are added below.
    auto names = testing::symbolNamesInView(QStringLiteral("FolderOrganizerView.qml"), QStringLiteral("tools"));
    // The category and group symbols come from the model.
    for (const auto category : allCases<OrganizeFileCategory>()) {
        const auto symbol = OrganizeFileCategories::symbolName(category);
        names.append(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
    }
    names.removeDuplicates();
    // The loop below would pass on an empty list, so this floor makes a failed collection of names
    // visible. Duplicates are gone by now, so it counts distinct names.
    EXPECT_GE(names.size(), 15);
    for (const auto& name : names)
        EXPECT_TRUE(SymbolIcons::themeIconName(name.toStdString()).has_value()) << name.toStdString();
}

}  // namespace
}  // namespace quorvex
