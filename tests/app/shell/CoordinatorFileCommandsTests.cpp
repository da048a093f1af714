// New items, permanent delete, checksums and folder utilities as the extension's commands and the
// menus reach them through the coordinator, and the words and settings the coordinator tells their
// outcomes with, on real files. The commands themselves: FileCommandsTests.cpp.

#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/UserPrompts.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/LockFlags.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/Unprivileged.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

// The digests of the three bytes "abc" without a newline, as the checksum test writes them. The
// MD5 one also serves as clipboard text in the inspect test.
const std::string abcSHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string abcMD5 = "900150983cd24fb0d6963f7d28e17f72";

// The coordinator needs its event loop and thread pool, which a forked child does not have, so
// the permission cases turn the whole process (every thread) into the unprivileged user for a
// while, with root kept as the saved user to come back to.
class AsUnprivilegedUser {
public:
    // Build this after start() and after the folders are set up, since from here on the whole
    // process has only the unprivileged user's access.
    AsUnprivilegedUser()
    {
        // A process that is not root has nothing to switch. It is refused as it stands, and
        // active() says so.
        if (::geteuid() != 0) return;
        // The group goes first: once the effective user is no longer root, the process may not
        // take on another group. Only the effective ids change, which is what makes the way back
        // possible.
        switched_ = ::setegid(testing::unprivilegedId) == 0 && ::seteuid(testing::unprivilegedId) == 0;
    }
    ~AsUnprivilegedUser() { back(); }
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

    // True after a switch and true for a process that never was root. False only for root that
    // could not switch, where no folder would refuse anything and the test cannot run.
    [[nodiscard]] bool active() const { return switched_ || ::geteuid() != 0; }
    // Runs `work` as root again (as the user would change access in another program).
    void asRoot(const std::function<void()>& work) const
    {
        if (!switched_) return work();
        (void)::seteuid(0);
        (void)::setegid(0);
        // The user was restored before the group, because only root may set it. Afterwards the
        // order is turned round, as in the constructor.
        work();
        (void)::setegid(testing::unprivilegedId);
        (void)::seteuid(testing::unprivilegedId);
    }

private:
    void back()
    {
        // Does nothing unless the constructor switched, so a process started as an ordinary user
        // keeps its ids.
        if (!switched_) return;
        (void)::seteuid(0);
        (void)::setegid(0);
        switched_ = false;
    }
    bool switched_ = false;
};

// The settings are saved in the constructor, so they are on disk before a test calls start().
// Commands then go in through run(), and their outcomes are read from the banner and the fakes.
class CoordinatorFileCommandsTests : public testing::CoordinatorFixture {
protected:
    CoordinatorFileCommandsTests()
    {
        AppSettings settings;
        settings.dimCutIcons = false;
        SettingsRepository(container).save(settings);
    }

    // Waits for the banner a background task sets.
    bool waitForBanner(const std::function<bool(const std::string&)>& matches)
    {
        // A banner that already matches ends the wait at once. A test that expects the same text
        // twice must clear the banner in between.
        return testing::processEventsUntil([&] { return coordinator->feedbackBanner() && matches(banner()); });
    }
    void updateSettings(const std::function<void(AppSettings&)>& change) { coordinator->updateSettings(change); }

    // The permission cases: the test's folders and the bundle's language packs (read again on
    // every reload) open to others, the shared folder the user's own.
    void openUpForUnprivilegedUser()
    {
        // Call this while still root and before AsUnprivilegedUser is built, since giving files to
        // another user needs root.
        const auto& root = home.root();
        for (const auto& start : {folder.path(), bundle.bundlePath()}) {
            // Climbs from each start to the home's root, the root included: for /r/home/a it opens
            // /r/home/a, /r/home and /r. A folder closed anywhere on the way would hide everything
            // below it.
            for (auto path = start; path.string().starts_with(root.string()); path = path.parent_path()) {
                // Adds reading and entering but no writing, so folders made by root go on refusing
                // new entries.
                fs::permissions(
                    path,
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
                if (path == root) break;
            }
        }
        // The iterator visits what is in the shared folder but not the folder itself, which is why
        // that is handed over separately below. lchown changes a link and not what it points to.
        for (const auto& entry : fs::recursive_directory_iterator(container.rootDirectory))
            (void)::lchown(entry.path().c_str(), testing::unprivilegedId, testing::unprivilegedId);
        (void)::chown(container.rootDirectory.c_str(), testing::unprivilegedId, testing::unprivilegedId);
    }
};

// New file and new folder.

TEST_F(CoordinatorFileCommandsTests, ANewFileFromATemplateIsRecordedAnnouncedAndRevealed)
{
    start();
    const auto target = makeFolder("Target");
    run(A::createNewFile(target.string(), "builtin.md"));
    ASSERT_TRUE(fs::exists(target / "Untitled.md")) << banner();
    EXPECT_EQ(testing::readFile(target / "Untitled.md"), "# Title\n\n");
    EXPECT_EQ(banner(), "Created “Untitled.md”");
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(fakes.workspace.revealed, (std::vector<std::vector<fs::path>>{{target / "Untitled.md"}}));
    // Creating a file posts no notification although none were switched off. The checksum test
    // below, under the same settings, gets one for each copy.
    EXPECT_TRUE(notified().empty());
    // Stops the test before front() would be called on an empty history.
    ASSERT_FALSE(coordinator->history().empty());
    EXPECT_EQ(coordinator->history().front().kind, FileOperationKind::createFile);

    // A disabled template still serves a request that names it.
    updateSettings([](AppSettings& settings) {
        for (auto& entry : settings.templates) entry.isEnabled = false;
    });
    run(A::createNewFile(target.string(), "builtin.md"));
    // "Untitled.md" is taken by the first run, so the second file gets the number 2.
    EXPECT_TRUE(fs::exists(target / "Untitled 2.md"));
}

TEST_F(CoordinatorFileCommandsTests, WithSoundsAndNotificationsOffOnlyTheBannerTells)
{
    start();
    updateSettings([](AppSettings& settings) {
        settings.playSoundOnComplete = false;
        settings.showNotifications = false;
    });
    const auto target = makeFolder("Quiet");
    run(A::createNewFolder(target.string()));
    // Made after the new-folder command, so that flattening has one file to move: a.txt counts as
    // 1 and the folder "sub" does not count.
    fs::create_directories(target / "sub");
    testing::writeFile(target / "sub/a.txt", "a");
    run(A::flattenFolder(target.string()));
    EXPECT_EQ(banner(), "Flattened “Quiet” — files moved up: 1");
    // Nothing is cleared between the two commands, so this covers the new folder as well as the
    // flattening.
    EXPECT_TRUE(fakes.sounds.played.empty());
    EXPECT_TRUE(notified().empty());
}

// The permission cases, as a user whom the folders refuse.

TEST_F(CoordinatorFileCommandsTests, ARefusedNewFolderOrFileSaysWhichPermissionIsMissingAndAsksForNoFolder)
{
    start();
    // Made as root and never opened for writing, so the user taken on below may look into it but
    // create nothing there.
    const auto refusing = makeFolder("Refusing");
    openUpForUnprivilegedUser();
    AsUnprivilegedUser user;
    if (!user.active()) QUORVEX_CANNOT_RUN_HERE("cannot become an unprivileged user here");
    const auto permissionText = "You don’t have permission to write in “Refusing”.";

    // Called directly, as the Services entry does. This route posts a notification with the
    // banner, while the new-file command further down sets only the banner.
    coordinator->fileCommands()->createNewFolderFromService(refusing);
    EXPECT_EQ(banner(), permissionText);
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), std::vector<std::string>{permissionText});
    // The name was asked for once, and the refusal did not bring the question up again.
    EXPECT_EQ(fakes.prompts.textAlerts.size(), 1u);

    // Both halves expect the same text. Without clearing, the second would pass on what the first
    // left behind.
    fakes.notifications.posted.clear();
    coordinator->setFeedbackBanner(std::nullopt);
    run(A::createNewFile(refusing.string(), "builtin.txt"));
    EXPECT_EQ(banner(), permissionText);
    EXPECT_TRUE(bannerIsError());
    EXPECT_TRUE(notified().empty());

    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_TRUE(fs::is_empty(refusing));
}

TEST_F(CoordinatorFileCommandsTests, APartlyRefusedDeleteNamesTheFolderItMayNotWriteInto)
{
    start();
    const auto open = makeFolder("Open");
    const auto guarded = makeFolder("Guarded");
    for (const auto* name : {"a.txt", "b.txt"}) testing::writeFile(open / name, name);
    testing::writeFile(guarded / "c.txt", "c");
    // Deleting a file needs write access to its folder, not to the file. With "Open" writable for
    // everyone, root's a.txt and b.txt can go, while c.txt is held by "Guarded".
    fs::permissions(open, fs::perms::all);
    // Staged while still root: a.txt and c.txt in the cut session, b.txt on the shelf. The shared
    // files are handed over afterwards, so the delete may update the session as the other user.
    run(A::cutItems({(open / "a.txt").string(), (guarded / "c.txt").string()}));
    fakes.dropShelf().addURLs({open / "b.txt"});
    openUpForUnprivilegedUser();
    AsUnprivilegedUser user;
    if (!user.active()) QUORVEX_CANNOT_RUN_HERE("cannot become an unprivileged user here");
    // Answers with the second button, the one that lets the delete go on. The answer must be
    // waiting before the command runs.
    fakes.prompts.alertAnswers = {firstButtonReturn + 1};

    run(A::permanentDelete({(open / "a.txt").string(), (open / "b.txt").string(), (guarded / "c.txt").string()}));
    const auto expected = "Deleted: 2. Failed: 1. You don’t have permission to write in “Guarded”.";
    // The delete finishes in the background, so its banner is awaited. Two files go from "Open"
    // and one stays in "Guarded", hence 2 and 1.
    ASSERT_TRUE(waitForBanner([&](const std::string& text) { return text == expected; })) << banner();
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), std::vector<std::string>{expected});
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_EQ(fakes.prompts.alerts.size(), 1u);
    EXPECT_FALSE(fs::exists(open / "a.txt"));
    EXPECT_FALSE(fs::exists(open / "b.txt"));
    // The refused item stays on disk and, as checked next, also stays staged, so only what was
    // really deleted is dropped from the cut.
    EXPECT_TRUE(fs::exists(guarded / "c.txt"));
    // Deleted items leave the staged session and the shelf; the folder is told it changed.
    EXPECT_EQ(coordinator->cutSession().itemPaths(), std::set<std::string>{(guarded / "c.txt").string()});
    EXPECT_TRUE(fakes.dropShelf().added.empty());
    EXPECT_NE(std::find(fakes.workspace.changed.begin(), fakes.workspace.changed.end(), open),
              fakes.workspace.changed.end());
    EXPECT_EQ(coordinator->history().front().kind, FileOperationKind::permanentDelete);
}

// What the coordinator tells.

TEST_F(CoordinatorFileCommandsTests, FailedFileCommandsAreToldInTheCoordinatorsWordsWithANotification)
{
    start();
    // A path that is not absolute names no item: the command is dropped.
    run(A::groupIntoFolder({"relative.txt"}));
    EXPECT_FALSE(coordinator->feedbackBanner());

    run(A::groupIntoFolder({home.home().string()}));
    EXPECT_EQ(banner(), "“home” is protected by the system and can’t be changed.");
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), (std::vector<std::string>{banner()}));

    fakes.notifications.posted.clear();
    const auto file = folder / "plain.txt";
    testing::writeFile(file, "x");
    // The file exists but is no folder. Flattening reports it as not found and gives the full
    // path, where the checksum command below gives only the name.
    run(A::flattenFolder(file.string()));
    EXPECT_EQ(banner(), "“" + file.string() + "” can’t be found.");
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), (std::vector<std::string>{banner()}));

    fakes.notifications.posted.clear();
    run(A::copyChecksum((folder / "missing.txt").string(), "md5"));
    // Checksums are worked out in the background, so this banner is awaited, while the ones above
    // are there when run() returns.
    ASSERT_TRUE(waitForBanner([](const std::string& text) { return text == "“missing.txt” can’t be found."; }))
        << banner();
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), (std::vector<std::string>{banner()}));
    // Played sounds are never cleared in this test, so none of the failures made one.
    EXPECT_TRUE(fakes.sounds.played.empty());
}

// Checksums.

TEST_F(CoordinatorFileCommandsTests, OnlyLowerCaseMd5CopiesAnMd5Digest)
{
    start();
    const auto file = folder / "abc.txt";
    testing::writeFile(file, "abc");
    // The name is compared exactly: "md5" alone gives MD5, and any other name tried here, "MD5"
    // and the unknown "blake3" included, falls back to SHA-256.
    struct Case {
        std::string algorithm;
        std::string digest;
        std::string banner;
    };
    const std::vector<Case> cases{
        {"md5", abcMD5, "MD5 checksum copied"},
        {"MD5", abcSHA256, "SHA-256 checksum copied"},
        {"sha256", abcSHA256, "SHA-256 checksum copied"},
        {"blake3", abcSHA256, "SHA-256 checksum copied"},
    };
    for (const auto& c : cases) {
        fakes.pasteboard.setText("before");
        // The last three rows expect the same banner and digest. Without the two resets, a row
        // would pass on the result of the one before it.
        coordinator->setFeedbackBanner(std::nullopt);
        run(A::copyChecksum(file.string(), c.algorithm));
        ASSERT_TRUE(waitForBanner([&](const std::string& text) { return text == c.banner; })) << c.algorithm;
        EXPECT_EQ(fakes.pasteboard.text(), c.digest) << c.algorithm;
        EXPECT_FALSE(bannerIsError());
    }
    EXPECT_EQ(fakes.sounds.played.size(), cases.size());
    EXPECT_EQ(notified().size(), cases.size());
}

TEST_F(CoordinatorFileCommandsTests, InspectTakesTheFirstPathAndAHashFromTheClipboardUnlessGivenOne)
{
    start();
    const auto first = folder / "first.bin";
    testing::writeFile(first, "1");
    // The blanks at both ends are trimmed, but the "MD5: " label stays in the expected hash.
    fakes.pasteboard.setText(" MD5: " + abcMD5 + " ");
    run(A::inspectChecksum({first.string(), (folder / "second.bin").string(), (folder / "third.bin").string()}));
    ASSERT_EQ(fakes.toolModels.made.size(), 1u);
    EXPECT_EQ(lastModel()->fileURL, first);
    EXPECT_EQ(lastModel()->initialExpectedHash, "MD5: " + abcMD5);

    // An empty string counts as a given hash: the clipboard still holds the MD5 text here, yet the
    // field comes out empty.
    coordinator->toolCommands()->executeInspectChecksum(first, std::string());
    EXPECT_EQ(lastModel()->initialExpectedHash, "");
    fakes.pasteboard.setText("no hash here");
    run(A::inspectChecksum({first.string()}));
    EXPECT_EQ(lastModel()->initialExpectedHash, "");
    run(A::inspectChecksum({}));
    // An empty list opens nothing, so the count stays at the three inspections before it.
    EXPECT_EQ(fakes.toolModels.made.size(), 3u);
    EXPECT_FALSE(coordinator->feedbackBanner());
}

// Folder utilities.

TEST_F(CoordinatorFileCommandsTests, FlattenThroughALinkToTheHomeFolderIsRefusedAsProtected)
{
    start();
    fs::create_directories(home.home() / "Projects");
    testing::writeFile(home.home() / "Projects/notes.txt", "notes");
    // The link lies outside the home folder under another name. The refusal therefore has to come
    // from where it leads, and the banner names "home", not "home-link".
    const auto link = folder / "home-link";
    fs::create_directory_symlink(home.home(), link);
    run(A::flattenFolder(link.string()));
    EXPECT_EQ(banner(), "“home” is protected by the system and can’t be changed.");
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(testing::readFile(home.home() / "Projects/notes.txt"), "notes");
    // Flattening the home folder would have moved notes.txt up to this place.
    EXPECT_FALSE(fs::exists(home.home() / "notes.txt"));
}

TEST_F(CoordinatorFileCommandsTests, TheOrganizerNeverOpensOnTheRootAndNamesAFolderThisUserMayNotRead)
{
    start();
    // All three spellings come down to the root once "." and ".." are resolved, so comparing the
    // text with "/" would let two of them through.
    for (const std::string root : {"/", "/.", "/tmp/.."}) coordinator->toolCommands()->openFolderOrganizer(root);
    run(A::openFolderOrganizer("/"));
    EXPECT_TRUE(fakes.toolModels.made.empty());
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_FALSE(coordinator->feedbackBanner());

    const auto target = makeFolder("Downloads");
    run(A::openFolderOrganizer((target / ".").string()));
    ASSERT_EQ(fakes.toolModels.made.size(), 1u);
    EXPECT_EQ(lastModel()->kind, "folderOrganizer");
    // The trailing "." is gone: the window gets the plain folder path.
    EXPECT_EQ(lastModel()->fileURL, target);
    EXPECT_EQ(lastModel()->maxHistoryEntries, 50);
    EXPECT_TRUE(fakes.toolWindows.presented.contains("folderOrganizer"));
    EXPECT_TRUE(fakes.prompts.openPanels.empty());

    // A folder that is not there opens too: the window says what it cannot read.
    coordinator->toolCommands()->openFolderOrganizer(folder / "Missing");
    EXPECT_EQ(fakes.toolModels.made.size(), 2u);
    EXPECT_FALSE(coordinator->feedbackBanner());

    // One this user may not read is named first, without a folder prompt.
    const auto closed = makeFolder("Closed");
    openUpForUnprivilegedUser();
    // Without an option the call replaces the mode, so only the owner, root, may still read the
    // folder. It comes last because the step above opens folders to others.
    fs::permissions(closed, fs::perms::owner_all);
    AsUnprivilegedUser user;
    if (!user.active()) QUORVEX_CANNOT_RUN_HERE("cannot become an unprivileged user here");
    coordinator->toolCommands()->openFolderOrganizer(closed);
    EXPECT_EQ(banner(), "You don’t have permission to read “Closed”.");
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), std::vector<std::string>{banner()});
    // The organizer is still opened after the message: the three models are for "Downloads",
    // "Missing" and "Closed".
    EXPECT_EQ(fakes.toolModels.made.size(), 3u);
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
}

// Calls the model's callbacks by hand, first with the coordinator alive, where they reach banner,
// sound and notification, and then after it has been destroyed.
TEST_F(CoordinatorFileCommandsTests, TheOrganizersCallbacksReportAndOutliveTheCoordinator)
{
    start();
    const auto target = makeFolder("Organize");
    coordinator->toolCommands()->openFolderOrganizer(target);
    ASSERT_TRUE(lastModel());
    auto* model = lastModel();

    model->onDidComplete("Organized 3 files", false, std::nullopt, std::nullopt);
    EXPECT_EQ(banner(), "Organized 3 files");
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    model->onDidComplete("Could not organize", true, std::nullopt, std::nullopt);
    EXPECT_TRUE(bannerIsError());
    // Still the one sound from the success before: an error is shown and notified but not sounded.
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(notified(), (std::vector<std::string>{"Organized 3 files", "Could not organize"}));

    fakes.log.clear();
    // The window may outlive the coordinator: its callbacks then do nothing.
    auto kept = std::move(fakes.toolWindows.presented["folderOrganizer"]);
    // The window was moved out of the fake's map beforehand, so it stays alive in `kept` while the
    // coordinator goes.
    coordinator.reset();
    model->onDidComplete("late", false, std::nullopt, std::nullopt);
    model->onRequestUndo(FileOperationRecord(), {});
    // The log was emptied before the reset, so neither destroying the coordinator nor the two late
    // callbacks may leave an entry.
    EXPECT_TRUE(fakes.log.empty());
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
}

// The desktop's text alert the new-folder name is asked in.

TEST(TextAlertTests, TheSuggestionComesSelectedTypingReplacesItAndEscapeCancels)
{
    // The real prompts on a real Qt dialog, not the fakes the coordinator tests use.
    QtUserPrompts prompts;
    const AlertRequest request{.style = AlertStyle::informational,
                               .messageText = "New folder",
                               .informativeText = "Enter a name for the new folder in “Projects”.",
                               .buttons = {"Create", "Cancel"},
                               .floating = true,
                               .iconSymbol = "folder.badge.plus"};
    struct Seen {
        QString selected, placeholder;
        int width = 0;
        QStringList buttons;
    } seen;
    // Call this before runTextAlert, which does not return until the dialog is closed. The timer
    // fires inside the dialog's own event loop and plays the user there. `typed` and `key` are
    // copied because the lambda runs after this call has returned.
    const auto answerWith = [&seen](const QString& typed, Qt::Key key) {
        QTimer::singleShot(0, [&seen, typed, key] {
            // The timer may fire before the dialog is up, so it waits for one to become the active
            // modal window.
            testing::processEventsUntil(
                [] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()) != nullptr; });
            auto* dialog = QApplication::activeModalWidget();
            auto* field = dialog == nullptr ? nullptr : dialog->findChild<QLineEdit*>("alertTextField");
            if (field == nullptr) return;
            // The selection may come a little after the dialog. If it has not come within two
            // seconds, an empty selection is recorded and the check on it fails.
            testing::processEventsUntil([field] { return field->hasSelectedText(); }, std::chrono::milliseconds(2000));
            // Recorded before any key is sent, since typing would replace the selection this is
            // meant to show.
            seen = {field->selectedText(), field->placeholderText(), field->width(), {}};
            for (auto* button : dialog->findChildren<QPushButton*>()) seen.buttons << button->text();
            // With "New folder 2" selected, typing "Reports" leaves just "Reports". An empty
            // `typed` sends no keys and keeps the suggestion.
            if (!typed.isEmpty()) QTest::keyClicks(field, typed);
            QTest::keyClick(field, key);
        });
    };
    answerWith("Reports", Qt::Key_Return);
    EXPECT_EQ(prompts.runTextAlert(request, {.text = "New folder 2", .placeholder = "New folder"}), "Reports");
    EXPECT_EQ(seen.selected, "New folder 2");
    EXPECT_EQ(seen.placeholder, "New folder");
    EXPECT_EQ(seen.width, 290);
    EXPECT_TRUE(seen.buttons.contains("Create") && seen.buttons.contains("Cancel"))
        << seen.buttons.join(", ").toStdString();

    answerWith("", Qt::Key_Return);
    // Return without typing accepts the suggestion as it stands.
    EXPECT_EQ(prompts.runTextAlert(request, {.text = "New folder 2", .placeholder = "New folder"}), "New folder 2");
    answerWith("ignored", Qt::Key_Escape);
    // Cancelling gives no value at all, even though "ignored" had been typed, so a caller can tell
    // it from an empty name.
    EXPECT_EQ(prompts.runTextAlert(request, {.text = "x", .placeholder = ""}), std::nullopt);
}

}  // namespace
}  // namespace quorvex
