// The drop shelf's model on real files: which paths become items, what each change publishes,
// pruning inside and outside authorized folders, the end of a drag, what each action hands over
// and which favourites are offered against a mount table of our own.

#include "app/tools/DropShelfModel.hpp"

#include "app/main/AppToolModels.hpp"
#include "core/services/PathGuards.hpp"
#include "core/services/PermanentDeleteService.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "platform/Volumes.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/DropShelfFixture.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Adds a publication counter to the fixture, which supplies the shelf under test, the `files`
// folder and the helpers that make files and list the held ids.
class DropShelfModelTests : public testing::DropShelfFixture {
protected:
    // Every publication of the list, counted from now.
    std::unique_ptr<QSignalSpy> watchItems()
    {
        // The count starts when the spy is made, so a test makes it after its own setup, and must
        // keep it alive for as long as it wants to count.
        return std::make_unique<QSignalSpy>(shelf.get(), &DropShelfModel::itemsChanged);
    }
};

TEST_F(DropShelfModelTests, OneNameForOnePathAndNothingPublishedWithoutNews)
{
    // Only `a/b` is created. The spelling through `a/c` below names a folder that does not exist,
    // so the shelf has to resolve `..` from the text of the path.
    const auto b = directory("a/b");
    // Joins strings instead of using the path operator `/`, which would drop `files` in front of a
    // tail that starts with a slash and would leave no say over the exact spelling.
    const auto spelled = [&](const std::string& tail) { return fs::path(files.string() + tail); };
    auto published = watchItems();

    // Four spellings in one call collapse to one item, and the call publishes once however many
    // paths it was given.
    shelf->addURLs({spelled("/a/./b"), spelled("/a/b/"), spelled("/a/b"), spelled("/a/c/../b")});
    ASSERT_EQ(heldIds(), std::vector<std::string>{b.string()});
    EXPECT_EQ(published->count(), 1);
    const auto& item = shelf->items().front();
    EXPECT_EQ(item.url, b);
    EXPECT_EQ(item.fileName, "b");
    EXPECT_TRUE(item.isDirectory);
    // A folder has no size at all, which differs from the size 0 of an empty file.
    EXPECT_EQ(item.fileSize, std::nullopt);

    // Each spelling again, one call at a time: nothing new, nothing published.
    for (const auto& tail : {"/a/./b", "/a/b/", "/a/b"}) shelf->addURLs({spelled(tail)});
    // Paths that name no file the shelf takes, and the system's own volume roots.
    for (const auto& refused :
         std::vector<fs::path>{"/", "//", "/./", "/tmp/..", "relative/x.txt", "https://example.com/x.txt", ""})
        shelf->addURLs({refused});
    // An empty list is no news either, so the count below is still the 1 from the first call.
    shelf->addURLs({});
    EXPECT_EQ(published->count(), 1);
    EXPECT_EQ(shelf->itemCount(), 1);
}

TEST_F(DropShelfModelTests, ItemsTellFilesFoldersAndMissingPathsApart)
{
    // Five characters give the size 5 expected in the table, and the empty file gives 0, so a
    // known size of zero stays apart from an unknown one.
    const auto text = file("notes.txt", "12345");
    const auto empty = file("empty.bin", "");
    const auto folderItem = directory("Photos");
    // `given` is the spelling handed to the shelf and `id` the path it should be held under. Two
    // cases end in a slash that the id must lose.
    struct Case {
        fs::path given;
        std::string id;
        bool isDirectory;
        std::optional<std::int64_t> size;
    };
    const std::vector<Case> cases{
        {text, text.string(), false, 5},
        {empty, empty.string(), false, 0},
        {folderItem, folderItem.string(), true, std::nullopt},
        // A folder given without its slash is still a folder: the file system says so.
        {fs::path(folderItem.string() + "/"), folderItem.string(), true, std::nullopt},
        // Missing paths: the trailing slash alone decides.
        {fs::path(files.string() + "/gone/"), (files / "gone").string(), true, std::nullopt},
        {files / "gone.txt", (files / "gone.txt").string(), false, std::nullopt},
    };
    // The shelf is emptied before each case, because the file and its folders would otherwise pile
    // up and `front()` would keep returning the first case.
    for (const auto& c : cases) {
        shelf->clear();
        shelf->addURLs({c.given});
        ASSERT_EQ(shelf->items().size(), 1u) << c.given;
        const auto& item = shelf->items().front();
        EXPECT_EQ(item.id, c.id) << c.given;
        EXPECT_EQ(item.isDirectory, c.isDirectory) << c.given;
        EXPECT_EQ(item.fileSize, c.size) << c.given;
    }

    // What the view shows of each.
    shelf->clear();
    shelf->addURLs({text, folderItem});
    // Rows come in the order the paths were added, the file first and the folder second.
    // `folderName` is the last part of the parent's path, here the fixture's `files`.
    const auto rows = shelf->itemsForView();
    ASSERT_EQ(rows.size(), 2);
    const auto first = rows[0].toMap();
    EXPECT_EQ(first["fileName"].toString(), "notes.txt");
    EXPECT_EQ(first["folderName"].toString(), "files");
    EXPECT_TRUE(first["hasSize"].toBool());
    EXPECT_EQ(first["sizeText"].toString(), "5 bytes");
    EXPECT_EQ(first["uri"].toString().toStdString(), "file://" + text.string());
    EXPECT_FALSE(rows[1].toMap()["hasSize"].toBool());
    // The root has no last path component, so its name falls back to the whole path. The item is
    // built directly because the shelf itself refuses `/`.
    EXPECT_EQ(DropShelfItem("/", true, std::nullopt).fileName, "/");
}

TEST_F(DropShelfModelTests, RemovalsMatchExactPathsAndAlwaysPublish)
{
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    shelf->addURLs({a, b});
    // Watching starts after the two files are added, so that publication is not part of the totals
    // below.
    auto published = watchItems();
    int countChanges = 0;
    QObject::connect(&shelf->notifier, &DropShelfSignals::itemCountChanged, [&] { ++countChanges; });
    // Every listener hears of it: the popover's count and whoever else shows it.
    int otherListener = 0;
    QObject::connect(&shelf->notifier, &DropShelfSignals::itemCountChanged, [&] { ++otherListener; });

    // Spellings of the same path that are not its id remove nothing, yet publish.
    shelf->removeItems({files.string() + "/./a.txt", a.string() + "/"});
    // Ids are compared as text and not normalised, unlike the paths given to `addURLs`. A caller
    // has to pass back an id exactly as the item holds it.
    shelf->removeItem(files.string() + "//a.txt");
    EXPECT_EQ(heldIds(), (std::vector<std::string>{a.string(), b.string()}));
    EXPECT_EQ(published->count(), 2);
    // Publishing the list and announcing a new count are separate: two removals that matched
    // nothing published twice and left the count at two.
    EXPECT_EQ(countChanges, 0);

    // A path that is not held does not stop the others in the same call from being removed.
    shelf->removeItems({a.string(), "/elsewhere"});
    EXPECT_EQ(heldIds(), std::vector<std::string>{b.string()});
    shelf->removeItem(b.string());
    EXPECT_TRUE(shelf->items().empty());
    shelf->clear();
    // Two removals without a match, the removal of a, the removal of b and the clearing of an
    // already empty shelf make five publications.
    EXPECT_EQ(published->count(), 5);
    // The count went from 2 to 1 and from 1 to 0. Clearing the empty shelf changed no number, so
    // it adds nothing here.
    EXPECT_EQ(countChanges, 2);
    EXPECT_EQ(otherListener, 2);
}

TEST_F(DropShelfModelTests, PruningDropsGoneFilesOnlyInsideAuthorizedFolders)
{
    const auto inside = directory("Inside");
    // Only this folder is authorized by the test. `Outside` is its sibling and stays unauthorized,
    // which is the one difference between the two pairs of files.
    authorize(inside);
    const auto keptInside = file("Inside/kept.txt");
    const auto goneInside = file("Inside/gone.txt");
    const auto goneOutside = file("Outside/gone.txt");
    const auto keptOutside = file("Outside/kept.txt");
    shelf->addURLs({goneInside, keptInside, goneOutside, keptOutside});
    // The files go after they were added, so the shelf holds two paths that no longer exist, one
    // on each side of the boundary.
    fs::remove(goneInside);
    fs::remove(goneOutside);

    auto published = watchItems();
    shelf->pruneMissingFiles();
    // The missing file outside stays although it was deleted as well, and the remaining items keep
    // the order in which they were added.
    EXPECT_EQ(heldIds(), (std::vector<std::string>{keptInside.string(), goneOutside.string(), keptOutside.string()}));
    // Nothing gone: still published. An empty shelf publishes nothing.
    shelf->pruneMissingFiles();
    EXPECT_EQ(published->count(), 2);
    shelf->clear();
    shelf->pruneMissingFiles();
    // The third publication is that of `clear`. Pruning the empty shelf after it adds none.
    EXPECT_EQ(published->count(), 3);
}

TEST_F(DropShelfModelTests, ADragThatMovedFilesPrunesFirstAndHidesOnlyAnUnpinnedShelf)
{
    const auto inside = directory("Inside");
    authorize(inside);
    struct Case {
        Qt::DropAction action;
        bool pinned;
        bool hides;
    };
    // The shelf hides when it is unpinned and the drag ended in some action. `IgnoreAction` means
    // nothing took the drop, so even an unpinned shelf stays, and a pinned one stays in each case
    // here.
    const std::vector<Case> cases{
        {Qt::IgnoreAction, false, false}, {Qt::IgnoreAction, true, false}, {Qt::MoveAction, true, false},
        {Qt::MoveAction, false, true},    {Qt::CopyAction, false, true},   {Qt::LinkAction, false, true},
    };
    for (const auto& c : cases) {
        // Both files are written anew in each round, because the round before deleted `moved.txt`.
        const auto moved = file("Inside/moved.txt");
        const auto stays = file("Inside/stays.txt");
        shelf->clear();
        shelf->addURLs({moved, stays});
        shelf->setPinned(c.pinned);
        std::vector<std::vector<std::string>> heldAtHide;
        // Records what the shelf held at the moment it asked to hide. Looking only afterwards
        // could not tell whether the pruning came before the signal.
        const auto hides = QObject::connect(&shelf->notifier, &DropShelfSignals::hideRequested,
                                            [&] { heldAtHide.push_back(heldIds()); });
        fs::remove(moved);

        shelf->handleDragCompleted(c.action);
        const std::vector<std::string> remaining{stays.string()};
        // The missing file is pruned in each case, including an ignored drag and a pinned shelf.
        // Only the hiding depends on the two.
        EXPECT_EQ(heldIds(), remaining) << c.action << " " << c.pinned;
        if (c.hides) {
            EXPECT_EQ(heldAtHide, std::vector<std::vector<std::string>>{remaining}) << c.action;
        } else {
            EXPECT_TRUE(heldAtHide.empty()) << c.action << " " << c.pinned;
        }
        // The callback refers to `heldAtHide`, which ends with this round. Left connected, it
        // would write to a dead vector the next time the shelf asks to hide.
        QObject::disconnect(hides);
    }
}

TEST_F(DropShelfModelTests, MergingToPDFNeedsTwoItemsOrOneImage)
{
    // The capital extension checks that an image is recognised whatever the case of its letters.
    const auto photo = file("photo.JPG");
    const auto one = file("one.pdf");
    const auto two = file("two.pdf");
    const auto text = file("notes.txt");
    // A folder with an image's extension, to show that the name alone does not make an item an
    // image.
    const auto pictures = directory("Pictures.png");
    struct Case {
        std::vector<fs::path> held;
        bool hasImages;
        bool canMerge;
    };
    // Only images and PDFs count towards a merge: one PDF with a text file is still one usable
    // item and gives no merge, while two PDFs do. An image is enough alone.
    const std::vector<Case> cases{
        {{photo}, true, true},
        {{one}, false, false},
        {{one, text}, false, false},
        {{one, two}, false, true},
        {{photo, pictures}, true, true},
        {{pictures}, false, false},
        {{photo, one, text}, true, true},
    };
    for (const auto& c : cases) {
        shelf->clear();
        shelf->addURLs(c.held);
        EXPECT_EQ(shelf->hasImages(), c.hasImages) << c.held.front();
        EXPECT_EQ(shelf->canMergePDF(), c.canMerge) << c.held.front() << " and " << c.held.size() - 1 << " more";
    }
}

TEST_F(DropShelfModelTests, EachActionHandsItsItemsToItsCallback)
{
    const auto photo = file("photo.png");
    const auto paper = file("paper.pdf");
    const auto text = file("notes.txt");
    // The home folder has to exist on disk here, since it is added to the shelf as a real folder
    // further down.
    fs::create_directories(home.home());
    // The home folder and an external volume's root are held but never deleted.
    const fs::path volume = "/mnt/QuorvexShelfVolume";
    // Filled by the callbacks, one entry for each action. A missing key therefore means the signal
    // was not sent, which is different from a signal sent with an empty list.
    std::map<std::string, std::vector<fs::path>> handed;
    // The returned callback outlives this call, so it keeps its own copy of `name`, while `handed`
    // is shared by reference with the test.
    const auto record = [&](const std::string& name) {
        return [&handed, name](const std::vector<fs::path>& urls) { handed[name] = urls; };
    };
    auto* notifier = &shelf->notifier;
    const auto cut = QObject::connect(notifier, &DropShelfSignals::cutRequested, record("cut"));
    QObject::connect(notifier, &DropShelfSignals::copyRequested, record("copy"));
    QObject::connect(notifier, &DropShelfSignals::exifCleanerRequested, record("exif"));
    QObject::connect(notifier, &DropShelfSignals::imageConverterRequested, record("convert"));
    QObject::connect(notifier, &DropShelfSignals::batchRenameRequested, record("rename"));
    QObject::connect(notifier, &DropShelfSignals::mergePDFRequested, record("merge"));
    QObject::connect(notifier, &DropShelfSignals::permanentDeleteRequested, record("delete"));
    // The quick send signal also carries a destination and a mode, which do not fit the map, so
    // they are kept here. Empty means nothing was sent.
    std::optional<std::pair<std::string, TransferOperationMode>> sent;
    QObject::connect(notifier, &DropShelfSignals::quickSendRequested,
                     [&](const std::vector<fs::path>& urls, const FavoriteDestination& to, TransferOperationMode mode) {
                         handed["send"] = urls;
                         sent = {to.path, mode};
                     });
    // Runs all eight actions in a row, so the same calls can be compared for an empty shelf, a
    // shelf with nothing deletable and a mixed one.
    const auto triggerAll = [&] {
        shelf->triggerCut();
        shelf->triggerCopy();
        shelf->triggerExifCleaner();
        shelf->triggerImageConverter();
        shelf->triggerBatchRename();
        shelf->triggerMergePDF();
        shelf->triggerPermanentDelete();
        shelf->triggerQuickSend(FavoriteDestination("/srv/Backup"), TransferOperationMode::cut);
    };

    // Nothing held: nothing handed over.
    triggerAll();
    EXPECT_TRUE(handed.empty());

    shelf->addURLs({home.home(), volume});
    triggerAll();
    // Neither held path may be deleted and neither is an image, so these two actions stay silent
    // and do not send an empty list.
    EXPECT_FALSE(handed.contains("delete"));
    EXPECT_FALSE(handed.contains("exif"));

    handed.clear();
    shelf->addURLs({photo, paper, text});
    triggerAll();
    // The home folder and the volume are still held from the step before, so they come first in
    // the lists of the actions that take everything.
    const std::vector<fs::path> all{home.home(), volume, photo, paper, text};
    // Cut, copy, send and rename take all five items. The others filter: one image for the image
    // tools, the image and the PDF for merging, and the three plain files for deletion.
    const std::map<std::string, std::vector<fs::path>> expected{
        {"cut", all},
        {"copy", all},
        {"send", all},
        {"rename", all},
        {"exif", {photo}},
        {"convert", {photo}},
        {"merge", {photo, paper}},
        {"delete", {photo, paper, text}},
    };
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(sent, std::make_pair(std::string("/srv/Backup"), TransferOperationMode::cut));

    // A favourite chosen in the view by its id, moved or copied; an unknown id sends nothing.
    const FavoriteDestination favorite("/srv/Archive", "Archive");
    shelf->setFavoriteDestinations({favorite});
    // The view passes the id as text and a flag for moving, so `false` has to arrive as a copy.
    shelf->triggerQuickSend(QString::fromStdString(favorite.id.uuidString()), false);
    EXPECT_EQ(sent, std::make_pair(std::string("/srv/Archive"), TransferOperationMode::copy));
    // Emptied first, or the value left by the send before would hide whether the unknown id sent
    // something.
    sent.reset();
    shelf->triggerQuickSend(QStringLiteral("no-such-id"), true);
    EXPECT_FALSE(sent.has_value());
    // No trigger changes the list, and no listener means nothing happens.
    EXPECT_EQ(shelf->items().size(), all.size());
    QObject::disconnect(cut);
    shelf->triggerCut();

    // Positions 0 and 1 are the home folder and the volume, so 2 is the photo and 3 the paper. The
    // second call finds its item by the address the view received.
    shelf->revealItem(shelf->items()[2]);
    shelf->revealItemWithURI(shelf->itemsForView()[3].toMap()["uri"].toString());
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<fs::path>>{{photo}, {paper}}));
}

// A shelf of hundreds of items asks about all of them on one reading of the mount table: adding
// them, and each look at what may be deleted, whatever the shelf holds; the answers are those
// each path gets on its own.
TEST_F(DropShelfModelTests, EachDecisionOverTheShelfReadsTheMountTableOnce)
{
    fs::create_directories(home.home() / "Documents");
    // Gives a second route to `Documents` through a link, so a protected folder is also met under
    // a path that does not look like one.
    fs::create_symlink(home.home(), files / "to-home");
    std::vector<fs::path> given{
        home.home(), home.home() / "Documents", files / "to-home" / "Documents", "/mnt/QuorvexShelfVolume",
        "/usr",      directory("kept folder")};
    for (int index = 0; index < 400; ++index) given.push_back(file("item " + std::to_string(index) + ".txt"));

    // The counter only ever matters as a difference: its value is taken before the step and
    // subtracted after it, so readings made during setup do not count.
    auto reads = PathGuards::mountTableReads();
    shelf->addURLs(given);
    EXPECT_LE(PathGuards::mountTableReads() - reads, 1U);
    ASSERT_EQ(shelf->itemCount(), static_cast<int>(given.size()));

    reads = PathGuards::mountTableReads();
    const auto deletable = shelf->deletableURLs();
    EXPECT_TRUE(shelf->hasDeletableItems());
    // Two questions were asked since the counter was taken, the list of deletable paths and
    // whether there are some, so two readings are the most allowed.
    EXPECT_LE(PathGuards::mountTableReads() - reads, 2U);

    // The expected list asks fresh guards about each path separately. It is built after the
    // readings were checked, so its own questions cannot disturb them.
    std::vector<fs::path> expected;
    for (const auto& url : given)
        if (!PathGuards().isProtectedPath(url) && !PathGuards().isMountedVolume(url)) expected.push_back(url);
    EXPECT_EQ(deletable, expected);
    // The five refused are the home folder, `Documents`, the same folder through the link, the
    // volume and `/usr`. Of 406 paths, 401 remain, starting with the sixth.
    ASSERT_EQ(deletable.size(), given.size() - 5);
    EXPECT_EQ(deletable.front(), files / "kept folder");
}

TEST_F(DropShelfModelTests, FavouritesOnExternalVolumesAreOfferedWhileTheirVolumeIsMounted)
{
    // The favourites below use this user name in `/media/tester` and `/run/media/tester`.
    home.environment().set("USER", "tester");
    const auto mountTable = folder / "mountinfo";
    const auto sysRoot = folder / "sys";
    fs::create_directories(sysRoot);
    // A line in the format of Linux's mountinfo, whose fifth field is the mount point. This one
    // mounts the root and is part of each table that is not empty.
    const std::string rootLine = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    // Paths kept exactly as written, as settings decoded from a file keep them.
    const auto favorite = [](const std::string& path) {
        FavoriteDestination destination;
        destination.id = Uuid::random();
        destination.path = path;
        destination.name = "name of " + path;
        destination.symbolName = "externaldrive.fill";
        return destination;
    };
    const std::vector<FavoriteDestination> favorites{
        favorite("/media/tester/Backup/Projects"),
        favorite("/media/tester/Other/Projects"),
        favorite("/home/tester/Missing/Folder"),
        favorite("/media/tester/"),
        favorite("/run/media/tester/Stick"),
        favorite("/mnt/Backup/x"),
        favorite("/media/tester"),
    };
    shelf->setFavoriteDestinations(favorites);
    const auto offered = [&] {
        std::vector<std::string> paths;
        for (const auto& destination : shelf->existingFavorites()) paths.push_back(destination.path);
        return paths;
    };
    struct Case {
        std::string table;
        std::vector<std::string> offered;
    };
    // With only Backup mounted, the favourite on Other goes. The missing folder under `/home`
    // stays because it lies on no external volume, and `/media/tester` stays, with or without its
    // slash, because it names no volume below it.
    const std::vector<Case> cases{
        {rootLine + "40 21 8:17 / /media/tester/Backup rw - vfat /dev/sdb1 rw\n",
         {"/media/tester/Backup/Projects", "/home/tester/Missing/Folder", "/media/tester/", "/media/tester"}},
        {rootLine + "41 21 8:33 / /run/media/tester/Stick rw - exfat /dev/sdc1 rw\n"
                    "42 21 8:49 / /mnt/Backup rw - ext4 /dev/sdd1 rw\n",
         {"/home/tester/Missing/Folder", "/media/tester/", "/run/media/tester/Stick", "/mnt/Backup/x",
          "/media/tester"}},
        // No mount table at all: every favourite stays.
        {"",
         {"/media/tester/Backup/Projects", "/media/tester/Other/Projects", "/home/tester/Missing/Folder",
          "/media/tester/", "/run/media/tester/Stick", "/mnt/Backup/x", "/media/tester"}},
    };
    for (const auto& c : cases) {
        testing::writeFile(mountTable, c.table);
        // Points the volume lookup at the table just written for as long as `sources` lives, so
        // both checks have to stay inside this round.
        Volumes::ScopedSources sources(mountTable, sysRoot);
        EXPECT_EQ(offered(), c.offered) << c.table;
        EXPECT_EQ(shelf->existingFavoritesForView().size(), static_cast<qsizetype>(c.offered.size()));
    }
}

// The coordinator with the real tool models: it makes the one shelf itself once its texts exist,
// feeds it, and hears its actions; the fakes' shelf is left alone.
class CoordinatorDropShelfTests : public testing::CoordinatorFixture {
protected:
    CoordinatorDropShelfTests()
    {
        AppSettings settings;
        settings.dimCutIcons = false;
        settings.favoriteDestinations = {FavoriteDestination((folder / "Desk").string(), "Desk")};
        // Saved before the coordinator is made, so that it starts with the Desk favourite the test
        // looks for.
        SettingsRepository(container).save(settings);
        const auto fakeParts = fakes.parts();
        // Takes each part from the fakes except the last, the tool models, which are the real
        // ones.
        coordinator = std::make_unique<AppCoordinatorViewModel>(
            container, CoordinatorParts{fakeParts.prompts, fakeParts.feedbackNotifier, fakeParts.powerAndVolumeService,
                                        fakeParts.globalShortcutManager, fakeParts.finderShortcutMonitor,
                                        fakeParts.extensionStatusService, fakeParts.loginItemService,
                                        fakeParts.transferQueueManager, fakeParts.toolWindows, fakeParts.workspace,
                                        fakeParts.pasteboard, fakeParts.activateApplication,
                                        fakeParts.systemPreferredLanguages, fakeParts.finderBridge, *toolModels});
    }

    // The coordinator goes before the models it was made with.
    ~CoordinatorDropShelfTests() override { coordinator.reset(); }

    // Set before the constructor's body, which already uses it. Being a member of this class it
    // also goes before the base's coordinator would, hence the reset in the destructor.
    std::unique_ptr<ToolModels> toolModels = makeAppToolModels();
};

TEST_F(CoordinatorDropShelfTests, TheCoordinatorMakesFeedsAndHearsTheRealShelf)
{
    auto& shelf = coordinator->dropShelfViewModel();
    // The coordinator hands out the shelf by its interface. The cast proves that the real model is
    // behind it and gives access to what the interface lacks.
    auto* real = dynamic_cast<DropShelfModel*>(shelf.viewObject());
    ASSERT_NE(real, nullptr);
    EXPECT_NE(&shelf, static_cast<DropShelfViewModel*>(&fakes.dropShelf()));
    ASSERT_EQ(real->favoriteDestinations().size(), 1u);
    EXPECT_EQ(real->favoriteDestinations().front().name, "Desk");
    EXPECT_EQ(real->windowTitle(), "Drop Shelf");

    const auto file = makeFolder("Files") / "a.txt";
    testing::writeFile(file, "text");
    coordinator->toolCommands()->openDropShelf({file});
    EXPECT_EQ(shelf.itemCount(), 1);
    EXPECT_EQ(fakes.log.back(), "tools.showDropShelf");

    real->triggerCopy();
    // Copies land in the cut session as well. Only its mode tells them from a cut.
    ASSERT_EQ(coordinator->cutSession().items.size(), 1u);
    EXPECT_EQ(coordinator->cutSession().mode, TransferOperationMode::copy);

    // One change of settings has to reach the shelf twice over, as an empty list of favourites and
    // as a language read from right to left.
    coordinator->updateSettings([](AppSettings& settings) {
        settings.favoriteDestinations.clear();
        settings.preferredLanguageCode = "ar";
    });
    EXPECT_TRUE(real->favoriteDestinations().empty());
    EXPECT_TRUE(real->isRTL());
    EXPECT_TRUE(fakes.dropShelf().added.empty());
}

}  // namespace
}  // namespace quorvex
