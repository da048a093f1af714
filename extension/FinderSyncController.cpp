/*
 * Keeps the host's badges, watched folders and menus in step with the shared settings, the staged
 * session, the move history and the mounted volumes. Notifications and mount changes arrive
 * through the host's executor and trigger refreshes, which compare against cached state and tell
 * the host only about differences. A menu request reads settings, session and history anew, then
 * files the payloads of the built menu under a generation number. A chosen item comes back with
 * that number and its tag, which lead to the stored payload and on to the dispatcher; when the
 * menu is no longer kept, the payload is rebuilt from the current selection or folder if the
 * selector allows it.
 */
#include "extension/FinderSyncController.hpp"

#include "core/base/FilePath.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/LexicalPath.hpp"
#include "platform/Log.hpp"
#include "platform/MountRoots.hpp"
#include "platform/SymbolIcons.hpp"
#include "platform/SystemLanguages.hpp"
#include "platform/UserDirectories.hpp"
#include "platform/Volumes.hpp"

#include <algorithm>
#include <exception>

namespace quorvex {

namespace fs = std::filesystem;
using Case = MenuActionPayload::Case;

namespace {

constexpr std::string_view logCategory = "FinderSync";

// Used for log lines: "/a" and "/b" become "/a, /b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& paths)
{
    std::string text;
    for (const auto& path : paths) text += (text.empty() ? "" : ", ") + path;
    return text;
}

}  // namespace

FinderSyncController::FinderSyncController(FinderSyncHost& host) : FinderSyncController(host, Options{}) {}

// Members are initialized in the order the class declares them, and this list leans on it: the
// repositories need the container, the cached settings need their repository, and the localization
// needs the language in those settings. Moving a declaration in the header can break this.
FinderSyncController::FinderSyncController(FinderSyncHost& host, Options options)
    : host_(host),
      container_(options.container ? *options.container
                                   : SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier())),
      settingsRepository_(container_), clipboardService_(container_), historyRepository_(container_),
      bookmarkManager_(container_), cachedSettings_(settingsRepository_.load(true)),
      localization_(std::make_shared<LocalizationEngine>(container_, cachedSettings_.preferredLanguageCode,
                                                         SystemLanguages::preferredLanguages()))
{
    auto hooks = std::move(options.dispatchHooks);
    // These two hooks are replaced whatever the options held, since they must go to this host. The
    // URL and running-application hooks stay as given.
    hooks.currentSelection = [this] { return currentSelection(); };
    hooks.setClipboardText = [this](const std::string& text) { host_.setClipboardText(text); };
    // The first callback redraws badges after a local change to the staged state. The second only
    // sets a flag, which lets menu() offer Undo before the history has recorded the move. Both
    // capture this, so the controller must stay at its address.
    dispatcher_.emplace(
        container_, [this] { refreshCutStateAndBadges(); }, [this] { hasRecentLocalMove_ = true; }, std::move(hooks));
    menuBuilder_.emplace(ContextMenuBuilder{localization_});

    // The badge images are registered before the refresh below refers to them by identifier. The
    // first refreshes run before the observers exist, so the host starts from a full state.
    configureBadges();
    refreshMonitoredDirectories();
    refreshCutStateAndBadges();
    observeNamedNotifications();
    if (options.watchMounts) {
        // A watcher that cannot start costs only later updates: the folders found above stay in
        // use, and the authorized-folders notice still refreshes them.
        try {
            mountWatcher_ =
                std::make_unique<MountWatcher>(host_.mainExecutor(), [this] { refreshMonitoredDirectories(); });
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("mount changes are not watched: ") + error.what());
        }
    }
    Log::info(logCategory, "QuorvexFinderExtension initialized (usingAppGroup: " +
                               std::to_string(container_.isUsingAppGroup ? 1 : 0) +
                               ", monitored: " + std::to_string(monitoredDirectories_.size()) + ")");
}

FinderSyncController::~FinderSyncController()
{
    // The sources of callbacks are stopped before any member goes. Left to the implicit order,
    // members declared after the watcher, such as the monitored list its callback uses, would be
    // destroyed while it still existed.
    mountWatcher_.reset();
    for (auto& token : notificationTokens_) token->cancel();
}

void FinderSyncController::observeNamedNotifications()
{
    // Every observer gets this executor, so the callbacks run on the host's main loop and share
    // the cached state with the host's calls without a lock.
    const Executor executor = host_.mainExecutor();
    namespace names = QuorvexIdentifiers::NamedNotification;
    // A cancelled token turns a delivery already handed to the executor into nothing.
    notificationTokens_.push_back(NamedNotifier::observe(
        names::stateChanged(), [this] { refreshCutStateAndBadges(); }, executor));
    notificationTokens_.push_back(NamedNotifier::observe(
        names::settingsChanged(),
        [this] {
            // Settings come first: the badge refresh compares and applies the cached values, so
            // the other order would work with the old ones.
            reloadDynamicState();
            refreshCutStateAndBadges();
        },
        executor));
    notificationTokens_.push_back(NamedNotifier::observe(
        names::authorizedFoldersChanged(), [this] { refreshMonitoredDirectories(); }, executor));
}

void FinderSyncController::beginObservingDirectory(const std::string& path)
{
    Log::info(logCategory, "beginObservingDirectory: " + path);
}

// An empty result means no badge. Callers pass it on as it is, and the host takes it as a removal.
std::string FinderSyncController::stagedBadge() const
{
    if (!cachedSettings_.showCutBadgeInFinder) return {};
    return std::string(cachedStagedMode_ == TransferOperationMode::copy ? QuorvexIdentifiers::copyBadgeIdentifier
                                                                        : QuorvexIdentifiers::cutBadgeIdentifier);
}

void FinderSyncController::requestBadgeIdentifier(const std::string& path)
{
    // Answered from the cached set, without reading the session for each visible file. The lookup
    // uses the standardized spelling, but the answer goes back under the path exactly as the host
    // gave it.
    const bool staged = cachedStagedPaths_.contains(FilePath::standardized(path));
    host_.setBadgeIdentifier(staged ? stagedBadge() : std::string(), path);
}

void FinderSyncController::refreshCutStateAndBadges()
{
    // The session is remembered as last decoded while its file holds the same bytes: the same
    // one read again (our own notice after our own staging, or the application's after it was
    // told of it) changes no badge, and thousands of items are not walked again for nothing.
    auto session = clipboardService_.currentSharedSession();
    // The session is compared by pointer, not by content. The two settings belong to the test
    // because switching either one must redraw the marks of an unchanged session.
    if (session == badgedSession_ && cachedSettings_.showCutBadgeInFinder == badgesShown_ &&
        cachedSettings_.dimCutIcons == badgedDimming_)
        return;
    badgedSession_ = session;
    // Kept apart from the cached settings because menu() may reload those without touching badges.
    // The next refresh then still sees that what was drawn differs from what is wanted.
    badgesShown_ = cachedSettings_.showCutBadgeInFinder;
    badgedDimming_ = cachedSettings_.dimCutIcons;
    // The old set is moved out, leaving the member unspecified until it is assigned just below;
    // nothing may read it in between.
    const std::set<std::string> previous = std::move(cachedStagedPaths_);
    const TransferOperationMode previousMode = cachedStagedMode_;
    cachedStagedPaths_ = session->itemPaths();
    cachedStagedMode_ = session->mode;
    // The application dims the icons of a small cut and gives them back when it ends: each such
    // file changes right after its badge does. A larger cut is marked by its badges alone.
    const auto dimmed = [&](TransferOperationMode mode, const std::set<std::string>& paths) {
        // The limit itself still counts as dimmed and one more item makes the cut large, so a cut
        // is never both. With dimming switched off, a small cut is neither and takes the plain
        // call.
        return cachedSettings_.dimCutIcons && mode == TransferOperationMode::cut &&
               paths.size() <= CutIconDimmingService::maximumDimmedItems;
    };
    const auto large = [](TransferOperationMode mode, const std::set<std::string>& paths) {
        return mode == TransferOperationMode::cut && paths.size() > CutIconDimmingService::maximumDimmedItems;
    };
    const bool previousDimmed = dimmed(previousMode, previous);
    const bool nowDimmed = dimmed(cachedStagedMode_, cachedStagedPaths_);
    const bool nowLarge = large(cachedStagedMode_, cachedStagedPaths_);
    // Only a mark that appears may wait: one taken off goes at once, so no file shows as cut
    // once it is no longer staged.
    const auto setBadge = [&](bool fileChanges, bool largeCut, const std::string& identifier, const std::string& path) {
        // A coming file change takes precedence. The empty identifier test sends a large cut with
        // badges switched off to the plain call, because that is a removal and must not be held
        // back.
        if (fileChanges) host_.setBadgeIdentifierBeforeFileChange(identifier, path);
        else if (largeCut && !identifier.empty()) host_.setBadgeIdentifierOfLargeCut(identifier, path);
        else host_.setBadgeIdentifier(identifier, path);
    };
    // Only paths that left the set are cleared. Going from {/a, /b} to {/b, /c} clears /a here,
    // and the loop below then marks /b and /c.
    for (const auto& path : previous)
        if (!cachedStagedPaths_.contains(path)) setBadge(previousDimmed, false, {}, path);
    const std::string badge = stagedBadge();
    // Paths that stayed staged are sent again too, since the mode may have gone from cut to copy
    // or badges may have been switched on or off.
    for (const auto& path : cachedStagedPaths_) setBadge(nowDimmed, nowLarge, badge, path);
    // A change of mode counts only if something was staged before; between two empty sessions it
    // offers nothing new. When the first items are staged, the sets already differ. A change of
    // badge settings alone leaves the menus as they are.
    if (cachedStagedPaths_ != previous || (!previous.empty() && cachedStagedMode_ != previousMode))
        host_.menusChanged();
}

void FinderSyncController::reloadDynamicState()
{
    AppSettings settings = settingsRepository_.load(true);
    // Unchanged settings end here, so a menu request normally costs one load and neither reloads
    // the catalogs nor registers the badges again.
    if (settings == cachedSettings_) return;
    cachedSettings_ = std::move(settings);
    localization_->reloadCatalogs();
    localization_->setPreferredLanguage(cachedSettings_.preferredLanguageCode, SystemLanguages::preferredLanguages());
    // The badge labels are localized, so they are registered again once the new language is set.
    configureBadges();
}

void FinderSyncController::configureBadges()
{
    host_.setBadgeImage(std::string(QuorvexIdentifiers::cutBadgeIdentifier), cutEmblemIconName,
                        localization_->string(LocalizationKey::badgeCutLabel));
    host_.setBadgeImage(std::string(QuorvexIdentifiers::copyBadgeIdentifier), copyEmblemIconName,
                        localization_->string(LocalizationKey::badgeCopyLabel));
}

std::optional<std::string> FinderSyncController::realUserHomeDirectoryURL()
{
    const std::string home = UserDirectories::home().native();
    // A home of "/" would count as the ancestor of every folder and put the whole file system
    // under watch.
    if (home.empty() || home == "/") return std::nullopt;
    return home;
}

std::set<std::string> FinderSyncController::deduplicateAncestorDirectories(const std::vector<std::string>& paths)
{
    std::vector<std::string> standardized;
    for (const auto& path : paths) standardized.push_back(FilePath::standardized(path));
    // Shortest first, because an ancestor's path is always shorter than the paths below it and so
    // is already kept when they are tested. From "/data/a/b", "/data/a" and "/srv" the order
    // becomes "/srv", "/data/a", "/data/a/b", and the last is dropped.
    std::stable_sort(standardized.begin(), standardized.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    std::set<std::string> kept;
    for (const auto& path : standardized) {
        const bool covered = std::any_of(kept.begin(), kept.end(), [&](const std::string& ancestor) {
            return LexicalPath::isAtOrBelow(path, ancestor);
        });
        if (!covered) kept.insert(path);
    }
    return kept;
}

std::vector<std::string> FinderSyncController::monitoredDirectories(const std::vector<std::string>& authorizedPaths,
                                                                    const std::optional<std::string>& home)
{
    std::vector<std::string> folders;
    // The root is left out before the ancestors are merged, as it would swallow every other
    // folder.
    std::copy_if(authorizedPaths.begin(), authorizedPaths.end(), std::back_inserter(folders),
                 [](const std::string& path) { return !path.empty() && path != "/"; });
    if (home) folders.push_back(*home);
    // Only the authorized folders and home are merged; what follows is added even when it lies
    // below one of them. With home "/home/u" and the authorized folder "/home/u/work", work is
    // dropped, yet "/home/u/Desktop" is still listed beside "/home/u".
    std::set<std::string> monitored = deduplicateAncestorDirectories(folders);
    // The folders removable and external volumes are mounted in, and every volume mounted there.
    for (const auto& root : MountRoots::externalVolumeRoots()) monitored.insert(FilePath::standardized(root.native()));
    for (const auto& volume : Volumes::mountedVolumes())
        if (MountRoots::isOnExternalVolume(volume.mountPoint))
            monitored.insert(FilePath::standardized(volume.mountPoint));
    if (home) {
        for (const char* name : {"Desktop", "Documents", "Downloads"})
            monitored.insert(FilePath::standardized((fs::path(*home) / name).native()));
        const fs::path cloudDrive = fs::path(*home) / "Library/Mobile Documents/com~apple~CloudDocs";
        std::error_code error;
        // The entry itself is examined, so a symbolic link counts even when its target is absent,
        // and the error code keeps a failed lookup from throwing. The three folders above are
        // listed without such a check.
        if (fs::exists(fs::symlink_status(cloudDrive, error)))
            monitored.insert(FilePath::standardized(cloudDrive.native()));
    }
    // The set yields its paths sorted and without duplicates, so the caller can compare two lists
    // directly, whatever order the volumes were reported in.
    return {monitored.begin(), monitored.end()};
}

void FinderSyncController::refreshMonitoredDirectories()
{
    auto directories = monitoredDirectories(bookmarkManager_.loadMonitoredPaths(), realUserHomeDirectoryURL());
    // Mounts come and go all the time (snaps, portals); one that changes none of ours is no news.
    if (hasMonitoredDirectories_ && directories == monitoredDirectories_) return;
    hasMonitoredDirectories_ = true;
    monitoredDirectories_ = std::move(directories);
    host_.setDirectoryURLs(monitoredDirectories_);
    Log::info(logCategory, "Monitored directories updated: " + joined(monitoredDirectories_));
}

std::vector<fs::path> FinderSyncController::currentSelection() const
{
    // Moved, not copied: a selection may hold thousands of paths.
    auto paths = host_.selectedItemURLs();
    std::vector<fs::path> urls;
    urls.reserve(paths.size());
    for (auto& path : paths) urls.emplace_back(std::move(path));
    return urls;
}

std::optional<ContextMenu> FinderSyncController::menu(int kind)
{
    // Loaded on every request, so the menu follows the stored settings and language even if no
    // notice has arrived yet.
    reloadDynamicState();
    const auto selected = currentSelection();
    const auto target = host_.targetedURL();
    const auto session = clipboardService_.currentSharedSession();
    const bool recordedUndo = historyRepository_.hasUndoableMove();
    // Our own move has landed in the history once it says so; from then on the history alone
    // decides, so an undone move no longer keeps Undo on offer.
    if (recordedUndo) hasRecentLocalMove_ = false;
    // Undo is offered from the moment our paste is dispatched: with nothing recorded and the flag
    // set, the second operand holds; once the history has the move, the first does.
    auto built = menuBuilder_->buildMenu(kind, selected, target ? std::optional<fs::path>(*target) : std::nullopt,
                                         *session, recordedUndo || hasRecentLocalMove_, cachedSettings_);
    if (!built) return std::nullopt;
    // Numbers start at 1, leaving 0 as the value of a menu that was never numbered here. A request
    // that builds nothing uses up no number.
    built->menu.generation = ++lastMenuGeneration_;
    recentMenus_.emplace_back(built->menu.generation, std::move(built->payloadsByTag));
    // Oldest first: with four kept, building generation 5 drops the table of generation 1.
    if (recentMenus_.size() > keptMenuCount) recentMenus_.pop_front();
    // The move is spelled out because a member of a local object would otherwise be copied into
    // the result.
    return std::move(built->menu);
}

// Rebuilds a payload from what is selected or targeted now, which may differ from when the menu
// was shown. The selectors for new files, quick utilities and copied paths have no case here, so
// such an item does nothing once its payload can't be found.
std::optional<MenuActionPayload> FinderSyncController::fallbackPayload(const std::string& selector) const
{
    const auto selection = [this] { return currentSelection(); };
    const auto target = [this] { return host_.targetedURL(); };
    if (selector == "handleCutAction:") return MenuActionPayload::withURLs(Case::cut, selection());
    if (selector == "handleCopyAction:") return MenuActionPayload::withURLs(Case::copy, selection());
    if (selector == "handleAppendCutAction:") return MenuActionPayload::withURLs(Case::appendCut, selection());
    if (selector == "handleAppendCopyAction:") return MenuActionPayload::withURLs(Case::appendCopy, selection());
    if (selector == "handlePasteAction:") {
        if (const auto folder = target()) return MenuActionPayload::withURL(Case::paste, *folder);
        return std::nullopt;
    }
    if (selector == "handleCreateNewFolderAction:") {
        if (const auto folder = target()) return MenuActionPayload::withURL(Case::createNewFolder, *folder);
        return std::nullopt;
    }
    if (selector == "handlePermanentDeleteAction:") {
        auto urls = selection();
        // Nothing selected gives no delete payload at all, whereas the cut and copy cases above
        // pass an empty list on.
        if (urls.empty()) return std::nullopt;
        return MenuActionPayload::withURLs(Case::permanentDelete, std::move(urls));
    }
    return std::nullopt;
}

void FinderSyncController::perform(const std::string& selector, int tag, std::uint64_t menuGeneration)
{
    // These actions carry no paths, so they run whatever the tag and generation say, even long
    // after their menu was dropped.
    static const std::map<std::string, Case, std::less<>> untagged = {
        {"handleCancelCutAction:", Case::cancelCut},
        {"handleUndoAction:", Case::undoLastMove},
        {"handleOpenSettingsAction:", Case::openSettings},
    };
    static const std::set<std::string, std::less<>> tagged = {
        "handleCutAction:",
        "handleCopyAction:",
        "handleAppendCutAction:",
        "handleAppendCopyAction:",
        "handlePasteAction:",
        "handleCreateNewFolderAction:",
        "handlePermanentDeleteAction:",
        "handleCreateNewFileAction:",
        "handleQuickUtilityAction:",
        "handleCopyPathAction:",
    };
    if (const auto found = untagged.find(selector); found != untagged.end()) {
        dispatcher_->execute(MenuActionPayload::plain(found->second));
        return;
    }
    // An unknown selector is turned away before the tables are searched, so a matching tag alone
    // can't run anything.
    if (!tagged.contains(selector)) {
        Log::error(logCategory, "unknown menu action " + selector);
        return;
    }
    const auto menu = std::find_if(recentMenus_.begin(), recentMenus_.end(),
                                   [&](const auto& entry) { return entry.first == menuGeneration; });
    if (menu != recentMenus_.end()) {
        // The stored payload holds what the menu was built for, so a selection changed since then
        // does not alter the action. The tag is looked up only in the table of its own menu.
        if (const auto payload = menu->second.find(tag); payload != menu->second.end()) {
            dispatcher_->execute(payload->second);
            return;
        }
    }
    // Reached when the generation is no longer kept or its table lacks the tag. Without a fallback
    // the click ends here silently.
    if (const auto payload = fallbackPayload(selector)) dispatcher_->execute(*payload);
}

// Looked up on each call, so it follows the language last set by a settings reload.
std::string FinderSyncController::toolbarItemToolTip() { return localization_->string(LocalizationKey::appTagline); }

std::string FinderSyncController::toolbarItemIconName() { return ContextMenuBuilder::symbolImage("scissors"); }

}  // namespace quorvex
