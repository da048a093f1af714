#include "app/shell/CommandIntake.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/shell/FileCommands.hpp"
#include "app/shell/SettingsCommands.hpp"
#include "app/shell/ToolCommands.hpp"
#include "app/shell/TransferCommands.hpp"
#include "app/shell/UndoCommands.hpp"
#include "core/base/FilePath.hpp"
#include "core/model/ChecksumAlgorithm.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "platform/Log.hpp"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";
// The set of executed ids restarts once it holds more than this many.
constexpr std::size_t processedCommandLimit = 200;
// How long commands wait for a shared folder that another program keeps locked before they are
// tried again.
constexpr auto drainRetryDelay = std::chrono::seconds(2);
// How long a drain that found the mirror's command list locked rests before it tries again.
constexpr auto mirrorRetryDelay = std::chrono::milliseconds(250);

// A relative path would resolve against our working folder, which the sender knows nothing of.
bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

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
    if (isAbsolute(path)) return std::filesystem::path(path);
    Log::error(logCategory, "a command whose path is not absolute was dropped");
    return std::nullopt;
}

// Only the exact text "md5" asks for MD5.
ChecksumAlgorithm checksumAlgorithm(const std::string& text)
{
    return text == "md5" ? ChecksumAlgorithm::md5 : ChecksumAlgorithm::sha256;
}

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

}  // namespace

CommandIntake::CommandIntake(Collaborators collaborators, QObject* parent)
    : QObject(parent), container_(collaborators.container), commandQueue_(collaborators.commandQueue),
      transferCommands_(&collaborators.transferCommands), undoCommands_(&collaborators.undoCommands),
      fileCommands_(&collaborators.fileCommands), toolCommands_(&collaborators.toolCommands),
      settingsCommands_(&collaborators.settingsCommands),
      isStartStateUnread_(std::move(collaborators.isStartStateUnread)),
      openMainWindow_(std::move(collaborators.openMainWindow))
{
}

CommandIntake::~CommandIntake()
{
    returnToMirror(commandsAwaitingStaging_);
    returnToMirror(heldCommands_);
}

struct CommandIntake::TakenCommand {
    enum class Source { queue, mirror, url };

    PendingFinderCommand command;
    // The command's file, for one from the queue.
    std::optional<CommandQueueRepository::Queued> queued;
    Source source = Source::queue;
};

// Staging commands that follow one another, as the one staging they amount to: a cut or copy
// replaces what came before it, an append of the same mode adds its paths, an append of the
// other mode starts afresh (as it would on a session of the other mode).
struct CommandIntake::StagingRun : TransferCommands::Staging {
    [[nodiscard]] bool isEmpty() const { return !mode.has_value(); }

    // False for a command that is no staging. One from the Services entries gives the icons of
    // an earlier cut back and plays the sound.
    bool take(const FinderCommandAction& action, bool asServices)
    {
        using A = FinderCommandAction;
        if (const auto* c = action.as<A::CutItems>()) replace(TransferOperationMode::cut, c->paths);
        else if (const auto* c = action.as<A::CopyItems>()) replace(TransferOperationMode::copy, c->paths);
        else if (const auto* c = action.as<A::AppendCutItems>()) append(TransferOperationMode::cut, c->paths);
        else if (const auto* c = action.as<A::AppendCopyItems>()) append(TransferOperationMode::copy, c->paths);
        else return false;
        if (asServices) restoresDimmedIcons = true;
        playsSound = asServices;
        return true;
    }

private:
    void replace(TransferOperationMode newMode, const std::vector<std::string>& paths)
    {
        auto given = absolutePaths(paths);
        // Paths that all had to be dropped stage nothing: the command is dropped, as a paste is.
        if (given.empty() && !paths.empty()) return;
        mode = newMode;
        appendsToSession = false;
        dimsWholeSession = false;
        urls = std::move(given);
        if (newMode == TransferOperationMode::copy) restoresDimmedIcons = true;
        banner = newMode == TransferOperationMode::cut ? LocalizationKey::feedbackCutStaged
                                                       : LocalizationKey::feedbackCopyStaged;
    }
    void append(TransferOperationMode newMode, const std::vector<std::string>& paths)
    {
        auto added = absolutePaths(paths);
        if (added.empty() && !paths.empty()) return;
        if (!mode) {
            appendsToSession = true;
        } else if (*mode != newMode) {
            // The session now holds the other mode: the append stages afresh.
            appendsToSession = false;
            urls.clear();
        }
        mode = newMode;
        urls.insert(urls.end(), added.begin(), added.end());
        dimsWholeSession = true;
        banner = LocalizationKey::feedbackShelfAppended;
    }
};

void CommandIntake::processPendingCommands()
{
    // A command run on the defaults would act on an empty session: the commands stay queued
    // until the state is read.
    if (isStartStateUnread_()) return;
    const StateFolderThread::SharedDeadline oneDeadline;
    // The shared folder was locked: the drain due then takes whatever came since.
    if (drainWaitsForPrompt_ || drainRetryScheduled_) return;
    if (PromptQueue::isBusy()) {
        drainWaitsForPrompt_ = true;
        MainThread::postTo(
            QPointer<CommandIntake>(this),
            [](CommandIntake& intake) {
                intake.drainWaitsForPrompt_ = false;
                intake.processPendingCommands();
            },
            PromptQueue::runWhenNoPromptIsShown);
        return;
    }
    commandsWaitForTheLock_ = false;
    std::vector<TakenCommand> commands;
    auto drained = commandQueue_.drain();
    for (auto& queued : drained.commands) commands.push_back({queued.command, std::move(queued)});
    // Those left behind (a file its writer still holds, or a slow volume) are taken by a drain
    // shortly after, which no notice may come to ask for.
    if (drained.leftSome && !std::exchange(queueRetryScheduled_, true)) {
        QTimer::singleShot(drainRetryDelay, this, [this] {
            queueRetryScheduled_ = false;
            processPendingCommands();
        });
    }
    for (auto& held : std::exchange(heldCommands_, {}))
        commands.push_back({std::move(held), std::nullopt, TakenCommand::Source::url});
    if (container_.usesCrossProcessPasteboardMirror) {
        // The main loop never waits for another process: the commands stay on the mirror, and
        // a drain shortly after takes them.
        if (auto mirrored = SharedStateBridge::pendingCommandsWithoutWaiting()) takeFromMirror(*mirrored, commands);
        else retryDrainAfter(mirrorRetryDelay);
    }
    executeCommands(std::move(commands));
}

void CommandIntake::takeFromMirror(std::vector<PendingFinderCommand>& mirrored, std::vector<TakenCommand>& commands)
{
    // A command leaves the mirror only once it is in the queue or known to have run, so a kill
    // in between loses none; one seen again there (a kill or a locked list came between) is the
    // queued one or one run, and runs no more.
    std::vector<Uuid> leaving;
    std::vector<TakenCommand> taken;
    for (auto& command : mirrored) {
        const bool queued = std::any_of(commands.begin(), commands.end(), [&](const TakenCommand& known) {
            return known.queued && known.command.id == command.id;
        });
        if (queued || processedCommandIDs_.contains(command.id)) leaving.push_back(command.id);
        else taken.push_back({std::move(command), std::nullopt, TakenCommand::Source::mirror});
    }
    keepOnDisk(taken);
    for (auto& command : taken) {
        if (command.queued) leaving.push_back(command.command.id);
        commands.push_back(std::move(command));
    }
    leaveMirror(leaving);
}

void CommandIntake::leaveMirror(const std::vector<Uuid>& ids)
{
    // Left there, they are seen again by the next drain, which takes them off: one shortly after
    // for a list another process holds; the next one due for a list that could not be written.
    if (!SharedStateBridge::removeCommandsWithoutWaiting(ids)) retryDrainAfter(mirrorRetryDelay);
}

void CommandIntake::retryDrainAfter(std::chrono::milliseconds delay)
{
    if (std::exchange(drainRetryScheduled_, true)) return;
    QTimer::singleShot(delay, this, [this] {
        drainRetryScheduled_ = false;
        processPendingCommands();
    });
}

void CommandIntake::handleIncomingURL(const std::string& url)
{
    // Any program can open a URL of our scheme: only one with the channel token decodes to a
    // command; any other only wakes the drain. Its sender waits for the loop: the command's state
    // changes wait about one deadline in all.
    const StateFolderThread::SharedDeadline oneDeadline;
    const auto command = FinderCommandURLCodec::decode(url);
    if (command &&
        (isStartStateUnread_() || PromptQueue::isBusy() || MainThread::isQuitting() || commandsWaitForTheLock_)) {
        // It waits behind a prompt, a staging, the commands a locked folder gave back or the start,
        // on disk: a quit or a crash meanwhile loses nothing, and the drain due then runs it in its
        // turn.
        if (!processedCommandIDs_.contains(command->id)) keepWaiting(*command);
    } else if (command) {
        executeCommands({{*command, std::nullopt, TakenCommand::Source::url}});
    }
    processPendingCommands();
}

void CommandIntake::takeFromServices(const PendingFinderCommand& command, bool asServices)
{
    if (asServices) servicesStagings_.insert(command.id);
    keepWaiting(command);
    MainThread::postTo(
        QPointer<CommandIntake>(this), [](CommandIntake& intake) { intake.processPendingCommands(); },
        PromptQueue::runOnMainLoopInTurn);
}

void CommandIntake::keepWaiting(const PendingFinderCommand& command)
{
    const StateFolderThread::SharedDeadline oneDeadline;
    std::vector<TakenCommand> waiting{{command, std::nullopt, TakenCommand::Source::url}};
    keepOnDisk(waiting);
    for (auto& taken : waiting)
        if (!taken.queued) heldCommands_.push_back(std::move(taken.command));
}

void CommandIntake::keepOnDisk(std::vector<TakenCommand>& commands)
{
    for (auto& taken : commands) {
        if (taken.queued || processedCommandIDs_.contains(taken.command.id)) continue;
        try {
            // Queued in the order they came: a link or the mirror keeps only whole seconds of the
            // time a command was made.
            auto waiting = taken.command;
            waiting.createdAt = Dates::now();
            taken.queued = commandQueue_.put(waiting);
            taken.source = TakenCommand::Source::queue;
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("a command that waits could not be queued; it goes back to the "
                                                "mirror should the application end first: ") +
                                        error.what());
        }
    }
}

void CommandIntake::recordExecuted()
{
    if (!executedUnrecorded_) return;
    try {
        commandQueue_.recordExecuted(processedCommandIDs_);
        executedUnrecorded_ = false;
        if (std::exchange(recordFailing_, false)) Log::info(logCategory, "the commands run are recorded after all");
    } catch (const std::exception& error) {
        // Within this run the set in memory still runs each command once; should the application
        // end before the record lands, the next start would run them again.
        if (!std::exchange(recordFailing_, true))
            Log::error(logCategory, std::string("the commands run were not recorded: ") + error.what());
        if (std::exchange(recordRetryScheduled_, true)) return;
        QTimer::singleShot(drainRetryDelay, this, [this] {
            recordRetryScheduled_ = false;
            recordExecuted();
        });
    }
}

void CommandIntake::unmarkProcessed(const Uuid& id)
{
    if (processedCommandIDs_.erase(id) > 0) executedUnrecorded_ = true;
}

void CommandIntake::executeCommands(std::vector<TakenCommand> commands)
{
    const StateFolderThread::SharedDeadline oneDeadline;
    // A command taken from the mirror or a link is on disk before it is known to have run: a kill
    // in between loses none, and the next start runs it.
    keepOnDisk(commands);
    // The extension queues while the application is not running: a thousand stagings must not
    // become a thousand session writes, notifications and rebuilt views.
    StagingRun staging;
    // The commands of the staging not yet made.
    std::vector<TakenCommand> stagingCommands;
    std::size_t next = 0;
    for (; next < commands.size() && !MainThread::isQuitting(); ++next) {
        auto& taken = commands[next];
        // Run before: it only leaves its queue.
        if (!markProcessed(taken.command.id)) {
            settle(taken);
            continue;
        }
        if (staging.take(taken.command.action, servicesStagings_.contains(taken.command.id))) {
            stagingCommands.push_back(std::move(taken));
            continue;
        }
        // Whatever comes next may read the session: it runs once the staging before it is made.
        if (!stagingCommands.empty()) {
            unmarkProcessed(taken.command.id);
            stageThenExecute(staging, std::move(stagingCommands),
                             std::vector<TakenCommand>(std::make_move_iterator(commands.begin() + next),
                                                       std::make_move_iterator(commands.end())));
            return;
        }
        // Known to have run before it does: a crash while it runs does not run it again.
        recordExecuted();
        dispatch(taken.command.action);
        // A prompt the quit took down was no answer: the command runs again at the next start.
        if (MainThread::isQuitting()) {
            unmarkProcessed(taken.command.id);
            break;
        }
        settle(taken);
    }
    if (!stagingCommands.empty() && !MainThread::isQuitting()) {
        stageThenExecute(staging, std::move(stagingCommands), {});
        return;
    }
    // Quitting: what has not run goes back, in order, the staging's commands first; only those
    // taken in here run when they come again.
    for (const auto& taken : stagingCommands) unmarkProcessed(taken.command.id);
    stagingCommands.insert(stagingCommands.end(), std::make_move_iterator(commands.begin() + next),
                           std::make_move_iterator(commands.end()));
    giveBack(stagingCommands);
}

void CommandIntake::stageThenExecute(const StagingRun& staging, std::vector<TakenCommand> stagingCommands,
                                     std::vector<TakenCommand> rest)
{
    // Until the staging is made, the commands from the mirror or a link wait in the queue (put
    // there as they were taken); those that could not be go back to the mirror should the
    // coordinator go first.
    commandsAwaitingStaging_ = withoutQueue(stagingCommands);
    for (auto& command : withoutQueue(rest)) commandsAwaitingStaging_.push_back(std::move(command));
    auto made = [this, stagingCommands = std::move(stagingCommands), rest = std::move(rest)](bool staged) mutable {
        commandsAwaitingStaging_.clear();
        if (!staged) {
            // The shared folder stayed locked: all of them go back and are tried again later,
            // ahead of whatever comes meanwhile. Those not in the queue wait in memory as well as
            // on the mirror (should the application end first); the copy seen twice runs once.
            for (const auto& taken : stagingCommands) unmarkProcessed(taken.command.id);
            stagingCommands.insert(stagingCommands.end(), rest.begin(), rest.end());
            giveBack(stagingCommands);
            auto waiting = withoutQueue(stagingCommands);
            heldCommands_.insert(heldCommands_.begin(), std::make_move_iterator(waiting.begin()),
                                 std::make_move_iterator(waiting.end()));
            commandsWaitForTheLock_ = true;
            retryDrainAfter(drainRetryDelay);
            return;
        }
        // Only once made: a staging cut short by a crash is made again at the next start.
        recordExecuted();
        for (const auto& taken : stagingCommands) settle(taken);
        executeCommands(std::move(rest));
    };
    // A run whose every path was dropped stages nothing.
    if (staging.isEmpty()) made(true);
    else transferCommands_->stage(staging, made);
}

void CommandIntake::settle(const TakenCommand& taken)
{
    servicesStagings_.erase(taken.command.id);
    if (taken.queued) commandQueue_.remove(*taken.queued);
    // One that could not be queued stayed on the mirror while it ran.
    else if (taken.source == TakenCommand::Source::mirror) leaveMirror({taken.command.id});
}

std::vector<PendingFinderCommand> CommandIntake::withoutQueue(const std::vector<TakenCommand>& commands)
{
    // A queued file stays where it is until it has run; a link's command has no queue but the
    // mirror's, and one from the mirror that could not be queued is still there (given back, it
    // is not added twice).
    std::vector<PendingFinderCommand> mirrored;
    for (const auto& taken : commands)
        if (taken.source != TakenCommand::Source::queue) mirrored.push_back(taken.command);
    return mirrored;
}

void CommandIntake::giveBack(const std::vector<TakenCommand>& commands)
{
    recordExecuted();
    returnToMirror(withoutQueue(commands));
}

void CommandIntake::returnToMirror(const std::vector<PendingFinderCommand>& commands) const
{
    if (commands.empty()) return;
    if (container_.usesCrossProcessPasteboardMirror) SharedStateBridge::returnCommands(commands);
    else Log::error(logCategory, std::to_string(commands.size()) + " commands from a link were not run");
}

bool CommandIntake::markProcessed(const Uuid& id)
{
    if (!processedCommandIDs_.insert(id).second) return false;
    executedUnrecorded_ = true;
    if (processedCommandIDs_.size() > processedCommandLimit) {
        processedCommandIDs_.clear();
        processedCommandIDs_.insert(id);
    }
    return true;
}

void CommandIntake::dispatch(const FinderCommandAction& action)
{
    using A = FinderCommandAction;
    // A paste or quick send as the extension asked for it; a source list whose every path was
    // dropped runs nothing: pasting the staged items instead would move the wrong files.
    const auto paste = [&](const std::string& destination, const std::optional<std::vector<std::string>>& sourcePaths,
                           std::optional<TransferOperationMode> mode, bool isQuickSend) {
        if (!absolutePath(destination)) return;
        std::optional<std::vector<std::string>> sources;
        if (sourcePaths) {
            sources.emplace();
            for (const auto& url : absolutePaths(*sourcePaths)) sources->push_back(url.string());
            if (sources->empty() && !sourcePaths->empty()) {
                Log::error(logCategory, "a paste whose every source path was dropped was not run");
                return;
            }
        }
        transferCommands_->executePaste(FilePath::withTrailingSlash(destination), sources, mode, isQuickSend);
    };
    std::visit(Overloaded{
                   // Staging commands are taken by executeCommands.
                   [&](const A::CutItems&) {},
                   [&](const A::CopyItems&) {},
                   [&](const A::AppendCutItems&) {},
                   [&](const A::AppendCopyItems&) {},
                   [&](const A::PasteInto& c) { paste(c.destinationDirectoryPath, c.sourcePaths, c.mode, false); },
                   [&](const A::CancelCut&) { transferCommands_->clearCutQueue(); },
                   [&](const A::CreateNewFile& c) {
                       if (const auto directory = absolutePath(c.directoryPath))
                           fileCommands_->executeCreateNewFile(*directory, c.templateId);
                   },
                   [&](const A::CreateNewFolder& c) {
                       if (const auto directory = absolutePath(c.directoryPath))
                           fileCommands_->createNewFolderFromService(*directory);
                   },
                   // Whatever road it came by, a permanent delete is confirmed by its own operation.
                   [&](const A::PermanentDelete& c) {
                       if (const auto urls = absolutePaths(c.paths); !urls.empty())
                           fileCommands_->executePermanentDelete(urls);
                   },
                   [&](const A::UndoLastMove&) { undoCommands_->undoLatestMove(); },
                   [&](const A::OpenMainWindow&) { openMainWindow_(); },
                   [&](const A::InspectChecksum& c) {
                       if (const auto urls = absolutePaths(c.paths); !urls.empty())
                           toolCommands_->executeInspectChecksum(urls.front());
                   },
                   [&](const A::CopyChecksum& c) {
                       if (const auto path = absolutePath(c.path))
                           toolCommands_->executeCopyChecksum(*path, checksumAlgorithm(c.algorithm));
                   },
                   [&](const A::VerifyChecksumAgainstClipboard& c) {
                       if (const auto path = absolutePath(c.path))
                           toolCommands_->executeVerifyChecksumAgainstClipboard(*path);
                   },
                   [&](const A::GroupIntoFolder& c) {
                       if (const auto urls = absolutePaths(c.paths); !urls.empty())
                           fileCommands_->executeGroupIntoFolder(urls);
                   },
                   [&](const A::FlattenFolder& c) {
                       if (const auto directory = absolutePath(c.directoryPath))
                           fileCommands_->executeFlattenFolder(*directory);
                   },
                   [&](const A::OpenInTerminal& c) {
                       if (const auto directory = absolutePath(c.directoryPath))
                           toolCommands_->executeOpenInTerminal(*directory);
                   },
                   [&](const A::QuickSend& c) { paste(c.destinationDirectoryPath, c.sourcePaths, c.mode, true); },
                   [&](const A::ToggleFavoriteDestination& c) {
                       if (const auto path = absolutePath(c.path)) settingsCommands_->toggleFavoriteDestination(*path);
                   },
                   [&](const A::AddToDropShelf& c) { toolCommands_->openDropShelf(absolutePaths(c.paths)); },
                   [&](const A::OpenExifCleaner& c) {
                       toolCommands_->openMediaTools(absolutePaths(c.paths), MediaToolsTab::exifCleaner, false);
                   },
                   [&](const A::OpenImageConverter& c) {
                       toolCommands_->openMediaTools(absolutePaths(c.paths), MediaToolsTab::imageConverter, false);
                   },
                   [&](const A::MergeToPDF& c) { toolCommands_->executeMergeToPDF(absolutePaths(c.paths)); },
                   [&](const A::OpenBatchRename& c) { toolCommands_->openBatchRename(absolutePaths(c.paths)); },
                   [&](const A::OpenFolderOrganizer& c) {
                       if (const auto directory = absolutePath(c.directoryPath))
                           toolCommands_->openFolderOrganizer(*directory);
                   },
               },
               action.value);
}

}  // namespace quorvex
