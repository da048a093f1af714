/*
 * Turns a request for a tool into filtered paths, then either a window built from a model or a job
 * on a pool thread. Media tools, batch rename and the folder organizer first have the feedback
 * object ensure the tool can reach the files, then ask the model factory for a model and present
 * it only if one came back. The PDF merge and the checksum copy take copies of what the worker
 * needs, keep an exception as a value and finish on the main thread, where feedback and the
 * clipboard are used. Results of a window's run come back through callbacks bound to this object,
 * which passes them to the history store, the feedback and the undo signals.
 */
#include "app/shell/ToolCommands.hpp"

#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/ports/DropShelfViewModel.hpp"
#include "app/ports/ToolWindows.hpp"
#include "app/shell/UserFeedback.hpp"
#include "app/state/AuthorizedFoldersStore.hpp"
#include "app/state/HistoryStore.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/services/PathFormattingService.hpp"
#include "core/services/PathGuards.hpp"
#include "core/services/PermanentDeleteService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/transfer/TransferPreflight.hpp"
#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "coordinator";

// The base name of a merged PDF.
constexpr auto mergedBaseName = "Merged";

// Asked for the effective user, who does the file work.
bool isReadable(const fs::path& path) { return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0; }

// Batch rename asks this of the folder rather than of the files, since renaming an entry changes
// the folder that holds it.
bool isWritable(const fs::path& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

fs::path parentFolder(const fs::path& url) { return FilePath::parent(FilePath::standardized(url.string())); }

using Urls = std::vector<fs::path>;

}  // namespace

// The wiring runs in the body because it reads the shelf through c_, which has to be set by then.
ToolCommands::ToolCommands(Collaborators collaborators) : c_(std::move(collaborators)) { wireDropShelf(); }

ToolCommands::~ToolCommands() = default;

// Each connection names this object as its context, so Qt removes it when the commands are
// destroyed.
void ToolCommands::wireDropShelf()
{
    // The signals come from the notifier inside the shelf's view model, not from the view model
    // itself.
    auto* shelf = &c_.dropShelf.notifier;
    // The shelf floats beside any prompt that is up; what it starts may ask in turn.
    const auto whenNoPromptIsShown = [this](void (*action)(ToolCommands&, const Urls&)) {
        // The action is a plain function pointer, so the lambdas given below can capture nothing
        // and reach the commands through their first argument. The prompt queue takes the place of
        // an executor here: it decides when the action runs.
        return MainThread::callbackTo(*this, action, PromptQueue::runWhenNoPromptIsShown);
    };
    connect(shelf, &DropShelfSignals::exifCleanerRequested, this,
            whenNoPromptIsShown([](ToolCommands& commands, const Urls& urls) {
                // With empty windows not allowed, a shelf selection without a supported image
                // opens nothing.
                commands.openMediaTools(urls, MediaToolsTab::exifCleaner, false);
            }));
    connect(shelf, &DropShelfSignals::imageConverterRequested, this,
            whenNoPromptIsShown([](ToolCommands& commands, const Urls& urls) {
                commands.openMediaTools(urls, MediaToolsTab::imageConverter, false);
            }));
    connect(shelf, &DropShelfSignals::batchRenameRequested, this,
            whenNoPromptIsShown([](ToolCommands& commands, const Urls& urls) { commands.openBatchRename(urls); }));
    connect(shelf, &DropShelfSignals::mergePDFRequested, this,
            whenNoPromptIsShown([](ToolCommands& commands, const Urls& urls) { commands.executeMergeToPDF(urls); }));
    // Nothing is deleted here: the request is only passed on as this object's own signal, once no
    // prompt is up.
    connect(shelf, &DropShelfSignals::permanentDeleteRequested, this,
            whenNoPromptIsShown(
                [](ToolCommands& commands, const Urls& urls) { emit commands.permanentDeleteRequested(urls); }));
    // Hiding does not go through the prompt queue, so an open prompt does not hold it back.
    connect(shelf, &DropShelfSignals::hideRequested, this, [this] { c_.toolWindows.hideDropShelf(); });
}

// Gives a tool window a callback it can keep. The message and the error flag go unchanged to the
// feedback object, which is looked up through the commands at the time of the call.
ToolModels::Completion ToolCommands::toolFeedback()
{
    return MainThread::callbackTo(*this, [](ToolCommands& commands, const std::string& message, bool isError) {
        commands.c_.feedback.reportCompletion(message, isError);
    });
}

// The drop shelf.

void ToolCommands::toggleDropShelf() { c_.toolWindows.toggleDropShelf(c_.dropShelf); }

void ToolCommands::openDropShelf(const Urls& urls)
{
    // Added before the shelf is shown, so the items are already in it when it appears. An empty
    // list leaves its contents as they are.
    if (!urls.empty()) c_.dropShelf.addURLs(urls);
    c_.toolWindows.showDropShelf(c_.dropShelf);
}

// Media tools, PDF merge and batch rename.

void ToolCommands::openExifViewerFromMenuBar() { openMediaTools({}, MediaToolsTab::exifCleaner, true); }

// Keeps the supported images in their given order: two images and a text file give a window with
// two images. The reach check is skipped when no image is left, as there is no path to probe.
void ToolCommands::openMediaTools(const Urls& urls, MediaToolsTab tab, bool allowEmpty)
{
    Urls images;
    for (const auto& url : urls)
        if (MediaPrivacyService::isSupportedImage(url)) images.push_back(url);
    // The menu bar's entry passes no paths and allows an empty window, so it gets past this line;
    // the shelf's requests do not.
    if (images.empty() && !allowEmpty) return;
    if (!images.empty()) {
        const auto& first = images.front();
        // Reach is asked for once, for the first image and its folder, however many images there
        // are. The probe holds its own copy of the path, so it does not depend on the local list.
        c_.feedback.ensureToolReach(
            c_.bookmarkManager, first, [first] { return isReadable(first); }, parentFolder(first));
    }
    auto model = c_.toolModels.makeMediaTools(images, tab, c_.mediaPrivacyService, c_.bookmarkManager, c_.localization,
                                              toolFeedback());
    if (model) c_.toolWindows.presentMediaTools(std::move(model));
}

// Runs in three steps: filter here, merge on a pool thread, report back on the main thread. If no
// item can be merged, it ends without a message.
void ToolCommands::executeMergeToPDF(const Urls& urls)
{
    Urls items;
    for (const auto& url : urls)
        if (MediaPrivacyService::isMergeableForPDF(url)) items.push_back(url);
    if (items.empty()) return;
    // Used only to report a failure, when there is no output path to take a folder from.
    const auto fallbackDirectory = parentFolder(items.front());
    // The service is captured by value, as are the items, so the worker does not touch the
    // commands, which may be gone before it ends. The way back is made here, before the job
    // starts.
    ThreadPool::shared()([service = c_.mediaPrivacyService, items, fallbackDirectory,
                          backOnMain = MainThread::wayBackTo(*this, c_.mainThread)] {
        std::optional<PDFMergeResult> merged;
        std::exception_ptr failure;
        try {
            merged = service.mergeToPDF(items, mergedBaseName);
        } catch (...) {
            // Kept for the main thread, because the feedback that shows it must not be used from
            // the worker.
            failure = std::current_exception();
        }
        backOnMain([merged, failure, fallbackDirectory](ToolCommands& commands) {
            auto& feedback = commands.c_.feedback;
            if (!merged) {
                try {
                    // Rethrowing needs a non-null pointer. This point is reached only when no
                    // result was stored, as after the catch on the worker.
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    feedback.handleUtilityError(error, fallbackDirectory);
                } catch (...) {
                    // Something not derived from std::exception cannot be passed to the error
                    // feedback, so it only reaches the log.
                    Log::currentException(logCategory, "the PDF merge failed");
                }
                return;
            }
            const fs::path& written = merged->outputURL;
            auto message =
                commands.c_.localization.string(LocalizationKey::feedbackPDFMerged, {written.filename().string()});
            // Inputs the merge passed over are named with the service's reason, as media failures are.
            for (const auto& leftOut : merged->leftOut)
                message += "\n" + ToolErrorText::describe(leftOut.error, commands.c_.localization);
            // The flag is true as soon as one input was left out, although the PDF exists and the
            // completion sound still plays. With three inputs and one left out, the message gets
            // one reason added after a line break.
            feedback.showBanner(message, !merged->leftOut.empty());
            feedback.playCompletionSound();
            feedback.postNotification(message);
            // The folder is taken from the written file, not from the first input.
            commands.c_.workspace.noteFileSystemChanged(written.parent_path());
            commands.c_.workspace.activateFileViewerSelecting({written});
        });
    });
}

void ToolCommands::openBatchRename(const Urls& urls)
{
    Urls targets;
    // Built once from the whole selection, before the loop, and then asked about each path.
    const SelectionGuards selection(urls);
    for (const auto& url : urls)
        if (!selection.guards().isMountedVolume(url)) targets.push_back(url);
    if (targets.empty()) return;
    // The first target's folder stands for the whole selection in the reach check, even if other
    // targets lie elsewhere.
    const auto folder = parentFolder(targets.front());
    c_.feedback.ensureToolReach(
        c_.bookmarkManager, folder, [folder] { return isWritable(folder); }, folder);
    auto feedback = toolFeedback();
    // The completion callback first stores the record, then reports, and last announces a history
    // error. The record and the error are separate optionals, each handled on its own. The history
    // limit is read again when the callback runs, so it can differ from the one given to the
    // model.
    auto model = c_.toolModels.makeBatchRename(
        targets, c_.batchRenameService, c_.localization, c_.settings.maxHistoryEntries,
        MainThread::callbackTo(*this,
                               [feedback](ToolCommands& commands, const std::string& message, bool isError,
                                          const std::optional<FileOperationRecord>& record,
                                          const std::optional<QuorvexError>& historyError) {
                                   // The record the rename wrote, taken as it is: the history file is not read again.
                                   if (record)
                                       commands.c_.historyStore.add(*record, commands.c_.settings.maxHistoryEntries);
                                   feedback(message, isError);
                                   if (historyError)
                                       emit commands.notUndoable(*historyError, FileOperationKind::batchRename);
                               }),
        MainThread::callbackTo(
            *this, [](ToolCommands& commands, const FileOperationRecord& record, const ToolModels::UndoDone& done) {
                // The done callback travels with the signal, so the receiver of the request has
                // the means to answer the window.
                emit commands.undoRequested(record, done);
            }));
    if (model) c_.toolWindows.presentBatchRename(std::move(model));
}

// Paths and the terminal.

void ToolCommands::copyPathsFromService(const Urls& urls)
{
    // Returns before the clipboard is written, so an empty selection does not wipe what the user
    // copied earlier.
    if (urls.empty()) return;
    c_.pasteboard.setText(PathFormattingService{}.format(urls, PathCopyFormat::posixPath));
    c_.feedback.showBanner(c_.localization.string(LocalizationKey::feedbackPathCopied), false);
    c_.feedback.playCompletionSound();
}

void ToolCommands::executeOpenInTerminal(const fs::path& directory)
{
    // A file handed to a terminal may be run; only a folder that exists, with every link resolved,
    // becomes its working directory.
    std::error_code error;
    // canonical reports an error for a path that does not exist, so a missing folder is caught by
    // the check below rather than by an exception.
    const auto folder = fs::canonical(FilePath::standardized(directory.string()), error);
    // The error code is tested first for canonical and again after is_directory, which writes its
    // own outcome into the same variable.
    if (error || !fs::is_directory(folder, error) || error) {
        Log::info(logCategory, "open in terminal: not an existing folder; nothing opened");
        return;
    }
    if (!c_.workspace.openTerminal(folder)) Log::info(logCategory, "open in terminal: no terminal started");
}

// Checksums.

void ToolCommands::executeInspectChecksum(const std::filesystem::path& url,
                                          const std::optional<std::string>& initialExpectedHash)
{
    std::string expected;
    // An empty string counts as given and keeps the clipboard out of it; only a missing value lets
    // the clipboard be read.
    if (initialExpectedHash) {
        expected = *initialExpectedHash;
    } else {
        const auto clipboard = c_.pasteboard.text().value_or("");
        // The whole line, so a checksum tool's "<digest>  <name>" still names its file.
        if (ChecksumService::parseCandidateHash(clipboard)) expected = UnicodeText::trimmedWhiteSpace(clipboard);
    }
    auto model = c_.toolModels.makeChecksum(url, expected, c_.checksumService, c_.localization);
    if (model) c_.toolWindows.presentChecksum(std::move(model));
}

// Hashes on a pool thread with copies of the service, path and algorithm, then hands either the
// digest or the exception to finishCopyChecksum on the main thread.
void ToolCommands::executeCopyChecksum(const std::filesystem::path& url, ChecksumAlgorithm algorithm)
{
    ThreadPool::shared()(
        [service = c_.checksumService, url, algorithm, back = MainThread::wayBackTo(*this, c_.mainThread)] {
            std::optional<std::string> digest;
            std::exception_ptr failure;
            try {
                // Only the requested algorithm is computed, and its digest is then picked from the
                // result.
                digest = service.computeChecksums(url, {algorithm}).digest(algorithm);
            } catch (...) {
                failure = std::current_exception();
            }
            back([url, algorithm, digest = std::move(digest), failure](ToolCommands& commands) {
                commands.finishCopyChecksum(url, algorithm, digest, failure);
            });
        });
}

// The failure is looked at first, so the clipboard is written only after a run that did not throw.
void ToolCommands::finishCopyChecksum(const std::filesystem::path& url, ChecksumAlgorithm algorithm,
                                      const std::optional<std::string>& digest, const std::exception_ptr& failure)
{
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            c_.feedback.handleUtilityError(error, parentFolder(url));
        } catch (...) {
            Log::currentException(logCategory, "checksum failed");
        }
        return;
    }
    // Without a digest the clipboard keeps its contents and nothing is reported.
    if (!digest) return;
    c_.pasteboard.setText(*digest);
    const auto message =
        c_.localization.string(LocalizationKey::checksumCopiedFeedback, {ChecksumAlgorithms::displayName(algorithm)});
    c_.feedback.showBanner(message, false);
    c_.feedback.playCompletionSound();
    c_.feedback.postNotification(message);
}

// Reuses the inspector for the comparison. A usable hash is passed on explicitly, so the text that
// was checked is the one shown and the clipboard is not read a second time.
void ToolCommands::executeVerifyChecksumAgainstClipboard(const std::filesystem::path& url)
{
    const auto clipboard = c_.pasteboard.text().value_or("");
    if (ChecksumService::parseCandidateHash(clipboard)) {
        executeInspectChecksum(url, UnicodeText::trimmedWhiteSpace(clipboard));
        return;
    }
    c_.feedback.showBannerAndNotify(c_.localization.string(LocalizationKey::checksumClipboardEmpty), true);
    // The window still opens, so the hash can be pasted or typed there.
    executeInspectChecksum(url, std::string());
}

// The folder organizer.

void ToolCommands::openDesktopOrganizerFromMenuBar() { openFolderOrganizer(UserDirectories::desktop()); }

void ToolCommands::openFolderOrganizer(const std::filesystem::path& directory)
{
    // The guard, the reach check and the model all get this one standardized form of the path.
    const auto folder = FilePath::standardized(directory.string());
    if (PathGuards().isBootRootVolume(folder)) return;

    // The window opens either way: it reports what it cannot read itself.
    c_.feedback.ensureToolReach(
        c_.bookmarkManager, folder, [&] { return !TransferPreflight::isDenied(folder, AccessPermission::read); },
        folder);

    // The window may outlive these commands; its callbacks then do nothing.
    auto model = c_.toolModels.makeFolderOrganizer(
        folder, c_.folderOrganizerService,
        MainThread::callbackTo(*this,
                               [](ToolCommands& commands, const std::filesystem::path& chosen) {
                                   (void)commands.c_.folders.authorize(chosen);
                               }),
        c_.localization, c_.settings.maxHistoryEntries,
        MainThread::callbackTo(
            *this,
            [](ToolCommands& commands, const std::string& message, bool isError,
               const std::optional<FileOperationRecord>& record, const std::optional<QuorvexError>& historyError) {
                // A run that moved nothing stores no record.
                if (record && !record->pairs.empty())
                    commands.c_.historyStore.add(*record, commands.c_.settings.maxHistoryEntries);
                // Reported even when the run moved nothing and no record was stored.
                commands.c_.feedback.reportCompletion(message, isError);
                if (historyError) emit commands.notUndoable(*historyError, FileOperationKind::organizeFolder);
            }),
        MainThread::callbackTo(
            *this, [](ToolCommands& commands, const FileOperationRecord& record, const ToolModels::UndoDone& done) {
                emit commands.undoRequested(record, done);
            }));
    if (model) c_.toolWindows.presentFolderOrganizer(std::move(model));
}

}  // namespace quorvex
