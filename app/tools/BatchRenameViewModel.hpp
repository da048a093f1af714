#pragma once

#include "app/platform/UserPrompts.hpp"
#include "app/ports/ToolModels.hpp"
#include "app/tools/BatchRenamePreviewList.hpp"
#include "app/tools/BatchRenameRules.hpp"
#include "core/model/BatchRenameRecords.hpp"
#include "core/services/BatchRenameService.hpp"

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quorvex {

class LocalizationEngine;

// The batch rename window's model: the files to rename, the rules, the live preview the service
// computes from them, the rename in the background with its result banner, and the request to
// undo the last rename, whose outcome comes back from the owner. Main thread only. Every write of
// a rule or of the sources recomputes the whole preview on the shared thread pool (a typed
// expression or a slow volume never holds up the window), one computation at a time: a write
// meanwhile stops the one under way and is taken up when it ends, and only the preview of the
// latest rules is published. A rename reuses the preview shown when it is that of the current
// rules. Every write notifies, also when the value is unchanged.
class BatchRenameViewModel final : public quorvex::ToolViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tool models")
    Q_PROPERTY(int sourceCount READ sourceCount NOTIFY sourceURLsChanged)
    Q_PROPERTY(quorvex::BatchRenameRules* rules READ rules CONSTANT)
    Q_PROPERTY(quorvex::BatchRenamePreviewList* previewList READ previewList CONSTANT)
    Q_PROPERTY(int changingCount READ changingCount NOTIFY previewItemsChanged)
    Q_PROPERTY(int conflictCount READ conflictCount NOTIFY previewItemsChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(bool hasResultMessage READ hasResultMessage NOTIFY resultMessageChanged)
    Q_PROPERTY(QString resultMessage READ resultMessageForView NOTIFY resultMessageChanged)
    Q_PROPERTY(bool resultIsError READ resultIsError NOTIFY resultIsErrorChanged)
    Q_PROPERTY(bool hasLastRecord READ hasLastRecord NOTIFY lastRecordChanged)
    Q_PROPERTY(bool isUndoing READ isUndoing NOTIFY isUndoingChanged)

public:
    // The files chosen in a modal open panel; empty when cancelled.
    using OpenPanelRunner = std::function<std::vector<std::filesystem::path>(const OpenPanelRequest&)>;

    BatchRenameViewModel(const std::vector<std::filesystem::path>& urls, BatchRenameService service,
                         const LocalizationEngine& localization, std::int64_t maxHistoryEntries,
                         ToolModels::CompletionWithRecord onDidComplete, ToolModels::UndoRequest onRequestUndo,
                         OpenPanelRunner runOpenPanel, QObject* parent = nullptr);
    ~BatchRenameViewModel() override;

    // --- sources and rules ---
    [[nodiscard]] const std::vector<std::filesystem::path>& sourceURLs() const { return sourceURLs_; }
    void setSourceURLs(std::vector<std::filesystem::path> urls);
    [[nodiscard]] int sourceCount() const { return static_cast<int>(sourceURLs_.size()); }

    // Every write of a rule recomputes the preview.
    [[nodiscard]] BatchRenameRules* rules() const { return rules_; }

    // --- preview, run and result ---
    [[nodiscard]] const std::vector<BatchRenamePreviewItem>& previewItems() const { return previewItems_; }
    // Whether the preview shown is not yet that of the current sources and rules.
    [[nodiscard]] bool isComputingPreview() const { return previewInFlight_; }
    [[nodiscard]] BatchRenamePreviewList* previewList() const { return previewList_; }
    [[nodiscard]] BatchRenameOptions currentOptions() const { return rules_->options(); }
    // The items a rename would touch: changing and without conflict.
    [[nodiscard]] int changingCount() const;
    [[nodiscard]] int conflictCount() const;
    [[nodiscard]] bool isRunning() const { return isRunning_; }
    [[nodiscard]] bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    [[nodiscard]] const std::optional<std::string>& resultMessage() const { return resultMessage_; }
    [[nodiscard]] bool hasResultMessage() const { return resultMessage_.has_value(); }
    [[nodiscard]] QString resultMessageForView() const;
    [[nodiscard]] bool resultIsError() const { return resultIsError_; }
    [[nodiscard]] const std::optional<FileOperationRecord>& lastRecord() const { return lastRecord_; }
    [[nodiscard]] bool hasLastRecord() const { return lastRecord_.has_value(); }
    // An undo was asked for and its outcome has not come back; no rename starts meanwhile.
    [[nodiscard]] bool isUndoing() const { return isUndoing_; }

    // --- operations ---
    // Recomputes the preview in the background; previewItemsChanged tells when it is there.
    Q_INVOKABLE void refreshPreview();
    // The rules back to their first values, and no banner.
    Q_INVOKABLE void resetRules();
    void addDroppedFiles(const std::vector<std::filesystem::path>& urls);
    // One URL dropped on the window; anything but a file URL is ignored.
    Q_INVOKABLE void addDroppedFile(const QUrl& url);
    Q_INVOKABLE void promptAddFiles();
    // Removes the source whose standardized path is exactly `path`; rewrites the sources anyway.
    void removeSource(const std::string& path);
    // The same with the path as the file URI a preview row carries.
    Q_INVOKABLE void removeSourceURI(const QString& uri);
    Q_INVOKABLE void applyRename();
    // Asks the owner to undo the last rename; the sources follow only what it reports back.
    Q_INVOKABLE void undoLastRename();

signals:
    void sourceURLsChanged();
    void previewItemsChanged();
    void isRunningChanged();
    void isDropTargetedChanged();
    void resultMessageChanged();
    void resultIsErrorChanged();
    void lastRecordChanged();
    void isUndoingChanged();

private:
    // What a finished run hands back to the main thread: the result, or what the service threw.
    struct RunOutcome {
        std::optional<BatchRenameExecutionResult> result;
        std::exception_ptr failure;
    };

    void setResultMessage(std::optional<std::string> message);
    void setResultIsError(bool isError);
    void setLastRecord(std::optional<FileOperationRecord> record);
    void setRunning(bool running);
    void setUndoing(bool undoing);
    void finishUndo(const std::vector<MovedItemPair>& restored);
    void finishRename(const RunOutcome& outcome);
    void startPreview();
    void finishPreview(std::uint64_t generation, std::vector<BatchRenamePreviewItem> items);
    [[nodiscard]] std::string describe(const std::exception_ptr& failure) const;

    std::vector<std::filesystem::path> sourceURLs_;
    std::vector<BatchRenamePreviewItem> previewItems_;
    // Counts the requests for a preview; a result of an older one is dropped.
    std::uint64_t previewGeneration_ = 0;
    bool previewInFlight_ = false;
    // Stops the preview under way when the rules or sources change.
    std::stop_source previewStop_;
    bool isRunning_ = false;
    bool isUndoing_ = false;
    bool isDropTargeted_ = false;
    std::optional<std::string> resultMessage_;
    bool resultIsError_ = false;
    std::optional<FileOperationRecord> lastRecord_;

    const BatchRenameService service_;
    const std::int64_t maxHistoryEntries_;
    const ToolModels::CompletionWithRecord onDidComplete_;
    const ToolModels::UndoRequest onRequestUndo_;
    const OpenPanelRunner runOpenPanel_;
    BatchRenameRules* rules_;
    BatchRenamePreviewList* previewList_;
};

}  // namespace quorvex
