#pragma once

#include "app/ports/ToolModels.hpp"
#include "core/localization/FormatString.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/FolderOrganizerRecords.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/transfer/TransferPreflight.hpp"
#include "platform/Executor.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

class LocalizationEngine;
class UserPrompts;
class Workspace;

// The desktop the organizer reaches: the file manager (reveal) and the folder chooser.
struct FolderOrganizerDesktop {
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<UserPrompts> prompts;
};

// The folder organizer of one folder: the grouping rules, the plan the service builds from them
// (rebuilt in the background after every change), the run of that plan, its outcome in a banner,
// and the requests to its owner to grant access and to undo the run. Main thread only.
class FolderOrganizerViewModel final : public quorvex::ToolViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tool models")
    Q_PROPERTY(QString directoryPath READ directoryPathForView NOTIFY directoryURLChanged)
    // The position of the mode in byType, byExtension, byYearMonth.
    Q_PROPERTY(int modeIndex READ modeIndex WRITE setModeIndex NOTIFY modeChanged)
    Q_PROPERTY(bool separateScreenshots READ separateScreenshots WRITE setSeparateScreenshots NOTIFY
                   separateScreenshotsChanged)
    // The raw values of the enabled categories.
    Q_PROPERTY(QStringList enabledCategories READ enabledCategoriesForView NOTIFY enabledCategoriesChanged)
    // Every category in its order: "category" (raw value), "name" and "symbol".
    Q_PROPERTY(QVariantList categories READ categoriesForView CONSTANT)
    Q_PROPERTY(bool hasPlan READ hasPlan NOTIFY planChanged)
    // The plan's groups in order: "id", "folderName", "symbolName", "itemCount", "totalBytesText"
    // and "fileLine".
    Q_PROPERTY(QVariantList planGroups READ planGroupsForView NOTIFY planChanged)
    Q_PROPERTY(int planFileCount READ planFileCount NOTIFY planChanged)
    Q_PROPERTY(int planGroupCount READ planGroupCount NOTIFY planChanged)
    Q_PROPERTY(QString planTotalBytesText READ planTotalBytesText NOTIFY planChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    // A plan with files, no run going and no scan pending.
    Q_PROPERTY(bool canRun READ canRun NOTIFY canRunChanged)
    // Empty while there is none.
    Q_PROPERTY(QString resultMessage READ resultMessageForView NOTIFY resultMessageChanged)
    Q_PROPERTY(bool resultIsError READ resultIsError NOTIFY resultIsErrorChanged)
    Q_PROPERTY(bool hasLastRecord READ hasLastRecord NOTIFY lastRecordChanged)

public:
    using CompletionWithRecord = ToolModels::CompletionWithRecord;
    using UndoRequest = ToolModels::UndoRequest;

    // Starts the first scan. `background` runs scans and runs (the thread pool when empty).
    FolderOrganizerViewModel(const std::filesystem::path& directoryURL, FolderOrganizerService service,
                             ToolModels::AuthorizeFolder authorizeFolder, LocalizationEngine& localization,
                             std::int64_t maxHistoryEntries, CompletionWithRecord onDidComplete,
                             UndoRequest onRequestUndo, FolderOrganizerDesktop desktop, Executor background = {},
                             QObject* parent = nullptr);
    ~FolderOrganizerViewModel() override;

    // --- published state ---
    [[nodiscard]] const std::string& directoryURL() const { return directoryURL_; }
    [[nodiscard]] FolderOrganizeMode mode() const { return mode_; }
    void setMode(FolderOrganizeMode mode);
    [[nodiscard]] bool separateScreenshots() const { return separateScreenshots_; }
    void setSeparateScreenshots(bool value);
    [[nodiscard]] const std::set<OrganizeFileCategory>& enabledCategories() const { return enabledCategories_; }
    void setEnabledCategories(std::set<OrganizeFileCategory> categories);
    [[nodiscard]] const std::optional<FolderOrganizePlan>& plan() const { return plan_; }
    [[nodiscard]] bool isScanning() const { return isScanning_; }
    [[nodiscard]] bool isRunning() const { return isRunning_; }
    [[nodiscard]] const std::optional<std::string>& resultMessage() const { return resultMessage_; }
    [[nodiscard]] bool resultIsError() const { return resultIsError_; }
    [[nodiscard]] const std::optional<FileOperationRecord>& lastRecord() const { return lastRecord_; }

    [[nodiscard]] FolderOrganizeOptions currentOptions() const;
    [[nodiscard]] bool canRun() const;

    // Scans the folder again with the current rules; only the latest scan's outcome is applied.
    void refreshPlan();
    void toggleCategory(OrganizeFileCategory category);
    Q_INVOKABLE void toggleCategory(const QString& category);
    Q_INVOKABLE void chooseDifferentFolder();
    Q_INVOKABLE void executeOrganize();
    Q_INVOKABLE void undoLastOrganize();
    Q_INVOKABLE void revealDirectory();

    // The category's folder name in the active language.
    [[nodiscard]] std::string folderName(OrganizeFileCategory category) const;

    // A group's file line: the first five names joined by "  •  ", then "  (+N)" for the rest.
    [[nodiscard]] static std::string fileLine(const FolderOrganizeCategoryGroup& group);

signals:
    void directoryURLChanged();
    void modeChanged();
    void separateScreenshotsChanged();
    void enabledCategoriesChanged();
    void planChanged();
    void isScanningChanged();
    void isRunningChanged();
    void canRunChanged();
    void resultMessageChanged();
    void resultIsErrorChanged();
    void lastRecordChanged();

private:
    [[nodiscard]] QString directoryPathForView() const;
    [[nodiscard]] int modeIndex() const;
    void setModeIndex(int index);
    [[nodiscard]] QStringList enabledCategoriesForView() const;
    [[nodiscard]] QVariantList categoriesForView() const;
    [[nodiscard]] bool hasPlan() const { return plan_.has_value(); }
    [[nodiscard]] QVariantList planGroupsForView() const;
    [[nodiscard]] int planFileCount() const;
    [[nodiscard]] int planGroupCount() const;
    [[nodiscard]] QString planTotalBytesText() const;
    [[nodiscard]] QString resultMessageForView() const;
    [[nodiscard]] bool hasLastRecord() const { return lastRecord_.has_value(); }

    void applyScan(const std::string& folder, std::optional<FolderOrganizePlan> plan, std::exception_ptr failure,
                   std::optional<MissingAccess> denied);
    void applyRun(const FolderOrganizePlan& plan, int targetFolderCount,
                  std::optional<FolderOrganizeExecutionResult> result, std::exception_ptr failure,
                  std::optional<MissingAccess> denied);
    // No folder chooser can grant what the file system refuses: the message names what is missing.
    void reportDenied(const std::string& folder, const std::optional<MissingAccess>& denied);

    void setDirectoryURL(std::string value);
    void setPlan(std::optional<FolderOrganizePlan> value);
    void setIsScanning(bool value);
    void setIsRunning(bool value);
    void setResultMessage(std::optional<std::string> value);
    void setResultIsError(bool value);
    void setLastRecord(std::optional<FileOperationRecord> value);

    std::string directoryURL_;
    FolderOrganizeMode mode_ = FolderOrganizeMode::byType;
    bool separateScreenshots_ = true;
    std::set<OrganizeFileCategory> enabledCategories_;
    std::optional<FolderOrganizePlan> plan_;
    bool isScanning_ = false;
    bool isRunning_ = false;
    std::optional<std::string> resultMessage_;
    bool resultIsError_ = false;
    std::optional<FileOperationRecord> lastRecord_;

    FolderOrganizerService service_;
    ToolModels::AuthorizeFolder authorizeFolder_;
    std::int64_t maxHistoryEntries_;
    CompletionWithRecord onDidComplete_;
    UndoRequest onRequestUndo_;
    FolderOrganizerDesktop desktop_;
    Executor background_;
    // The number of the latest scan; an older scan that ends later is dropped.
    std::uint64_t scanGeneration_ = 0;
};

}  // namespace quorvex
