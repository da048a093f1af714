/*
 * Builds the command objects behind the coordinator and wires them to one another, then forwards
 * the coordinator's public requests to them. They share the stores, the settings, the feedback and
 * the drop shelf by reference, all supplied by the coordinator. Where one command object needs
 * another, it gets a reference when built or emits a signal that is connected here. Construction
 * therefore runs from the shared feedback and shelf through transfers, undo, files and tools to
 * the command intake, and the forwarding methods may be called once that is done.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/UserPrompts.hpp"
#include "app/shell/CommandIntake.hpp"
#include "app/shell/CoordinatorServices.hpp"
#include "app/shell/FileCommands.hpp"
#include "app/shell/ToolCommands.hpp"
#include "app/shell/TransferCommands.hpp"
#include "app/shell/UndoCommands.hpp"

#include <stdexcept>

namespace quorvex {

// The order of the blocks matters: each one dereferences objects made by earlier ones, so moving a
// block up would hand out a reference taken from a null pointer.
void AppCoordinatorViewModel::makeOperations()
{
    // Kept as a reference, so the command objects see the store's settings object and not a copy
    // frozen at start.
    const auto& settings = settingsStore_->settings();
    // Everything built here lives no longer than the coordinator, so the callbacks may hold it.
    feedback_ = std::make_unique<CoordinatorFeedback>(CoordinatorFeedback::Collaborators{
        .localization = *localization_,
        .feedbackNotifier = parts_.feedbackNotifier,
        .settings = settings,
        .showBanner = [this](std::string message,
                             bool isError) { setFeedbackBanner(FeedbackBanner(std::move(message), isError)); },
    });

    // One callback, copied into the transfer, undo, file and settings commands, gives them the
    // same wording for a change that was not saved. Its answer must be passed through: true means
    // the state shown may stay.
    const auto reportUnsavedChange = [this](std::string_view what, const std::exception& error) {
        return feedback_->reportUnsavedChange(what, error);
    };

    // The shelf needs the coordinator's texts, so it is made here rather than handed in.
    ownDropShelf_ =
        parts_.toolModels.makeDropShelf(*localization_, services_->bookmarkManager, settings.favoriteDestinations);
    // The shelf is dereferenced for several collaborators below, so a null one stops the
    // construction here.
    if (!ownDropShelf_) throw std::logic_error("the tool models made no drop shelf");
    auto* shelf = ownDropShelf_.get();
    // The raw pointer stays valid as long as ownDropShelf_ keeps this shelf; replacing the shelf
    // later would need this connection renewed.
    connect(this, &AppCoordinatorViewModel::textsChanged, this, [shelf] { shelf->languageChanged(); });
    // The banner's current text is passed along so that the feedback can tell whether its composed
    // message is still the one showing. With no banner it gets an empty optional and does nothing.
    connect(this, &AppCoordinatorViewModel::textsChanged, this, [this] {
        feedback_->retellBanner(feedbackBanner_ ? std::optional(feedbackBanner_->message) : std::nullopt);
    });

    // Made before undo, shortcuts and intake, which all work with the transfers.
    transferCommands_ = std::make_unique<TransferCommands>(TransferCommands::Collaborators{
        .iconDimmingService = services_->iconDimmingService,
        .bookmarkManager = services_->bookmarkManager,
        .settings = settings,
        .sessionStore = *cutSessionStore_,
        .historyStore = *historyStore_,
        .localization = *localization_,
        .feedback = *feedback_,
        .transferQueue = parts_.transferQueueManager,
        .dropShelf = *shelf,
        .mainThread = PromptQueue::inTurnOf(*this),
        .describeError = [this](const QuorvexError& error) { return feedback_->describeError(error); },
        .reportUnsavedChange = reportUnsavedChange,
        .fileManagerFolders = [&bridge = parts_.finderBridge] { return bridge.fileManagerFolders(); },
    });
    auto* transfers = transferCommands_.get();

    // Undo takes the transfers by reference, which is why it is made after them.
    undoCommands_ = std::make_unique<UndoCommands>(UndoCommands::Collaborators{
        .undoService = services_->undoService,
        .historyStore = *historyStore_,
        .transfers = *transfers,
        .localization = *localization_,
        .feedback = *feedback_,
        .workspace = parts_.workspace,
        .mainThread = PromptQueue::inTurnOf(*this),
        .describeError = [this](const QuorvexError& error) { return feedback_->describeError(error); },
        .reportUnsavedChange = reportUnsavedChange,
    });
    auto* undo = undoCommands_.get();

    fileCommands_ = std::make_unique<FileCommands>(FileCommands::Collaborators{
        .newFileService = services_->newFileService,
        .permanentDeleteService = services_->permanentDeleteService,
        .quickUtilitiesService = services_->quickUtilitiesService,
        .iconDimmingService = services_->iconDimmingService,
        .settings = settings,
        .sessionStore = *cutSessionStore_,
        .historyStore = *historyStore_,
        .localization = *localization_,
        .feedback = *feedback_,
        .prompts = parts_.prompts,
        .workspace = parts_.workspace,
        .dropShelf = *shelf,
        .activateApplication = parts_.activateApplication,
        .mainThread = PromptQueue::inTurnOf(*this),
        .reportUnsavedChange = reportUnsavedChange,
    });
    auto* files = fileCommands_.get();
    // reportNotUndoable is overloaded, so its address alone would be ambiguous; qOverload picks
    // the version whose parameters match the signal.
    connect(files, &FileCommands::notUndoable, undo,
            qOverload<const QuorvexError&, FileOperationKind>(&UndoCommands::reportNotUndoable));

    toolCommands_ = std::make_unique<ToolCommands>(ToolCommands::Collaborators{
        .bookmarkManager = services_->bookmarkManager,
        .mediaPrivacyService = services_->mediaPrivacyService,
        .batchRenameService = services_->batchRenameService,
        .checksumService = services_->checksumService,
        .folderOrganizerService = services_->folderOrganizerService,
        .settings = settings,
        .historyStore = *historyStore_,
        .folders = *foldersStore_,
        .localization = *localization_,
        .feedback = *feedback_,
        .workspace = parts_.workspace,
        .pasteboard = parts_.pasteboard,
        .toolModels = parts_.toolModels,
        .toolWindows = parts_.toolWindows,
        .dropShelf = *shelf,
        .mainThread = PromptQueue::inTurnOf(*this),
    });
    auto* tools = toolCommands_.get();
    // The tools hold no reference to the undo or file commands. They announce what they want, and
    // these connections carry it there, which keeps their collaborators free of both.
    connect(tools, &ToolCommands::undoRequested, undo, &UndoCommands::undoRecord);
    connect(tools, &ToolCommands::notUndoable, undo,
            qOverload<const QuorvexError&, FileOperationKind>(&UndoCommands::reportNotUndoable));
    connect(tools, &ToolCommands::permanentDeleteRequested, files, &FileCommands::executePermanentDelete);

    shortcutCommands_ = std::make_unique<ShortcutCommands>(ShortcutCommands::Collaborators{
        .globalShortcutManager = parts_.globalShortcutManager,
        .finderShortcutMonitor = parts_.finderShortcutMonitor,
        .loginItemService = parts_.loginItemService,
        .finderBridge = parts_.finderBridge,
        .workspace = parts_.workspace,
        .feedbackNotifier = parts_.feedbackNotifier,
        .localization = *localization_,
        .feedback = *feedback_,
        .settings = settings,
        .updateSettings = [this](const std::function<void(AppSettings&)>& mutation) { updateSettings(mutation); },
    });
    // Shortcuts likewise emit requests, which are routed to the transfer, undo and tool commands,
    // so those three must exist by now.
    auto* shortcuts = shortcutCommands_.get();
    connect(shortcuts, &ShortcutCommands::stageCutRequested, transfers, &TransferCommands::stageCutFromService);
    connect(shortcuts, &ShortcutCommands::stageCopyRequested, transfers, &TransferCommands::stageCopyFromService);
    // executePaste takes one argument more than the signal carries, so a lambda supplies the final
    // false. Having transfers as the context object ends the connection when the transfers are
    // destroyed.
    connect(
        shortcuts, &ShortcutCommands::pasteRequested, transfers,
        [transfers](const std::filesystem::path& destination, const std::optional<std::vector<std::string>>& sources,
                    std::optional<TransferOperationMode> mode) {
            transfers->executePaste(destination, sources, mode, false);
        });
    connect(shortcuts, &ShortcutCommands::clearCutQueueRequested, transfers, &TransferCommands::clearCutQueue);
    connect(shortcuts, &ShortcutCommands::undoLatestMoveRequested, undo, &UndoCommands::undoLatestMove);
    connect(shortcuts, &ShortcutCommands::toggleDropShelfRequested, tools, &ToolCommands::toggleDropShelf);
    connect(shortcuts, &ShortcutCommands::extensionStatusMayHaveChanged, this,
            &AppCoordinatorViewModel::refreshExtensionStatusAsync);

    // This updateSettings callback returns the coordinator's answer to its caller, whereas the one
    // given to the shortcuts discards it.
    settingsCommands_ = std::make_unique<SettingsCommands>(SettingsCommands::Collaborators{
        .folders = *foldersStore_,
        .localization = *localization_,
        .feedback = *feedback_,
        .prompts = parts_.prompts,
        .settings = settings,
        .updateSettings =
            [this](const std::function<void(AppSettings&)>& mutation) { return updateSettings(mutation); },
        .showExcludedPatternsText = [this](const QString& text) { emit excludedPatternsTextShown(text); },
        .languagesChanged = [this] { setAvailableLanguages(localization_->availableLanguages()); },
        .dismissBanner = [this] { setFeedbackBanner(std::nullopt); },
        .reportUnsavedChange = reportUnsavedChange,
    });

    // Made last because it holds references to the transfer, undo, file, tool and settings
    // commands and hands incoming commands on to them. The unread start state is passed as a
    // callback, so its value is looked up at each call and not fixed at construction.
    intake_ = std::make_unique<CommandIntake>(CommandIntake::Collaborators{
        .container = container_,
        .commandQueue = services_->commandQueue,
        .transferCommands = *transfers,
        .undoCommands = *undo,
        .fileCommands = *files,
        .toolCommands = *tools,
        .settingsCommands = *settingsCommands_,
        .isStartStateUnread = [this] { return isStartStateUnread_; },
        .openMainWindow =
            [this] {
                // While the coordinator is draining the start queue, a request to open the main
                // window is swallowed and no window is asked for.
                if (!drainsStartQueue_) emit mainWindowRequested();
            },
    });
}

// This and the forwarding methods below dereference their target without a test, so makeOperations
// must have finished before any of them is called.
void AppCoordinatorViewModel::processPendingCommands() { intake_->processPendingCommands(); }

void AppCoordinatorViewModel::handleIncomingURL(const std::string& url) { intake_->handleIncomingURL(url); }

void AppCoordinatorViewModel::takeFromServices(const PendingFinderCommand& command, bool asServices)
{
    intake_->takeFromServices(command, asServices);
}

// The returned reference points to the set held through the intake, so it must not be kept beyond
// the coordinator's life.
const std::set<Uuid>& AppCoordinatorViewModel::processedCommandIDs() const { return intake_->processedCommandIDs(); }

void AppCoordinatorViewModel::clearCutQueue() { transferCommands_->clearCutQueue(); }

void AppCoordinatorViewModel::undoLatestMove() { undoCommands_->undoLatestMove(); }

void AppCoordinatorViewModel::clearHistory() { undoCommands_->clearHistory(); }

}  // namespace quorvex
