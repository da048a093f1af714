/*
 * Carries out a chosen menu item, mostly by turning it into a command for the host application
 * rather than touching files here. Control goes from execute through run, which picks the branch
 * for the payload's kind, to dispatchToHostApp, which queues the command and, where the queue
 * alone will not do, also opens a URL. Staging, cancelling and pasting also use the cut session,
 * kept in the same container as the queue, and tell the owner through two callbacks. Copying paths
 * is settled here without a command.
 */
#include "extension/ExtensionActionDispatcher.hpp"

#include "core/base/FilePath.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/Bundle.hpp"
#include "platform/Log.hpp"

#include <exception>
#include <thread>

namespace quorvex {

namespace fs = std::filesystem;
using Case = MenuActionPayload::Case;
using Paths = FinderCommandAction::Paths;

namespace {

constexpr std::string_view logCategory = "extension";

// Paths are standardized before they enter a command, so the session, which is given the raw URLs,
// and the command may spell the same item differently.
std::string pathOf(const fs::path& url) { return FilePath::standardized(url.native()); }

Paths pathsOf(const std::vector<fs::path>& urls)
{
    Paths paths;
    paths.reserve(urls.size());
    for (const auto& url : urls) paths.push_back(pathOf(url));
    return paths;
}

// Belongs inside a catch block, as in its uses here, because it reports the exception being
// handled at that moment.
void logDropped(std::string_view what) { Log::currentException(logCategory, what); }

}  // namespace

// The clipboard service and the command queue are built on the same container, so both work on one
// shared state. Callbacks and hooks may be left empty; they are tested before use.
ExtensionActionDispatcher::ExtensionActionDispatcher(SharedContainerStore container,
                                                     std::function<void()> onLocalStateMutated,
                                                     std::function<void()> onPasteDispatched, Hooks hooks)
    : container_(container), clipboardService_(container), commandQueue_(container),
      onLocalStateMutated_(std::move(onLocalStateMutated)), onPasteDispatched_(std::move(onPasteDispatched)),
      hooks_(std::move(hooks))
{
}

// Nothing thrown by an action on this thread leaves this method; a failure ends up in the log and
// the caller gets no result.
void ExtensionActionDispatcher::execute(const MenuActionPayload& payload)
{
    try {
        run(payload);
    } catch (...) {
        logDropped("menu action failed");
    }
}

// There is no default branch, so a kind without a case does nothing. The boolean given to
// dispatchToHostApp asks for the application to come forward and also forces a URL to be opened.
void ExtensionActionDispatcher::run(const MenuActionPayload& payload)
{
    const auto& urls = payload.urls;
    // The cases that send the URLs' paths and nothing else, each with whether it brings the
    // application forward; an empty list sends nothing.
    const auto sendPaths = [&](FinderCommandAction (*make)(Paths), bool activate) {
        if (!urls.empty()) dispatchToHostApp(make(pathsOf(urls)), activate);
    };
    switch (payload.kind) {
    case Case::cut: performStage(urls, TransferOperationMode::cut, false); break;
    case Case::copy: performStage(urls, TransferOperationMode::copy, false); break;
    case Case::appendCut: performStage(urls, TransferOperationMode::cut, true); break;
    case Case::appendCopy: performStage(urls, TransferOperationMode::copy, true); break;
    case Case::paste: performPaste(payload.url); break;
    case Case::createNewFile:
        dispatchToHostApp(FinderCommandAction::createNewFile(pathOf(payload.url), payload.templateId), false);
        break;
    case Case::createNewFolder:
        dispatchToHostApp(FinderCommandAction::createNewFolder(pathOf(payload.url)), true);
        break;
    case Case::permanentDelete: sendPaths(FinderCommandAction::permanentDelete, true); break;
    case Case::copyPath:
        if (!urls.empty() && hooks_.setClipboardText)
            hooks_.setClipboardText(pathFormatter_.format(urls, payload.format));
        break;
    case Case::inspectChecksum: sendPaths(FinderCommandAction::inspectChecksum, false); break;
    case Case::copyChecksum:
        dispatchToHostApp(
            FinderCommandAction::copyChecksum(pathOf(payload.url), std::string(rawValue(payload.algorithm))), false);
        break;
    case Case::verifyChecksumAgainstClipboard:
        dispatchToHostApp(FinderCommandAction::verifyChecksumAgainstClipboard(pathOf(payload.url)), false);
        break;
    case Case::groupIntoFolder: sendPaths(FinderCommandAction::groupIntoFolder, false); break;
    case Case::flattenFolder: dispatchToHostApp(FinderCommandAction::flattenFolder(pathOf(payload.url)), false); break;
    case Case::openInTerminal:
        dispatchToHostApp(FinderCommandAction::openInTerminal(pathOf(payload.url)), false);
        break;
    case Case::quickSend:
        if (urls.empty()) break;
        // Announced for a cut only, and before the command goes out; a quick send in copy mode
        // skips it.
        if (payload.mode == TransferOperationMode::cut && onPasteDispatched_) onPasteDispatched_();
        dispatchToHostApp(FinderCommandAction::quickSend(pathsOf(urls), pathOf(payload.url), payload.mode), false);
        break;
    case Case::toggleFavoriteDestination:
        dispatchToHostApp(FinderCommandAction::toggleFavoriteDestination(pathOf(payload.url)), false);
        break;
    case Case::addToDropShelf: sendPaths(FinderCommandAction::addToDropShelf, true); break;
    case Case::openExifCleaner: sendPaths(FinderCommandAction::openExifCleaner, true); break;
    case Case::openImageConverter: sendPaths(FinderCommandAction::openImageConverter, true); break;
    case Case::mergeToPDF: sendPaths(FinderCommandAction::mergeToPDF, false); break;
    case Case::openBatchRename: sendPaths(FinderCommandAction::openBatchRename, true); break;
    case Case::openFolderOrganizer:
        dispatchToHostApp(FinderCommandAction::openFolderOrganizer(pathOf(payload.url)), true);
        break;
    // A failed clear is caught here rather than in execute, so the callback and the cancel command
    // still follow.
    case Case::cancelCut: try { clipboardService_.clear();
        } catch (...) {
            logDropped("clearing the cut session failed");
        }
        if (onLocalStateMutated_) onLocalStateMutated_();
        dispatchToHostApp(FinderCommandAction::cancelCut(), false);
        break;
    case Case::undoLastMove: dispatchToHostApp(FinderCommandAction::undoLastMove(), false); break;
    case Case::openSettings: dispatchToHostApp(FinderCommandAction::openMainWindow(), true); break;
    }
}

// Stages in the shared session first, then sends the matching command. With no URLs in the payload
// it falls back to the current selection, and with neither it stops before any callback or
// command.
void ExtensionActionDispatcher::performStage(const std::vector<fs::path>& urls, TransferOperationMode mode, bool append)
{
    std::vector<fs::path> chosen = urls;
    if (chosen.empty() && hooks_.currentSelection) chosen = hooks_.currentSelection();
    if (chosen.empty()) return;
    // Taken from the final choice and before the try, so the command has its paths even when
    // staging throws.
    Paths paths = pathsOf(chosen);
    try {
        if (append) (void)clipboardService_.append(chosen, mode);
        else (void)clipboardService_.stage(chosen, mode);
    } catch (...) {
        // The application stages the same paths itself when the command arrives.
        logDropped("staging failed");
    }
    // Runs after the staging attempt, so a listener that reads the session sees the new one; it
    // also runs when staging failed.
    if (onLocalStateMutated_) onLocalStateMutated_();
    const bool copy = mode == TransferOperationMode::copy;
    if (append)
        dispatchToHostApp(copy ? FinderCommandAction::appendCopyItems(std::move(paths))
                               : FinderCommandAction::appendCutItems(std::move(paths)),
                          false);
    else
        dispatchToHostApp(
            copy ? FinderCommandAction::copyItems(std::move(paths)) : FinderCommandAction::cutItems(std::move(paths)),
            false);
}

// Sources and mode come from the stored session, not from the payload, which supplies the
// destination alone. A session of two cut items gives one command with two sources in cut mode,
// preceded by the paste callback; an empty session sends nothing.
void ExtensionActionDispatcher::performPaste(const fs::path& destination)
{
    const std::string destinationPath = pathOf(destination);
    const CutSession session = clipboardService_.currentSession();
    if (session.isEmpty()) return;
    Paths sources;
    for (const auto& item : session.items) sources.push_back(item.path);
    if (session.mode == TransferOperationMode::cut && onPasteDispatched_) onPasteDispatched_();
    dispatchToHostApp(FinderCommandAction::pasteInto(destinationPath, std::move(sources), session.mode), false);
}

// Tries the queue first and then decides whether a URL is needed too. A failed enqueue does not
// lose the command, since the URL route is then always taken.
void ExtensionActionDispatcher::dispatchToHostApp(const FinderCommandAction& action, bool activateHost)
{
    try {
        std::optional<PendingFinderCommand> queued;
        try {
            queued = commandQueue_.enqueue(action);
        } catch (...) {
            logDropped("queueing a command failed");
        }
        // Reuses the queued command, so the URL refers to the same entry; a fresh one is made only
        // if queueing gave none.
        const PendingFinderCommand command = queued ? *queued : PendingFinderCommand(action);
        const bool running = hooks_.isApplicationRunning && hooks_.isApplicationRunning();
        // The queue alone is enough only when all four conditions hold. A cut with the application
        // running and an app group container ends here, while opening the settings asks for
        // activation and so goes on to a URL. A missing isApplicationRunning hook counts as not
        // running.
        if (!activateHost && running && container_.isUsingAppGroup && queued) return;

        std::string url;
        // The whole command travels in the URL if it can be encoded and is short enough; otherwise
        // the URL carries just its id.
        if (auto inline_ = FinderCommandURLCodec::encode(command);
            inline_ && FinderCommandURLCodec::fitsInline(*inline_)) {
            url = std::move(*inline_);
        } else {
            // The command has to be in the mirror before the wake URL is opened, or the receiver
            // could look for an id that is not there yet.
            if (container_.usesCrossProcessPasteboardMirror) SharedStateBridge::enqueueCommand(command);
            url = FinderCommandURLCodec::makeMailboxWakeURL(command.id);
        }
        if (hooks_.openURL) hooks_.openURL(url, activateHost);
    } catch (...) {
        logDropped("sending a command failed");
    }
}

bool ExtensionActionDispatcher::applicationIsRunning()
{
    return ApplicationInstance::isRunning(QuorvexIdentifiers::ipcNamespace());
}

// Three parents up from the extension's bundle is the application: from
// A.app/Contents/PlugIns/E.appex through PlugIns and Contents to A.app. A bundle without
// CFBundleExecutable falls back to a fixed name.
fs::path ExtensionActionDispatcher::applicationExecutable()
{
    // <application>.app/Contents/PlugIns/<extension>.appex
    const Bundle application(Bundle::main().bundlePath().parent_path().parent_path().parent_path());
    return application.contentsPath() / "MacOS" / application.infoString("CFBundleExecutable").value_or("Quorvex");
}

// Delivery runs on a detached thread, so the caller does not wait for it. The captures are copies
// made before the thread starts, because it may outlive this call and its url argument.
void ExtensionActionDispatcher::deliverToApplication(const std::string& url, bool /*activate*/)
{
    // Whether the application comes forward is its own decision on receiving the URL.
    std::thread([url, ipcNamespace = QuorvexIdentifiers::ipcNamespace(), executable = applicationExecutable()] {
        if (!ApplicationInstance::deliverURL(ipcNamespace, url, executable, FinderCommandURLCodec::processQueueURL()))
            Log::error(logCategory, "the application could not be reached");
    }).detach();
}

}  // namespace quorvex
