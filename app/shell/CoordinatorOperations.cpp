#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/CoordinatorServices.hpp"
#include "app/shell/FileCommands.hpp"
#include "app/shell/ToolCommands.hpp"
#include "app/shell/TransferCommands.hpp"

#include <stdexcept>

namespace quorvex {

namespace fs = std::filesystem;

void AppCoordinatorViewModel::makeOperations()
{
    // Everything built here lives no longer than the coordinator, so the callbacks may hold it.
    feedback_ = std::make_unique<CoordinatorFeedback>(CoordinatorFeedback::Collaborators{
        .localization = *localization_,
        .feedbackNotifier = parts_.feedbackNotifier,
        .settings = settings_,
        .showBanner = [this](std::string message,
                             bool isError) { setFeedbackBanner(FeedbackBanner(std::move(message), isError)); },
    });
    // A command or a tool wrote the history file.
    const auto reloadHistory = [this] {
        history_ = services_->historyRepository.loadAll();
        emit historyChanged();
    };

    // The shelf needs the coordinator's texts, so it is made here rather than handed in.
    ownDropShelf_ =
        parts_.toolModels.makeDropShelf(*localization_, services_->bookmarkManager, settings_.favoriteDestinations);
    if (!ownDropShelf_) throw std::logic_error("the tool models made no drop shelf");
    connect(this, &AppCoordinatorViewModel::textsChanged, this, [this] { dropShelfViewModel().languageChanged(); });

    fileCommands_ = std::make_unique<FileCommands>(FileCommands::Collaborators{
        .newFileService = services_->newFileService,
        .permanentDeleteService = services_->permanentDeleteService,
        .checksumService = services_->checksumService,
        .quickUtilitiesService = services_->quickUtilitiesService,
        .folderOrganizerService = services_->folderOrganizerService,
        .bookmarkManager = services_->bookmarkManager,
        .iconDimmingService = services_->iconDimmingService,
        .clipboardService = services_->clipboardService,
        .settings = settings_,
        .localization = *localization_,
        .feedback = *feedback_,
        .prompts = parts_.prompts,
        .workspace = parts_.workspace,
        .pasteboard = parts_.pasteboard,
        .toolModels = parts_.toolModels,
        .toolWindows = parts_.toolWindows,
        .dropShelf = dropShelfViewModel(),
        .activateApplication = parts_.activateApplication,
        .mainThread = mainThread(),
        .reloadHistory = reloadHistory,
        .publishSession = [this](const CutSession& session) { setCutSession(session); },
        .undoRecord = [this](const FileOperationRecord& record) { transferCommands_->undoRecord(record); },
        .reportNotUndoable = [this](const QuorvexError& error,
                                    FileOperationKind kind) { transferCommands_->reportNotUndoable(error, kind); },
    });

    transferCommands_ = std::make_unique<TransferCommands>(TransferCommands::Collaborators{
        .clipboardService = services_->clipboardService,
        .iconDimmingService = services_->iconDimmingService,
        .bookmarkManager = services_->bookmarkManager,
        .undoService = services_->undoService,
        .historyRepository = services_->historyRepository,
        .settings = settings_,
        .session = cutSession_,
        .history = history_,
        .localization = *localization_,
        .feedback = *feedback_,
        .transferQueue = parts_.transferQueueManager,
        .workspace = parts_.workspace,
        .dropShelf = dropShelfViewModel(),
        .mainThread = mainThread(),
        .publishSession = [this](const CutSession& session) { setCutSession(session); },
        .reloadHistory = reloadHistory,
        .publishHistory =
            [this](std::vector<FileOperationRecord> history) {
                history_ = std::move(history);
                emit historyChanged();
            },
        .describeError = [this](const QuorvexError& error) { return feedback_->describeError(error); },
        .reportUnsavedChange =
            [this](std::string_view what, const std::exception& error) {
                return feedback_->reportUnsavedChange(what, error);
            },
        .fileManagerFolders = [&bridge = parts_.finderBridge] { return bridge.fileManagerFolders(); },
    });

    toolCommands_ = std::make_unique<ToolCommands>(ToolCommands::Collaborators{
        .bookmarkManager = services_->bookmarkManager,
        .mediaPrivacyService = services_->mediaPrivacyService,
        .batchRenameService = services_->batchRenameService,
        .settings = settings_,
        .localization = *localization_,
        .feedback = *feedback_,
        .workspace = parts_.workspace,
        .pasteboard = parts_.pasteboard,
        .toolModels = parts_.toolModels,
        .toolWindows = parts_.toolWindows,
        .dropShelf = dropShelfViewModel(),
        .mainThread = mainThread(),
        .reloadHistory = reloadHistory,
        .undoRecord = [this](const FileOperationRecord& record) { transferCommands_->undoRecord(record); },
        .reportNotUndoable = [this](const QuorvexError& error,
                                    FileOperationKind kind) { transferCommands_->reportNotUndoable(error, kind); },
        .permanentDelete =
            [this](const std::vector<std::filesystem::path>& urls) { fileCommands_->executePermanentDelete(urls); },
    });

    shortcutCommands_ = std::make_unique<ShortcutCommands>(ShortcutCommands::Collaborators{
        .globalShortcutManager = parts_.globalShortcutManager,
        .finderShortcutMonitor = parts_.finderShortcutMonitor,
        .loginItemService = parts_.loginItemService,
        .finderBridge = parts_.finderBridge,
        .workspace = parts_.workspace,
        .feedbackNotifier = parts_.feedbackNotifier,
        .localization = *localization_,
        .feedback = *feedback_,
        .settings = settings_,
        .updateSettings = [this](const std::function<void(AppSettings&)>& mutation) { updateSettings(mutation); },
        .keys = {
            .stageCut = [this](const std::vector<fs::path>& urls) { transferCommands_->stageCutFromService(urls); },
            .stageCopy = [this](const std::vector<fs::path>& urls,
                                bool playSound) { transferCommands_->stageCopyFromService(urls, playSound); },
            .paste =
                [this](const fs::path& destination, const std::optional<std::vector<std::string>>& sources,
                       std::optional<TransferOperationMode> mode) {
                    transferCommands_->executePaste(destination, sources, mode, false);
                },
            .clearCutQueue = [this] { transferCommands_->clearCutQueue(); },
            .undoLatestMove = [this] { transferCommands_->undoLatestMove(); },
            .toggleDropShelf = [this] { parts_.toolWindows.toggleDropShelf(dropShelfViewModel()); },
            .refreshExtensionStatus = [this] { refreshExtensionStatusAsync(); },
        },
    });

    settingsCommands_ = std::make_unique<SettingsCommands>(SettingsCommands::Collaborators{
        .bookmarkManager = services_->bookmarkManager,
        .localization = *localization_,
        .feedback = *feedback_,
        .prompts = parts_.prompts,
        .settings = settings_,
        .updateSettings = [this](const std::function<void(AppSettings&)>& mutation) { updateSettings(mutation); },
        .publishAuthorizedFolders =
            [this](std::vector<AuthorizedFolder> folders) { setAuthorizedFolders(std::move(folders)); },
        .showExcludedPatternsText = [this](const QString& text) { emit excludedPatternsTextShown(text); },
        .languagesChanged = [this] { setAvailableLanguages(localization_->availableLanguages()); },
        .dismissBanner = [this] { setFeedbackBanner(std::nullopt); },
        .reportUnsavedChange =
            [this](std::string_view what, const std::exception& error) {
                return feedback_->reportUnsavedChange(what, error);
            },
    });
}

void AppCoordinatorViewModel::clearCutQueue()
{
    transferCommands_->clearCutQueue();
}

void AppCoordinatorViewModel::undoLatestMove()
{
    transferCommands_->undoLatestMove();
}

void AppCoordinatorViewModel::clearHistory()
{
    transferCommands_->clearHistory();
}

}  // namespace quorvex
