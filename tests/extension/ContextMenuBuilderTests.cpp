/*
 * Builds the file manager's menus from real files on disk and compares them with expected
 * outlines, titles, tags and payloads. The fixture wires a builder to English texts and a bundle
 * that fixes the edition, and its helpers turn a menu into plain lines or look up the payload
 * behind a title. An action item holds just a tag, and that tag leads to its payload in
 * payloadsByTag. The last test carries one payload on through the dispatcher and the command queue
 * to the service that would carry it out.
 */
#include "extension/ContextMenuBuilder.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/services/PathGuards.hpp"
#include "core/services/PermanentDeleteService.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "extension/ExtensionActionDispatcher.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ExtensionTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using Case = MenuActionPayload::Case;
using Lines = std::vector<std::string>;

// Bundle entries that choose the edition. The full one offers the quick utilities; the focused one
// leaves them out even when their switch is on.
constexpr std::string_view fullEdition = "<key>HalvettoEdition</key><string>halvetto</string>";
constexpr std::string_view focusedEdition = "<key>HalvettoEdition</key><string>zelbrin</string>";

// Real files to select: two texts, an image, two PDFs, a folder "Sub" and a folder "Desktop".
class ContextMenuBuilderTest : public ::testing::Test {
protected:
    // Declared first because the members below build their paths from it. Members are destroyed in
    // reverse order, so the folder also outlives everything that uses it.
    TemporaryFolder folder;
    ScopedEnvironment environment;
    // Held in an optional so that a test can replace the bundle halfway through and build the next
    // menu under another edition.
    std::optional<TestBundle> bundle{std::in_place, fullEdition};
    SharedContainerStore container{folder / "shared", false, false};
    // Limited to English, so the titles expected below do not depend on the language of the
    // machine.
    std::shared_ptr<LocalizationEngine> localization = std::make_shared<LocalizationEngine>(
        container, "en", std::vector<std::string>{"en"}, std::vector<Bundle>{Bundle(testing::builtBundle())});
    ContextMenuBuilder builder{localization};
    fs::path files = folder / "files";

    ContextMenuBuilderTest()
    {
        // Fixes the user name, so that the "/media/quorvex-tester" path used in the Quick Send
        // test lies in this user's media folder on any machine.
        environment.set("USER", "quorvex-tester");
        fs::create_directories(files / "Sub");
        fs::create_directories(files / "Desktop");
        for (const char* name : {"a.txt", "b.txt", "photo.jpg", "one.pdf", "two.pdf"})
            std::ofstream(files / name) << name;
    }

    fs::path file(const char* name) const { return files / name; }
    // Makes a session with the given mode and items in order. Nothing here checks that the paths
    // exist, and all other fields keep their defaults.
    static CutSession session(TransferOperationMode mode, const std::vector<fs::path>& paths)
    {
        CutSession result;
        result.mode = mode;
        for (const auto& path : paths) result.items.emplace_back(path.native());
        return result;
    }
    // Calls the builder with defaults for whatever a test does not care about: no target, an empty
    // session, nothing to undo and default settings. Kind 0 is the menu of selected items, 1 that
    // of a folder's background, 2 the sidebar and 3 the toolbar.
    std::optional<BuiltContextMenu> build(int kind, const std::vector<fs::path>& selected,
                                          const std::optional<fs::path>& target = std::nullopt,
                                          const CutSession& cutSession = {}, bool undo = false,
                                          const AppSettings& settings = {}) const
    {
        return builder.buildMenu(kind, selected, target, cutSession, undo, settings);
    }
    // Flattens a menu into one line per item, with submenu items indented by two spaces and
    // separators shown as "-". The marker for a missing menu keeps "no menu at all" apart from a
    // menu without items.
    static Lines lines(const std::optional<BuiltContextMenu>& built)
    {
        return built ? outline(built->menu.items) : Lines{"<no menu>"};
    }
    // Follows a title to its tag and the tag to its payload. A missing title is recorded as a
    // failure and gives an empty payload, so the test goes on; an item whose tag has no payload
    // makes at() throw.
    static MenuActionPayload payloadOf(const BuiltContextMenu& built, const std::string& title)
    {
        const auto* item = findItem(built.menu.items, title);
        EXPECT_NE(item, nullptr) << title;
        if (item == nullptr) return {};
        return built.payloadsByTag.at(item->tag);
    }
    void useFocusedEdition() { bundle.emplace(focusedEdition); }
};

// What Quick Utilities holds for one selected file in the full edition. The checksum lines depend
// on a file being selected, and the 1 is the size of the selection.
const Lines singleFileQuickUtilities = {
    "  Add to Drop Shelf",
    "  -",
    "  Batch Rename…",
    "  New Folder with Selection (1)",
    "  Organize Folder…",
    "  Open in Terminal",
    "  -",
    "  Show Checksums…",
    "  Copy SHA-256 Checksum",
    "  Copy MD5 Checksum",
    "  Verify Checksum from Clipboard",
};
const Lines copyPathItems = {"  Full Path", "  Shell-Escaped Path", "  File URL", "  Name Only"};

// Joins groups of lines in order, so that an expected menu can be put together from the shared
// submenu lists.
Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Three things shape this menu: the edition, the waiting cut or copy session, and the switches in
// the settings. Each part of the test changes some of them and compares the whole outline, so an
// extra item fails as surely as a missing one.
TEST_F(ContextMenuBuilderTest, SelectedItemsMenuFollowsEditionSessionAndSwitches)
{
    // With every optional group off, only the basic items remain, which keeps the outlines below
    // short.
    AppSettings allOff;
    allOff.showUndoInContextMenu = allOff.showNewFileMenu = allOff.showCopyPathMenu = false;
    allOff.showQuickUtilitiesMenu = allOff.showQuickSendMenu = allOff.showPermanentDeleteMenu = false;

    EXPECT_EQ(lines(build(0, {file("a.txt")})), concat({{"Cut", "Copy", "Copy Path"},
                                                        copyPathItems,
                                                        {"Quick Utilities"},
                                                        singleFileQuickUtilities,
                                                        {"-", "Delete Permanently…"}}));
    EXPECT_EQ(lines(build(0, {file("a.txt")}, std::nullopt, {}, false, allOff)), (Lines{"Cut", "Copy"}));

    // A copy session of another item: add to it, paste into the selected folder, cancel.
    const auto copySession = session(TransferOperationMode::copy, {file("b.txt")});
    // Switches one group back on, which also brings back the separator in front of it.
    AppSettings someOff = allOff;
    someOff.showPermanentDeleteMenu = true;
    // "+1" counts the selected items not yet in the session, while the plain (1) counts the items
    // already in it. Pasting and creating a folder are offered because the selection is a single
    // folder.
    EXPECT_EQ(lines(build(0, {file("Sub")}, std::nullopt, copySession, false, someOff)),
              (Lines{"Cut", "Copy", "Add to Copied Items (+1)", "Paste Copy into “Sub” (1)", "New Folder in “Sub”",
                     "Cancel Copy (1)", "-", "Delete Permanently…"}));

    // Two items: batch rename on top, counts in the titles.
    EXPECT_EQ(lines(build(0, {file("a.txt"), file("b.txt")}, std::nullopt, {}, false, allOff)),
              (Lines{"Cut 2 Items", "Copy 2 Items", "Batch Rename…"}));

    useFocusedEdition();
    // Default settings leave the quick utilities switch on, yet the submenu is absent. There is no
    // paste either, since the selected item is a file and not a folder to paste into.
    EXPECT_EQ(lines(build(0, {file("a.txt")}, std::nullopt, session(TransferOperationMode::cut, {file("b.txt")}))),
              concat({{"Cut", "Copy", "Add to Cut Items (+1)", "Cancel Cut (1)", "Copy Path"},
                      copyPathItems,
                      {"-", "Delete Permanently…"}}));
}

// A volume root must never be offered for cutting, copying or deletion. The boot root and a
// selection of two volumes give no menu, while a single volume gets a menu that treats it as a
// destination only.
TEST_F(ContextMenuBuilderTest, VolumesAndEmptySelectionsGiveTheRightMenuOrNone)
{
    AppSettings settings;
    settings.showCopyPathMenu = false;
    EXPECT_EQ(lines(build(0, {})), Lines{"<no menu>"});
    EXPECT_EQ(lines(build(0, {"/"})), Lines{"<no menu>"});
    EXPECT_EQ(lines(build(0, {"/mnt/usb-a", "/mnt/usb-b"})), Lines{"<no menu>"});
    // The test creates nothing at "/mnt/usb-a". The menu has no delete item although the switch
    // for it is still on.
    EXPECT_EQ(lines(build(0, {"/mnt/usb-a"}, std::nullopt, session(TransferOperationMode::cut, {file("a.txt")}), false,
                          settings)),
              (Lines{"Paste into “usb-a” (1)", "New Folder in “usb-a”", "Add to Favorite Destinations",
                     "Organize Folder…", "Open in Terminal"}));
    // A volume root among items is left out of the items menu.
    EXPECT_EQ(lines(build(0, {"/mnt/usb-a", file("a.txt")}, std::nullopt, {}, false, AppSettings{})).front(), "Cut");
    // Being left out of the titles would not be enough: the payload must not carry the volume
    // either, or the command would still act on it.
    EXPECT_EQ(payloadOf(*build(0, {"/mnt/usb-a", file("a.txt")}), "Cut").urls,
              (MenuActionPayload::URLs{file("a.txt")}));
}

// Goes through the menus that act on a folder instead of a selection, first without a target and
// then with one.
TEST_F(ContextMenuBuilderTest, FolderMenusOfContainerSidebarAndToolbar)
{
    AppSettings settings;
    settings.showCopyPathMenu = false;
    settings.showNewFileMenu = false;
    const auto cut = session(TransferOperationMode::cut, {file("a.txt"), file("b.txt")});
    const auto target = file("Sub");

    EXPECT_EQ(lines(build(1, {}, std::nullopt)), Lines{"<no menu>"});
    // Without a target folder just the undo remains, because it needs no folder. The waiting cut
    // session adds nothing here.
    EXPECT_EQ(lines(build(1, {}, std::nullopt, cut, true)), Lines{"Undo Last Move"});
    // The boot root as target suppresses the whole menu, even the undo that would be offered
    // without a target.
    EXPECT_EQ(lines(build(1, {}, fs::path("/"), cut, true)), Lines{"<no menu>"});
    EXPECT_EQ(
        lines(build(1, {}, target, cut, true, settings)),
        (Lines{"Paste 2 Items Here", "Cancel Cut (2)", "Undo Last Move", "New Folder", "Organize Folder…",
               "Quick Utilities", "  Add to Favorite Destinations", "  -", "  Flatten Folder", "  Open in Terminal"}));
    // Both switches are turned off for the remaining folder, sidebar and toolbar menus, which is
    // why the toolbar menu below has no undo although one is available.
    settings.showUndoInContextMenu = false;
    settings.showQuickUtilitiesMenu = false;
    // The organize item of the folder menu does not ask the quick utilities switch.
    EXPECT_EQ(lines(build(1, {}, file("Desktop"), {}, true, settings)), (Lines{"New Folder", "Organize Desktop…"}));

    // The sidebar menu depends on its target. Given one, it offers the paste but no cancel item
    // for the session.
    EXPECT_EQ(lines(build(2, {}, std::nullopt, cut)), Lines{"<no menu>"});
    EXPECT_EQ(lines(build(2, {}, target, session(TransferOperationMode::copy, {file("a.txt")}), false, settings)),
              (Lines{"Paste Copy into “Sub” (1)", "New Folder", "Add to Favorite Destinations"}));

    // The toolbar menu keeps its item for opening the application even when there is no folder to
    // act on.
    EXPECT_EQ(lines(build(3, {}, std::nullopt)), Lines{"Open Halvetto"});
    EXPECT_EQ(lines(build(3, {}, target, session(TransferOperationMode::copy, {file("a.txt")}), true, settings)),
              (Lines{"Paste Copy Here", "Cancel Copy (1)", "New Folder", "Open Halvetto"}));
    settings.showPermanentDeleteMenu = false;
    // The selection is filtered here as well: the volume root is dropped and the titles count just
    // the one file left.
    EXPECT_EQ(lines(build(3, {"/mnt/usb-a", file("a.txt")}, target, {}, false, settings)),
              (Lines{"Cut", "Copy", "New Folder", "Open Halvetto"}));

    // Kinds outside 0 to 3 give no menu, even though a selection, a target, a session and an undo
    // are all present.
    for (const int kind : {-1, 4, 7})
        EXPECT_EQ(lines(build(kind, {file("a.txt")}, target, cut, true)), Lines{"<no menu>"});
}

// Tags are the only link between a shown item and its command, so they must be unique and lead to
// the right payload. They start again at 1000 for each menu that is built.
TEST_F(ContextMenuBuilderTest, TagsRiseFromOneThousandAndPayloadsCarryTheirURLs)
{
    useFocusedEdition();
    AppSettings settings;
    settings.showCopyPathMenu = false;
    settings.showPermanentDeleteMenu = false;
    // The selected file is already in the cut session, so no item for adding it appears and
    // cancelling follows directly after Copy.
    const auto built =
        build(0, {file("a.txt")}, std::nullopt, session(TransferOperationMode::cut, {file("a.txt")}), false, settings);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->menu.title, "Zelbrin Pro");
    std::vector<std::tuple<std::string, std::string, std::string, int>> items;
    for (const auto& item : built->menu.items) items.emplace_back(item.title, item.iconName, item.selector, item.tag);
    // Compares title, icon, selector and tag together, so that an item wired to the wrong handler
    // is noticed even when its title is right.
    EXPECT_EQ(items, (std::vector<std::tuple<std::string, std::string, std::string, int>>{
                         {"Cut", "edit-cut-symbolic", "handleCutAction:", 1000},
                         {"Copy", "edit-copy-symbolic", "handleCopyAction:", 1001},
                         {"Cancel Cut (1)", "window-close-symbolic", "handleCancelCutAction:", 1002},
                     }));
    EXPECT_EQ(built->payloadsByTag.at(1000), MenuActionPayload::withURLs(Case::cut, {file("a.txt")}));
    EXPECT_EQ(built->payloadsByTag.at(1002), MenuActionPayload::plain(Case::cancelCut));

    // Submenu items take the following numbers in menu order; parents and separators none.
    bundle.emplace(fullEdition);
    const auto full = build(0, {file("a.txt")});
    ASSERT_TRUE(full);
    std::vector<int> tags;
    // A std::function, because the lambda calls itself for each submenu. It visits an item before
    // its submenu, which is the order in which the tags are expected to rise.
    const std::function<void(const std::vector<ContextMenuItem>&)> collect = [&](const auto& menuItems) {
        for (const auto& item : menuItems) {
            if (item.kind == ContextMenuItem::Kind::action) {
                tags.push_back(item.tag);
            } else {
                EXPECT_EQ(item.tag, 0);
            }
            collect(item.submenu);
        }
    };
    collect(full->menu.items);
    // Equal counts together with consecutive tags mean that no payload is left without an item and
    // no tag is used twice.
    ASSERT_EQ(tags.size(), full->payloadsByTag.size());
    for (std::size_t index = 0; index < tags.size(); ++index) EXPECT_EQ(tags[index], 1000 + static_cast<int>(index));
    EXPECT_EQ(payloadOf(*full, "Full Path"), MenuActionPayload::copyPath({file("a.txt")}, PathCopyFormat::posixPath));
    EXPECT_EQ(payloadOf(*full, "Copy MD5 Checksum"),
              MenuActionPayload::copyChecksum(file("a.txt"), ChecksumAlgorithm::md5));
    // The payload names the folder that contains the selected file, not the file itself, and in
    // standardized form.
    EXPECT_EQ(payloadOf(*full, "Organize Folder…"),
              MenuActionPayload::withURL(Case::openFolderOrganizer, FilePath::standardized(files.native())));
}

// The title and the payload differ on purpose. Two of the three selected files are already staged,
// so the title says "+1", yet the payload carries all three.
TEST_F(ContextMenuBuilderTest, AddToShelfCountsNewItemsButCarriesTheWholeSelection)
{
    AppSettings settings;
    settings.showCopyPathMenu = settings.showQuickUtilitiesMenu = settings.showPermanentDeleteMenu = false;
    const std::vector<fs::path> three = {file("a.txt"), file("b.txt"), file("photo.jpg")};
    const auto staged = session(TransferOperationMode::cut, {file("a.txt"), file("b.txt")});
    const auto built = build(0, three, std::nullopt, staged, false, settings);
    ASSERT_TRUE(built);
    EXPECT_EQ(payloadOf(*built, "Add to Cut Items (+1)"), MenuActionPayload::withURLs(Case::appendCut, three));
    // With nothing new to add the item disappears instead of showing a count of zero.
    const auto allStaged = build(0, {file("a.txt")}, std::nullopt, staged, false, settings);
    EXPECT_EQ(findItem(allStaged->menu.items, "Add to Cut Items (+1)"), nullptr);
}

// One image is enough for every media item, including the PDF. A single PDF is already one
// document, so merging is offered from two on.
TEST_F(ContextMenuBuilderTest, MediaItemsFollowImagesAndPDFs)
{
    // Keeps just the titles that were found, in the fixed order of this list, so the result says
    // nothing about their order in the menu.
    const auto mediaTitles = [&](const std::vector<fs::path>& selection) {
        const auto built = build(0, selection);
        Lines found;
        for (const char* title : {"Clean Image Metadata…", "Convert Images…", "Merge into One PDF"})
            if (findItem(built->menu.items, title)) found.emplace_back(title);
        return found;
    };
    EXPECT_EQ(mediaTitles({file("photo.jpg")}),
              (Lines{"Clean Image Metadata…", "Convert Images…", "Merge into One PDF"}));
    EXPECT_EQ(mediaTitles({file("one.pdf")}), Lines{});
    EXPECT_EQ(mediaTitles({file("one.pdf"), file("two.pdf")}), Lines{"Merge into One PDF"});
}

// Many items of one folder are judged from one listing of it; links, folders, missing items and
// paths that are not written in standard form still count as each would alone.
TEST_F(ContextMenuBuilderTest, ManyItemsOfOneFolderCountAsEachWouldAlone)
{
    const fs::path many = folder / "many";
    fs::create_directories(many / "dir");
    fs::create_directories(many / "folder.jpg");
    std::vector<fs::path> selection;
    // Ten plain images put many direct children of one folder into the selection. The odd cases
    // follow after them.
    for (int index = 0; index < 10; ++index) {
        selection.push_back(many / ("f" + std::to_string(index) + ".jpg"));
        std::ofstream(selection.back()) << index;
    }
    // The names are chosen to mislead: "folder.jpg" and "to-dir.jpg" look like images but are or
    // lead to folders, and "dangling.jpg" leads nowhere. "to-root" leads to the boot volume and
    // must be dropped.
    fs::create_symlink(many / "f0.jpg", many / "to-file.jpg");
    fs::create_directory_symlink(many / "dir", many / "to-dir.jpg");
    fs::create_symlink(many / "nowhere", many / "dangling.jpg");
    fs::create_directory_symlink("/", many / "to-root");
    // Missing items, trailing slashes and "." or ".." parts cannot simply be looked up by name in
    // a listing of the folder, so these entries need the same answer by another way.
    selection.insert(selection.end(),
                     {many / "dir", many / "folder.jpg", many / "to-file.jpg", many / "to-dir.jpg",
                      many / "dangling.jpg", many / "to-root", many / "missing.pdf", many / "gone.jpg/",
                      fs::path(many.native() + "/dir/"), many / "./f1.jpg", many / "sub/../one.pdf"});
    std::ofstream(many / "one.pdf") << "pdf";

    // Returns the URLs of the first payload of the given kind, or an empty list when the menu has
    // no such item, which then fails the comparison instead of crashing.
    const auto urlsOf = [](const BuiltContextMenu& built, Case kind) {
        for (const auto& [tag, payload] : built.payloadsByTag)
            if (payload.kind == kind) return payload.urls.list();
        return MenuActionPayload::URLs{};
    };
    // Filters without changing the order, so the comparisons below also check that the payloads
    // keep the order of the selection.
    const auto only = [](const MenuActionPayload::URLs& urls, const std::function<bool(const fs::path&)>& keep) {
        MenuActionPayload::URLs kept;
        std::copy_if(urls.begin(), urls.end(), std::back_inserter(kept), keep);
        return kept;
    };
    // What each item is when asked alone.
    const auto items = only(selection, [](const fs::path& url) { return !PathGuards().isBootRootVolume(url); });
    const auto files = only(items, [](const fs::path& url) { return !ContextMenuBuilder::isDirectory(url); });
    // Only "to-root" falls away: of 21 selected paths, 20 remain.
    EXPECT_EQ(items.size(), selection.size() - 1);
    // Spells out the folders by hand, so that isDirectory is checked too and not just compared
    // with itself. "gone.jpg/" does not exist but counts as a folder because of its trailing
    // slash, while the missing "missing.pdf" counts as a file.
    EXPECT_EQ(files, only(items, [&](const fs::path& url) {
                  return url != many / "dir" && url != many / "folder.jpg" && url != many / "to-dir.jpg" &&
                         url != many / "gone.jpg/" && url.native() != many.native() + "/dir/";
              }));

    // The small folder has to come first, because the padding files stay once they are written.
    // The second pass adds 2000 of them and must give the same answers for the same selection.
    for (const bool largeFolder : {false, true}) {
        // A folder far larger than the selection is not read to its end.
        if (largeFolder)
            for (int index = 0; index < 2000; ++index) std::ofstream(many / ("pad " + std::to_string(index)));
        const auto built = build(0, selection);
        ASSERT_TRUE(built);
        EXPECT_EQ(urlsOf(*built, Case::cut), items) << largeFolder;
        EXPECT_EQ(urlsOf(*built, Case::inspectChecksum), files) << largeFolder;
        EXPECT_EQ(urlsOf(*built, Case::openExifCleaner), only(items, MediaPrivacyService::isSupportedImage))
            << largeFolder;
        EXPECT_EQ(urlsOf(*built, Case::mergeToPDF), only(items, MediaPrivacyService::isMergeableForPDF)) << largeFolder;
        // Deletion is judged by its own rule: a path that may be cut is still left out here if it
        // is protected.
        EXPECT_EQ(urlsOf(*built, Case::permanentDelete),
                  only(items, [](const fs::path& url) { return !PathGuards().isProtectedPath(url); }))
            << largeFolder;
    }
}

// Of three favourites only "Desk" remains. "Sub" is the selected folder itself and cannot be sent
// into itself, and "Away" lies on a volume that is not mounted. The one left appears twice, once
// for moving and once for copying.
TEST_F(ContextMenuBuilderTest, QuickSendHidesTheSourceAndFavouritesOnUnmountedVolumes)
{
    AppSettings settings;
    settings.favoriteDestinations = {
        FavoriteDestination(file("Desktop").native(), "Desk", "folder.fill"),
        FavoriteDestination("/media/quorvex-tester/NoSuchVolume/In", "Away", "externaldrive.fill"),
        FavoriteDestination(file("Sub").native(), "Sub", "folder.fill"),
    };
    settings.showCopyPathMenu = settings.showQuickUtilitiesMenu = settings.showPermanentDeleteMenu = false;
    const auto built = build(0, {file("Sub")}, std::nullopt, {}, false, settings);
    EXPECT_EQ(lines(built), (Lines{"Cut", "Copy", "New Folder in “Sub”", "Quick Send", "  Move to “Desk”", "  -",
                                   "  Copy to “Desk”"}));
    // Moving is expressed as the cut mode, and the destination is the URL of the favourite, not
    // its label.
    EXPECT_EQ(payloadOf(*built, "Move to “Desk”"),
              MenuActionPayload::quickSend({file("Sub")}, settings.favoriteDestinations[0].url(),
                                           TransferOperationMode::cut));
    // The icon name stored with the favourite is translated to one of the desktop's icon theme.
    EXPECT_EQ(findItem(built->menu.items, "Move to “Desk”")->iconName, "folder-symbolic");
    settings.showQuickSendMenu = false;
    EXPECT_EQ(lines(build(0, {file("Sub")}, std::nullopt, {}, false, settings)),
              (Lines{"Cut", "Copy", "New Folder in “Sub”"}));
}

// Only enabled templates are listed, in the order of the settings, so "Off" is missing.
TEST_F(ContextMenuBuilderTest, NewFileSubmenuListsEnabledTemplatesWithTheirIcons)
{
    AppSettings settings;
    settings.showCopyPathMenu = settings.showQuickUtilitiesMenu = false;
    settings.templates = {NewFileTemplate("Notes", "md", "Notes", "", false, true, "doc.plaintext", "t-notes"),
                          NewFileTemplate("Off", "txt", "Off", "", false, false, "doc.text", "t-off"),
                          NewFileTemplate("Odd", "odd", "Odd", "", false, true, "no.such.symbol", "t-odd")};
    const auto built = build(1, {}, file("Sub"), {}, false, settings);
    EXPECT_EQ(lines(built), (Lines{"New Folder", "Organize Folder…", "New File", "  Notes", "  Odd"}));
    EXPECT_EQ(findItem(built->menu.items, "Notes")->iconName, "format-text-plaintext-symbolic");
    // A symbol without a counterpart leaves the icon empty, but the template is still offered.
    EXPECT_EQ(findItem(built->menu.items, "Odd")->iconName, "");
    // The payload carries the template's identifier, "t-odd", so two templates with the same name
    // would still be told apart.
    EXPECT_EQ(payloadOf(*built, "Odd"), MenuActionPayload::createNewFile(file("Sub"), "t-odd"));
}

// Follows one command the whole way: menu, payload, queue and service. The link is passed on
// unresolved, and protection is judged at the end on the folder it leads to.
TEST_F(ContextMenuBuilderTest, FlattenChosenOnALinkToTheHomeFolderIsRefusedAsProtected)
{
    IsolatedHome home;
    fs::create_directories(home.home() / "Projects");
    std::ofstream(home.home() / "Projects/notes.txt") << "notes";
    const auto link = files / "home-link";
    fs::create_directory_symlink(home.home(), link);

    // The menu offers it on the link, and the command carries the link as the user chose it.
    const auto built = build(0, {link});
    ASSERT_TRUE(built);
    const auto payload = payloadOf(*built, "Flatten Folder");
    // The hooks replace the contact with the desktop: opening a URL does nothing, and the
    // application is said to be running, so the test does not start one.
    ExtensionActionDispatcher::Hooks hooks;
    hooks.openURL = [](const std::string&, bool) {};
    hooks.isApplicationRunning = [] { return true; };
    ExtensionActionDispatcher(container, nullptr, nullptr, std::move(hooks)).execute(payload);
    // Reads from the same container the dispatcher was given, which is how the command reaches the
    // application's side.
    const auto commands = CommandQueueRepository(container).dequeueAll();
    ASSERT_EQ(commands.size(), 1u);
    const auto* flatten = commands[0].action.as<FinderCommandAction::FlattenFolder>();
    ASSERT_NE(flatten, nullptr);
    // The link's own path must arrive here. Had it been resolved earlier, the check in the service
    // would not be tested on a link at all.
    EXPECT_EQ(flatten->directoryPath, link.native());

    // Where the application runs it, the folder the link leads to is judged: the home folder.
    const FinderQuickUtilitiesService service{SecurityBookmarkManager{container},
                                              OperationHistoryRepository{container}};
    // The error is kept for inspection instead of only being expected, because the path inside it
    // matters.
    const auto error = errorOf([&] { (void)service.flattenFolder(flatten->directoryPath); });
    ASSERT_TRUE(error);
    ASSERT_TRUE(error->is<QuorvexError::ProtectedPath>());
    // The message says "home" and not "home-link", which shows that the resolved folder was the
    // one refused.
    EXPECT_EQ(localization->string(LocalizationKey::errorProtectedPath,
                                   {FilePath::lastComponent(error->as<QuorvexError::ProtectedPath>()->path)}),
              "“home” is protected by the system and can’t be changed.");
    // The refusal has to come before any file is moved: the note is still in its subfolder and has
    // not been lifted into the home folder.
    EXPECT_TRUE(fs::exists(home.home() / "Projects/notes.txt"));
    EXPECT_FALSE(fs::exists(home.home() / "notes.txt"));
}

}  // namespace
}  // namespace quorvex::testing
