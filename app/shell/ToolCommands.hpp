#pragma once

#include "app/ports/ToolModels.hpp"
#include "core/model/ChecksumAlgorithm.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/MediaToolRecords.hpp"
#include "platform/Executor.hpp"

#include <QObject>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

struct AppSettings;
struct BatchRenameService;
struct ChecksumService;
struct FolderOrganizerService;
struct MediaPrivacyService;
struct SecurityBookmarkManager;
class AuthorizedFoldersStore;
class DropShelfViewModel;
class GeneralPasteboard;
class HistoryStore;
class LocalizationEngine;
class ToolWindows;
class UserFeedback;
class Workspace;

// The tool windows and what they do, one owner for each tool: the drop shelf, the media tools, PDF
// merge, batch rename, the checksum inspector with its copy and verify, the folder organizer,
// copied paths and the terminal (the commands on files without a window are FileCommands').
// Main thread only; a merge and a digest run on a worker and come back through `mainThread`,
// dropped when the commands are gone by then. The menu-bar popover calls it
// directly.
class ToolCommands : public QObject {
    Q_OBJECT

public:
    // Not owned: everything outlives the commands.
    struct Collaborators {
        const SecurityBookmarkManager& bookmarkManager;
        const MediaPrivacyService& mediaPrivacyService;
        const BatchRenameService& batchRenameService;
        const ChecksumService& checksumService;
        const FolderOrganizerService& folderOrganizerService;
        // Read at each command, so a change of the settings counts from the next one.
        const AppSettings& settings;
        HistoryStore& historyStore;
        // A folder the user chooses in a tool window is authorized through it.
        AuthorizedFoldersStore& folders;
        LocalizationEngine& localization;
        UserFeedback& feedback;
        Workspace& workspace;
        GeneralPasteboard& pasteboard;
        ToolModels& toolModels;
        ToolWindows& toolWindows;
        DropShelfViewModel& dropShelf;
        Executor mainThread;
    };

    // Takes the drop shelf's tool callbacks.
    explicit ToolCommands(Collaborators collaborators);
    ~ToolCommands() override;

    Q_INVOKABLE void toggleDropShelf();
    // Adds the items, if any, and shows the shelf.
    void openDropShelf(const std::vector<std::filesystem::path>& urls);
    Q_INVOKABLE void openExifViewerFromMenuBar();
    // Supported images only; with none, nothing opens unless an empty window is allowed.
    void openMediaTools(const std::vector<std::filesystem::path>& urls, MediaToolsTab tab, bool allowEmpty);
    // Merges the PDFs and images in the background, then reveals the new PDF.
    void executeMergeToPDF(const std::vector<std::filesystem::path>& urls);
    // Volume roots are left out.
    void openBatchRename(const std::vector<std::filesystem::path>& urls);
    void copyPathsFromService(const std::vector<std::filesystem::path>& urls);
    // Only an existing folder, links resolved, becomes a terminal's working directory.
    void executeOpenInTerminal(const std::filesystem::path& directory);

    // Opens the inspector; without an expected text, a hash on the clipboard fills it.
    void executeInspectChecksum(const std::filesystem::path& url,
                                const std::optional<std::string>& initialExpectedHash = std::nullopt);
    // Computes the digest in the background and puts it on the clipboard.
    void executeCopyChecksum(const std::filesystem::path& url, ChecksumAlgorithm algorithm);
    void executeVerifyChecksumAgainstClipboard(const std::filesystem::path& url);

    Q_INVOKABLE void openDesktopOrganizerFromMenuBar();
    // Never for the start-up volume's root.
    void openFolderOrganizer(const std::filesystem::path& directory);

signals:
    // The batch rename or the folder organizer window asks to undo its run.
    void undoRequested(const FileOperationRecord& record, const ToolModels::UndoDone& done);
    // A tool's operation whose history record could not be written: the user is to be told it
    // can't be undone, and why.
    void notUndoable(const QuorvexError& error, FileOperationKind kind);
    // The shelf's permanent delete, confirmed by its own operation.
    void permanentDeleteRequested(const std::vector<std::filesystem::path>& urls);

private:
    void wireDropShelf();
    // What a tool window's completed run reports: banner, sound when it went well, notification.
    [[nodiscard]] ToolModels::Completion toolFeedback();
    void finishCopyChecksum(const std::filesystem::path& url, ChecksumAlgorithm algorithm,
                            const std::optional<std::string>& digest, const std::exception_ptr& failure);

    Collaborators c_;
};

}  // namespace quorvex
