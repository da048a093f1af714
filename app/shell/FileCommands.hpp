#pragma once

#include "app/ports/ToolModels.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/model/CutSession.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "platform/Executor.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

struct AppSettings;
struct CutIconDimmingService;
struct FinderQuickUtilitiesService;
struct NewFileCreationService;
struct PermanentDeleteEstimate;
struct PermanentDeleteReport;
struct PermanentDeleteService;
class CutSessionStore;
class DropShelfViewModel;
class HistoryStore;
class LocalizationEngine;
class UserFeedback;
class UserPrompts;
class Workspace;

// The commands that act on files and folders in place, without a window of their own: new file and
// new folder, permanent delete, grouping into a folder and flattening one (the tool windows and
// what they do are ToolCommands'). Main thread only; a delete runs on a worker and comes back
// through `mainThread`, and is dropped when the commands are gone by then.
// The menu-bar popover calls it directly.
class FileCommands : public QObject {
    Q_OBJECT

public:
    // Not owned: everything outlives the commands.
    struct Collaborators {
        const NewFileCreationService& newFileService;
        const PermanentDeleteService& permanentDeleteService;
        const FinderQuickUtilitiesService& quickUtilitiesService;
        const CutIconDimmingService& iconDimmingService;
        // Read at each command, so a change of the settings counts from the next one.
        const AppSettings& settings;
        CutSessionStore& sessionStore;
        HistoryStore& historyStore;
        LocalizationEngine& localization;
        UserFeedback& feedback;
        UserPrompts& prompts;
        Workspace& workspace;
        DropShelfViewModel& dropShelf;
        // Brings the application to the front; may be empty.
        std::function<void()> activateApplication;
        Executor mainThread;
        // Tells a change of the state that failed or lands later; true when it told it.
        std::function<bool(std::string_view what, const std::exception&)> reportUnsavedChange;
    };

    explicit FileCommands(Collaborators collaborators);
    ~FileCommands() override;

    // A new file from the default template (none: nothing).
    void createDefaultFileFromService(const std::filesystem::path& directory);
    // The first enabled template's id, else the first of all; none without templates.
    [[nodiscard]] std::optional<std::string> defaultTemplateId() const;
    // A new file from the template with that id (all templates count, enabled or not), revealed.
    void executeCreateNewFile(const std::filesystem::path& directory, const std::string& templateId);
    // Asks for the name, then makes the folder.
    void createNewFolderFromService(const std::filesystem::path& directory);

    // Refuses the whole request for a protected item, else confirms and deletes in the background.
    void executePermanentDelete(const std::vector<std::filesystem::path>& urls);
    void permanentDeleteFromService(const std::vector<std::filesystem::path>& urls);

    void executeGroupIntoFolder(const std::vector<std::filesystem::path>& urls);
    void executeFlattenFolder(const std::filesystem::path& folder);

signals:
    // An operation of the kind done whose history record could not be written: the user is to
    // be told it can't be undone, and why.
    void notUndoable(const QuorvexError& error, FileOperationKind kind);

private:
    template <typename Work, typename Finish>
    void runFolderUtility(const std::string& what, const std::filesystem::path& shownOnError, Work work, Finish finish);
    // The record the service wrote, when it wrote one.
    void recordWritten(const std::optional<FileOperationRecord>& record);
    [[nodiscard]] std::optional<std::string> promptForNewFolderName(const std::string& suggestedName,
                                                                    const std::filesystem::path& directory);
    void attemptCreateFolder(const std::string& name, const std::filesystem::path& directory);
    [[nodiscard]] bool confirmPermanentDelete(const std::vector<std::filesystem::path>& urls,
                                              const PermanentDeleteEstimate& estimate);
    void performPermanentDeleteAsync(const std::vector<std::filesystem::path>& urls);
    void finishPermanentDelete(const PermanentDeleteReport& report);
    void reportPermanentDelete(const PermanentDeleteReport& report);
    void activateApplication() const;

    Collaborators c_;
};

}  // namespace quorvex
