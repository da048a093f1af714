/*
 * Carries out file commands for the user: making files and folders, deleting permanently, grouping
 * items into a folder and flattening a folder. A command lets a core service do the work, then
 * adds the returned record to the history, shows the outcome and emits notUndoable when the
 * service reports a history error. Deletes run on the thread pool, while folder utilities and the
 * records of new items go through the state folder's thread under a deadline. Late or background
 * results come back through MainThread::wayBackTo before they touch the history, the staged
 * session or the shelf.
 */
#include "app/shell/FileCommands.hpp"

#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/ports/DropShelfViewModel.hpp"
#include "app/ports/ToolModels.hpp"
#include "app/ports/ToolWindows.hpp"
#include "app/shell/UserFeedback.hpp"
#include "app/state/AuthorizedFoldersStore.hpp"
#include "app/state/CutSessionStore.hpp"
#include "app/state/HistoryStore.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/NewFileCreationService.hpp"
#include "core/services/PathGuards.hpp"
#include "core/services/PermanentDeleteService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "core/transfer/TransferPreflight.hpp"
#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <type_traits>
#include <variant>

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";
// Names the delete confirmation lists before it only counts the rest.
constexpr std::size_t listedDeleteNames = 5;

std::filesystem::path standardized(const std::filesystem::path& url) { return FilePath::standardized(url.string()); }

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
std::string deleteSummary(const std::vector<std::filesystem::path>& urls, const std::string& totalBytes)
{
    std::string summary;
    for (std::size_t index = 0; index < std::min(urls.size(), listedDeleteNames); ++index)
        summary += (index == 0 ? "" : ", ") + FilePath::lastComponent(urls[index].string());
    // With seven items the loop lists five names and this adds " (+2)"; with exactly five nothing
    // is added.
    if (urls.size() > listedDeleteNames) summary += " (+" + std::to_string(urls.size() - listedDeleteNames) + ")";
    return summary + "  \u2022  " + totalBytes;
}

// The service writes a new item's record through this: on the state folder's thread, so that a
// frozen or stalled state disk holds the main loop at most its deadline. A record past it still
// lands, in order; `late` then says so, for the user to be told.
NewFileCreationService::RecordWriter offTheLoop(std::optional<StateFolderTimeout>& late)
{
    // Holds a reference to the caller's `late`, so that variable must outlive the writer. Both
    // callers declare it before the service call that uses the writer.
    return [&late](std::function<std::optional<QuorvexError>()> write) -> std::optional<QuorvexError> {
        try {
            return StateFolderThread::run(std::move(write));
        } catch (const StateFolderTimeout& timeout) {
            // A timeout is returned as "no error", because the write is still due to land; the
            // caller learns of it by testing `late` afterwards. Other exceptions are not caught
            // here and pass on to the service.
            late = timeout;
            return std::nullopt;
        }
    };
}

}  // namespace

FileCommands::FileCommands(Collaborators collaborators) : c_(std::move(collaborators)) {}

FileCommands::~FileCommands() = default;

// Takes the optional as the services return it, so callers need not test it first. The store is
// given the entry limit along with the record.
void FileCommands::recordWritten(const std::optional<FileOperationRecord>& record)
{
    // A run that moved nothing stores no record.
    if (record && !record->pairs.empty()) c_.historyStore.add(*record, c_.settings.maxHistoryEntries);
}

// The callback may be empty; the prompts that call this first then open without it.
void FileCommands::activateApplication() const
{
    if (c_.activateApplication) c_.activateApplication();
}

// New file and new folder.

void FileCommands::createDefaultFileFromService(const std::filesystem::path& directory)
{
    // With no template in the settings this does nothing and shows no message.
    if (const auto templateId = defaultTemplateId()) executeCreateNewFile(directory, *templateId);
}

std::optional<std::string> FileCommands::defaultTemplateId() const
{
    // Enabled templates win. When none is enabled the first of the full list serves, so the
    // command still makes a file; only an empty list gives no id. The id is returned by value
    // because `candidates` is a local copy.
    auto candidates = c_.settings.enabledTemplates();
    if (candidates.empty()) candidates = c_.settings.templates;
    if (candidates.empty()) return std::nullopt;
    return candidates.front().id;
}

void FileCommands::executeCreateNewFile(const std::filesystem::path& directory, const std::string& templateId)
{
    const auto& templates = c_.settings.templates;
    const auto found =
        std::find_if(templates.begin(), templates.end(), [&](const auto& entry) { return entry.id == templateId; });
    // Deleted since the menu was built: nothing to make.
    if (found == templates.end()) return;
    try {
        std::optional<StateFolderTimeout> late;
        // The service both makes the file and writes its record, the latter through offTheLoop. A
        // slow state disk therefore sets `late` and does not end up in the handlers below.
        const auto created = c_.newFileService.createFile(
            *found, directory, c_.localization.string(LocalizationKey::templateDefaultBaseName),
            c_.settings.maxHistoryEntries, offTheLoop(late));
        recordWritten(created.record);
        c_.feedback.showBanner(
            c_.localization.string(LocalizationKey::feedbackFileCreated, {created.url.filename().string()}), false);
        c_.feedback.playCompletionSound();
        c_.workspace.activateFileViewerSelecting({created.url});
        // The file exists even when its record could not be stored, so success is shown first and
        // the missing undo is told separately.
        if (created.historyError) emit notUndoable(*created.historyError, FileOperationKind::createFile);
        if (late) c_.reportUnsavedChange("new file " + created.url.string() + " recorded in the history later", *late);
    } catch (const QuorvexException& error) {
        // Handlers are tried in order, so the one that can word a denial for the directory stands
        // before the general one.
        c_.feedback.showBanner(c_.feedback.describeDenial(error.error(), {directory}), true);
    } catch (const std::exception& error) {
        c_.feedback.showBanner(error.what(), true);
    }
}

// Three steps: find a free name to suggest, let the user edit it, then make the folder. The typed
// name goes to the service without a check here.
void FileCommands::createNewFolderFromService(const std::filesystem::path& directory)
{
    const auto suggested = c_.newFileService.nextAvailableFolderName(
        c_.localization.string(LocalizationKey::newFolderDefaultName), directory);
    const auto name = promptForNewFolderName(suggested, directory);
    // No name means the prompt was cancelled, which ends the command without a message.
    if (!name) return;
    attemptCreateFolder(*name, directory);
}

std::optional<std::string> FileCommands::promptForNewFolderName(const std::string& suggestedName,
                                                                const std::filesystem::path& directory)
{
    activateApplication();
    const auto& texts = c_.localization;
    AlertRequest request;
    request.style = AlertStyle::informational;
    request.messageText = texts.string(LocalizationKey::newFolderPromptTitle);
    request.informativeText = texts.string(LocalizationKey::newFolderPromptSubtitle, {nameOrPath(directory)});
    request.iconSymbol = "folder.badge.plus";
    request.buttons = {texts.string(LocalizationKey::newFolderActionCreate),
                       texts.string(LocalizationKey::conflictActionCancel)};
    request.floating = true;
    const auto typed = c_.prompts.runTextAlert(
        request,
        AlertTextField{.text = suggestedName, .placeholder = texts.string(LocalizationKey::newFolderDefaultName)});
    // Cancel gives nullopt, which differs from an empty text: that one still makes a folder, as
    // below.
    if (!typed) return std::nullopt;
    // Outer white space is dropped: "  Docs " becomes "Docs". Input of blanks alone trims to
    // nothing and falls back to the suggested name.
    auto name = UnicodeText::trimmedWhiteSpace(*typed);
    return name.empty() ? suggestedName : name;
}

// Follows the same course as executeCreateNewFile, with the outcome also posted as a notification.
// The try block covers the follow-up steps too, so an exception from one of them is shown as a
// banner and does not reach the caller.
void FileCommands::attemptCreateFolder(const std::string& name, const std::filesystem::path& directory)
{
    try {
        std::optional<StateFolderTimeout> late;
        const auto created = c_.newFileService.createFolder(
            name, directory, c_.localization.string(LocalizationKey::newFolderDefaultName),
            c_.settings.maxHistoryEntries, offTheLoop(late));
        recordWritten(created.record);
        const auto message =
            c_.localization.string(LocalizationKey::feedbackFolderCreated, {created.url.filename().string()});
        c_.feedback.showBanner(message, false);
        c_.feedback.playCompletionSound();
        c_.feedback.postNotification(message);
        // The parent is the folder whose listing changed, and the workspace hears of it before it
        // is asked to select the new entry.
        c_.workspace.noteFileSystemChanged(created.url.parent_path());
        c_.workspace.activateFileViewerSelecting({created.url});
        if (created.historyError) emit notUndoable(*created.historyError, FileOperationKind::createFolder);
        if (late)
            c_.reportUnsavedChange("new folder " + created.url.string() + " recorded in the history later", *late);
    } catch (const QuorvexException& error) {
        c_.feedback.showBannerAndNotify(c_.feedback.describeDenial(error.error(), {directory}), true);
    } catch (const std::exception& error) {
        c_.feedback.showBanner(error.what(), true);
    }
}

// Permanent delete.

void FileCommands::permanentDeleteFromService(const std::vector<std::filesystem::path>& urls)
{
    executePermanentDelete(urls);
}

// Guards, estimate, prompt and deletion work on the same standardized list, so what the user
// confirms is what the service is told to remove. The order matters: a refusal must come before
// the prompt, and nothing is deleted until the prompt is answered.
void FileCommands::executePermanentDelete(const std::vector<std::filesystem::path>& urls)
{
    std::vector<std::filesystem::path> targets;
    targets.reserve(urls.size());
    for (const auto& url : urls) targets.push_back(standardized(url));
    if (targets.empty()) return;
    // One protected item refuses the whole request: a partial delete of a selection the user
    // did not mean is worse than none.
    const SelectionGuards selection(targets);
    // The loop ends at the first protected item and names that one alone, even if the selection
    // holds more.
    for (const auto& target : targets) {
        if (!selection.guards().isProtectedPath(target)) continue;
        c_.feedback.showBannerAndNotify(
            c_.localization.string(LocalizationKey::errorProtectedPath, {nameOrPath(target)}), true);
        return;
    }
    // The estimate feeds the confirmation text only; performPermanentDeleteAsync does not receive
    // it.
    const auto estimate = c_.permanentDeleteService.estimateTargets(targets);
    if (confirmPermanentDelete(targets, estimate)) performPermanentDeleteAsync(targets);
}

// Returns true only for the confirming button. Locked and cloud-only items each add a line of
// their own to the text, so both notes can appear together.
bool FileCommands::confirmPermanentDelete(const std::vector<std::filesystem::path>& urls,
                                          const PermanentDeleteEstimate& estimate)
{
    activateApplication();
    const auto& texts = c_.localization;
    AlertRequest request;
    request.style = AlertStyle::critical;
    request.messageText = urls.size() == 1 ? texts.string(LocalizationKey::permanentDeleteTitleSingle,
                                                          {FilePath::lastComponent(urls[0].string())})
                                           : texts.string(LocalizationKey::permanentDeleteTitleMultiple, {urls.size()});
    request.informativeText = texts.string(LocalizationKey::permanentDeleteBody) + "\n\n" +
                              deleteSummary(urls, texts.byteCount(estimate.totalBytes));
    if (estimate.containsLockedItems)
        request.informativeText += "\n" + texts.string(LocalizationKey::permanentDeleteNoteLocked);
    if (estimate.containsCloudOnlyItems)
        request.informativeText += "\n" + texts.string(LocalizationKey::permanentDeleteNoteCloud);
    request.iconSymbol = "trash.slash.fill";
    // The first button keeps everything and answers Escape.
    request.buttons = {texts.string(LocalizationKey::conflictActionCancel),
                       texts.string(LocalizationKey::permanentDeleteActionConfirm)};
    // Tied to the order of `buttons` above: the second one is the delete button.
    request.secondButtonIsDestructive = true;
    request.floating = true;
    // Answers count up from firstButtonReturn in button order, so +1 is the second button, the one
    // that deletes. Any other answer keeps the items. Changing the order of the buttons without
    // changing this line would make Cancel delete.
    return c_.prompts.runAlert(request) == firstButtonReturn + 1;
}

void FileCommands::performPermanentDeleteAsync(const std::vector<std::filesystem::path>& urls)
{
    // The closure takes its own copies of the service, the paths and the entry limit, because it
    // runs on a pool thread after this method has returned. It captures no `this`; the object is
    // reached again only through `back`.
    ThreadPool::shared()([service = c_.permanentDeleteService, urls, maxHistoryEntries = c_.settings.maxHistoryEntries,
                          back = MainThread::wayBackTo(*this, c_.mainThread)] {
        auto report = service.deletePermanently(urls, maxHistoryEntries);
        // The report is moved into a second closure, which gets the FileCommands reference handed
        // to it on the way back, so the history and the interface are not touched from the pool
        // thread.
        back([report = std::move(report)](FileCommands& commands) { commands.finishPermanentDelete(report); });
    });
}

// The outcome comes first and the history error second, whether the deletion succeeded in full or
// in part.
void FileCommands::finishPermanentDelete(const PermanentDeleteReport& report)
{
    reportPermanentDelete(report);
    if (report.historyError) emit notUndoable(*report.historyError, FileOperationKind::permanentDelete);
}

void FileCommands::reportPermanentDelete(const PermanentDeleteReport& report)
{
    // Clears up after the items that are gone, even if others failed: icons are restored, the
    // staged session and the shelf drop the paths, and the record is stored. Without this a later
    // paste could still refer to deleted items.
    if (!report.deletedPaths.empty()) {
        const std::set<std::string> deleted(report.deletedPaths.begin(), report.deletedPaths.end());
        c_.iconDimmingService.restoreIconsInTurn(report.deletedPaths);
        // A failure here is only logged, so that the shelf, the history and the message to the
        // user still get their turn.
        try {
            c_.sessionStore.removeItems(deleted);
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("deleted items stay staged: ") + error.what());
        }
        c_.dropShelf.removeItems(deleted);
        recordWritten(report.record);
        // A set, so that each parent is announced once: deleting /a/x and /a/y gives one notice
        // for /a.
        std::set<std::string> parents;
        for (const auto& path : report.deletedPaths) parents.insert(FilePath::parent(path));
        for (const auto& parent : parents) c_.workspace.noteFileSystemChanged(parent);
    }

    if (report.failures.empty()) {
        const auto message =
            c_.localization.string(LocalizationKey::feedbackPermanentDeleteSuccess, {report.deletedCount()});
        c_.feedback.showBanner(message, false);
        c_.feedback.playCompletionSound();
        c_.feedback.postNotification(message);
        return;
    }

    // The first failure words the message; removing an item takes its folder's write permission.
    const auto& first = report.failures.front();
    const auto detail = c_.feedback.describeDenial(first.error, {first.sourcePath, parentOf(first.sourcePath)});
    // Items removed inside a folder that stays count as deleted: they are gone.
    const auto deletedCount = report.deletedCount() + report.removedInsideCount;
    // These items are still there, so the parents gathered above need not cover them, yet their
    // contents may have changed. The count covers the whole report and does not tell which item
    // lost something, so each failed one is announced.
    if (report.removedInsideCount > 0)
        for (const auto& failure : report.failures) c_.workspace.noteFileSystemChanged(failure.sourcePath);
    // With 2 items deleted, 3 removed inside a folder that stays and 1 failure, deletedCount is 5
    // and the message carries 5, 1 and the detail. When nothing was removed the detail stands
    // alone.
    const auto message = deletedCount >= 1 ? c_.localization.string(LocalizationKey::feedbackPermanentDeletePartial,
                                                                    {deletedCount, report.failures.size(), detail})
                                           : detail;
    c_.feedback.showBannerAndNotify(message, true);
}

// Folder utilities.

// A folder utility's journal and record go to the state folder before and after its moves: on
// the state folder's thread, so that a frozen or stalled state disk holds the loop at most the
// deadline. Past it the utility runs once the disk answers, in order; the user is told, and
// `finish` takes what it did when it lands, as it would have at once (its record then shows in
// the history, so that Undo reaches it).
template <typename Work, typename Finish>
void FileCommands::runFolderUtility(const std::string& what, const std::filesystem::path& shownOnError, Work work,
                                    Finish finish)
{
    using Outcome = StateFolderThread::Outcome<std::invoke_result_t<Work&>>;
    // Shared by the prompt and the late ending, so both treat a result alike. It keeps copies of
    // the path and of `finish`, since it may run long after this method has returned. `finish` is
    // called inside the try, so a std::exception it throws is reported in the same way as one from
    // the work.
    const auto finishOutcome = [shownOnError, finish](FileCommands& commands, const Outcome& outcome) {
        try {
            // The outcome holds either the work's result or the exception that ended it;
            // rethrowing brings the second case to the handler below.
            if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
            finish(commands, std::get<0>(outcome));
        } catch (const std::exception& error) {
            commands.c_.feedback.handleUtilityError(error, shownOnError);
        }
    };
    // A default-constructed variant holds its first alternative, here the work's result, so that
    // result type must be default constructible.
    Outcome outcome;
    try {
        outcome =
            StateFolderThread::run(std::move(work), StateFolderThread::deadline,
                                   [back = MainThread::wayBackTo(*this, c_.mainThread), finishOutcome](Outcome landed) {
                                       // Called when the work ends after the deadline. It goes
                                       // through `back`, because the work ran on another thread
                                       // and finishOutcome changes the history and shows banners.
                                       back([finishOutcome, landed = std::move(landed)](FileCommands& commands) {
                                           finishOutcome(commands, landed);
                                       });
                                   });
    } catch (const StateFolderTimeout& late) {
        (void)c_.reportUnsavedChange(what, late);
        // Leaves without finishOutcome: the callback above runs it when the work lands. Going on
        // would hand `finish` an empty result now and the real one later.
        return;
    } catch (...) {
        // An exception thrown within the deadline is stored, so that it takes the same way to the
        // user as a late one.
        outcome = std::current_exception();
    }
    finishOutcome(*this, outcome);
}

// The service, paths, folder name and limit are copied into the work, which may still be waiting
// for the disk after this method has returned.
void FileCommands::executeGroupIntoFolder(const std::vector<std::filesystem::path>& urls)
{
    // Has to come before parentOf(urls.front()) below, as front() on an empty vector is undefined.
    if (urls.empty()) return;
    runFolderUtility(
        "a group of " + std::to_string(urls.size()) + " items made later", parentOf(urls.front()),
        [service = c_.quickUtilitiesService, urls,
         name = c_.localization.string(LocalizationKey::utilityDefaultGroupFolderName),
         maxEntries = c_.settings.maxHistoryEntries] {
            return service.groupItemsIntoNewFolder(urls, name, maxEntries);
        },
        [](FileCommands& commands, const GroupIntoFolderResult& result) {
            auto& c = commands.c_;
            // With a history error the record stays out of the shown history, and notUndoable is
            // emitted below instead.
            if (!result.historyError) commands.recordWritten(result.record);
            c.feedback.showBanner(
                c.localization.string(LocalizationKey::feedbackGroupedIntoFolder,
                                      {result.movedCount, FilePath::lastComponent(result.folderURL.string())}),
                false);
            c.feedback.playCompletionSound();
            c.workspace.activateFileViewerSelecting({result.folderURL});
            if (result.historyError) emit commands.notUndoable(*result.historyError, FileOperationKind::move);
        });
}

// The conflict strategy and the entry limit are read now, so a run that lands late still uses the
// values from when the user asked.
void FileCommands::executeFlattenFolder(const std::filesystem::path& folder)
{
    runFolderUtility(
        "folder " + folder.string() + " flattened later", folder,
        [service = c_.quickUtilitiesService, folder, strategy = c_.settings.conflictStrategy,
         maxEntries = c_.settings.maxHistoryEntries] {
            return service.flattenFolder(folder, strategy, true, maxEntries);
        },
        [folder](FileCommands& commands, const FlattenFolderResult& result) {
            auto& c = commands.c_;
            commands.recordWritten(result.record);
            // `folder` is captured by value, since this may run after the call has ended. In the
            // message below, 0 moved and 0 skipped reads as already flat, while 0 moved and 2
            // skipped takes the other branch. The first skipped path is read only if there is one,
            // because front() needs a non-empty list.
            const auto name = nameOrPath(folder);
            // Files left in place on a clash mean the folder is not flat, even when none moved.
            // Files left in their subfolders are told, the first one named.
            const auto message =
                result.movedCount < 1 && result.skippedCount == 0
                    ? c.localization.string(LocalizationKey::feedbackFolderAlreadyFlat, {name})
                    : ToolErrorText::withItemsLeft(
                          c.localization.string(LocalizationKey::feedbackFolderFlattened, {name, result.movedCount}),
                          result.skippedPaths.size(),
                          result.skippedPaths.empty() ? std::string() : nameOrPath(result.skippedPaths.front()),
                          c.localization);
            c.feedback.showBanner(message, false);
            c.feedback.playCompletionSound();
            c.feedback.postNotification(message);
            if (result.historyError) emit commands.notUndoable(*result.historyError, FileOperationKind::move);
        });
}

}  // namespace quorvex
