// New items, permanent delete, checksums and folder utilities of the coordinator, on real files.

#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/UserPrompts.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/LockFlags.hpp"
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

// The digests of the three bytes "abc" without a newline, which is what the checksum tests write
// into their file.
const std::string abcSHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string abcMD5 = "900150983cd24fb0d6963f7d28e17f72";

// The coordinator needs its event loop and thread pool, which a forked child does not have, so
// the permission cases turn the whole process (every thread) into the unprivileged user for a
// while, with root kept as the saved user to come back to.
class AsUnprivilegedUser {
public:
    // The group changes first, because a process that has given up user 0 may no longer change its
    // group. Only the effective ids change, so the way back stays open. A process that is not root
    // is left as it is.
    AsUnprivilegedUser()
    {
        if (::geteuid() != 0) return;
        switched_ = ::setegid(testing::unprivilegedId) == 0 && ::seteuid(testing::unprivilegedId) == 0;
    }
    ~AsUnprivilegedUser() { back(); }
    // A copy would return to root when it is destroyed, while the other object still counts on
    // being unprivileged.
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

    // True also when the tests were never root. False means root could not step down; the folders
    // would then refuse nothing, so the callers skip.
    [[nodiscard]] bool active() const { return switched_ || ::geteuid() != 0; }
    // Runs `work` as root again (as the user would change access in another program).
    void asRoot(const std::function<void()>& work) const
    {
        if (!switched_) return work();
        (void)::seteuid(0);
        (void)::setegid(0);
        work();
        (void)::setegid(testing::unprivilegedId);
        (void)::seteuid(testing::unprivilegedId);
    }

private:
    // The reverse order of the constructor: the user comes back first, since that gives the right
    // to change the group. Clearing the flag makes a second call harmless.
    void back()
    {
        if (!switched_) return;
        (void)::seteuid(0);
        (void)::setegid(0);
        switched_ = false;
    }
    bool switched_ = false;
};

class CoordinatorFileCommandsTests : public testing::CoordinatorFixture {
protected:
    // The settings are written straight to the shared store, because the coordinator is used only
    // after a test has called start().
    CoordinatorFileCommandsTests()
    {
        AppSettings settings;
        settings.dimCutIcons = false;
        SettingsRepository(container).save(settings);
    }

    // Waits for the banner a background task sets.
    bool waitForBanner(const std::function<bool(const std::string&)>& matches)
    {
        // The predicate is asked only when a banner is set. A banner left by an earlier command
        // could match at once, so tests that repeat a command clear it first.
        return testing::processEventsUntil([&] { return coordinator->feedbackBanner() && matches(banner()); });
    }
    void updateSettings(const std::function<void(AppSettings&)>& change) { coordinator->updateSettings(change); }

    // The permission cases: the test's folders and the bundle's language packs (read again on
    // every reload) open to others, the shared folder the user's own.
    void openUpForUnprivilegedUser()
    {
        // Reaching a folder needs search permission on every folder above it, so the loop climbs
        // from each start to the root of the test's home. This must run before the switch of user,
        // while root may still change modes and owners.
        const auto& root = home.root();
        for (const auto& start : {folder.path(), bundle.bundlePath()}) {
            for (auto path = start; path.string().starts_with(root.string()); path = path.parent_path()) {
                // The bits are added to those already there and include no write permission: a
                // folder made by root can then be entered and listed by the other user but still
                // refuses new or deleted entries.
                fs::permissions(path, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec, fs::perm_options::add);
                if (path == root) break;
            }
        }
        // The iterator yields what is below the folder but not the folder itself, hence the
        // separate chown after the loop. lchown changes a link and not what it points to.
        for (const auto& entry : fs::recursive_directory_iterator(container.rootDirectory))
            (void)::lchown(entry.path().c_str(), testing::unprivilegedId, testing::unprivilegedId);
        (void)::chown(container.rootDirectory.c_str(), testing::unprivilegedId, testing::unprivilegedId);
    }
};

// New file and new folder.

TEST_F(CoordinatorFileCommandsTests, ANewFileFromATemplateIsRecordedAnnouncedAndRevealed)
{
    // A new file gives a sound, a banner, a reveal and a history entry but no notification, unlike
    // the new folder tested further down.
    start();
    const auto target = makeFolder("Target");
    run(A::createNewFile(target.string(), "builtin.md"));
    ASSERT_TRUE(fs::exists(target / "Untitled.md")) << banner();
    EXPECT_EQ(testing::readFile(target / "Untitled.md"), "# Title\n\n");
    EXPECT_EQ(banner(), "Created “Untitled.md”");
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(fakes.workspace.revealed, (std::vector<std::vector<fs::path>>{{target / "Untitled.md"}}));
    EXPECT_TRUE(notified().empty());
    ASSERT_FALSE(coordinator->history().empty());
    EXPECT_EQ(coordinator->history().front().kind, FileOperationKind::createFile);

    // A disabled template still serves a request that names it.
    updateSettings([](AppSettings& settings) {
        for (auto& entry : settings.templates) entry.isEnabled = false;
    });
    run(A::createNewFile(target.string(), "builtin.md"));
    // The first file still holds the plain name, so the second gets a number.
    EXPECT_TRUE(fs::exists(target / "Untitled 2.md"));
}

// The default file takes the first enabled template, or the first of the list when none is
// enabled. An unknown id or an empty list creates nothing.
TEST_F(CoordinatorFileCommandsTests, AnUnknownTemplateOrAnEmptyListMakesNothing)
{
    start();
    const auto target = makeFolder("Target");
    run(A::createNewFile(target.string(), "builtin.deleted"));
    coordinator->createDefaultFileFromService(target);  // every template enabled: the first, .txt
    EXPECT_EQ(banner(), "Created “Untitled.txt”");

    // Every template disabled: the first of the whole list.
    updateSettings([](AppSettings& settings) {
        // Rotating by two brings the third template to the front. The .rtf file then shows that
        // the choice follows the order in the settings and not a fixed kind.
        std::rotate(settings.templates.begin(), settings.templates.begin() + 2, settings.templates.end());
        for (auto& entry : settings.templates) entry.isEnabled = false;
    });
    coordinator->createDefaultFileFromService(target);
    EXPECT_EQ(banner(), "Created “Untitled.rtf”");

    updateSettings([](AppSettings& settings) { settings.templates.clear(); });
    coordinator->setFeedbackBanner(std::nullopt);
    coordinator->createDefaultFileFromService(target);
    EXPECT_FALSE(coordinator->feedbackBanner());
    // The two files are the .txt and the .rtf; the unknown template and the empty list added none.
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 2);
}

// The name offered is one that is still free, and what is typed is trimmed before use.
TEST_F(CoordinatorFileCommandsTests, TheNewFolderAlertOffersTheFreeNameSelectedAndTakesWhatIsTyped)
{
    start();
    const auto target = makeFolder("Projects");
    fs::create_directories(target / "New folder");
    struct Case {
        std::optional<std::string> typed;  // absent: cancelled
        std::optional<std::string> created;
    };
    // "New folder" is taken, so the offer is "New folder 2". Blank input falls back to that offer,
    // and "  Reports \t" becomes "Reports".
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {"   \n", "New folder 2"},
        {"  Reports \t", "Reports"},
    };
    for (const auto& c : cases) {
        // Holds the answer for this round's alert; an absent value stands for Cancel.
        fakes.prompts.textAlertAnswers = {c.typed};
        fakes.workspace.revealed.clear();
        coordinator->setFeedbackBanner(std::nullopt);
        run(A::createNewFolder(target.string()));
        ASSERT_FALSE(fakes.prompts.textAlerts.empty());
        // The recorded alerts pile up over the rounds, so the latest one is the one to check.
        const auto& [alert, field] = fakes.prompts.textAlerts.back();
        EXPECT_EQ(alert.style, AlertStyle::informational);
        EXPECT_EQ(alert.messageText, "New folder");
        EXPECT_EQ(alert.informativeText, "Enter a name for the new folder in “Projects”.");
        EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Create", "Cancel"}));
        EXPECT_TRUE(alert.floating);
        EXPECT_EQ(alert.iconSymbol, "folder.badge.plus");
        EXPECT_EQ(field.width, 290);
        EXPECT_EQ(field.placeholder, "New folder");
        // After a cancel there is nothing more to check than the offered name and the missing
        // banner.
        if (!c.created) {
            EXPECT_EQ(field.text, "New folder 2");
            EXPECT_FALSE(coordinator->feedbackBanner());
            continue;
        }
        EXPECT_TRUE(fs::is_directory(target / *c.created)) << *c.created;
        EXPECT_EQ(banner(), "Created folder “" + *c.created + "”");
        EXPECT_EQ(fakes.workspace.revealed, (std::vector<std::vector<fs::path>>{{target / *c.created}}));
        EXPECT_EQ(fakes.workspace.changed.back(), target);
        EXPECT_EQ(coordinator->history().front().kind, FileOperationKind::createFolder);
    }
    // Two folders made: two sounds and two notifications; the cancel told nothing.
    EXPECT_EQ(fakes.sounds.played.size(), 2u);
    EXPECT_EQ(notified(), (std::vector<std::string>{"Created folder “New folder 2”", "Created folder “Reports”"}));
    // The third alert came when "New folder" and "New folder 2" both existed, so it offered number
    // 3, although "Reports" was typed instead.
    EXPECT_EQ(fakes.prompts.textAlerts[2].second.text, "New folder 3");
}

TEST_F(CoordinatorFileCommandsTests, WithSoundsAndNotificationsOffOnlyTheBannerTells)
{
    start();
    // Changed through the coordinator while it runs, so the new values have to apply without a
    // restart.
    updateSettings([](AppSettings& settings) {
        settings.playSoundOnComplete = false;
        settings.showNotifications = false;
    });
    const auto target = makeFolder("Quiet");
    run(A::createNewFolder(target.string()));
    fs::create_directories(target / "sub");
    // The only file below the folder, hence the count of 1 in the banner.
    testing::writeFile(target / "sub/a.txt", "a");
    run(A::flattenFolder(target.string()));
    EXPECT_EQ(banner(), "Flattened “Quiet” — files moved up: 1");
    EXPECT_TRUE(fakes.sounds.played.empty());
    EXPECT_TRUE(notified().empty());
}

// The permission cases, as a user whom the folders refuse.

TEST_F(CoordinatorFileCommandsTests, ARefusedNewFolderOrFileSaysWhichPermissionIsMissingAndAsksForNoFolder)
{
    start();
    // Made while the process may still be root, so the folder belongs to root and the unprivileged
    // user meets a refusal from the file system itself.
    const auto refusing = makeFolder("Refusing");
    openUpForUnprivilegedUser();
    AsUnprivilegedUser user;
    if (!user.active()) GTEST_SKIP() << "cannot become an unprivileged user here";
    const auto permissionText = "You don’t have permission to write in “Refusing”.";

    coordinator->createNewFolderFromService(refusing);
    EXPECT_EQ(banner(), permissionText);
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), std::vector<std::string>{permissionText});
    // The name was asked for once, so the refusal showed up when the folder was to be created and
    // not before the question.
    EXPECT_EQ(fakes.prompts.textAlerts.size(), 1u);

    // The notification of the refused folder has to go first: the refused file posts none, and the
    // check below expects an empty list.
    fakes.notifications.posted.clear();
    coordinator->setFeedbackBanner(std::nullopt);
    run(A::createNewFile(refusing.string(), "builtin.txt"));
    EXPECT_EQ(banner(), permissionText);
    EXPECT_TRUE(bannerIsError());
    EXPECT_TRUE(notified().empty());

    // A refusal leads to a message only; no panel asks the user to choose a folder.
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_TRUE(fs::is_empty(refusing));
}

// One delete over two folders: what can be deleted is deleted, and the rest is counted and
// explained.
TEST_F(CoordinatorFileCommandsTests, APartlyRefusedDeleteNamesTheFolderItMayNotWriteInto)
{
    start();
    const auto open = makeFolder("Open");
    const auto guarded = makeFolder("Guarded");
    for (const auto* name : {"a.txt", "b.txt"}) testing::writeFile(open / name, name);
    testing::writeFile(guarded / "c.txt", "c");
    // Deleting an entry needs write permission on its folder and not on the file. This folder
    // allows it to everyone and "Guarded" does not, which gives 2 deleted and 1 failed.
    fs::permissions(open, fs::perms::all);
    // One item of each folder is staged for a move and the other open one is on the shelf, so the
    // checks can tell that both places drop exactly what was deleted.
    run(A::cutItems({(open / "a.txt").string(), (guarded / "c.txt").string()}));
    fakes.dropShelf.addURLs({open / "b.txt"});
    openUpForUnprivilegedUser();
    AsUnprivilegedUser user;
    if (!user.active()) GTEST_SKIP() << "cannot become an unprivileged user here";
    // The first button is Cancel; the second one confirms the delete.
    fakes.prompts.alertAnswers = {firstButtonReturn + 1};

    run(A::permanentDelete({(open / "a.txt").string(), (open / "b.txt").string(), (guarded / "c.txt").string()}));
    const auto expected = "Deleted: 2. Failed: 1. You don’t have permission to write in “Guarded”.";
    // The delete runs in the background, so the files may be looked at only after its final banner
    // has come.
    ASSERT_TRUE(waitForBanner([&](const std::string& text) { return text == expected; })) << banner();
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), std::vector<std::string>{expected});
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    // The single alert is the confirmation; the failure raised no further one.
    EXPECT_EQ(fakes.prompts.alerts.size(), 1u);
    EXPECT_FALSE(fs::exists(open / "a.txt"));
    EXPECT_FALSE(fs::exists(open / "b.txt"));
    EXPECT_TRUE(fs::exists(guarded / "c.txt"));
    // Deleted items leave the staged session and the shelf; the folder is told it changed.
    EXPECT_EQ(coordinator->cutSession().itemPaths(), std::set<std::string>{(guarded / "c.txt").string()});
    // b.txt was the one file on the shelf, and its deletion emptied it.
    EXPECT_TRUE(fakes.dropShelf.added.empty());
    EXPECT_NE(std::find(fakes.workspace.changed.begin(), fakes.workspace.changed.end(), open),
              fakes.workspace.changed.end());
    EXPECT_EQ(coordinator->history().front().kind, FileOperationKind::permanentDelete);
}

// Permanent delete.

TEST_F(CoordinatorFileCommandsTests, AProtectedItemRefusesTheWholeDelete)
{
    start();
    const auto file = folder / "ordinary.txt";
    testing::writeFile(file, "keep");
    // One protected path among the items is enough: the ordinary file stays too, and the refusal
    // comes before any confirmation.
    run(A::permanentDelete({file.string(), home.home().string()}));
    EXPECT_EQ(banner(), "“home” is protected by the system and can’t be changed.");
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), (std::vector<std::string>{banner()}));
    EXPECT_TRUE(fakes.prompts.alerts.empty());
    EXPECT_TRUE(fs::exists(file));

    coordinator->setFeedbackBanner(std::nullopt);
    // An empty list ends quietly, with neither a question nor an error.
    coordinator->executePermanentDelete({});
    EXPECT_FALSE(coordinator->feedbackBanner());
    EXPECT_TRUE(fakes.prompts.alerts.empty());
}

// The alert lists at most five names and adds up the size of the whole selection.
TEST_F(CoordinatorFileCommandsTests, TheConfirmationNamesFiveItemsCountsTheRestAndKeepsEverythingOnCancel)
{
    start();
    const auto items = makeFolder("Items");
    std::vector<std::string> paths;
    for (const auto* name : {"one", "two", "three", "four", "five", "six"}) {
        // Six files of 1000 bytes make 6000 bytes, shown as "6 KB" because sizes count in
        // thousands.
        testing::writeFile(items / name, std::string(1000, 'x'));
        paths.push_back((items / name).string());
    }
    // No answer is set for the alert, and the checks below show that this works as a cancel.
    run(A::permanentDelete(paths));
    ASSERT_EQ(fakes.prompts.alerts.size(), 1u);
    const auto& alert = fakes.prompts.alerts[0];
    EXPECT_EQ(alert.style, AlertStyle::critical);
    EXPECT_EQ(alert.messageText, "Permanently delete 6 items?");
    EXPECT_EQ(alert.informativeText,
              "This deletes right away, without moving anything to the Trash. You can’t undo this.\n\n"
              "one, two, three, four, five (+1)  \u2022  6 KB");
    // Cancel comes first, so a test that wants the delete to go ahead has to answer
    // firstButtonReturn + 1.
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Cancel", "Delete permanently"}));
    EXPECT_TRUE(alert.secondButtonIsDestructive);
    EXPECT_TRUE(alert.floating);
    EXPECT_EQ(alert.iconSymbol, "trash.slash.fill");
    // The missing banner and the six files mean something only once the thread pool is idle; a
    // delete started by mistake could otherwise still be under way.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(coordinator->feedbackBanner());
    EXPECT_EQ(std::distance(fs::directory_iterator(items), fs::directory_iterator()), 6);

    run(A::permanentDelete({paths[0]}));
    EXPECT_EQ(fakes.prompts.alerts.back().messageText, "Permanently delete “one”?");
    // Only the last line of the text is compared: what follows the last newline is the name and
    // the size.
    EXPECT_EQ(fakes.prompts.alerts.back().informativeText.substr(fakes.prompts.alerts.back().informativeText.rfind('\n') + 1),
              "one  \u2022  1 KB");
}

// Both notes can appear together, and the one on locked items comes first whatever the order of
// the selection.
TEST_F(CoordinatorFileCommandsTests, TheConfirmationNotesLockedAndCloudOnlyItemsLockedFirst)
{
    start();
    auto provider = std::make_shared<TestCloudProvider>();
    // The provider stands in until this object goes out of scope, so later tests do not meet it.
    const CloudFiles::ScopedProvider scoped(provider);
    const auto items = makeFolder("Notes");
    testing::writeFile(items / "cloud.txt", "");
    testing::writeFile(items / "locked.txt", "locked");
    // The file is empty as well as cloud-only, so it adds nothing to the total size.
    provider->makeDataless(items / "cloud.txt");
    // Returns the text from the bullet on, which leaves out the general warning and the names. The
    // alert is not confirmed, so the same files can be used again.
    const auto notes = [&](const std::vector<std::string>& paths) {
        run(A::permanentDelete(paths));
        const auto& text = fakes.prompts.alerts.back().informativeText;
        return text.substr(text.find("\u2022"));
    };
    EXPECT_EQ(notes({(items / "cloud.txt").string()}),
              "\u2022  Zero KB\nSome items are stored only in the cloud. Deleting them removes them from the cloud too.");

    // The flags are read before the lock is added, so that the exact earlier value can be put
    // back.
    unsigned flags = 0;
    const auto locked = (items / "locked.txt").native();
    if (LockFlags::flagsAt(AT_FDCWD, locked, flags) != 0 ||
        LockFlags::setFlagsAt(AT_FDCWD, locked, flags | LockFlags::immutable) != 0)
        GTEST_SKIP() << "this file system keeps no lock flags";
    // The cloud item is passed first, yet its note comes last. The size is that of the word
    // "locked", 6 bytes, plus nothing for the cloud file. The lock is removed before any check, as
    // an immutable file could not be cleaned up with the folder.
    const auto both = notes({(items / "cloud.txt").string(), locked});
    (void)LockFlags::setFlagsAt(AT_FDCWD, locked, flags);
    EXPECT_EQ(both, "\u2022  6 bytes\nSome items are locked. They will be unlocked and deleted.\n"
                    "Some items are stored only in the cloud. Deleting them removes them from the cloud too.");
    EXPECT_TRUE(fs::exists(locked));
}

// Items that are already gone count neither as deleted nor as failed, so the result is a plain
// success with the number 0.
TEST_F(CoordinatorFileCommandsTests, ADeleteOfVanishedItemsReportsZeroWithTheSound)
{
    start();
    fakes.prompts.alertAnswers = {firstButtonReturn + 1};
    run(A::permanentDelete({(folder / "gone-1").string(), (folder / "gone-2").string()}));
    ASSERT_TRUE(waitForBanner([](const std::string& text) { return text == "Permanently deleted: 0"; })) << banner();
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(notified(), (std::vector<std::string>{"Permanently deleted: 0"}));
}

// Checksums.

TEST_F(CoordinatorFileCommandsTests, OnlyLowerCaseMd5CopiesAnMd5Digest)
{
    // The algorithm name is compared exactly: "MD5" in capitals and unknown names such as "blake3"
    // all get SHA-256, and the banner names the digest really copied.
    start();
    const auto file = folder / "abc.txt";
    testing::writeFile(file, "abc");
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
        // Three of the four rounds end with the same digest and banner. Without a fresh clipboard
        // and a cleared banner, a round could pass on the result of the one before.
        fakes.pasteboard.setText("before");
        coordinator->setFeedbackBanner(std::nullopt);
        run(A::copyChecksum(file.string(), c.algorithm));
        ASSERT_TRUE(waitForBanner([&](const std::string& text) { return text == c.banner; })) << c.algorithm;
        EXPECT_EQ(fakes.pasteboard.text(), c.digest) << c.algorithm;
        EXPECT_FALSE(bannerIsError());
    }
    EXPECT_EQ(fakes.sounds.played.size(), cases.size());
    EXPECT_EQ(notified().size(), cases.size());
}

TEST_F(CoordinatorFileCommandsTests, CopyingTheDigestOfAFolderOrAMissingFileLeavesTheClipboardAlone)
{
    start();
    const auto missing = folder / "missing.txt";
    // Known text that has to survive both failures, since the clipboard is written only after a
    // digest has been computed.
    fakes.pasteboard.setText("keep me");
    run(A::copyChecksum(missing.string(), "md5"));
    ASSERT_TRUE(waitForBanner([](const std::string& text) { return text == "“missing.txt” can’t be found."; }))
        << banner();
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), (std::vector<std::string>{banner()}));

    coordinator->setFeedbackBanner(std::nullopt);
    run(A::copyChecksum(makeFolder("Folder").string(), "sha256"));
    // Any banner ends the wait here, as the wording for a folder is not fixed by this test; the
    // next check requires it to be an error.
    ASSERT_TRUE(waitForBanner([](const std::string&) { return true; }));
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(fakes.pasteboard.text(), "keep me");
    EXPECT_TRUE(fakes.sounds.played.empty());
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
}

// A clipboard without a checksum gives an error, but the window opens all the same, with an empty
// field for the expected value.
TEST_F(CoordinatorFileCommandsTests, VerifyWithProseOnTheClipboardWarnsAndStillOpensTheInspector)
{
    start();
    const auto file = folder / "abc.txt";
    testing::writeFile(file, "abc");
    fakes.pasteboard.setText("Please check that the download is complete before 2025.");
    run(A::verifyChecksumAgainstClipboard(file.string()));
    EXPECT_EQ(banner(), "The clipboard holds no SHA-256 or MD5 checksum.");
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), (std::vector<std::string>{banner()}));
    EXPECT_TRUE(fakes.sounds.played.empty());
    ASSERT_TRUE(lastModel());
    EXPECT_EQ(lastModel()->kind, "checksum");
    EXPECT_EQ(lastModel()->fileURL, file);
    // The prose is not passed on; a number like 2025 does not make it a checksum.
    EXPECT_EQ(lastModel()->initialExpectedHash, "");
    EXPECT_TRUE(fakes.toolWindows.presented.contains("checksum"));

    // A checksum tool's line: the whole trimmed line goes to the inspector.
    coordinator->setFeedbackBanner(std::nullopt);
    // The digest is found within the line, and only the white space around the line is removed;
    // the file name after the digest stays.
    fakes.pasteboard.setText("\n  " + abcSHA256 + "  abc.txt\n");
    run(A::verifyChecksumAgainstClipboard(file.string()));
    EXPECT_FALSE(coordinator->feedbackBanner());
    EXPECT_EQ(lastModel()->initialExpectedHash, abcSHA256 + "  abc.txt");
}

TEST_F(CoordinatorFileCommandsTests, InspectTakesTheFirstPathAndAHashFromTheClipboardUnlessGivenOne)
{
    start();
    const auto first = folder / "first.bin";
    testing::writeFile(first, "1");
    fakes.pasteboard.setText(" MD5: " + abcMD5 + " ");
    // Two of the three paths do not exist, which does not matter: one window opens, for the first
    // path.
    run(A::inspectChecksum({first.string(), (folder / "second.bin").string(), (folder / "third.bin").string()}));
    ASSERT_EQ(fakes.toolModels.made.size(), 1u);
    EXPECT_EQ(lastModel()->fileURL, first);
    // The label in front of the digest is kept; only the outer spaces go.
    EXPECT_EQ(lastModel()->initialExpectedHash, "MD5: " + abcMD5);

    // An empty string is still a given value, so it wins over the checksum that is on the
    // clipboard at this moment.
    coordinator->executeInspectChecksum(first, std::string());
    EXPECT_EQ(lastModel()->initialExpectedHash, "");
    fakes.pasteboard.setText("no hash here");
    run(A::inspectChecksum({first.string()}));
    EXPECT_EQ(lastModel()->initialExpectedHash, "");
    run(A::inspectChecksum({}));
    // Three calls with a path made three models; the empty list made none.
    EXPECT_EQ(fakes.toolModels.made.size(), 3u);
    EXPECT_FALSE(coordinator->feedbackBanner());
}

// Folder utilities.

TEST_F(CoordinatorFileCommandsTests, GroupingMovesTheItemsIntoANewFolderAndRevealsIt)
{
    // The new folder is created beside the items, and the step is recorded as a move. Like a new
    // file, it is revealed but posts no notification.
    start();
    const auto items = makeFolder("Items");
    for (const auto* name : {"a.txt", "b.txt"}) testing::writeFile(items / name, name);
    run(A::groupIntoFolder({(items / "a.txt").string(), (items / "b.txt").string()}));
    const auto grouped = items / "New folder with items";
    EXPECT_TRUE(fs::exists(grouped / "a.txt"));
    EXPECT_TRUE(fs::exists(grouped / "b.txt"));
    EXPECT_EQ(banner(), "Grouped into “New folder with items” — items moved: 2");
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(fakes.workspace.revealed, (std::vector<std::vector<fs::path>>{{grouped}}));
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_TRUE(notified().empty());
    EXPECT_EQ(coordinator->history().front().kind, FileOperationKind::move);

    // Items that vanished meanwhile still give (and show) a folder, empty.
    run(A::groupIntoFolder({(items / "gone.txt").string()}));
    // The first group keeps its name, so this one is numbered in brackets, unlike the "Untitled 2"
    // style of new files. The folder is made although nothing could be moved.
    EXPECT_EQ(banner(), "Grouped into “New folder with items (2)” — items moved: 0");
    EXPECT_TRUE(fs::is_empty(items / "New folder with items (2)"));
    EXPECT_EQ(fakes.workspace.revealed.back(), (std::vector<fs::path>{items / "New folder with items (2)"}));

    // Nothing to group: nothing shown.
    coordinator->setFeedbackBanner(std::nullopt);
    run(A::groupIntoFolder({}));
    // A relative path is no usable item, so this list counts as empty too.
    run(A::groupIntoFolder({"relative.txt"}));
    EXPECT_FALSE(coordinator->feedbackBanner());

    // A home folder among the items: the error, the items where they were.
    run(A::groupIntoFolder({home.home().string()}));
    // A protected item turns the command into an error, which is announced as well, whereas a
    // successful grouping is not.
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), (std::vector<std::string>{banner()}));
}

// "No subfolders to flatten" needs both nothing moved and nothing left below; a count of 0 alone
// is not enough.
TEST_F(CoordinatorFileCommandsTests, FlattenSaysAlreadyFlatOnlyWhenNothingMovedAndNothingWasLeft)
{
    start();
    struct Case {
        std::string name;
        ConflictResolutionStrategy strategy;
        std::vector<std::string> files;  // relative to the folder flattened
        std::string banner;
    };
    // In "Nested" two files come up, sub/a.txt under a numbered name and sub/deeper/b.txt under
    // its own. In "Clashing" the strategy skips the only candidate, so the count is 0 but the
    // folder is not called flat.
    const std::vector<Case> cases{
        {"Flat", ConflictResolutionStrategy::ask, {"a.txt"}, "“Flat” has no subfolders to flatten."},
        {"Empty", ConflictResolutionStrategy::ask, {}, "“Empty” has no subfolders to flatten."},
        {"Nested", ConflictResolutionStrategy::ask, {"a.txt", "sub/a.txt", "sub/deeper/b.txt"},
         "Flattened “Nested” — files moved up: 2"},
        // Every clashing file left in place: not flat, though nothing moved.
        {"Clashing", ConflictResolutionStrategy::skip, {"a.txt", "sub/a.txt"}, "Flattened “Clashing” — files moved up: 0"},
    };
    for (const auto& c : cases) {
        // The strategy is set anew in each round, as the last case needs another one than those
        // before it.
        updateSettings([&](AppSettings& settings) { settings.conflictStrategy = c.strategy; });
        const auto target = makeFolder(c.name);
        for (const auto& file : c.files) {
            fs::create_directories((target / file).parent_path());
            testing::writeFile(target / file, file);
        }
        // The posted messages are compared as a whole list, so those of the round before must go.
        fakes.notifications.posted.clear();
        run(A::flattenFolder(target.string()));
        EXPECT_EQ(banner(), c.banner) << c.name;
        EXPECT_FALSE(bannerIsError()) << c.name;
        EXPECT_EQ(notified(), (std::vector<std::string>{c.banner})) << c.name;
    }
    // With "ask" clashing names are numbered without a question.
    EXPECT_TRUE(fs::exists(folder / "Nested/a 2.txt") || fs::exists(folder / "Nested/a (2).txt"));
    EXPECT_TRUE(fakes.prompts.alerts.empty());

    // A plain file is reported as a folder that cannot be found, and the message holds its full
    // path instead of the short name.
    const auto file = folder / "plain.txt";
    testing::writeFile(file, "x");
    run(A::flattenFolder(file.string()));
    EXPECT_EQ(banner(), "“" + file.string() + "” can’t be found.");
    EXPECT_TRUE(bannerIsError());
}

// The link itself lies in an ordinary folder, so the protection has to look at the place it leads
// to.
TEST_F(CoordinatorFileCommandsTests, FlattenThroughALinkToTheHomeFolderIsRefusedAsProtected)
{
    start();
    fs::create_directories(home.home() / "Projects");
    // A file one level down, which a flatten would move up into the home folder; the last two
    // checks make sure it stayed where it was.
    testing::writeFile(home.home() / "Projects/notes.txt", "notes");
    const auto link = folder / "home-link";
    fs::create_directory_symlink(home.home(), link);
    run(A::flattenFolder(link.string()));
    EXPECT_EQ(banner(), "“home” is protected by the system and can’t be changed.");
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(testing::readFile(home.home() / "Projects/notes.txt"), "notes");
    EXPECT_FALSE(fs::exists(home.home() / "notes.txt"));
}

TEST_F(CoordinatorFileCommandsTests, TheOrganizerNeverOpensOnTheRootAndNamesAFolderThisUserMayNotRead)
{
    start();
    // The other two spellings mean the root as well, so the path must be normalized before it is
    // compared. The direct call and the command both ignore it without a message.
    for (const std::string root : {"/", "/.", "/tmp/.."}) coordinator->openFolderOrganizer(root);
    run(A::openFolderOrganizer("/"));
    EXPECT_TRUE(fakes.toolModels.made.empty());
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_FALSE(coordinator->feedbackBanner());

    const auto target = makeFolder("Downloads");
    // The trailing dot is removed, so the window gets the plain folder path.
    run(A::openFolderOrganizer((target / "." ).string()));
    ASSERT_EQ(fakes.toolModels.made.size(), 1u);
    EXPECT_EQ(lastModel()->kind, "folderOrganizer");
    EXPECT_EQ(lastModel()->fileURL, target);
    EXPECT_EQ(lastModel()->maxHistoryEntries, 50);
    EXPECT_TRUE(fakes.toolWindows.presented.contains("folderOrganizer"));
    EXPECT_TRUE(fakes.prompts.openPanels.empty());

    // A folder that is not there opens too: the window says what it cannot read.
    coordinator->openFolderOrganizer(folder / "Missing");
    EXPECT_EQ(fakes.toolModels.made.size(), 2u);
    EXPECT_FALSE(coordinator->feedbackBanner());

    // One this user may not read is named first, without a folder prompt.
    const auto closed = makeFolder("Closed");
    openUpForUnprivilegedUser();
    // Replaces the whole mode, so group and others have no access at all. With the folder made by
    // root, the unprivileged user cannot read it.
    fs::permissions(closed, fs::perms::owner_all);
    AsUnprivilegedUser user;
    if (!user.active()) GTEST_SKIP() << "cannot become an unprivileged user here";
    coordinator->openFolderOrganizer(closed);
    EXPECT_EQ(banner(), "You don’t have permission to read “Closed”.");
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(notified(), std::vector<std::string>{banner()});
    // The count rises from 2 to 3: the window opens in spite of the error, which is only shown
    // first.
    EXPECT_EQ(fakes.toolModels.made.size(), 3u);
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
}

TEST_F(CoordinatorFileCommandsTests, TheDesktopOrganizerOpensTheDesktopUserDirsDirsNames)
{
    // Without this variable the configuration is looked up in .config below the home folder, where
    // the test writes its file.
    home.environment().unset("XDG_CONFIG_HOME");
    // A name other than "Desktop", so that a fixed folder name would not pass.
    const auto desktop = home.home() / "Schreibtisch";
    fs::create_directories(desktop);
    fs::create_directories(home.home() / ".config");
    // The value holds $HOME literally, and it has to be replaced by the test's home to give the
    // expected path. The file is written before the start, so it is there whenever it is read.
    testing::writeFile(home.home() / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    start();
    coordinator->openDesktopOrganizerFromMenuBar();
    ASSERT_TRUE(lastModel());
    EXPECT_EQ(lastModel()->fileURL, desktop);
}

TEST_F(CoordinatorFileCommandsTests, TheOrganizersCallbacksReportSayWhatIsMissingAndOutliveTheCoordinator)
{
    start();
    const auto target = makeFolder("Organize");
    coordinator->openFolderOrganizer(target);
    ASSERT_TRUE(lastModel());
    // A plain pointer that does not keep the model alive; it is used until the end of the test.
    auto* model = lastModel();

    // The second argument marks an error. A success plays a sound and an error does not, but both
    // set the banner and post a notification.
    model->onDidComplete("Organized 3 files", false, std::nullopt);
    EXPECT_EQ(banner(), "Organized 3 files");
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    model->onDidComplete("Could not organize", true, std::nullopt);
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(notified(), (std::vector<std::string>{"Organized 3 files", "Could not organize"}));

    // A folder the window was refused: what this user lacks there, and no folder prompt.
    fakes.log.clear();
    const auto inner = makeFolder("Organize/inner");
    openUpForUnprivilegedUser();
    fs::permissions(inner, fs::perms::owner_all);
    {
        // The block limits the time as unprivileged user to this one request; the process has its
        // old rights back before the remaining steps.
        AsUnprivilegedUser user;
        if (!user.active()) GTEST_SKIP() << "cannot become an unprivileged user here";
        model->onRequestAuthorize(inner);
    }
    EXPECT_EQ(banner(), "You don’t have permission to read “inner”.");
    EXPECT_TRUE(bannerIsError());
    // The log was cleared before the request, so nothing may have been recorded by the fakes in
    // answer to it.
    EXPECT_TRUE(fakes.log.empty());

    // The window may outlive the coordinator: its callbacks then do nothing.
    auto kept = std::move(fakes.toolWindows.presented["folderOrganizer"]);
    // The window was moved into a local variable before this, since the model is still called
    // below. From here on the callbacks must notice that their coordinator is gone.
    coordinator.reset();
    model->onDidComplete("late", false, std::nullopt);
    model->onRequestAuthorize(inner);
    model->onRequestUndo(FileOperationRecord());
    // All three late calls returned without effect; one that still reached for the coordinator
    // would use a destroyed object.
    EXPECT_TRUE(fakes.log.empty());
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
}

// The desktop's text alert the new-folder name is asked in.

TEST(TextAlertTests, TheSuggestionComesSelectedTypingReplacesItAndEscapeCancels)
{
    // The real prompts are used here instead of the fakes, so an actual Qt dialog is shown and
    // operated by key events.
    QtUserPrompts prompts;
    const AlertRequest request{.style = AlertStyle::informational,
                               .messageText = "New folder",
                               .informativeText = "Enter a name for the new folder in “Projects”.",
                               .buttons = {"Create", "Cancel"},
                               .floating = true,
                               .iconSymbol = "folder.badge.plus"};
    // Filled while the dialog is open and checked after it has closed, when its widgets can no
    // longer be asked.
    struct Seen {
        QString selected, placeholder;
        int width = 0;
        QStringList buttons;
    } seen;
    // runTextAlert returns only when the dialog is closed, so the answer has to be scheduled
    // before the call. The timer then fires in an event loop that runs during it.
    const auto answerWith = [&seen](const QString& typed, Qt::Key key) {
        QTimer::singleShot(0, [&seen, typed, key] {
            // The timer may fire before the dialog has become the active window, so it waits for
            // that first.
            testing::processEventsUntil([] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()) != nullptr; });
            auto* dialog = QApplication::activeModalWidget();
            auto* field = dialog == nullptr ? nullptr : dialog->findChild<QLineEdit*>("alertTextField");
            if (field == nullptr) return;
            // The selection may be made a little after the dialog appears. If it does not come
            // within two seconds, the empty text fails the check on the selection later.
            testing::processEventsUntil([field] { return field->hasSelectedText(); }, std::chrono::milliseconds(2000));
            // Read before any key is sent, because typing replaces the selected text.
            seen = {field->selectedText(), field->placeholderText(), field->width(), {}};
            for (auto* button : dialog->findChildren<QPushButton*>()) seen.buttons << button->text();
            // With nothing to type, only the closing key is sent and the suggestion stays in the
            // field.
            if (!typed.isEmpty()) QTest::keyClicks(field, typed);
            QTest::keyClick(field, key);
        });
    };
    answerWith("Reports", Qt::Key_Return);
    // The result is "Reports" and not the suggestion with "Reports" added, so the typed text
    // replaced the selection.
    EXPECT_EQ(prompts.runTextAlert(request, {.text = "New folder 2", .placeholder = "New folder"}), "Reports");
    EXPECT_EQ(seen.selected, "New folder 2");
    EXPECT_EQ(seen.placeholder, "New folder");
    // The width of 290 comes without being asked for in the call, and it is the one the
    // coordinator's alert is checked against too.
    EXPECT_EQ(seen.width, 290);
    EXPECT_TRUE(seen.buttons.contains("Create") && seen.buttons.contains("Cancel")) << seen.buttons.join(", ").toStdString();

    answerWith("", Qt::Key_Return);
    EXPECT_EQ(prompts.runTextAlert(request, {.text = "New folder 2", .placeholder = "New folder"}), "New folder 2");
    answerWith("ignored", Qt::Key_Escape);
    // Escape discards what was typed and gives no value, which differs from an empty text; the
    // coordinator tests use the same absent value for a cancel.
    EXPECT_EQ(prompts.runTextAlert(request, {.text = "x", .placeholder = ""}), std::nullopt);
}

}  // namespace
}  // namespace quorvex
