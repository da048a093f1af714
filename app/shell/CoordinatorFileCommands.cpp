/*
 * Carries out the user's file requests: making files and folders, deleting for good, checksums,
 * and organizing, grouping or flattening folders. A request passes its paths and the relevant
 * settings to a service, then the outcome goes to the banner and, where it applies, the history,
 * sound, notification and file viewer. Permanent deletes and copied checksums run on the global
 * thread pool and come back to the main thread before they touch the coordinator. Deleting also
 * has to clear the removed paths from the staged session and the drop shelf, which would otherwise
 * still offer them.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/shell/CoordinatorServices.hpp"
#include "app/shell/FeedbackNotifier.hpp"
#include "app/shell/ToolModels.hpp"
#include "core/base/ByteCountFormatter.hpp"
#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/transfer/TransferPreflight.hpp"
#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <set>

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";
// Names the delete confirmation lists before it only counts the rest.
constexpr std::size_t listedDeleteNames = 5;

std::filesystem::path standardized(const std::filesystem::path& url)
{
    return FilePath::standardized(url.string());
}

// The last component of the path, or the whole path when it has none.
std::string nameOrPath(const std::filesystem::path& url)
{
    const auto name = FilePath::lastComponent(FilePath::standardized(url.string()));
    return name.empty() ? url.string() : name;
}

std::filesystem::path parentOf(const std::filesystem::path& url)
{
    return FilePath::parent(FilePath::standardized(url.string()));
}

// What the confirmation sums up: up to five names, how many more, and the size.
std::string deleteSummary(const std::vector<std::filesystem::path>& urls, std::int64_t totalBytes)
{
    // Seven items named a to g give "a, b, c, d, e (+2)" followed by the bullet and the formatted
    // size; five or fewer give their names without the count in brackets.
    std::string summary;
    for (std::size_t index = 0; index < std::min(urls.size(), listedDeleteNames); ++index)
        summary += (index == 0 ? "" : ", ") + FilePath::lastComponent(urls[index].string());
    if (urls.size() > listedDeleteNames) summary += " (+" + std::to_string(urls.size() - listedDeleteNames) + ")";
    return summary + "  \u2022  " + ByteCountFormatter::string(totalBytes);
}

}  // namespace

void AppCoordinatorViewModel::reloadHistoryAfterFileCommand()
{
    // The whole list is read again rather than appended to, so the view shows what the repository
    // holds after the service has applied the entry limit it was given.
    history_ = services_->historyRepository.loadAll();
    emit historyChanged();
}

// New file and new folder.

void AppCoordinatorViewModel::createDefaultFileFromService(const std::filesystem::path& directory)
{
    // Enabled templates come first; when the user has disabled them all, the full list serves
    // instead. With no templates at all the request ends quietly.
    auto candidates = settings_.enabledTemplates();
    if (candidates.empty()) candidates = settings_.templates;
    if (candidates.empty()) return;
    executeCreateNewFile(directory, candidates.front().id);
}

void AppCoordinatorViewModel::executeCreateNewFile(const std::filesystem::path& directory, const std::string& templateId)
{
    const auto& templates = settings_.templates;
    const auto found =
        std::find_if(templates.begin(), templates.end(), [&](const auto& entry) { return entry.id == templateId; });
    // Deleted since the menu was built: nothing to make.
    if (found == templates.end()) return;
    try {
        const auto created = services_->newFileService.createFile(
            *found, directory, t(LocalizationKey::templateDefaultBaseName), settings_.maxHistoryEntries);
        reloadHistoryAfterFileCommand();
        showBanner(t(LocalizationKey::feedbackFileCreated, {created.filename().string()}), false);
        parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
        parts_.workspace.activateFileViewerSelecting({created});
    } catch (const QuorvexException& error) {
        // The target directory is offered as a second place to look for the lacking permission,
        // after the path the error itself names.
        showBanner(describeDenial(error.error(), {directory}), true);
    } catch (const std::exception& error) {
        showBanner(error.what(), true);
    }
}

void AppCoordinatorViewModel::createNewFolderFromService(const std::filesystem::path& directory)
{
    // The suggestion is a name still available in the directory, so accepting the prompt unchanged
    // does not start from a clash.
    const auto suggested =
        services_->newFileService.nextAvailableFolderName(t(LocalizationKey::newFolderDefaultName), directory);
    const auto name = promptForNewFolderName(suggested, directory);
    // No name means the prompt was cancelled, which ends the request without a message.
    if (!name) return;
    attemptCreateFolder(*name, directory);
}

std::optional<std::string> AppCoordinatorViewModel::promptForNewFolderName(const std::string& suggestedName,
                                                                           const std::filesystem::path& directory)
{
    // The callback is optional, so it is tested before the call. It runs before the prompt so that
    // the application is in front when the prompt appears.
    if (parts_.activateApplication) parts_.activateApplication();
    AlertRequest request;
    request.style = AlertStyle::informational;
    request.messageText = t(LocalizationKey::newFolderPromptTitle);
    request.informativeText = t(LocalizationKey::newFolderPromptSubtitle, {nameOrPath(directory)});
    request.iconSymbol = "folder.badge.plus";
    request.buttons = {t(LocalizationKey::newFolderActionCreate), t(LocalizationKey::conflictActionCancel)};
    request.floating = true;
    const auto typed = parts_.prompts.runTextAlert(
        request, AlertTextField{.text = suggestedName, .placeholder = t(LocalizationKey::newFolderDefaultName)});
    // Cancelling and leaving the field blank differ: cancelling gives no value and stops the
    // request, while a blank name goes on with the suggestion.
    if (!typed) return std::nullopt;
    auto name = UnicodeText::trimmedWhiteSpace(*typed);
    // Typing "  Photos " gives "Photos"; typing only spaces trims to nothing and gives the
    // suggested name.
    return name.empty() ? suggestedName : name;
}

void AppCoordinatorViewModel::attemptCreateFolder(const std::string& name, const std::filesystem::path& directory)
{
    try {
        // The name the service reports back, not the requested one, goes into the message and the
        // selection, so both match the folder that was really made.
        const auto created = services_->newFileService.createFolder(
            name, directory, t(LocalizationKey::newFolderDefaultName), settings_.maxHistoryEntries);
        reloadHistoryAfterFileCommand();
        const auto message = t(LocalizationKey::feedbackFolderCreated, {created.filename().string()});
        showBanner(message, false);
        parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
        postNotification(message);
        // The parent is announced as changed before the new folder is selected in it.
        parts_.workspace.noteFileSystemChanged(created.parent_path());
        parts_.workspace.activateFileViewerSelecting({created});
    } catch (const QuorvexException& error) {
        const auto message = describeDenial(error.error(), {directory});
        showBanner(message, true);
        postNotification(message);
    } catch (const std::exception& error) {
        showBanner(error.what(), true);
    }
}

// Permanent delete.

void AppCoordinatorViewModel::permanentDeleteFromService(const std::vector<std::filesystem::path>& urls)
{
    executePermanentDelete(urls);
}

// Checks, estimates and asks before it deletes; the steps must stay in that order. The protection
// check comes before the estimate and the prompt, so a refused selection is neither measured nor
// put to the user.
void AppCoordinatorViewModel::executePermanentDelete(const std::vector<std::filesystem::path>& urls)
{
    std::vector<std::filesystem::path> targets;
    targets.reserve(urls.size());
    // Paths are standardized once, up front, so that the protection check, the prompt and the
    // deletion all work on the same spelling of each path.
    for (const auto& url : urls) targets.push_back(standardized(url));
    if (targets.empty()) return;
    // One protected item refuses the whole request: a partial delete of a selection the user
    // did not mean is worse than none.
    for (const auto& target : targets) {
        if (!PermanentDeleteService::isProtectedPath(target)) continue;
        const auto message = t(LocalizationKey::errorProtectedPath, {nameOrPath(target)});
        showBanner(message, true);
        postNotification(message);
        return;
    }
    // The estimate feeds the confirmation: its total size and its notes on locked and cloud-only
    // items. The deletion itself is given the targets alone.
    const auto estimate = services_->permanentDeleteService.estimateTargets(targets);
    if (confirmPermanentDelete(targets, estimate)) performPermanentDeleteAsync(targets);
}

bool AppCoordinatorViewModel::confirmPermanentDelete(const std::vector<std::filesystem::path>& urls,
                                                     const PermanentDeleteEstimate& estimate)
{
    if (parts_.activateApplication) parts_.activateApplication();
    AlertRequest request;
    request.style = AlertStyle::critical;
    // A single item is named in the title; for several the title gives the count and the summary
    // below lists the names.
    request.messageText = urls.size() == 1
                              ? t(LocalizationKey::permanentDeleteTitleSingle, {FilePath::lastComponent(urls[0].string())})
                              : t(LocalizationKey::permanentDeleteTitleMultiple, {urls.size()});
    request.informativeText =
        t(LocalizationKey::permanentDeleteBody) + "\n\n" + deleteSummary(urls, estimate.totalBytes);
    if (estimate.containsLockedItems) request.informativeText += "\n" + t(LocalizationKey::permanentDeleteNoteLocked);
    if (estimate.containsCloudOnlyItems) request.informativeText += "\n" + t(LocalizationKey::permanentDeleteNoteCloud);
    request.iconSymbol = "trash.slash.fill";
    // The first button keeps everything and answers Escape.
    request.buttons = {t(LocalizationKey::conflictActionCancel), t(LocalizationKey::permanentDeleteActionConfirm)};
    request.secondButtonIsDestructive = true;
    request.floating = true;
    // Buttons are numbered from firstButtonReturn in the order they were added, so Cancel is
    // firstButtonReturn and the destructive button is one more. Any other answer counts as keeping
    // the items. Reordering the buttons above means changing this comparison as well.
    return parts_.prompts.runAlert(request) == firstButtonReturn + 1;
}

void AppCoordinatorViewModel::performPermanentDeleteAsync(const std::vector<std::filesystem::path>& urls)
{
    // The worker gets its own copies of the service, the paths and the entry limit, so it reads no
    // coordinator member while the main thread may be changing them. The QPointer is merely
    // carried along here and is tested on the main thread.
    QThreadPool::globalInstance()->start([service = services_->permanentDeleteService, urls,
                                          maxHistoryEntries = settings_.maxHistoryEntries, backOnMain = mainThread(),
                                          self = QPointer<AppCoordinatorViewModel>(this)] {
        auto report = service.deletePermanently(urls, maxHistoryEntries);
        // The coordinator may be gone when the deletion ends. The QPointer is then null and the
        // report is dropped, though the files are deleted all the same.
        backOnMain([self, report = std::move(report)] {
            if (self) self->finishPermanentDelete(report);
        });
    });
}

// Runs on the main thread with the worker's report. Cleaning up after the deleted paths and
// telling the user are separate steps, because one report can hold both deleted paths and
// failures.
void AppCoordinatorViewModel::finishPermanentDelete(const PermanentDeleteReport& report)
{
    if (!report.deletedPaths.empty()) {
        const std::set<std::string> deleted(report.deletedPaths.begin(), report.deletedPaths.end());
        services_->iconDimmingService.restoreIcons(report.deletedPaths);
        try {
            // A failure here is logged and not passed on, so the shelf, the history and the folder
            // notices below are still brought up to date.
            services_->clipboardService.removeItems(deleted);
        } catch (const std::exception& error) {
            // The session is read back from its store below either way.
            Log::error(logCategory, std::string("deleted items stay staged: ") + error.what());
        }
        dropShelfViewModel().removeItems(deleted);
        // Read after the removal, so the coordinator's copy of the session follows the store even
        // if the removal failed.
        setCutSession(services_->clipboardService.currentSession());
        reloadHistoryAfterFileCommand();
        // A set announces each folder once: deleting /d/a, /d/b and /e/c gives one notice for /d
        // and one for /e.
        std::set<std::string> parents;
        for (const auto& path : report.deletedPaths) parents.insert(FilePath::parent(path));
        for (const auto& parent : parents) parts_.workspace.noteFileSystemChanged(parent);
    }

    if (report.failures.empty()) {
        const auto message = t(LocalizationKey::feedbackPermanentDeleteSuccess, {report.deletedCount()});
        showBanner(message, false);
        parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
        postNotification(message);
        return;
    }

    // The first failure words the message; removing an item takes its folder's write permission.
    const auto& first = report.failures.front();
    // The item is probed before its parent folder, so a lack on the item itself is what gets named
    // when both are closed to the user.
    const auto detail = describeDenial(first.error, {first.sourcePath, parentOf(first.sourcePath)});
    // With three items deleted and two failed, the message carries 3, 2 and the detail of the
    // first failure. With none deleted, the detail stands alone, as there is no partial success to
    // tell.
    const auto message =
        report.deletedCount() >= 1
            ? t(LocalizationKey::feedbackPermanentDeletePartial, {report.deletedCount(), report.failures.size(), detail})
            : detail;
    showBanner(message, true);
    postNotification(message);
}

// Checksums.

void AppCoordinatorViewModel::executeInspectChecksum(const std::filesystem::path& url,
                                                     const std::optional<std::string>& initialExpectedHash)
{
    std::string expected;
    // A hash that was passed in wins even when it is empty: an empty string opens the window with
    // a blank field, while no value at all lets the clipboard fill it.
    if (initialExpectedHash) {
        expected = *initialExpectedHash;
    } else {
        const auto clipboard = parts_.pasteboard.text().value_or("");
        // The whole line, so a checksum tool's "<digest>  <name>" still names its file.
        if (ChecksumService::parseCandidateHash(clipboard)) expected = UnicodeText::trimmedWhiteSpace(clipboard);
    }
    auto model = parts_.toolModels.makeChecksum(url, expected, services_->checksumService, *localization_);
    // The factory may return no model, and then no window is opened. Otherwise the window side
    // takes ownership.
    if (model) parts_.toolWindows.presentChecksum(std::move(model));
}

// Hashing reads the whole file, so it runs on the pool. The result or the exception travels back
// together, and the clipboard, banner and sound are handled on the main thread.
void AppCoordinatorViewModel::executeCopyChecksum(const std::filesystem::path& url, ChecksumAlgorithm algorithm)
{
    QThreadPool::globalInstance()->start([service = services_->checksumService, url, algorithm,
                                          backOnMain = mainThread(), self = QPointer<AppCoordinatorViewModel>(this)] {
        std::optional<std::string> digest;
        std::exception_ptr failure;
        try {
            digest = service.computeChecksums(url, {algorithm}).digest(algorithm);
        } catch (...) {
            // An exception must not leave a pool task, so it is kept as a pointer and carried over
            // to the main thread.
            failure = std::current_exception();
        }
        backOnMain([self, url, algorithm, digest = std::move(digest), failure] {
            if (!self) return;
            // Rethrowing recovers the exception's real type, which handleUtilityError needs to
            // tell a permission denial from other errors. The inner catch blocks keep it from
            // escaping into the event loop.
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    self->handleUtilityError(error, parentOf(url));
                } catch (...) {
                    // Something thrown that is not a std::exception has no text to show, so it
                    // goes to the log alone.
                    Log::currentException(logCategory, "checksum failed");
                }
                return;
            }
            // With neither a failure nor a digest for this algorithm, the clipboard keeps what it
            // had and no success is announced.
            if (!digest) return;
            self->parts_.pasteboard.setText(*digest);
            const auto message =
                self->t(LocalizationKey::checksumCopiedFeedback, {ChecksumAlgorithms::displayName(algorithm)});
            self->showBanner(message, false);
            self->parts_.feedbackNotifier.playCompletionSound(self->settings_.playSoundOnComplete);
            self->postNotification(message);
        });
    });
}

void AppCoordinatorViewModel::executeVerifyChecksumAgainstClipboard(const std::filesystem::path& url)
{
    const auto clipboard = parts_.pasteboard.text().value_or("");
    // The parse serves as a test here; what is passed on is the whole trimmed text, so a file name
    // after the digest is kept.
    if (ChecksumService::parseCandidateHash(clipboard)) {
        executeInspectChecksum(url, UnicodeText::trimmedWhiteSpace(clipboard));
        return;
    }
    const auto message = t(LocalizationKey::checksumClipboardEmpty);
    showBanner(message, true);
    postNotification(message);
    // The window still opens, so the hash can be pasted or typed there.
    executeInspectChecksum(url, std::string());
}

// Folder utilities.

void AppCoordinatorViewModel::openDesktopOrganizerFromMenuBar()
{
    openFolderOrganizer(UserDirectories::desktop());
}

void AppCoordinatorViewModel::openFolderOrganizer(const std::filesystem::path& directory)
{
    const auto folder = standardized(directory);
    // Organizing the root of the boot volume is refused quietly, before any access is asked for.
    if (PermanentDeleteService::isBootRootVolume(folder)) return;

    // The window opens either way: it reports what it cannot read itself.
    ensureToolReach(folder, [&] { return !TransferPreflight::isDenied(folder, AccessPermission::read); }, folder);

    // The callbacks below are stored in the model, which goes to the tool windows and can outlive
    // the coordinator. Each one that calls back therefore tests this pointer first.
    const QPointer<AppCoordinatorViewModel> self(this);
    auto model = parts_.toolModels.makeFolderOrganizer(
        folder, services_->folderOrganizerService, services_->bookmarkManager, *localization_,
        settings_.maxHistoryEntries,
        [self](const std::filesystem::path& deniedFolder) {
            if (self) self->reportDeniedAccess({deniedFolder});
        },
        [feedback = toolFeedback(true)](const std::string& message, bool isError,
                                        const std::optional<FileOperationRecord>&) { feedback(message, isError); },
        [self](const FileOperationRecord& record) {
            if (self) self->undoRecord(record);
        });
    if (model) parts_.toolWindows.presentFolderOrganizer(std::move(model));
}

void AppCoordinatorViewModel::executeGroupIntoFolder(const std::vector<std::filesystem::path>& urls)
{
    // The guard also protects the error path below, which takes the first item's folder.
    if (urls.empty()) return;
    try {
        const auto result = services_->quickUtilitiesService.groupItemsIntoNewFolder(
            urls, t(LocalizationKey::utilityDefaultGroupFolderName), settings_.maxHistoryEntries);
        reloadHistoryAfterFileCommand();
        showBanner(t(LocalizationKey::feedbackGroupedIntoFolder,
                     {result.movedCount, FilePath::lastComponent(result.folderURL.string())}),
                   false);
        parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
        parts_.workspace.activateFileViewerSelecting({result.folderURL});
    } catch (const std::exception& error) {
        // The first item's parent stands in as the folder whose permissions explain a denial.
        handleUtilityError(error, parentOf(urls.front()));
    }
}

void AppCoordinatorViewModel::executeFlattenFolder(const std::filesystem::path& folder)
{
    try {
        const auto result = services_->quickUtilitiesService.flattenFolder(folder, settings_.conflictStrategy, true,
                                                                           settings_.maxHistoryEntries);
        reloadHistoryAfterFileCommand();
        // Nothing moved and nothing skipped is told as already flat. Nothing moved but three
        // skipped still takes the flattened message, with a count of 0.
        const auto name = nameOrPath(folder);
        // Files left in place on a clash mean the folder is not flat, even when none moved.
        const auto message = result.movedCount < 1 && result.skippedCount == 0
                                 ? t(LocalizationKey::feedbackFolderAlreadyFlat, {name})
                                 : t(LocalizationKey::feedbackFolderFlattened, {name, result.movedCount});
        showBanner(message, false);
        parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
        postNotification(message);
    } catch (const std::exception& error) {
        // Here the folder being flattened is itself probed for the lacking permission, not its
        // parent.
        handleUtilityError(error, folder);
    }
}

}  // namespace quorvex
