// The tool commands of the coordinator: drop shelf, media tools, PDF merge, batch rename, copied
// paths and the terminal, with fake windows and models and the real services on real files.

#include "app/shell/AppCoordinatorViewModel.hpp"

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "tests/support/Unprivileged.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

// Fixture for the tool commands. Each test gets a running coordinator and an empty folder, and the
// helpers below fill that folder with real files. What the coordinator does is then read from the
// fakes: their call log, the models they made, sounds, notifications and workspace calls.
class CoordinatorToolCommandsTests : public testing::CoordinatorFixture {
protected:
    CoordinatorToolCommandsTests()
    {
        // The settings are saved before start() so that they are already in the container when the
        // coordinator comes up.
        AppSettings settings;
        settings.dimCutIcons = false;
        SettingsRepository(container).save(settings);
        start();
        files = makeFolder("Files");
    }

    fs::path file(const std::string& name, const std::string& content = "text")
    {
        // The path depends only on the name, so a test may call file("notes.txt") again just to
        // get the path. The default content is enough wherever only the kind of file matters.
        testing::writeFile(files / name, content);
        return files / name;
    }
    fs::path image(const std::string& name, Qt::GlobalColor colour = Qt::red)
    {
        // A real 40 by 30 picture in PNG format whatever the name says. A failed save marks the
        // test as failed but still returns the path, so later failures may only be consequences of
        // it.
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(colour);
        EXPECT_TRUE(picture.save(QString::fromStdString((files / name).string()), "PNG"));
        return files / name;
    }
    fs::path pdf(const std::string& name, int pages)
    {
        QPdfWriter writer(QString::fromStdString((files / name).string()));
        writer.setPageSize(QPageSize(QPageSize::A6));
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            // The writer begins with a page already open, so a new one is added only from the
            // second round on. Two pages mean one newPage() call; calling it in the first round
            // too would leave a blank page in front.
            if (page > 0) writer.newPage();
            painter.drawText(100, 100, QString("Page %1").arg(page + 1));
        }
        // Ending the painter finishes the document, so it has to happen before the path is handed
        // to code that reads the PDF.
        painter.end();
        return files / name;
    }
    [[nodiscard]] std::vector<fs::path> mergedPDFs() const
    {
        // Looks only at the top level of the folder and only at the start of the name, case
        // included. Directory order is unspecified, so callers check the count before they use
        // front().
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(files))
            if (entry.path().filename().string().starts_with("Merged")) found.push_back(entry.path());
        return found;
    }

    fs::path files;
};

// Runs each command from a table and compares what opened. The media tools keep only the photo
// from a mixed selection, while batch rename takes both files in the order given.
TEST_F(CoordinatorToolCommandsTests, EachToolCommandReachesItsOperationWithTheItemsTheToolTakes)
{
    const auto photo = image("photo.png");
    const auto notes = file("notes.txt");
    struct Row {
        FinderCommandAction action;
        // Serves as the expected model kind, as the key into the presented windows and as the end
        // of the expected log entry.
        std::string tool;  // empty: nothing opens
        std::vector<fs::path> urls;
        std::optional<MediaToolsTab> tab;
    };
    const std::vector<Row> rows{
        {A::openExifCleaner({photo.string(), notes.string()}), "mediaTools", {photo}, MediaToolsTab::exifCleaner},
        {A::openImageConverter({notes.string(), photo.string()}), "mediaTools", {photo}, MediaToolsTab::imageConverter},
        // Text files only: nothing at all.
        {A::openExifCleaner({notes.string()}), "", {}, std::nullopt},
        {A::openImageConverter({}), "", {}, std::nullopt},
        {A::openBatchRename({notes.string(), photo.string()}), "batchRename", {notes, photo}, std::nullopt},
        // The volume root is never renamed; with nothing else nothing opens.
        {A::openBatchRename({"/"}), "", {}, std::nullopt},
        {A::openBatchRename({"/", notes.string()}), "batchRename", {notes}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action.caseName());
        // The models pile up over the rows, so a new one is recognised by the count growing by
        // one. The log is cleared instead, because it is compared as a whole.
        const auto before = fakes.toolModels.made.size();
        fakes.log.clear();
        run(row.action);
        if (row.tool.empty()) {
            EXPECT_EQ(fakes.toolModels.made.size(), before);
            EXPECT_TRUE(fakes.log.empty()) << fakes.log.front();
            // Without this the checks below would look at the model left by an earlier row.
            continue;
        }
        ASSERT_EQ(fakes.toolModels.made.size(), before + 1);
        auto* model = lastModel();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->kind, row.tool);
        EXPECT_EQ(model->urls, row.urls);
        EXPECT_EQ(model->tab, row.tab);
        EXPECT_EQ(fakes.log, (testing::CallLog{"tools.present " + row.tool}));
        // The window must show the very model that was just made, hence the comparison of pointers
        // and not of contents.
        EXPECT_EQ(fakes.toolWindows.presented[row.tool].get(), model);
    }
    // Everything was readable and writable: no folder was asked for.
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    // The last row opens batch rename, so this reads the history limit from that model.
    EXPECT_EQ(lastModel()->maxHistoryEntries, coordinator->settings().maxHistoryEntries);
}

// Real permissions are used, and the commands run without privileges because root would get past
// the permission bits. The tool must open with its item in spite of the error banner.
TEST_F(CoordinatorToolCommandsTests, AFolderTheToolCannotReachIsNamedWithItsMissingPermissionAndTheToolStillOpens)
{
    // Root's folders: "nobody" may neither read the first nor write into the second.
    const auto unreadable = makeFolder("Unreadable");
    const auto readOnly = makeFolder("ReadOnly");
    const auto photo = image("photo.png");
    // image() writes only into the common folder, so the photo is made there and then moved.
    fs::rename(photo, unreadable / "photo.png");
    testing::writeFile(readOnly / "notes.txt", "text");
    fs::permissions(unreadable, fs::perms::owner_all);
    // Others may list and enter this folder but not write into it, so the missing permission is
    // the one for writing alone.
    fs::permissions(readOnly, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                  fs::perms::group_read | fs::perms::group_exec);
    // Reaching a file needs the execute bit on each folder above it. The loop adds it from the
    // parent of the test folder up to, but not including, the root; otherwise the commands could
    // fail on an ancestor and not on the folder under test.
    for (auto path = files.parent_path(); path != path.root_path(); path = path.parent_path())
        fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);

    // Performs the command and flattens what can be seen afterwards into text, one line per fact:
    // activation, folders asked for, error, opened items. The expected strings below have no
    // "activate" or "asked" line, so a panel or an activation would fail the comparison too.
    const auto asNobody = [&](const std::function<void()>& command) {
        std::string whyNot;
        const auto outcome = testing::runUnprivileged(
            [&] {
                command();
                std::string text;
                for (const auto& call : fakes.log)
                    if (call == "app.activate") text += "activate\n";
                for (const auto& panel : fakes.prompts.openPanels)
                    text += "asked " + panel.initialDirectory.string() + "\n";
                if (coordinator->feedbackBanner()) text += "error: " + banner() + "\n";
                // With no model the list is empty and the text gets no "opened" line, so a tool
                // that failed to open shows up as a difference.
                for (const auto& url : lastModel() ? lastModel()->urls : std::vector<fs::path>{})
                    text += "opened " + url.string() + "\n";
                return text;
            },
            whyNot);
        // When the command could not be run unprivileged, the reason comes back as text that the
        // first caller turns into a skip.
        return outcome ? *outcome : "skipped: " + whyNot;
    };
    fakes.log.clear();
    const auto media = asNobody(
        [&] { coordinator->openMediaTools({unreadable / "photo.png"}, MediaToolsTab::imageConverter, false); });
    // Has to come before the comparisons, which would otherwise report a missing ability of the
    // machine as a failure. Only the first run is checked for this.
    if (media.starts_with("skipped")) GTEST_SKIP() << media;
    EXPECT_EQ(media, "error: You don’t have permission to read “Unreadable”.\nopened "
                         + (unreadable / "photo.png").string() + "\n");
    EXPECT_EQ(asNobody([&] { coordinator->openBatchRename({readOnly / "notes.txt"}); }),
              "error: You don’t have permission to write in “ReadOnly”.\nopened " + (readOnly / "notes.txt").string()
                  + "\n");
    // Within reach: nothing asked.
    const auto open = image("open.png");
    EXPECT_EQ(asNobody([&] { coordinator->openMediaTools({open}, MediaToolsTab::exifCleaner, false); }),
              "opened " + open.string() + "\n");
}

// An empty selection opens nothing when it comes as a command, but this entry point opens the
// cleaner with no items.
TEST_F(CoordinatorToolCommandsTests, TheMenuBarOpensTheCleanerEmptyWithoutAskingForAFolder)
{
    coordinator->openExifViewerFromMenuBar();
    ASSERT_NE(lastModel(), nullptr);
    EXPECT_EQ(lastModel()->kind, "mediaTools");
    EXPECT_TRUE(lastModel()->urls.empty());
    EXPECT_EQ(lastModel()->tab, MediaToolsTab::exifCleaner);
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    // The log was not cleared after the start, so only its last entry is compared; an empty log is
    // accepted as well.
    EXPECT_TRUE(fakes.log.empty() || fakes.log.back() == "tools.present mediaTools");
}

TEST_F(CoordinatorToolCommandsTests, AToolWindowsOutcomeIsABannerASoundWhenItWentWellAndANotification)
{
    coordinator->openMediaTools({image("a.png")}, MediaToolsTab::exifCleaner, false);
    ASSERT_NE(lastModel(), nullptr);
    // The test calls the callback that the coordinator put into the model, playing the part of the
    // tool window. The second argument tells whether the outcome is an error.
    lastModel()->onCompleteFeedback("Cleaned 1 image", false);
    EXPECT_EQ(banner(), "Cleaned 1 image");
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    lastModel()->onCompleteFeedback("1 image failed", true);
    EXPECT_TRUE(bannerIsError());
    // Still the one sound from the success before: an error gets a banner and a notification but
    // stays silent.
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(notified(), (std::vector<std::string>{"Cleaned 1 image", "1 image failed"}));

    // The rename window's outcome also brings the history written meanwhile.
    coordinator->openBatchRename({file("a.txt")});
    // Written straight to the repository, as a rename window would do it. The coordinator's own
    // list stays empty until onDidComplete makes it load the history again.
    OperationHistoryRepository(container).append(
        FileOperationRecord(FileOperationKind::batchRename,
                            {MovedItemPair((files / "b.txt").string(), (files / "a.txt").string())}, files.string()),
        50);
    EXPECT_TRUE(coordinator->history().empty());
    lastModel()->onDidComplete("Renamed 1 item", false, std::nullopt);
    EXPECT_EQ(coordinator->history().size(), 1u);
    EXPECT_EQ(banner(), "Renamed 1 item");

    // Once the coordinator is gone, a late outcome does nothing.
    auto lateRename = lastModel()->onDidComplete;
    // The callback was copied first, so it can still be called after the coordinator is destroyed.
    // No expectation follows: the test passes if the call returns without touching the dead
    // object.
    coordinator.reset();
    lateRename("late", false, std::nullopt);
}

// Follows one merge from start to end: the file written, the banner, the sound, the notification
// and the two calls to the file manager.
TEST_F(CoordinatorToolCommandsTests, MergingWritesAMergedPDFBesideTheItemsAndRevealsIt)
{
    const auto scan = pdf("b-scan.pdf", 2);
    const auto first = image("a-first.png");
    const auto last = image("c-last.png", Qt::blue);
    // The items are deliberately not in name order, and the text file among them has to be left
    // out without making the merge fail.
    coordinator->executeMergeToPDF({scan, file("notes.txt"), last, first});
    // The merge does not finish inside the call, so the events are processed until the banner
    // appears. Looking for the file earlier would be a race.
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator->feedbackBanner().has_value(); }));
    const auto merged = mergedPDFs();
    ASSERT_EQ(merged.size(), 1u) << banner();
    EXPECT_EQ(merged.front().extension(), ".pdf");
    EXPECT_EQ(banner(), coordinator->t(LocalizationKey::feedbackPDFMerged, {merged.front().filename().string()}));
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(notified(), (std::vector<std::string>{banner()}));
    // The folder is reported as changed once, and the reveal is a single call holding just the
    // merged file.
    EXPECT_EQ(fakes.workspace.changed, (std::vector<fs::path>{files}));
    EXPECT_EQ(fakes.workspace.revealed, (std::vector<std::vector<fs::path>>{{merged.front()}}));
    // Two pages of the PDF and one per image.
    const auto text = testing::readFile(merged.front());
    std::size_t pages = 0;
    // The search text also matches the page tree node "/Type /Pages", which is no page. Comparing
    // twelve characters takes in the final "s" and leaves that node out. Two scanned pages and two
    // images give 2 + 1 + 1 = 4.
    for (auto at = text.find("/Type /Page"); at != std::string::npos; at = text.find("/Type /Page", at + 1))
        if (text.compare(at, 12, "/Type /Pages") != 0) ++pages;
    EXPECT_EQ(pages, 4u);
}

// Covers two different endings: a selection with nothing to merge is dropped silently, while a
// file that looks like a PDF but cannot be read is reported.
TEST_F(CoordinatorToolCommandsTests, MergingNothingMergeableDoesNothingAndAFailureIsReported)
{
    run(A::mergeToPDF({file("notes.txt").string(), files.string()}));
    // Waiting for the worker threads and then delivering their events gives a wrongly started
    // merge the chance to show itself. Without both steps the missing banner would prove nothing.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(coordinator->feedbackBanner());
    EXPECT_TRUE(mergedPDFs().empty());

    // The extension gets this file past the selection, and only its content makes the merge fail.
    // The error is shown and notified, with no sound, nothing revealed and no merged file left
    // behind.
    coordinator->executeMergeToPDF({file("broken.pdf", "not a PDF at all")});
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator->feedbackBanner().has_value(); }));
    EXPECT_TRUE(bannerIsError());
    EXPECT_TRUE(fakes.sounds.played.empty());
    EXPECT_EQ(notified().size(), 1u);
    EXPECT_TRUE(fakes.workspace.revealed.empty());
    EXPECT_TRUE(mergedPDFs().empty());
}

TEST_F(CoordinatorToolCommandsTests, CopiedPathsAreOneLineEachWithABannerAndASoundButNoNotification)
{
    // An empty list must leave the pasteboard unset, not set to an empty text.
    coordinator->copyPathsFromService({});
    EXPECT_FALSE(fakes.pasteboard.text());
    EXPECT_FALSE(coordinator->feedbackBanner());

    const auto spaced = makeFolder("With space");
    // b.txt is never created here, so paths are copied without checking that they exist. The
    // expected text keeps the given order, leaves the space unquoted and ends without a line
    // break.
    coordinator->copyPathsFromService({file("a.txt"), spaced, files / "b.txt"});
    EXPECT_EQ(fakes.pasteboard.text(),
              (files / "a.txt").string() + "\n" + spaced.string() + "\n" + (files / "b.txt").string());
    EXPECT_EQ(banner(), coordinator->t(LocalizationKey::feedbackPathCopied));
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_TRUE(notified().empty());
}

TEST_F(CoordinatorToolCommandsTests, OnlyAnExistingFolderWithItsLinksResolvedOpensATerminal)
{
    // The name is shell syntax on purpose. It has to arrive at the terminal call unchanged, as a
    // plain path.
    const auto strange = makeFolder("$(touch x)");
    fs::create_directory_symlink(strange, files / "link");
    const auto plain = file("script.sh", "#!/bin/sh\ntouch x\n");
    fs::create_symlink(plain, files / "file-link");
    struct Case {
        fs::path given;
        std::optional<fs::path> opened;
    };
    // For "link/.." the text is shortened first, which gives the Files folder. Following the link
    // first would end in the parent of the folder it points to. Files are refused both directly
    // and through a link, as is a missing path.
    const std::vector<Case> cases{
        {strange, strange},
        {files / "link", strange},
        {files / "link" / "", strange},
        // Standardized before links are resolved, as the file manager names it.
        {files / "link" / "..", files},
        {plain, std::nullopt},
        {files / "file-link", std::nullopt},
        {files / "missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        fakes.workspace.terminals.clear();
        run(A::openInTerminal(c.given.string()));
        // The expected path is made canonical as well, since the temporary folder itself may lie
        // behind a link.
        if (c.opened) EXPECT_EQ(fakes.workspace.terminals, std::vector<fs::path>{fs::canonical(*c.opened)});
        else EXPECT_TRUE(fakes.workspace.terminals.empty());
    }
    // A path that is not absolute never reaches the terminal.
    run(A::openInTerminal("Files"));
    EXPECT_TRUE(fakes.workspace.terminals.empty());
}

TEST_F(CoordinatorToolCommandsTests, TheDropShelfOpensTogglesAndActsThroughTheCoordinator)
{
    // The whole log is compared below, so entries from the start have to go first.
    fakes.log.clear();
    // Opening without items only shows the shelf. With one item the log has "shelf.add 1" before
    // the show call, so the shelf is filled before it appears. An empty add command still shows
    // it.
    coordinator->openDropShelf({});
    coordinator->openDropShelf({files / "a.txt"});
    coordinator->toggleDropShelf();
    coordinator->toggleDropShelf();
    run(A::addToDropShelf({}));
    EXPECT_EQ(fakes.log, (testing::CallLog{"tools.showDropShelf", "shelf.add 1", "tools.showDropShelf",
                                           "tools.toggleDropShelf", "tools.toggleDropShelf", "tools.showDropShelf"}));

    // The shelf's own buttons.
    const auto photo = image("photo.png");
    // The shelf's callbacks are called directly, as its buttons would, and must lead to the same
    // tools as the commands do.
    auto& shelf = fakes.dropShelf();
    shelf.onOpenExifCleaner({photo});
    EXPECT_EQ(lastModel()->tab, MediaToolsTab::exifCleaner);
    shelf.onOpenImageConverter({photo, file("notes.txt")});
    EXPECT_EQ(lastModel()->tab, MediaToolsTab::imageConverter);
    EXPECT_EQ(lastModel()->urls, std::vector<fs::path>{photo});
    shelf.onOpenBatchRename({photo});
    EXPECT_EQ(lastModel()->kind, "batchRename");
    fakes.log.clear();
    shelf.onRequestHide();
    EXPECT_EQ(fakes.log, (testing::CallLog{"tools.hideDropShelf"}));
    // A text file alone opens no converter, so the last model is still the one from the rename
    // above.
    shelf.onOpenImageConverter({files / "notes.txt"});
    EXPECT_EQ(lastModel()->kind, "batchRename");
    shelf.onMergePDF({photo});
    EXPECT_TRUE(testing::processEventsUntil([&] { return mergedPDFs().size() == 1; }));
    // Deleting asks first.
    const auto alerts = fakes.prompts.alerts.size();
    // The request must raise exactly one more alert, and the photo must still be on disk
    // afterwards.
    shelf.onPermanentDelete({photo});
    EXPECT_EQ(fakes.prompts.alerts.size(), alerts + 1);
    EXPECT_TRUE(fs::exists(photo));
}

}  // namespace
}  // namespace quorvex
