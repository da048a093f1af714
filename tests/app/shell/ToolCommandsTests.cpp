// The drop shelf, media tools, PDF merge, batch rename, checksums, the folder organizer, copied
// paths and the terminal, with fake windows, models and feedback and the real services on real
// files.

#include "app/shell/ToolCommands.hpp"

#include "app/state/AuthorizedFoldersStore.hpp"
#include "app/state/HistoryStore.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"
#include "tests/support/app/OperationTestEnvironment.hpp"
#include "tests/support/app/ToolTestFiles.hpp"

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Digests of the three bytes "abc", in lower-case hex. The tests that use them write exactly those
// bytes, since one trailing newline in the file would give other digests.
const std::string abcSHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string abcMD5 = "900150983cd24fb0d6963f7d28e17f72";

// Each test gets a fresh ToolCommands, built as the last member. What the commands emit lands in
// undone, notUndoable and deleted, and what they show lands in the fakes. Work done in the
// background hands its result to the mainThread fake, so a test decides when that result is
// delivered, and may destroy the commands first.
class ToolCommandsTests : public testing::OperationTestEnvironment {
protected:
    ~ToolCommandsTests() override
    {
        // The commands go before the wait, so a merge that finishes during it finds them already
        // gone.
        commands.reset();
        // A merge still running ends before the folder goes.
        QThreadPool::globalInstance()->waitForDone();
    }

    // Runs while the fixture's members are still being initialized. It hands out references to
    // historyStore and folders, so both have to be declared above commands.
    std::unique_ptr<ToolCommands> makeCommands()
    {
        // Services, settings and stores are the environment's own, while the workspace,
        // pasteboard, models, windows and shelf are fakes. Designated initializers must follow the
        // order in which Collaborators declares its fields.
        auto made = std::make_unique<ToolCommands>(ToolCommands::Collaborators{
            .bookmarkManager = services.bookmarkManager,
            .mediaPrivacyService = services.mediaPrivacyService,
            .batchRenameService = services.batchRenameService,
            .checksumService = services.checksumService,
            .folderOrganizerService = services.folderOrganizerService,
            .settings = settings,
            .historyStore = historyStore,
            .folders = folders,
            .localization = localization,
            .feedback = feedback,
            .workspace = fakes.workspace,
            .pasteboard = fakes.pasteboard,
            .toolModels = fakes.toolModels,
            .toolWindows = fakes.toolWindows,
            .dropShelf = fakes.dropShelf(),
            .mainThread = mainThread.executor(),
        });
        // These connections name no receiver, so each lambda runs directly where the signal is
        // emitted and lasts as long as the commands. Capturing this holds because the fixture
        // outlives them.
        QObject::connect(made.get(), &ToolCommands::undoRequested,
                         [this](const FileOperationRecord& record) { undone.push_back(record); });
        QObject::connect(
            made.get(), &ToolCommands::notUndoable,
            [this](const QuorvexError& error, FileOperationKind kind) { notUndoable.emplace_back(error, kind); });
        // The request is only collected: no file is deleted by it in these tests.
        QObject::connect(made.get(), &ToolCommands::permanentDeleteRequested,
                         [this](const std::vector<fs::path>& urls) { deleted.push_back(urls); });
        return made;
    }

    fs::path file(const std::string& name, const std::string& content = "text") const
    {
        testing::writeFile(files / name, content);
        return files / name;
    }
    fs::path image(const std::string& name, Qt::GlobalColor colour = Qt::red) const
    {
        return testing::writeSolidPNG(files / name, colour);
    }
    // Writes an A6 document with one line of text on each page.
    fs::path pdf(const std::string& name, int pages) const
    {
        QPdfWriter writer(QString::fromStdString((files / name).string()));
        writer.setPageSize(QPageSize(QPageSize::A6));
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            // The writer already stands on its first page, so a new one is started only from the
            // second on: pages = 2 calls newPage once.
            if (page > 0) writer.newPage();
            painter.drawText(100, 100, QString("Page %1").arg(page + 1));
        }
        // Ending the painter completes the PDF, so the returned path names a finished file.
        painter.end();
        return files / name;
    }
    // Searches the folder that file(), image() and pdf() write to, which is where a merge of those
    // items is expected to put its result.
    [[nodiscard]] std::vector<fs::path> mergedPDFs() const { return testing::mergedPDFsIn(files); }
    [[nodiscard]] testing::FakeToolModel* lastModel() const { return fakes.toolModels.last(); }
    [[nodiscard]] std::string banner() const { return feedback.banner(); }
    [[nodiscard]] bool bannerIsError() const { return feedback.bannerIsError(); }
    // Runs what a background task handed back, once it has.
    void finishBackgroundWork() { ASSERT_TRUE(mainThread.runNext()); }
    // The store holds what the commands wrote to the history, taken from the services, not read.
    [[nodiscard]] bool historyHeldAsStored() const
    {
        return historyStore.records() == services.historyRepository.loadAll();
    }

    // Members are initialized from here down. The two stores wrap services from the base class,
    // and commands comes last because makeCommands() needs them.
    HistoryStore historyStore{services.historyRepository};
    AuthorizedFoldersStore folders{services.bookmarkManager};
    std::vector<FileOperationRecord> undone;
    // Why an operation cannot be undone, paired with the kind of operation it was.
    std::vector<std::pair<QuorvexError, FileOperationKind>> notUndoable;
    std::vector<std::vector<fs::path>> deleted;
    fs::path files = makeFolder("Files");
    std::unique_ptr<ToolCommands> commands = makeCommands();
};

TEST_F(ToolCommandsTests, EachToolOpensWithTheItemsItTakes)
{
    const auto photo = image("photo.png");
    const auto notes = file("notes.txt");
    // Set before any tool opens. The last line of the test checks that the limit reached the model
    // of the final row.
    settings.maxHistoryEntries = 12;
    // One way to open a tool and what its model should then hold. An empty tool means that neither
    // a model nor a window may appear.
    struct Row {
        std::string name;
        std::function<void()> open;
        std::string tool;  // empty: nothing opens
        std::vector<fs::path> urls;
        std::optional<MediaToolsTab> tab;
    };
    // The media tools keep images only, so {photo, notes} becomes {photo}, and a selection without
    // images opens nothing. The menu bar entry differs: it opens the cleaner with an empty list.
    // Batch rename takes any kind of file and keeps the order given.
    const std::vector<Row> rows{
        {"the cleaner, images only",
         [&] {
             commands->openMediaTools({photo, notes}, MediaToolsTab::exifCleaner, false);
         },
         "mediaTools",
         {photo},
         MediaToolsTab::exifCleaner},
        {"the converter",
         [&] {
             commands->openMediaTools({notes, photo}, MediaToolsTab::imageConverter, false);
         },
         "mediaTools",
         {photo},
         MediaToolsTab::imageConverter},
        {"text files only: nothing at all",
         [&] { commands->openMediaTools({notes}, MediaToolsTab::exifCleaner, false); },
         "",
         {},
         std::nullopt},
        {"nothing given: nothing at all",
         [&] { commands->openMediaTools({}, MediaToolsTab::imageConverter, false); },
         "",
         {},
         std::nullopt},
        {"the menu bar's cleaner, empty",
         [&] { commands->openExifViewerFromMenuBar(); },
         "mediaTools",
         {},
         MediaToolsTab::exifCleaner},
        {"batch rename",
         [&] {
             commands->openBatchRename({notes, photo});
         },
         "batchRename",
         {notes, photo},
         std::nullopt},
        // The volume root is never renamed; with nothing else nothing opens.
        {"only the volume root", [&] { commands->openBatchRename({"/"}); }, "", {}, std::nullopt},
        {"the volume root left out",
         [&] {
             commands->openBatchRename({"/", notes});
         },
         "batchRename",
         {notes},
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Models pile up over the rows, so each row is measured against the count before it. The
        // log is cleared instead and must hold exactly one entry.
        const auto before = fakes.toolModels.made.size();
        fakes.log.clear();
        row.open();
        if (row.tool.empty()) {
            EXPECT_EQ(fakes.toolModels.made.size(), before);
            EXPECT_TRUE(fakes.log.empty()) << fakes.log.front();
            continue;
        }
        // Stops the test if no model was made, because lastModel() would then return one from an
        // earlier row.
        ASSERT_EQ(fakes.toolModels.made.size(), before + 1);
        auto* model = lastModel();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->kind, row.tool);
        EXPECT_EQ(model->urls, row.urls);
        EXPECT_EQ(model->tab, row.tab);
        EXPECT_EQ(fakes.log, (testing::CallLog{"tools.present " + row.tool}));
        // The window must be given the very model that was made, not merely one with equal
        // contents.
        EXPECT_EQ(fakes.toolWindows.presented[row.tool].get(), model);
    }
    // Everything was readable and writable: nothing was reported missing.
    EXPECT_TRUE(feedback.deniedAccess.empty());
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_EQ(lastModel()->maxHistoryEntries, 12);
}

// Volume roots are left out once, where the items come in: the rename window is given the rest.
TEST_F(ToolCommandsTests, TheRootOfAMountedVolumeIsNeverRenamed)
{
    const auto notes = files / "notes.txt";
    testing::writeFile(notes, "notes");
    // The root is given twice, before and after the file, so dropping only the first one would not
    // pass. This half needs no mounted volume and runs even where the rest is skipped.
    commands->openBatchRename({"/", notes, "/"});
    ASSERT_NE(lastModel(), nullptr);
    EXPECT_EQ(lastModel()->urls, std::vector<fs::path>{notes});

    std::string whyNot;
    const auto mountPoint = folder / "Backup";
    fs::create_directories(mountPoint);
    auto volume = testing::ScratchVolume::tmpfs(mountPoint, 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(std::string("no volume to test with: ") + whyNot);
    const auto inside = mountPoint / "inside.txt";
    testing::writeFile(inside, "inside");
    // The mount point comes once plain and once with a trailing slash, and both are dropped.
    // inside.txt stays: only the root of a volume is refused, not what lies on it. Four paths in,
    // two out.
    commands->openBatchRename({mountPoint, notes, mountPoint.string() + "/", inside});
    EXPECT_EQ(lastModel()->urls, (std::vector<fs::path>{notes, inside}));
}

TEST_F(ToolCommandsTests, AFolderTheToolCannotReachIsReportedAndTheToolStillOpens)
{
    // Root's folders: "nobody" may neither read the first nor write into the second.
    const auto unreadable = makeFolder("Unreadable");
    const auto readOnly = makeFolder("ReadOnly");
    // The image is made in Files and moved, as image() writes only there.
    fs::rename(image("photo.png"), unreadable / "photo.png");
    testing::writeFile(readOnly / "notes.txt", "text");
    // Owner only, so another user can neither list the folder nor reach the photo in it.
    fs::permissions(unreadable, fs::perms::owner_all);
    // Mode 0755: others may list and enter the folder but not create or rename anything in it,
    // which is what a rename needs.
    fs::permissions(readOnly, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                  fs::perms::group_read | fs::perms::group_exec);
    // Gives others the right to pass through every folder above Files, keeping the permissions
    // already there. Without it the unprivileged user would be stopped higher up, and the last
    // case, which expects no denial, would fail. The loop ends at the root, whose parent is
    // itself.
    for (auto path = files.parent_path(); path != path.root_path(); path = path.parent_path())
        fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);

    // Runs one command without privileges and returns what it did as text: a "denied" line for
    // each report, then an "opened" line for each item of the last model. The expected texts hold
    // only their own run's reports, though nothing is cleared in between.
    const auto asNobody = [&](const std::function<void()>& command) {
        std::string whyNot;
        const auto outcome = testing::runUnprivileged(
            [&] {
                command();
                std::string text;
                for (const auto& paths : feedback.deniedAccess) {
                    text += "denied";
                    for (const auto& path : paths) text += " " + path.string();
                    text += "\n";
                }
                // With no model the loop runs over an empty list, so the text then holds the
                // denials alone.
                for (const auto& url : lastModel() ? lastModel()->urls : std::vector<fs::path>{})
                    text += "opened " + url.string() + "\n";
                return text;
            },
            whyNot);
        // No outcome means the run could not be made. The prefix lets the caller tell that from a
        // real result and skip the test with the reason.
        return outcome ? *outcome : "skipped: " + whyNot;
    };
    const auto photo = unreadable / "photo.png";
    const auto media = asNobody([&] { commands->openMediaTools({photo}, MediaToolsTab::imageConverter, false); });
    if (media.starts_with("skipped")) QUORVEX_CANNOT_RUN_HERE(media);
    // The report names the item first and then its folder. The tool opens all the same, with the
    // photo still in its list.
    EXPECT_EQ(media, "denied " + photo.string() + " " + unreadable.string() + "\nopened " + photo.string() + "\n");
    // The rename needs to write in the items' folder.
    const auto notes = readOnly / "notes.txt";
    // Here the folder appears twice: what cannot be written is the folder itself, not the file, so
    // it is both the denied path and the one that explains the denial.
    EXPECT_EQ(asNobody([&] { commands->openBatchRename({notes}); }),
              "denied " + readOnly.string() + " " + readOnly.string() + "\nopened " + notes.string() + "\n");
    // Within reach: nothing reported.
    const auto open = image("open.png");
    EXPECT_EQ(asNobody([&] { commands->openMediaTools({open}, MediaToolsTab::exifCleaner, false); }),
              "opened " + open.string() + "\n");
}

TEST_F(ToolCommandsTests, AToolWindowsOutcomeIsReportedAndARenamesAlsoReloadsTheHistory)
{
    commands->openMediaTools({image("a.png")}, MediaToolsTab::exifCleaner, false);
    ASSERT_NE(lastModel(), nullptr);
    // The flag marks a failure. Both outcomes bring a banner and a notification, but only the
    // success plays a sound, hence one sound for two messages.
    lastModel()->onCompleteFeedback("Cleaned 1 image", false);
    lastModel()->onCompleteFeedback("1 image failed", true);
    EXPECT_EQ(feedback.banners,
              (std::vector<testing::FakeUserFeedback::Banner>{{"Cleaned 1 image", false}, {"1 image failed", true}}));
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_EQ(feedback.notifications, (std::vector<std::string>{"Cleaned 1 image", "1 image failed"}));
    // The cleaner's outcome carries no record, so the history stays empty.
    EXPECT_TRUE(historyStore.records().empty());

    // The rename window's outcome also brings the record the rename wrote; its undo goes back.
    commands->openBatchRename({file("a.txt")});
    FileOperationRecord record;
    record.kind = FileOperationKind::batchRename;
    // The arguments are the message, the failure flag, the record written, and the reason when
    // none could be written. With a record and no reason, nothing may reach notUndoable.
    lastModel()->onDidComplete("Renamed 1 item", false, record, std::nullopt);
    EXPECT_EQ(historyStore.records(), std::vector<FileOperationRecord>{record});
    EXPECT_EQ(banner(), "Renamed 1 item");
    EXPECT_TRUE(notUndoable.empty());
    // A rename the history could not record: the reason goes on, and the history stays.
    const auto full = QuorvexError::insufficientDiskSpace("/state/history.json", 0, 0);
    // The rename itself succeeded, so its banner is still a success. Only the missing undo is
    // passed on, together with the kind batchRename.
    lastModel()->onDidComplete("Renamed 2 items", false, std::nullopt, full);
    EXPECT_EQ(historyStore.records(), std::vector<FileOperationRecord>{record});
    EXPECT_EQ(banner(), "Renamed 2 items");
    EXPECT_EQ(notUndoable,
              (std::vector<std::pair<QuorvexError, FileOperationKind>>{{full, FileOperationKind::batchRename}}));
    // The window's undo request comes out as the undoRequested signal, which the fixture collects
    // in undone.
    lastModel()->onRequestUndo(record, {});
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(undone[0].kind, FileOperationKind::batchRename);

    // Once the commands are gone, a late outcome does nothing.
    auto lateRename = lastModel()->onDidComplete;
    auto lateUndo = lastModel()->onRequestUndo;
    // The first model made is the cleaner's, the last one the rename's. All three callbacks are
    // copied before the commands go, as a window still open would hold them.
    auto lateClean = fakes.toolModels.made.front()->onCompleteFeedback;
    commands.reset();
    feedback.clear();
    lateRename("late", false, record, std::nullopt);
    lateUndo(record, {});
    lateClean("late", false);
    EXPECT_TRUE(feedback.banners.empty());
    // Still the one record from before: the late rename added nothing, and the late undo below
    // left undone at one as well.
    EXPECT_EQ(historyStore.records().size(), 1u);
    EXPECT_EQ(undone.size(), 1u);
}

TEST_F(ToolCommandsTests, MergingWritesAMergedPDFBesideTheItemsAndRevealsIt)
{
    const auto scan = pdf("b-scan.pdf", 2);
    const auto first = image("a-first.png");
    const auto last = image("c-last.png", Qt::blue);
    // The items are given neither in name order nor by type, with a text file among them that must
    // be left out rather than make the merge fail.
    commands->executeMergeToPDF({scan, file("notes.txt"), last, first});
    // The merge runs on a pool thread. Its banner, sound and reveal happen only when the result it
    // handed back is run here.
    ASSERT_TRUE(mainThread.runNext());
    const auto merged = mergedPDFs();
    ASSERT_EQ(merged.size(), 1u) << banner();
    EXPECT_EQ(merged.front().extension(), ".pdf");
    EXPECT_EQ(
        feedback.banners,
        (std::vector<testing::FakeUserFeedback::Banner>{
            {localization.string(LocalizationKey::feedbackPDFMerged, {merged.front().filename().string()}), false}}));
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_EQ(feedback.notifications, (std::vector<std::string>{banner()}));
    EXPECT_EQ(fakes.workspace.changed, (std::vector<fs::path>{files}));
    EXPECT_EQ(fakes.workspace.revealed, (std::vector<std::vector<fs::path>>{{merged.front()}}));
    // Two pages of the PDF and one per image.
    const auto text = testing::readFile(merged.front());
    std::size_t pages = 0;
    // The search text also matches the page tree's "/Type /Pages", so twelve characters are
    // compared to leave those nodes out. What remains is 2 pages of the scan plus 1 for each of
    // the two images, 4 in all. Each search starts one character further on, so no match is found
    // twice.
    for (auto at = text.find("/Type /Page"); at != std::string::npos; at = text.find("/Type /Page", at + 1))
        if (text.compare(at, 12, "/Type /Pages") != 0) ++pages;
    EXPECT_EQ(pages, 4u);
}

TEST_F(ToolCommandsTests, MergingNothingMergeableDoesNothingAndAFailureIsReported)
{
    commands->executeMergeToPDF({file("notes.txt"), files});
    // Waiting for the pool first makes the zero below meaningful: a task still running could
    // otherwise hand back its result after the check.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(mainThread.runPending(), 0);
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_TRUE(mergedPDFs().empty());

    // The name alone gets this file into a merge, and the contents make it fail. The error is
    // reported with the items' folder as fallback, without a sound, and no output file stays
    // behind.
    commands->executeMergeToPDF({file("broken.pdf", "not a PDF at all")});
    ASSERT_TRUE(mainThread.runNext());
    ASSERT_EQ(feedback.utilityErrors.size(), 1u);
    EXPECT_EQ(feedback.utilityErrors[0].fallbackDirectory, files);
    EXPECT_TRUE(feedback.bannerIsError());
    EXPECT_EQ(feedback.sounds, 0);
    EXPECT_TRUE(fakes.workspace.revealed.empty());
    EXPECT_TRUE(mergedPDFs().empty());

    // Gone before the merge comes back: nothing is told.
    feedback.clear();
    commands->executeMergeToPDF({image("late.png")});
    // Waits until the result is queued but does not run it, so the commands can be destroyed in
    // exactly that gap.
    ASSERT_TRUE(mainThread.waitForWork());
    commands.reset();
    // One piece of work does run, which shows that the result arrived and was dropped because the
    // commands were gone.
    EXPECT_EQ(mainThread.runPending(), 1);
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_TRUE(fakes.workspace.revealed.empty());
}

TEST_F(ToolCommandsTests, CopiedPathsAreOneLineEachWithABannerAndASoundButNoNotification)
{
    // An empty list leaves the pasteboard without text, rather than with an empty string, and
    // shows no banner.
    commands->copyPathsFromService({});
    EXPECT_FALSE(fakes.pasteboard.text());
    EXPECT_TRUE(feedback.banners.empty());

    const auto spaced = makeFolder("With space");
    // b.txt is never created: paths are copied as given, without a check that they exist. They are
    // joined by newlines with none at the end, and the space is neither quoted nor escaped.
    commands->copyPathsFromService({file("a.txt"), spaced, files / "b.txt"});
    EXPECT_EQ(fakes.pasteboard.text(),
              (files / "a.txt").string() + "\n" + spaced.string() + "\n" + (files / "b.txt").string());
    EXPECT_EQ(banner(), localization.string(LocalizationKey::feedbackPathCopied));
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_TRUE(feedback.notifications.empty());
}

TEST_F(ToolCommandsTests, OnlyAnExistingFolderWithItsLinksResolvedOpensATerminal)
{
    // A shell would run this folder name as a command substitution. It has to arrive as a plain
    // path.
    const auto strange = makeFolder("$(touch x)");
    fs::create_directory_symlink(strange, files / "link");
    const auto plain = file("script.sh", "#!/bin/sh\ntouch x\n");
    fs::create_symlink(plain, files / "file-link");
    struct Case {
        fs::path given;
        std::optional<fs::path> opened;
    };
    // For "link/.." the order matters. Removing the dots first gives Files, which holds the link.
    // Resolving the link first would give the folder that holds its target. A file opens nothing,
    // even through a link, and neither does a missing path.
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
        commands->executeOpenInTerminal(c.given);
        if (c.opened) {
            // The expected path is made canonical too, because the temporary folder may itself be
            // reached through a link.
            EXPECT_EQ(fakes.workspace.terminals, std::vector<fs::path>{fs::canonical(*c.opened)});
        } else {
            EXPECT_TRUE(fakes.workspace.terminals.empty());
        }
    }
}

TEST_F(ToolCommandsTests, TheDropShelfOpensTogglesAndItsButtonsReachTheTools)
{
    fakes.log.clear();
    // An empty list only shows the shelf. With an item, the log has "shelf.add 1" before the
    // window is shown, so the shelf appears already filled.
    commands->openDropShelf({});
    commands->openDropShelf({files / "a.txt"});
    commands->toggleDropShelf();
    commands->toggleDropShelf();
    EXPECT_EQ(fakes.log, (testing::CallLog{"tools.showDropShelf", "shelf.add 1", "tools.showDropShelf",
                                           "tools.toggleDropShelf", "tools.toggleDropShelf"}));

    const auto photo = image("photo.png");
    // The shelf belongs to the fakes, not to the commands, so its buttons can still be pressed
    // after the commands are gone.
    auto& shelf = fakes.dropShelf();
    shelf.notifier.exifCleanerRequested({photo});
    EXPECT_EQ(lastModel()->tab, MediaToolsTab::exifCleaner);
    shelf.notifier.imageConverterRequested({photo, file("notes.txt")});
    EXPECT_EQ(lastModel()->tab, MediaToolsTab::imageConverter);
    EXPECT_EQ(lastModel()->urls, std::vector<fs::path>{photo});
    shelf.notifier.batchRenameRequested({photo});
    EXPECT_EQ(lastModel()->kind, "batchRename");
    fakes.log.clear();
    shelf.notifier.hideRequested();
    EXPECT_EQ(fakes.log, (testing::CallLog{"tools.hideDropShelf"}));
    // A text file alone gives the converter nothing to open, so the last model is still the
    // rename's from before.
    shelf.notifier.imageConverterRequested({files / "notes.txt"});
    EXPECT_EQ(lastModel()->kind, "batchRename");
    // The button takes the same path as a merge from elsewhere: the result is handed back and has
    // to be run before the PDF is looked for.
    shelf.notifier.mergePDFRequested({photo});
    ASSERT_TRUE(mainThread.runNext());
    EXPECT_EQ(mergedPDFs().size(), 1u);
    // Deleting goes to the owner's confirmed delete.
    shelf.notifier.permanentDeleteRequested({photo});
    EXPECT_EQ(deleted, std::vector<std::vector<fs::path>>{{photo}});

    // Once the commands are gone, the buttons do nothing.
    commands.reset();
    fakes.log.clear();
    shelf.notifier.hideRequested();
    shelf.notifier.permanentDeleteRequested({photo});
    EXPECT_TRUE(fakes.log.empty());
    EXPECT_EQ(deleted.size(), 1u);
}

// Checksums.

TEST_F(ToolCommandsTests, VerifyWithProseOnTheClipboardWarnsAndStillOpensTheInspector)
{
    // This local name hides the fixture's file() helper for the rest of the test.
    const auto file = folder / "abc.txt";
    testing::writeFile(file, "abc");
    fakes.pasteboard.setText("Please check that the download is complete before 2025.");
    commands->executeVerifyChecksumAgainstClipboard(file);
    // The warning counts as a failure: it brings a banner and a notification but no sound. The
    // inspector still opens, with an empty expected hash.
    EXPECT_EQ(
        feedback.banners,
        (std::vector<testing::FakeUserFeedback::Banner>{{"The clipboard holds no SHA-256 or MD5 checksum.", true}}));
    EXPECT_EQ(feedback.notifications, std::vector<std::string>{banner()});
    EXPECT_EQ(feedback.sounds, 0);
    ASSERT_TRUE(lastModel());
    EXPECT_EQ(lastModel()->kind, "checksum");
    EXPECT_EQ(lastModel()->fileURL, file);
    EXPECT_EQ(lastModel()->initialExpectedHash, "");
    EXPECT_TRUE(fakes.toolWindows.presented.contains("checksum"));

    // A checksum tool's line: the whole trimmed line goes to the inspector.
    feedback.clear();
    // Only the outer blanks and newlines are trimmed. The two spaces and the file name after the
    // digest stay, as the next check shows.
    fakes.pasteboard.setText("\n  " + abcSHA256 + "  abc.txt\n");
    commands->executeVerifyChecksumAgainstClipboard(file);
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_EQ(lastModel()->initialExpectedHash, abcSHA256 + "  abc.txt");
}

TEST_F(ToolCommandsTests, TheDigestGoesToTheClipboardWithBannerSoundAndNotification)
{
    const auto file = folder / "abc.txt";
    testing::writeFile(file, "abc");
    struct Case {
        ChecksumAlgorithm algorithm;
        std::string digest;
        std::string banner;
    };
    const std::vector<Case> cases{
        {ChecksumAlgorithm::md5, abcMD5, "MD5 checksum copied"},
        {ChecksumAlgorithm::sha256, abcSHA256, "SHA-256 checksum copied"},
    };
    for (const auto& c : cases) {
        // Put there anew for each algorithm, so the digest found afterwards must come from this
        // pass.
        fakes.pasteboard.setText("before");
        commands->executeCopyChecksum(file, c.algorithm);
        // The digest is computed in the background, and the pasteboard and banner change only once
        // its result is run.
        finishBackgroundWork();
        EXPECT_EQ(fakes.pasteboard.text(), c.digest) << c.banner;
        EXPECT_EQ(banner(), c.banner);
        EXPECT_FALSE(bannerIsError());
    }
    EXPECT_EQ(feedback.sounds, 2);
    EXPECT_EQ(feedback.notifications, (std::vector<std::string>{"MD5 checksum copied", "SHA-256 checksum copied"}));
}

TEST_F(ToolCommandsTests, CopyingTheDigestOfAFolderOrAMissingFileLeavesTheClipboardAlone)
{
    fakes.pasteboard.setText("keep me");
    const auto missing = folder / "missing.txt";
    const auto aFolder = makeFolder("Folder");
    // The missing file comes first and the folder second, which fixes the order of the two errors
    // checked below.
    for (const auto& path : {missing, aFolder}) {
        commands->executeCopyChecksum(path, ChecksumAlgorithm::md5);
        finishBackgroundWork();
    }
    ASSERT_EQ(feedback.utilityErrors.size(), 2u);
    ASSERT_TRUE(feedback.utilityErrors[0].error);
    EXPECT_TRUE(feedback.utilityErrors[0].error->is<QuorvexError::SourceNotFound>());
    // A denial would be explained by the file's folder.
    EXPECT_EQ(feedback.utilityErrors[0].fallbackDirectory, folder.path());
    // The folder case names the parent of the folder given, not that folder itself.
    EXPECT_EQ(feedback.utilityErrors[1].fallbackDirectory, folder.path());
    EXPECT_EQ(fakes.pasteboard.text(), "keep me");
    EXPECT_EQ(feedback.sounds, 0);
}

TEST_F(ToolCommandsTests, TheInspectorTakesAHashFromTheClipboardUnlessGivenOne)
{
    const auto file = folder / "first.bin";
    testing::writeFile(file, "1");
    struct Case {
        std::string clipboard;
        std::optional<std::string> given;
        std::string expected;
    };
    // Without a given hash the clipboard is used, trimmed but with its "MD5:" label kept. A given
    // one wins even when it is empty, so "" leaves the field blank although the clipboard holds a
    // digest. Prose is ignored without a warning, unlike when verifying against the clipboard.
    const std::vector<Case> cases{
        {" MD5: " + abcMD5 + " ", std::nullopt, "MD5: " + abcMD5},
        {" MD5: " + abcMD5 + " ", "", ""},
        {"", abcSHA256, abcSHA256},
        {"no hash here", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        fakes.pasteboard.setText(c.clipboard);
        commands->executeInspectChecksum(file, c.given);
        ASSERT_TRUE(lastModel());
        EXPECT_EQ(lastModel()->fileURL, file);
        EXPECT_EQ(lastModel()->initialExpectedHash, c.expected) << c.clipboard;
    }
    // Every call makes a model of its own, so an inspector opened earlier is not reused.
    EXPECT_EQ(fakes.toolModels.made.size(), cases.size());
    EXPECT_TRUE(feedback.banners.empty());
}

TEST_F(ToolCommandsTests, TheOrganizerNeverOpensOnTheRootAndOpensEvenOnAMissingFolder)
{
    // Three spellings of the root. The last two only become "/" once the dots are removed, so
    // comparing the text as given would let them through.
    for (const std::string root : {"/", "/.", "/tmp/.."}) commands->openFolderOrganizer(root);
    EXPECT_TRUE(fakes.toolModels.made.empty());
    EXPECT_TRUE(feedback.deniedAccess.empty());

    const auto target = makeFolder("Downloads");
    settings.maxHistoryEntries = 25;
    // The trailing dot is removed as well: the model is given the plain folder path.
    commands->openFolderOrganizer(target / ".");
    ASSERT_EQ(fakes.toolModels.made.size(), 1u);
    EXPECT_EQ(lastModel()->kind, "folderOrganizer");
    EXPECT_EQ(lastModel()->fileURL, target);
    EXPECT_EQ(lastModel()->maxHistoryEntries, 25);
    EXPECT_TRUE(fakes.toolWindows.presented.contains("folderOrganizer"));

    // A folder that is not there opens too: the window says what it cannot read.
    commands->openFolderOrganizer(folder / "Missing");
    EXPECT_EQ(fakes.toolModels.made.size(), 2u);
    EXPECT_TRUE(feedback.deniedAccess.empty());
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
}

TEST_F(ToolCommandsTests, TheDesktopOrganizerOpensTheDesktopUserDirsDirsNames)
{
    // With the variable unset, the settings folder falls back to .config in the home folder, where
    // the file is written below.
    home.environment().unset("XDG_CONFIG_HOME");
    const auto desktop = home.home() / "Schreibtisch";
    fs::create_directories(desktop);
    fs::create_directories(home.home() / ".config");
    // $HOME is written out literally and has to be expanded by whoever reads the file. The folder
    // is not called Desktop, so a fixed name would not pass.
    testing::writeFile(home.home() / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    commands->openDesktopOrganizerFromMenuBar();
    ASSERT_TRUE(lastModel());
    EXPECT_EQ(lastModel()->fileURL, desktop);
}

TEST_F(ToolCommandsTests, TheOrganizersCallbacksReportUndoAndDoNothingOnceTheCommandsAreGone)
{
    const auto target = makeFolder("Organize");
    commands->openFolderOrganizer(target);
    ASSERT_TRUE(lastModel());
    auto* model = lastModel();

    // Neither a record nor a reason is given, so there is nothing to add to the history and
    // nothing to pass on as not undoable.
    model->onDidComplete("Organized 3 files", false, std::nullopt, std::nullopt);
    model->onDidComplete("Could not organize", true, std::nullopt, std::nullopt);
    EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{{"Organized 3 files", false},
                                                                                {"Could not organize", true}}));
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_EQ(feedback.notifications, (std::vector<std::string>{"Organized 3 files", "Could not organize"}));
    EXPECT_TRUE(historyHeldAsStored());

    // A run whose record could not be written hands on why.
    model->onDidComplete("Organized 1 file", false, std::nullopt,
                         QuorvexError::insufficientDiskSpace(container.historyFileURL().string(), 0, 0));
    ASSERT_EQ(notUndoable.size(), 1u);
    EXPECT_TRUE(notUndoable[0].first.is<QuorvexError::InsufficientDiskSpace>());
    // The kind is the organizer's own, although the callback was given no record to take it from.
    EXPECT_EQ(notUndoable[0].second, FileOperationKind::organizeFolder);

    FileOperationRecord record;
    record.kind = FileOperationKind::organizeFolder;
    model->onRequestUndo(record, {});
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(undone[0].kind, FileOperationKind::organizeFolder);

    // A folder chosen in the window is authorized through the store, which shows it at once.
    const auto chosen = makeFolder("Chosen");
    int folderChanges = 0;
    QObject::connect(&folders, &AuthorizedFoldersStore::changed, [&] { ++folderChanges; });
    // Checks that the callback was set at all, since calling an empty one would throw.
    ASSERT_TRUE(model->authorizeFolder);
    model->authorizeFolder(chosen);
    // One choice brings exactly one change signal. The folder then shows both in the store's list
    // and in the bookmark manager behind it.
    EXPECT_EQ(folderChanges, 1);
    ASSERT_EQ(folders.folders().size(), 1u);
    EXPECT_EQ(folders.folders().front().path, chosen.string());
    EXPECT_TRUE(services.bookmarkManager.isPathCovered(chosen));

    // The window may outlive the commands: its callbacks then do nothing.
    auto kept = std::move(fakes.toolWindows.presented["folderOrganizer"]);
    commands.reset();
    feedback.clear();
    model->onDidComplete("late", false, std::nullopt, std::nullopt);
    model->onRequestUndo(record, {});
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_EQ(undone.size(), 1u);
    EXPECT_TRUE(historyHeldAsStored());
}

}  // namespace
}  // namespace quorvex
