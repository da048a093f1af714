/*
 * Turns commands that arrive from the queue, the pasteboard mirror or a link into calls on the
 * coordinator's own operations. Whatever the road, a command passes through executeCommand, which
 * refuses an id it still remembers, and then dispatch, which picks a handler by the type of the
 * action. The four cut and copy actions go on to stage, which makes the new session and hands it
 * to setCutSession before the banner is shown. The remembered ids are shared by the roads, so a
 * command delivered by two of them in close succession runs once.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/CoordinatorServices.hpp"
#include "core/model/ChecksumAlgorithm.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/Log.hpp"

#include <QThreadPool>

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";
// The set of executed ids restarts once it holds more than this many.
constexpr std::size_t processedCommandLimit = 200;

// A relative path would resolve against our working folder, which the sender knows nothing of.
bool isAbsolute(const std::string& path)
{
    // The empty test comes first because front() on an empty string is undefined. "/tmp/a" passes;
    // "tmp/a", "~/a" and "" do not.
    return !path.empty() && path.front() == '/';
}

// Keeps the order of the paths and drops only the bad ones, so {"/a", "b", "/c"} gives {"/a",
// "/c"}. The result can be empty even when the command named paths, which is why several callers
// test for that before they act.
std::vector<std::filesystem::path> absolutePaths(const std::vector<std::string>& paths)
{
    std::vector<std::filesystem::path> urls;
    for (const auto& path : paths) {
        if (isAbsolute(path)) urls.emplace_back(path);
        else Log::error(logCategory, "a command path that is not absolute was dropped");
    }
    return urls;
}

// The single path a command names, or absent (and the command dropped) when it is not absolute.
std::optional<std::filesystem::path> absolutePath(const std::string& path)
{
    // The text is only wrapped, not normalised or looked up on disk, so a path returned here may
    // name nothing that exists.
    if (isAbsolute(path)) return std::filesystem::path(path);
    Log::error(logCategory, "a command whose path is not absolute was dropped");
    return std::nullopt;
}

// Only the exact text "md5" asks for MD5.
ChecksumAlgorithm checksumAlgorithm(const std::string& text)
{
    // The comparison is case-sensitive: "MD5", an empty text or an unknown name all give SHA-256.
    return text == "md5" ? ChecksumAlgorithm::md5 : ChecksumAlgorithm::sha256;
}

// Joins several lambdas into one callable by inheriting their call operators, so that std::visit
// selects the handler by ordinary overload resolution on the action's type.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

}  // namespace

void AppCoordinatorViewModel::processPendingCommands()
{
    // The queue's commands come first and the mirror's are appended behind them, so the order
    // within each source is kept. A command present in both runs at its place in the queue, and
    // its mirrored copy is then refused by id.
    auto commands = services_->commandQueue.dequeueAll();
    if (container_.usesCrossProcessPasteboardMirror) {
        auto mirrored = SharedStateBridge::dequeueCommands();
        commands.insert(commands.end(), mirrored.begin(), mirrored.end());
    }
    for (const auto& command : commands) executeCommand(command);
}

// The link's command runs ahead of whatever is still waiting in the queues. Should the drain that
// follows find the same id there, executeCommand skips it.
void AppCoordinatorViewModel::handleIncomingURL(const std::string& url)
{
    // Any program can open a URL of our scheme: only one with the channel token decodes to a
    // command; any other only wakes the drain.
    if (const auto command = FinderCommandURLCodec::decode(url)) executeCommand(*command);
    processPendingCommands();
}

void AppCoordinatorViewModel::executeCommand(const PendingFinderCommand& command)
{
    // The id is recorded before the command runs, so the same command coming in while dispatch is
    // still at work is refused too. It stays recorded even if the operation fails.
    if (!processedCommandIDs_.insert(command.id).second) return;
    // With 200 ids held, the next new one makes 201: the set is emptied and then holds just that
    // one. Putting it back keeps a second copy of the current command from running; the earlier
    // ids are forgotten.
    if (processedCommandIDs_.size() > processedCommandLimit) {
        processedCommandIDs_.clear();
        processedCommandIDs_.insert(command.id);
    }
    dispatch(command.action);
}

void AppCoordinatorViewModel::dispatch(const FinderCommandAction& action)
{
    using A = FinderCommandAction;
    // There is no catch-all handler, so a new kind of action that none of these lambdas accepts
    // fails to compile instead of being ignored at run time.
    std::visit(Overloaded{
                   [&](const A::CutItems&) { stage(action); },
                   [&](const A::CopyItems&) { stage(action); },
                   [&](const A::AppendCutItems&) { stage(action); },
                   [&](const A::AppendCopyItems&) { stage(action); },
                   [&](const A::PasteInto& c) {
                       if (absolutePath(c.destinationDirectoryPath))
                           pasteFromCommand(c.destinationDirectoryPath, c.sourcePaths, c.mode, false);
                   },
                   [&](const A::CancelCut&) { clearCutQueue(); },
                   [&](const A::CreateNewFile& c) {
                       if (const auto directory = absolutePath(c.directoryPath))
                           executeCreateNewFile(*directory, c.templateId);
                   },
                   [&](const A::CreateNewFolder& c) {
                       if (const auto directory = absolutePath(c.directoryPath)) createNewFolderFromService(*directory);
                   },
                   // Whatever road it came by, a permanent delete is confirmed by its own operation.
                   [&](const A::PermanentDelete& c) {
                       // The delete goes ahead with the absolute paths that remain when others
                       // were dropped, and is not started when none remain.
                       if (const auto urls = absolutePaths(c.paths); !urls.empty()) executePermanentDelete(urls);
                   },
                   [&](const A::UndoLastMove&) { undoLatestMove(); },
                   [&](const A::OpenMainWindow&) {
                       if (onRequestOpenMainWindow) onRequestOpenMainWindow();
                   },
                   [&](const A::InspectChecksum& c) {
                       // Only the first absolute path is inspected: {"x", "/b", "/c"} inspects
                       // "/b".
                       if (const auto urls = absolutePaths(c.paths); !urls.empty()) executeInspectChecksum(urls.front());
                   },
                   [&](const A::CopyChecksum& c) {
                       if (const auto path = absolutePath(c.path))
                           executeCopyChecksum(*path, checksumAlgorithm(c.algorithm));
                   },
                   [&](const A::VerifyChecksumAgainstClipboard& c) {
                       if (const auto path = absolutePath(c.path)) executeVerifyChecksumAgainstClipboard(*path);
                   },
                   [&](const A::GroupIntoFolder& c) {
                       if (const auto urls = absolutePaths(c.paths); !urls.empty()) executeGroupIntoFolder(urls);
                   },
                   [&](const A::FlattenFolder& c) {
                       if (const auto directory = absolutePath(c.directoryPath)) executeFlattenFolder(*directory);
                   },
                   [&](const A::OpenInTerminal& c) {
                       if (const auto directory = absolutePath(c.directoryPath)) executeOpenInTerminal(*directory);
                   },
                   [&](const A::QuickSend& c) {
                       // Takes the same road as PasteInto; only the last argument differs, true
                       // here and false there.
                       if (absolutePath(c.destinationDirectoryPath))
                           pasteFromCommand(c.destinationDirectoryPath, c.sourcePaths, c.mode, true);
                   },
                   [&](const A::ToggleFavoriteDestination& c) {
                       if (const auto path = absolutePath(c.path)) toggleFavoriteDestination(*path);
                   },
                   [&](const A::AddToDropShelf& c) {
                       // The shelf is shown even when no path was usable; the test only keeps an
                       // empty list from being added.
                       const auto urls = absolutePaths(c.paths);
                       if (!urls.empty()) dropShelfViewModel().addURLs(urls);
                       parts_.toolWindows.showDropShelf(dropShelfViewModel());
                   },
                   [&](const A::OpenExifCleaner& c) {
                       // An empty list is passed on as well, unlike in the handlers that return
                       // early, so openMediaTools has to accept one. The merge and batch rename
                       // handlers below do the same.
                       openMediaTools(absolutePaths(c.paths), MediaToolsTab::exifCleaner, false);
                   },
                   [&](const A::OpenImageConverter& c) {
                       openMediaTools(absolutePaths(c.paths), MediaToolsTab::imageConverter, false);
                   },
                   [&](const A::MergeToPDF& c) { executeMergeToPDF(absolutePaths(c.paths)); },
                   [&](const A::OpenBatchRename& c) { openBatchRename(absolutePaths(c.paths)); },
                   [&](const A::OpenFolderOrganizer& c) {
                       if (const auto directory = absolutePath(c.directoryPath)) openFolderOrganizer(*directory);
                   },
               },
               action.value);
}

// Each branch calls the clipboard service inside the argument of setCutSession, so a staging that
// throws leaves cutSession_ as it was and shows no banner. The banner's count is read from
// cutSession_ and therefore has to come after setCutSession. An action of another kind matches no
// branch and does nothing.
void AppCoordinatorViewModel::stage(const FinderCommandAction& action)
{
    using A = FinderCommandAction;
    const auto& clipboard = services_->clipboardService;
    try {
        if (const auto* c = action.as<A::CutItems>()) {
            const auto urls = absolutePaths(c->paths);
            setCutSession(clipboard.stageCut(urls));
            applyDimmedIconsAsyncIfEnabled(urls);
            showBanner(t(LocalizationKey::feedbackCutStaged, {cutSession_.count()}), false);
        } else if (const auto* c = action.as<A::CopyItems>()) {
            const auto urls = absolutePaths(c->paths);
            // A copy takes the place of an earlier cut, whose icons would otherwise stay dimmed.
            services_->iconDimmingService.restoreAllDimmedIcons();
            setCutSession(clipboard.stageCopy(urls));
            showBanner(t(LocalizationKey::feedbackCopyStaged, {cutSession_.count()}), false);
        } else if (const auto* c = action.as<A::AppendCutItems>()) {
            setCutSession(clipboard.appendCut(absolutePaths(c->paths)));
            // The icons are dimmed from the whole session, not just the paths of this command:
            // appending one file to a cut of three passes all the session's items again.
            std::vector<std::filesystem::path> staged;
            for (const auto& item : cutSession_.items) staged.emplace_back(item.path);
            applyDimmedIconsAsyncIfEnabled(staged);
            showBanner(t(LocalizationKey::feedbackShelfAppended, {cutSession_.count()}), false);
        } else if (const auto* c = action.as<A::AppendCopyItems>()) {
            setCutSession(clipboard.appendCopy(absolutePaths(c->paths)));
            showBanner(t(LocalizationKey::feedbackShelfAppended, {cutSession_.count()}), false);
        }
    } catch (const std::exception& error) {
        // The session file could not be written: nothing changed, nothing to tell.
        Log::error(logCategory, std::string("staging failed: ") + error.what());
    }
}

void AppCoordinatorViewModel::applyDimmedIconsAsyncIfEnabled(const std::vector<std::filesystem::path>& urls)
{
    if (!settings_.dimCutIcons) return;
    // The lambda holds its own copies of the service and the paths, because it runs on a pool
    // thread after this call has returned and the caller's vector may be gone. It must not touch
    // the coordinator's members, which belong to the calling thread.
    QThreadPool::globalInstance()->start(
        [service = services_->iconDimmingService, urls] { service.applyDimmedIcons(urls); });
}

}  // namespace quorvex
