#pragma once

#include "app/ports/ToolModels.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/localization/FormatString.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "core/model/CutSession.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/model/TransferRequest.hpp"
#include "platform/Executor.hpp"

#include <QObject>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct AppSettings;
class CutSessionTooLarge;
struct CutIconDimmingService;
struct SecurityBookmarkManager;
struct CutClipboardService;
class CutSessionStore;
class HistoryStore;
struct CrossVolumeUndoPlan;
class DropShelfViewModel;
class LocalizationEngine;
class TransferQueueManager;
class UserFeedback;

// The paste road and staging: hands pastes and cross-volume undos to the transfer queue, tells
// the user what the queue reports and stages the extension's and the drop shelf's items. Main
// thread only; the icon restores before a move run on a worker and come back through
// `mainThread`, dropped when the commands are gone by then. Undo and the history are UndoCommands'.
class TransferCommands : public QObject {
    Q_OBJECT

public:
    // Not owned: everything outlives the commands.
    struct Collaborators {
        const CutIconDimmingService& iconDimmingService;
        // What this user may touch is asked of the folders it authorized.
        const SecurityBookmarkManager& bookmarkManager;
        // Read at each operation, so a change of the settings counts from the next one.
        const AppSettings& settings;
        CutSessionStore& sessionStore;
        HistoryStore& historyStore;
        LocalizationEngine& localization;
        UserFeedback& feedback;
        TransferQueueManager& transferQueue;
        DropShelfViewModel& dropShelf;
        Executor mainThread;
        // The owner's words for an error.
        std::function<std::string(const QuorvexError&)> describeError;
        // A change that did not reach the shared folder; true when the user was told the folder
        // was locked (the state shown then stays).
        std::function<bool(std::string_view what, const std::exception&)> reportUnsavedChange;
        // The folders the file manager's windows show (where its own Paste puts what it moves).
        std::function<std::vector<std::filesystem::path>()> fileManagerFolders = [] {
            return std::vector<std::filesystem::path>{};
        };
    };

    // One staging: what a run of the extension's commands amounts to, or the keys', the Services'
    // or the drop shelf's cut or copy.
    struct Staging {
        std::optional<TransferOperationMode> mode;
        // Adds to the session as it stood before (the run began with an append).
        bool appendsToSession = false;
        std::vector<std::filesystem::path> urls;
        // A copy among them restores the icons dimmed for an earlier cut.
        bool restoresDimmedIcons = false;
        // An append after the last cut dims the whole session, not only the paths given.
        bool dimsWholeSession = false;
        // The last command's banner.
        LocalizationKey banner = LocalizationKey::feedbackCutStaged;
        bool playsSound = false;
    };
    // Told whether the staging was made (false: the shared folder stayed locked by another
    // program, nothing was staged or told, and the staging can be tried again).
    using StagingDone = std::function<void(bool staged)>;
    // A staging of more items than this (those given and, when it adds to the session or gives
    // its icons back, those staged already) is made on a worker.
    static constexpr std::size_t stagingItemsOnMainLoop = 2000;

    // Takes the queue's and the drop shelf's callbacks.
    explicit TransferCommands(Collaborators collaborators);
    ~TransferCommands() override;
    TransferCommands(const TransferCommands&) = delete;
    TransferCommands& operator=(const TransferCommands&) = delete;

    // Hands the staged items (or the given paths, or the given mode) to the transfer queue once
    // every folder involved may be touched. A cut of items already in the folder only clears it.
    void executePaste(const std::filesystem::path& into,
                      const std::optional<std::vector<std::string>>& explicitSourcePaths,
                      std::optional<TransferOperationMode> explicitMode, bool isQuickSend);
    void pasteFromService(const std::filesystem::path& into, bool forceMove);
    // The folder that explains a path the engine was denied.
    [[nodiscard]] static std::filesystem::path authorizationDirectory(const std::string& deniedPath,
                                                                      const TransferRequest& request);
    // What the user is told when a job returned its summary.
    void finishTransfer(const TransferExecutionSummary& summary, const TransferRequest& request);

    // The one way anything is staged: the session written (and its mirror), then published, the
    // cut items dimmed and the user told. A large staging runs on a worker, and until its result
    // is published here everything that waits for a prompt waits for it too (the extension's
    // commands, the keys, the Services entries, the shelf), so a paste behind a cut finds the cut.
    // `then` runs once it is done; without it, a shared folder that stayed locked is told.
    void stage(const Staging& staging, StagingDone then = {});
    // Whether stage() makes this staging on a worker, returning before it is made.
    [[nodiscard]] bool stagesOnWorker(const Staging& staging) const;
    void stageCutFromService(const std::vector<std::filesystem::path>& urls);
    void stageCopyFromService(const std::vector<std::filesystem::path>& urls, bool playSound);
    void clearCutQueue();
    void removeShelfItem(const std::string& path);
    // Icons still dimmed for items no longer staged get theirs back.
    void reconcileOrphanedDimmedIcons();
    // Staged items that another program moved away (the item is gone, its folder is still there:
    // the file manager's own Paste of our cut) leave the session, and the icons dimmed for them
    // are given back where they went.
    void dropVanishedItems();

    // A move onto another volume undone through the transfer queue, once every folder involved
    // may be touched.
    void undoAcrossVolumes(const CrossVolumeUndoPlan& plan);

signals:
    // A finished transfer whose record could not be written, or whose undone record could not be
    // marked (UndoCommands tells the user and hides what Undo may no longer reach).
    void notUndoable(const QuorvexError& historyError, FileOperationKind kind,
                     const std::optional<Uuid>& undoneRecordId);

private:
    void wireTransferQueue();
    void wireDropShelf();
    // False, and the user told which permission is missing where, when this user may not touch
    // every item and folder of the transfer.
    bool ensureTransferAccess(const std::vector<std::filesystem::path>& sources,
                              const std::filesystem::path& destinationDirectory, TransferOperationMode mode);
    [[nodiscard]] TransferRequest requestFromSettings() const;
    // A transfer's error; a denial names what this user lacks on the item or the folder behind it.
    [[nodiscard]] std::string describeTransferError(const QuorvexError& error, const TransferRequest& request) const;
    void reportTransferError(const std::exception& error, const TransferRequest& request);
    void applyDimmedIconsAsyncIfEnabled(const std::vector<std::filesystem::path>& urls);
    // What the staging's work came to on whichever thread it ran: the session, or what it threw.
    struct StagingOutcome {
        std::optional<CutSession> session;
        std::exception_ptr error;
    };
    // A staging that fails withdraws the session it was to replace, unless it is tried again
    // once the other program lets go of the folder (`retriedWhenLocked`).
    // The session as staged, when it holds exactly the paths this staging replaces it by, in
    // their order and mode.
    [[nodiscard]] std::optional<CutSession> stagedAlready(const Staging& staging) const;
    [[nodiscard]] static StagingOutcome makeStaging(const CutClipboardService& clipboard,
                                                    const CutIconDimmingService& dimming, const Staging& staging,
                                                    bool retriedWhenLocked,
                                                    const std::optional<CutSession>& stagedAlready);
    // The staging's outcome published and told, back on the main thread.
    void finishStaging(const Staging& staging, const StagingOutcome& outcome, const StagingDone& then);
    void rememberStagingFailure(const std::exception& error);
    // A staging the session could not hold: nothing was staged.
    void reportTooLargeToStage(const CutSessionTooLarge& error);
    [[nodiscard]] std::string t(LocalizationKey key, const std::vector<FormatArgument>& arguments = {}) const;

    // Tells the user what of a finished transfer was not written.
    void reportUnwrittenState(const TransferExecutionSummary& summary, const TransferRequest& request);

    Collaborators c_;
    // Why the last staging failed, until something is staged again: a paste of the staged items
    // would move what the user replaced.
    std::optional<std::string> stagingFailure_;
};

}  // namespace quorvex
