/*
 * Builds the file manager's context menu as a list of items and a table that leads from an
 * action's tag to its payload. buildMenu creates one MenuAssembly per call and gives it to the
 * function for the requested kind of menu, which decides the groups and their order while the
 * assembly's methods append them. Tag counter, payload table, folder listing and guards are shared
 * by the whole menu, submenus included. Two orders matter: learn has to run before paths are asked
 * about, or the listing saves nothing, and finish comes last because it moves the table out.
 */
#include "extension/ContextMenuBuilder.hpp"

#include "core/base/FilePath.hpp"
#include "core/localization/TemplateNames.hpp"
#include "core/services/EntryKinds.hpp"
#include "core/services/MediaFileTypes.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/services/PathGuards.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/MountRoots.hpp"
#include "platform/SymbolIcons.hpp"
#include "platform/Volumes.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

namespace quorvex {

namespace fs = std::filesystem;
using Case = MenuActionPayload::Case;
using Key = LocalizationKey;
using URLs = MenuActionPayload::URLs;

namespace {

// The selector names the handler of an action. Many entries share quickUtilitySelector, so the
// selector alone does not tell them apart; the payload filed under the tag does.
constexpr const char* cutSelector = "handleCutAction:";
constexpr const char* copySelector = "handleCopyAction:";
constexpr const char* appendCutSelector = "handleAppendCutAction:";
constexpr const char* appendCopySelector = "handleAppendCopyAction:";
constexpr const char* pasteSelector = "handlePasteAction:";
constexpr const char* cancelSelector = "handleCancelCutAction:";
constexpr const char* undoSelector = "handleUndoAction:";
constexpr const char* newFolderSelector = "handleCreateNewFolderAction:";
constexpr const char* newFileSelector = "handleCreateNewFileAction:";
constexpr const char* copyPathSelector = "handleCopyPathAction:";
constexpr const char* permanentDeleteSelector = "handlePermanentDeleteAction:";
constexpr const char* openSettingsSelector = "handleOpenSettingsAction:";
constexpr const char* quickUtilitySelector = "handleQuickUtilityAction:";

std::string lastComponentOf(const fs::path& url)
{
    // Standardizing first gives /home/a/Docs/ and /home/a/Docs the same name, Docs.
    return FilePath::lastComponent(FilePath::standardized(url.native()));
}

// The list itself when every URL is kept: a menu for thousands of items shares one copy.
template <typename Keep>
SharedURLs kept(const SharedURLs& urls, Keep keep)
{
    // The search stops at the first rejected URL, and copying goes on behind it. For a, b, X, c
    // with X rejected, a and b are taken over untested, X is skipped and c is tested, so keep runs
    // once per URL.
    const auto first = std::find_if_not(urls.begin(), urls.end(), keep);
    if (first == urls.end()) return urls;
    URLs some(urls.begin(), first);
    std::copy_if(std::next(first), urls.end(), std::back_inserter(some), keep);
    return some;
}

// Items collected in menu order, with the tag counter and table shared by the whole menu.
class MenuAssembly {
public:
    // Holds references to the builder, session and settings, so all three must outlive the
    // assembly. The focused flag is read once here, which keeps the whole menu to one answer.
    MenuAssembly(const ContextMenuBuilder& builder, const CutSession& session, const AppSettings& settings)
        : builder_(builder), session_(session), settings_(settings), focused_(QuorvexIdentifiers::isFocusedZelbrin())
    {
    }

    [[nodiscard]] bool focused() const { return focused_; }
    [[nodiscard]] const CutSession& session() const { return session_; }
    [[nodiscard]] const AppSettings& settings() const { return settings_; }
    // One reading of the mount table and the protected places for the whole menu: a selection of
    // thousands of items must not read them per item on the file manager's main loop.
    [[nodiscard]] const PathGuards& guards() const { return guards_; }
    // Reads the folders that many of these items share once, instead of asking each item.
    void learn(const URLs& urls)
    {
        // For a small selection the listing stays empty, and the questions below fall back to
        // asking the items one by one.
        if (urls.size() < EntryKinds::minimumPerFolder) return;
        std::vector<std::string> paths;
        paths.reserve(urls.size());
        for (const auto& url : urls) paths.push_back(FilePath::standardized(url.native()));
        kinds_.learn(std::move(paths));
    }
    // Whether the listing saw an existing folder at the path; none where it cannot tell. Looked
    // up as given: a path that is not standard (a trailing slash, "..") is not in the listing.
    [[nodiscard]] std::optional<bool> knownFolder(const fs::path& url) const
    {
        // A path the listing knows to be missing is a firm no. Only a kind outside these three
        // gives nullopt, which tells the caller to ask the file system.
        switch (kinds_.kindOf(url.native())) {
        case EntryKinds::Kind::folder: return true;
        case EntryKinds::Kind::other:
        case EntryKinds::Kind::missing: return false;
        default: return std::nullopt;
        }
    }
    // `ContextMenuBuilder::isDirectory`, from the listing where it has the item.
    [[nodiscard]] bool isDirectory(const fs::path& url) const
    {
        const auto folder = knownFolder(url);
        // The optional itself is tested, not the value in it. Testing the value would send each
        // known plain file back to the disk.
        return folder ? *folder : ContextMenuBuilder::isDirectory(url);
    }
    // The staged paths as stored, looked up by many selected items.
    [[nodiscard]] const std::unordered_set<std::string_view>& stagedPaths()
    {
        // Built on the first call and kept for the rest of the menu. The views point into the
        // session's own strings, so the session must not change while the assembly is in use.
        if (!stagedPaths_) {
            // The argument is a bucket count, not a number of elements: the set starts empty, with
            // room for all staged paths.
            auto& paths = stagedPaths_.emplace(session_.items.size());
            for (const auto& item : session_.items) paths.insert(item.path);
        }
        return *stagedPaths_;
    }
    [[nodiscard]] std::string text(Key key, const std::vector<FormatArgument>& arguments = {}) const
    {
        return builder_.localization->string(key, arguments);
    }

    // Appends one clickable item and files its payload under the same tag. The counter also runs
    // on through submenus, so no two actions of a menu share a tag. Separators and submenu
    // headings use no tag from it.
    void action(std::vector<ContextMenuItem>& into, std::string title, std::string_view symbol, const char* selector,
                MenuActionPayload payload)
    {
        const int tag = nextTag_++;
        into.push_back({ContextMenuItem::Kind::action,
                        std::move(title),
                        ContextMenuBuilder::symbolImage(symbol),
                        selector,
                        tag,
                        {}});
        // emplace would leave an existing entry as it is, so this relies on the tag being new.
        table_.emplace(tag, std::move(payload));
    }
    static void separator(std::vector<ContextMenuItem>& into) { into.push_back({ContextMenuItem::Kind::separator}); }
    // The heading triggers nothing itself, hence the empty selector and the tag 0. Its children
    // must be complete when it is appended, because the list is moved in.
    static void submenu(std::vector<ContextMenuItem>& into, std::string title, std::string_view symbol,
                        std::vector<ContextMenuItem> items)
    {
        into.push_back({ContextMenuItem::Kind::submenu,
                        std::move(title),
                        ContextMenuBuilder::symbolImage(symbol),
                        {},
                        0,
                        std::move(items)});
    }

    void cutCopyGroup(std::vector<ContextMenuItem>& into, const SharedURLs& urls)
    {
        const auto n = static_cast<std::int64_t>(urls.size());
        action(into, n == 1 ? text(Key::menuCutSingle) : text(Key::menuCutMultiple, {n}), "scissors", cutSelector,
               MenuActionPayload::withURLs(Case::cut, urls));
        action(into, n == 1 ? text(Key::menuCopySingle) : text(Key::menuCopyMultiple, {n}), "doc.on.doc", copySelector,
               MenuActionPayload::withURLs(Case::copy, urls));
        // With nothing staged there is no set to add to, so plain cut and copy are all that is
        // offered.
        if (session_.isEmpty()) return;
        // A few items look through the session; many look up a set of it made once.
        const bool few = urls.size() <= 16;
        // The title counts only items that are not staged yet: 5 selected with 2 of them staged
        // shows 3. The payload still carries all 5, so its handler meets the staged ones again.
        const auto fresh = std::count_if(urls.begin(), urls.end(), [&](const fs::path& url) {
            // The set is matched by exact string, hence the standardized spelling, while the
            // session's own lookup gets the path as given.
            return few ? !session_.contains(url.native())
                       : !stagedPaths().contains(FilePath::standardized(url.native()));
        });
        if (fresh == 0) return;
        // A session has one mode for all its items, so the addition follows that mode and only one
        // of the two entries is shown.
        const bool copy = session_.mode == TransferOperationMode::copy;
        action(into, text(copy ? Key::menuAddToCopyShelf : Key::menuAddToCutShelf, {static_cast<std::int64_t>(fresh)}),
               "plus.circle", copy ? appendCopySelector : appendCutSelector,
               MenuActionPayload::withURLs(copy ? Case::appendCopy : Case::appendCut, urls));
    }

    // One toggle action serves both directions. Only the title and symbol depend on whether the
    // folder is already a favourite, and the payload is the same.
    void favoriteToggle(std::vector<ContextMenuItem>& into, const fs::path& folder)
    {
        const std::string path = FilePath::standardized(folder.native());
        const bool isFavorite =
            std::any_of(settings_.favoriteDestinations.begin(), settings_.favoriteDestinations.end(),
                        [&](const FavoriteDestination& favorite) { return favorite.path == path; });
        action(into, text(isFavorite ? Key::menuRemoveFavoriteDestination : Key::menuAddFavoriteDestination),
               isFavorite ? "star.slash" : "star", quickUtilitySelector,
               MenuActionPayload::withURL(Case::toggleFavoriteDestination, folder));
    }

    void copyPathSubmenu(std::vector<ContextMenuItem>& into, const SharedURLs& urls, Key parentKey)
    {
        struct Format {
            PathCopyFormat format;
            Key key;
            std::string_view symbol;
        };
        // The row order is the menu order, and a further format needs only a row here.
        static constexpr Format formats[] = {
            {PathCopyFormat::posixPath, Key::menuPathPosix, "folder"},
            {PathCopyFormat::shellEscapedPath, Key::menuPathShellEscaped, "terminal"},
            {PathCopyFormat::fileURL, Key::menuPathFileURL, "link"},
            {PathCopyFormat::fileNameOnly, Key::menuPathFileName, "textformat"},
        };
        std::vector<ContextMenuItem> items;
        for (const auto& format : formats)
            action(items, text(format.key), format.symbol, copyPathSelector,
                   MenuActionPayload::copyPath(urls, format.format));
        submenu(into, text(parentKey), "link", std::move(items));
    }

    void newFileSubmenu(std::vector<ContextMenuItem>& into, const fs::path& folder)
    {
        const auto templates = settings_.enabledTemplates();
        // Without an enabled template the submenu is left out instead of opening empty.
        if (templates.empty()) return;
        std::vector<ContextMenuItem> items;
        // The payload refers to the template by its id and carries nothing else of it.
        for (const auto& newFileTemplate : templates)
            action(items, TemplateNames::displayName(newFileTemplate, *builder_.localization),
                   newFileTemplate.symbolName, newFileSelector,
                   MenuActionPayload::createNewFile(folder, newFileTemplate.id));
        submenu(into, text(Key::menuNewFile), "doc.badge.plus", std::move(items));
    }

    void permanentDeleteGroup(std::vector<ContextMenuItem>& into, const SharedURLs& urls)
    {
        // Protected paths are dropped without a message, and the title counts what is left: 4
        // selected with 1 protected offers to delete 3. If none is left, the separator is not
        // added either.
        auto deletable = kept(urls, [&](const fs::path& url) { return !guards_.isProtectedPath(url); });
        if (deletable.empty()) return;
        separator(into);
        // Counted before the call below, which moves the list into the payload. C++ does not fix
        // the order in which arguments are evaluated, so reading the size there could find the
        // list already emptied.
        const auto n = static_cast<std::int64_t>(deletable.size());
        action(into, n == 1 ? text(Key::menuPermanentDeleteSingle) : text(Key::menuPermanentDeleteMultiple, {n}),
               "trash.slash", permanentDeleteSelector,
               MenuActionPayload::withURLs(Case::permanentDelete, std::move(deletable)));
    }

    void organize(std::vector<ContextMenuItem>& into, const fs::path& folder)
    {
        action(into, builder_.organizeTitle(folder), "sparkles.rectangle.stack.fill", quickUtilitySelector,
               MenuActionPayload::withURL(Case::openFolderOrganizer, folder));
    }
    void openInTerminal(std::vector<ContextMenuItem>& into, const fs::path& folder)
    {
        action(into, text(Key::menuOpenInTerminal), "terminal", quickUtilitySelector,
               MenuActionPayload::withURL(Case::openInTerminal, folder));
    }
    // Shares selector, symbol and payload kind with pasteHere. Only the title differs, as this one
    // names the folder.
    void pasteInto(std::vector<ContextMenuItem>& into, const fs::path& folder)
    {
        action(into, builder_.pasteIntoFolderTitle(lastComponentOf(folder), session_), "doc.on.clipboard",
               pasteSelector, MenuActionPayload::withURL(Case::paste, folder));
    }
    void pasteHere(std::vector<ContextMenuItem>& into, const fs::path& folder)
    {
        action(into, builder_.pasteHereTitle(session_), "doc.on.clipboard", pasteSelector,
               MenuActionPayload::withURL(Case::paste, folder));
    }
    void cancel(std::vector<ContextMenuItem>& into)
    {
        action(into, builder_.cancelTitle(session_), "xmark.circle", cancelSelector,
               MenuActionPayload::plain(Case::cancelCut));
    }
    void undo(std::vector<ContextMenuItem>& into)
    {
        action(into, text(Key::menuUndoLastMove), "arrow.uturn.backward.circle", undoSelector,
               MenuActionPayload::plain(Case::undoLastMove));
    }
    // namingTarget changes the title alone. The new folder goes into the same place either way.
    void newFolder(std::vector<ContextMenuItem>& into, const fs::path& folder, bool namingTarget)
    {
        action(into,
               namingTarget ? text(Key::menuNewFolderInTarget, {lastComponentOf(folder)}) : text(Key::menuNewFolder),
               "folder.badge.plus", newFolderSelector, MenuActionPayload::withURL(Case::createNewFolder, folder));
    }

    void quickSendSubmenu(std::vector<ContextMenuItem>& into, const SharedURLs& urls)
    {
        if (!settings_.showQuickSendMenu) return;
        // A single selected folder may itself be a favourite and must not be offered as its own
        // destination. With several items this filter does not apply, and the favourites are not
        // compared with them.
        const std::string sourcePath = urls.size() == 1 ? FilePath::standardized(urls.front().native()) : std::string();
        // The mount points are read once and every favourite is checked against that list. A
        // favourite on a volume that isn't mounted is missing from this menu but stays in the
        // settings.
        const auto mounted = MountRoots::currentMountPoints();
        std::vector<FavoriteDestination> destinations;
        for (const auto& favorite : settings_.favoriteDestinations)
            if (favorite.path != sourcePath && MountRoots::isVolumeMounted(favorite.path, mounted))
                destinations.push_back(favorite);
        if (destinations.empty()) return;
        std::vector<ContextMenuItem> items;
        // All moves come first, then all copies. Favourites A and B give move to A, move to B, a
        // separator, copy to A, copy to B. The moves carry the favourite's symbol, the copies a
        // fixed one.
        for (const auto& destination : destinations)
            action(items, text(Key::menuQuickSendMoveTo, {destination.name}), destination.symbolName,
                   quickUtilitySelector,
                   MenuActionPayload::quickSend(urls, destination.url(), TransferOperationMode::cut));
        separator(items);
        for (const auto& destination : destinations)
            action(items, text(Key::menuQuickSendCopyTo, {destination.name}), "doc.on.doc", quickUtilitySelector,
                   MenuActionPayload::quickSend(urls, destination.url(), TransferOperationMode::copy));
        submenu(into, text(Key::menuQuickSend), "paperplane.fill", std::move(items));
    }

    // urls must not be empty, because the first item stands for the selection wherever a single
    // folder is needed. Both callers see to that before they call.
    void quickUtilitiesForItems(std::vector<ContextMenuItem>& into, const SharedURLs& urls)
    {
        const auto n = static_cast<std::int64_t>(urls.size());
        const fs::path& first = urls.front();
        const bool singleFolder = n == 1 && isDirectory(first);
        std::vector<ContextMenuItem> items;
        action(items, text(Key::menuAddToDropShelf), "tray.and.arrow.down.fill", quickUtilitySelector,
               MenuActionPayload::withURLs(Case::addToDropShelf, urls));
        if (singleFolder) favoriteToggle(items, first);
        separator(items);
        action(items, text(Key::menuBatchRename), "pencil.and.list.clipboard", quickUtilitySelector,
               MenuActionPayload::withURLs(Case::openBatchRename, urls));
        action(items, text(Key::menuGroupIntoFolder, {n}), "folder.badge.plus", quickUtilitySelector,
               MenuActionPayload::withURLs(Case::groupIntoFolder, urls));
        // The parent of the first item alone. Items selected from several folders still lead to
        // this one.
        const fs::path parent = FilePath::parent(FilePath::standardized(first.native()));
        // A single folder is organized and flattened itself. For anything else, organizing applies
        // to the folder around the items, and it is left out when that folder is the root of the
        // boot volume.
        if (singleFolder) {
            organize(items, first);
            action(items, text(Key::menuFlattenFolder), "rectangle.compress.vertical", quickUtilitySelector,
                   MenuActionPayload::withURL(Case::flattenFolder, first));
        } else if (!guards_.isBootRootVolume(parent)) {
            organize(items, parent);
        }
        // The first item is asked again here, because it may also be a folder in a multiple
        // selection, where singleFolder is false.
        openInTerminal(items, isDirectory(first) ? first : parent);
        mediaGroup(items, urls);
        checksumGroup(items, urls);
        submenu(into, text(Key::menuQuickUtilities), "wrench.and.screwdriver", std::move(items));
    }

    // The counterpart for a folder with no items selected, so renaming, media and checksum entries
    // are absent. Organizing is absent too; containerKind places it at the top level of its menu.
    void quickUtilitiesForDirectory(std::vector<ContextMenuItem>& into, const fs::path& folder)
    {
        std::vector<ContextMenuItem> items;
        favoriteToggle(items, folder);
        separator(items);
        action(items, text(Key::menuFlattenFolder), "rectangle.compress.vertical", quickUtilitySelector,
               MenuActionPayload::withURL(Case::flattenFolder, folder));
        openInTerminal(items, folder);
        submenu(into, text(Key::menuQuickUtilities), "wrench.and.screwdriver", std::move(items));
    }

    BuiltContextMenu finish(std::vector<ContextMenuItem> items)
    {
        // The table is moved out, so an action added after this would file its payload in a table
        // that no longer belongs to the menu.
        return {ContextMenu{QuorvexIdentifiers::displayName(), std::move(items)}, std::move(table_)};
    }

private:
    void mediaGroup(std::vector<ContextMenuItem>& items, const SharedURLs& urls)
    {
        // The two lists overlap: cleaning and converting take images only, while merging takes
        // PDFs as well.
        const auto images = kept(urls, [&](const fs::path& url) { return isImage(url); });
        const auto mergeables = kept(urls, [&](const fs::path& url) { return isMergeableForPDF(url); });
        // A single PDF ends here, as there is nothing to merge it with and no image to work on.
        if (images.empty() && mergeables.size() < 2) return;
        separator(items);
        if (!images.empty()) {
            action(items, text(Key::menuExifCleaner), "eye.slash.fill", quickUtilitySelector,
                   MenuActionPayload::withURLs(Case::openExifCleaner, images));
            action(items, text(Key::menuConvertImages), "photo.badge.arrow.down", quickUtilitySelector,
                   MenuActionPayload::withURLs(Case::openImageConverter, images));
        }
        // Two inputs can be merged, and one image can be put into a PDF on its own. A photo beside
        // a text file gives 1 mergeable and 1 image, so the entry appears.
        if (mergeables.size() >= 2 || (mergeables.size() == 1 && !images.empty()))
            action(items, text(Key::menuMergePDF), "doc.richtext.fill", quickUtilitySelector,
                   MenuActionPayload::withURLs(Case::mergeToPDF, mergeables));
    }

    // The media tools' rules (no existing folder, then the name), with the listing telling
    // folders where it can: a selection of thousands of photos asks no item itself.
    [[nodiscard]] bool isImage(const fs::path& url) const
    {
        const auto folder = knownFolder(url);
        if (!folder) return MediaPrivacyService::isSupportedImage(url);
        // The folder test comes first because a name proves nothing: a folder called trip.jpg must
        // not reach the image tools.
        return !*folder && MediaFileTypes::isSupportedExtension(MediaFileTypes::lowerCasedExtension(url));
    }
    [[nodiscard]] bool isMergeableForPDF(const fs::path& url) const
    {
        const auto folder = knownFolder(url);
        if (!folder) return MediaPrivacyService::isMergeableForPDF(url);
        const auto extension = MediaFileTypes::lowerCasedExtension(url);
        // pdf is named here because the extension check is the same one that isImage uses for
        // pictures.
        return !*folder && (extension == "pdf" || MediaFileTypes::isSupportedExtension(extension));
    }

    void checksumGroup(std::vector<ContextMenuItem>& items, const SharedURLs& urls)
    {
        // A checksum is taken over a file's bytes, so folders are dropped. If only folders are
        // selected, the group disappears together with its separator.
        const auto files = kept(urls, [&](const fs::path& url) { return !isDirectory(url); });
        if (files.empty()) return;
        separator(items);
        // Inspecting takes all files, while the three entries below it work on the first file
        // only. With a folder, a.iso and b.iso selected, both images are inspected but the digest
        // copied is that of a.iso.
        action(items, text(Key::menuChecksumInspect), "checkmark.shield", quickUtilitySelector,
               MenuActionPayload::withURLs(Case::inspectChecksum, files));
        action(items, text(Key::menuChecksumCopySHA256), "number.square", quickUtilitySelector,
               MenuActionPayload::copyChecksum(files.front(), ChecksumAlgorithm::sha256));
        action(items, text(Key::menuChecksumCopyMD5), "number", quickUtilitySelector,
               MenuActionPayload::copyChecksum(files.front(), ChecksumAlgorithm::md5));
        action(items, text(Key::menuChecksumVerifyClipboard), "doc.text.magnifyingglass", quickUtilitySelector,
               MenuActionPayload::withURL(Case::verifyChecksumAgainstClipboard, files.front()));
    }

    const ContextMenuBuilder& builder_;
    const CutSession& session_;
    const AppSettings& settings_;
    const bool focused_;
    EntryKinds kinds_;
    // Given the address of kinds_, so what learn collects serves the guards too. kinds_ is
    // declared before it and is therefore built earlier and destroyed later. The address belongs
    // to this very object, so pass the assembly by reference.
    PathGuards guards_{&kinds_};
    std::optional<std::unordered_set<std::string_view>> stagedPaths_;
    int nextTag_ = ContextMenuBuilder::firstTag;
    std::map<int, MenuActionPayload> table_;
};

bool isUsableTarget(const MenuAssembly& menu, const std::optional<fs::path>& target)
{
    // The order matters: the first test protects the dereferences after it. A volume that cannot
    // be determined counts as writable, so the target stays usable.
    return target && !menu.guards().isBootRootVolume(*target) && !ContextMenuBuilder::isReadOnlyVolume(*target);
}

// Expects at least one item, which itemsKind has made sure of. The order of the calls is the order
// of the menu.
std::vector<ContextMenuItem> selectedItemsMenu(MenuAssembly& menu, const SharedURLs& items)
{
    std::vector<ContextMenuItem> out;
    const auto& settings = menu.settings();
    const bool sessionEmpty = menu.session().isEmpty();
    menu.cutCopyGroup(out, items);
    // The size is tested first, so the folder question is asked for a single item only.
    const bool singleFolder = items.size() == 1 && menu.isDirectory(items.front());
    if (singleFolder && !sessionEmpty) menu.pasteInto(out, items.front());
    if (singleFolder) menu.newFolder(out, items.front(), true);
    if (!sessionEmpty) menu.cancel(out);
    if (!menu.focused()) menu.quickSendSubmenu(out, items);
    // Renaming also sits in the quick utilities submenu. This entry depends on the selection's
    // size and not on the setting for that submenu, so it stays when the submenu is turned off.
    if (!menu.focused() && items.size() >= 2)
        menu.action(out, menu.text(Key::menuBatchRename), "pencil.and.list.clipboard", quickUtilitySelector,
                    MenuActionPayload::withURLs(Case::openBatchRename, items));
    if (settings.showCopyPathMenu) menu.copyPathSubmenu(out, items, Key::menuCopyPath);
    if (!menu.focused() && settings.showQuickUtilitiesMenu) menu.quickUtilitiesForItems(out, items);
    // Deletion closes the menu, behind a separator that permanentDeleteGroup adds itself.
    if (settings.showPermanentDeleteMenu) menu.permanentDeleteGroup(out, items);
    return out;
}

// The folder-style menu of one volume root or a sidebar entry.
std::vector<ContextMenuItem> folderMenu(MenuAssembly& menu, const fs::path& folder, bool namingTarget)
{
    std::vector<ContextMenuItem> out;
    const auto& settings = menu.settings();
    if (!menu.session().isEmpty()) menu.pasteInto(out, folder);
    menu.newFolder(out, folder, namingTarget);
    if (!menu.focused()) menu.favoriteToggle(out, folder);
    if (settings.showCopyPathMenu) menu.copyPathSubmenu(out, {folder}, Key::menuCopyFolderPath);
    if (!menu.focused() && settings.showQuickUtilitiesMenu) {
        // These two stand directly in the menu rather than in a submenu, though the quick
        // utilities setting still governs them.
        menu.organize(out, folder);
        menu.openInTerminal(out, folder);
    }
    return out;
}

// Splits the selection into ordinary items and mounted volumes and drops the boot volume's root
// from both. Ordinary items win: a file selected together with a USB drive gets the menu for the
// file alone. A volume gets the folder menu only when it is the single one left and writable, so
// two volumes give no menu.
std::optional<std::vector<ContextMenuItem>> itemsKind(MenuAssembly& menu, const URLs& selected)
{
    // Comes before the loop because the guards asked there read from the listing that this call
    // fills.
    menu.learn(selected);
    URLs items;
    items.reserve(selected.size());
    URLs volumeRoots;
    for (const auto& url : selected)
        if (!menu.guards().isBootRootVolume(url))
            (menu.guards().isMountedVolume(url) ? volumeRoots : items).push_back(url);
    if (items.empty() && volumeRoots.empty()) return std::nullopt;
    if (!items.empty()) return selectedItemsMenu(menu, SharedURLs(std::move(items)));
    if (volumeRoots.size() != 1 || ContextMenuBuilder::isReadOnlyVolume(volumeRoots.front())) return std::nullopt;
    return folderMenu(menu, volumeRoots.front(), true);
}

std::optional<std::vector<ContextMenuItem>> containerKind(MenuAssembly& menu, const std::optional<fs::path>& target,
                                                          bool hasUndoableMove)
{
    // A missing target is not refused here, unlike in isUsableTarget, because undo needs no folder
    // and can still be offered.
    if (target && (menu.guards().isBootRootVolume(*target) || ContextMenuBuilder::isReadOnlyVolume(*target)))
        return std::nullopt;
    std::vector<ContextMenuItem> out;
    const auto& settings = menu.settings();
    if (target && !menu.session().isEmpty()) {
        menu.pasteHere(out, *target);
        menu.cancel(out);
    }
    if (settings.showUndoInContextMenu && hasUndoableMove) menu.undo(out);
    // Everything below needs a folder. The list holds undo at most by now, and if it is empty
    // buildMenu turns it into no menu.
    if (!target) return out;
    menu.newFolder(out, *target, false);
    if (!menu.focused()) menu.organize(out, *target);
    if (settings.showNewFileMenu) menu.newFileSubmenu(out, *target);
    if (settings.showCopyPathMenu) menu.copyPathSubmenu(out, {*target}, Key::menuCopyFolderPath);
    if (!menu.focused() && settings.showQuickUtilitiesMenu) menu.quickUtilitiesForDirectory(out, *target);
    return out;
}

std::optional<std::vector<ContextMenuItem>> sidebarKind(MenuAssembly& menu, const std::optional<fs::path>& target)
{
    if (!isUsableTarget(menu, target)) return std::nullopt;
    // With false the title for a new folder leaves the name out, while the paste title in the same
    // menu still names the folder.
    return folderMenu(menu, *target, false);
}

// Combines the items' groups with those of the target folder. Either may be absent, so each group
// checks for itself what it needs.
std::vector<ContextMenuItem> toolbarKind(MenuAssembly& menu, const URLs& selected,
                                         const std::optional<fs::path>& target, bool hasUndoableMove)
{
    menu.learn(selected);
    URLs notVolumes;
    // Mounted volumes are taken out, so cut, copy, quick send and delete are never offered for one
    // here.
    std::copy_if(selected.begin(), selected.end(), std::back_inserter(notVolumes),
                 [&](const fs::path& url) { return !menu.guards().isMountedVolume(url); });
    const SharedURLs items(std::move(notVolumes));
    const auto& settings = menu.settings();
    const bool usable = isUsableTarget(menu, target);
    std::vector<ContextMenuItem> out;
    if (!items.empty()) {
        menu.cutCopyGroup(out, items);
        if (!menu.focused()) menu.quickSendSubmenu(out, items);
    }
    // Both conditions count: with staged items but no usable target, cancelling is missing along
    // with pasting.
    if (!menu.session().isEmpty() && usable) {
        menu.pasteHere(out, *target);
        menu.cancel(out);
    }
    if (settings.showUndoInContextMenu && hasUndoableMove) menu.undo(out);
    if (usable) {
        menu.newFolder(out, *target, false);
        if (settings.showNewFileMenu) menu.newFileSubmenu(out, *target);
    }
    if (!menu.focused() && settings.showQuickUtilitiesMenu) {
        // Selected items take precedence over the target, so only one of the two submenus appears.
        if (!items.empty()) menu.quickUtilitiesForItems(out, items);
        else if (usable) menu.quickUtilitiesForDirectory(out, *target);
    }
    // Added under no condition, so this menu is not empty even without a selection, a target or a
    // move to undo. That is why the function returns a plain list and not an optional one.
    menu.action(out, menu.text(Key::menuOpenApp), "gearshape", openSettingsSelector,
                MenuActionPayload::plain(Case::openSettings));
    if (settings.showPermanentDeleteMenu && !items.empty()) menu.permanentDeleteGroup(out, items);
    return out;
}

}  // namespace

std::optional<BuiltContextMenu> ContextMenuBuilder::buildMenu(int kind, const std::vector<fs::path>& selectedURLs,
                                                              const std::optional<fs::path>& targetedURL,
                                                              const CutSession& cutSession, bool hasUndoableMove,
                                                              const AppSettings& settings) const
{
    // A new assembly for each call starts the tags at firstTag again and takes fresh answers from
    // the disk.
    MenuAssembly menu(*this, cutSession, settings);
    std::optional<std::vector<ContextMenuItem>> items;
    switch (kind) {
    case 0: items = itemsKind(menu, selectedURLs); break;
    case 1: items = containerKind(menu, targetedURL, hasUndoableMove); break;
    case 2: items = sidebarKind(menu, targetedURL); break;
    case 3: items = toolbarKind(menu, selectedURLs, targetedURL, hasUndoableMove); break;
    // An unknown kind gives no menu rather than an error.
    default: return std::nullopt;
    }
    // There are two ways to end without a menu: the place is refused, which gives nullopt, or it
    // is allowed but has nothing to offer, as for a container with neither a target nor a move to
    // undo.
    if (!items || items->empty()) return std::nullopt;
    return menu.finish(std::move(*items));
}

std::string ContextMenuBuilder::symbolImage(std::string_view symbol)
{
    const auto icon = SymbolIcons::themeIconName(symbol);
    // A symbol without a theme icon gives an empty name, and the item is added all the same.
    return icon ? std::string(*icon) : std::string();
}

bool ContextMenuBuilder::isReadOnlyVolume(const fs::path& url)
{
    const auto volume = Volumes::volumeOf(url);
    return volume && volume->isReadOnly;
}

bool ContextMenuBuilder::isDirectory(const fs::path& url)
{
    // With an error code the query reports trouble instead of throwing, so one unreadable item
    // does not end the building of the menu.
    std::error_code error;
    const auto status = fs::status(url, error);
    // status follows links, so a link to a folder counts as a folder.
    if (!error && fs::exists(status)) return fs::is_directory(status);
    // The spelling decides only for an item that is missing or cannot be queried: /mnt/x/ is taken
    // for a folder, /mnt/x is not.
    return url.native().ends_with('/');
}

std::string ContextMenuBuilder::pasteHereTitle(const CutSession& session) const
{
    const bool copy = session.mode == TransferOperationMode::copy;
    // The singular text takes no number. Any other count uses the plural form, and the menus here
    // ask only when something is staged.
    if (session.count() == 1)
        return localization->string(copy ? Key::menuPasteCopyHereSingle : Key::menuPasteHereSingle);
    return localization->string(copy ? Key::menuPasteCopyHereMultiple : Key::menuPasteHereMultiple,
                                static_cast<std::int64_t>(session.count()));
}

std::string ContextMenuBuilder::pasteIntoFolderTitle(const std::string& folderName, const CutSession& session) const
{
    // One text per mode serves every count here, unlike pasteHereTitle, which has singular forms
    // of its own.
    return localization->string(
        session.mode == TransferOperationMode::copy ? Key::menuPasteCopyIntoFolder : Key::menuPasteIntoFolder,
        folderName, static_cast<std::int64_t>(session.count()));
}

std::string ContextMenuBuilder::cancelTitle(const CutSession& session) const
{
    return localization->string(session.mode == TransferOperationMode::copy ? Key::menuCancelCopy : Key::menuCancelCut,
                                static_cast<std::int64_t>(session.count()));
}

std::string ContextMenuBuilder::organizeTitle(const fs::path& url) const
{
    // Goes by the last component alone, so a folder called Desktop gets the desktop title wherever
    // it lies. Only the wording depends on this, not the action.
    return localization->string(lastComponentOf(url) == "Desktop" ? Key::menuOrganizeDesktop : Key::menuOrganizeFolder);
}

}  // namespace quorvex
