#pragma once

#include "app/platform/UserPrompts.hpp"
#include "app/ports/ToolModels.hpp"
#include "core/model/BatchRenameRecords.hpp"
#include "core/services/BatchRenameService.hpp"

#include <QAbstractListModel>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

class LocalizationEngine;

// The rows of the live preview as the window's list shows them. A recomputation that keeps the
// same files in the same order changes the rows in place, so the list keeps its scroll position
// and its rows while the user types a rule.
class BatchRenamePreviewList final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // The item's id (its standardized source path) as a file URI, so any file name survives QML.
        itemURIRole = Qt::UserRole + 1,
        originalNameRole,
        proposedNameRole,
        willChangeRole,
        hasConflictRole,
    };

    using QAbstractListModel::QAbstractListModel;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    void setItems(const std::vector<BatchRenamePreviewItem>& items);

private:
    std::vector<BatchRenamePreviewItem> items_;
};

// The batch rename window's model: the files to rename, the rules, the live preview the service
// computes from them, the rename in the background with its result banner, and the request to
// undo the last rename. Main thread only. Every write of a rule or of the sources recomputes the
// whole preview on the shared thread pool (a typed expression or a slow volume never holds up
// the window), one computation at a time: a write meanwhile is taken up when it ends, and only
// the preview of the latest rules is published. Every write notifies, also when the value is
// unchanged.
class BatchRenameViewModel final : public ToolViewModel {
    Q_OBJECT
    Q_PROPERTY(int sourceCount READ sourceCount NOTIFY sourceURLsChanged)
    Q_PROPERTY(QString findText READ findTextForView WRITE setFindTextForView NOTIFY findTextChanged)
    Q_PROPERTY(QString replaceText READ replaceTextForView WRITE setReplaceTextForView NOTIFY replaceTextChanged)
    Q_PROPERTY(bool useRegex READ useRegex WRITE setUseRegex NOTIFY useRegexChanged)
    Q_PROPERTY(bool caseSensitive READ caseSensitive WRITE setCaseSensitive NOTIFY caseSensitiveChanged)
    Q_PROPERTY(QString prefix READ prefixForView WRITE setPrefixForView NOTIFY prefixChanged)
    Q_PROPERTY(QString suffix READ suffixForView WRITE setSuffixForView NOTIFY suffixChanged)
    // The three rule enumerations by their raw values ("titleCase", "yearMonth", "suffix").
    Q_PROPERTY(QString caseTransform READ caseTransformForView WRITE setCaseTransformForView NOTIFY caseTransformChanged)
    Q_PROPERTY(QString datePrefix READ datePrefixForView WRITE setDatePrefixForView NOTIFY datePrefixChanged)
    Q_PROPERTY(QString numberingPosition READ numberingPositionForView WRITE setNumberingPositionForView
                   NOTIFY numberingPositionChanged)
    Q_PROPERTY(int startNumber READ startNumber WRITE setStartNumber NOTIFY startNumberChanged)
    Q_PROPERTY(int numberPadding READ numberPadding WRITE setNumberPadding NOTIFY numberPaddingChanged)
    Q_PROPERTY(QString numberSeparator READ numberSeparatorForView WRITE setNumberSeparatorForView
                   NOTIFY numberSeparatorChanged)
    Q_PROPERTY(QString overrideExtension READ overrideExtensionForView WRITE setOverrideExtensionForView
                   NOTIFY overrideExtensionChanged)
    Q_PROPERTY(quorvex::BatchRenamePreviewList* previewList READ previewList CONSTANT)
    Q_PROPERTY(int changingCount READ changingCount NOTIFY previewItemsChanged)
    Q_PROPERTY(int conflictCount READ conflictCount NOTIFY previewItemsChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(bool hasResultMessage READ hasResultMessage NOTIFY resultMessageChanged)
    Q_PROPERTY(QString resultMessage READ resultMessageForView NOTIFY resultMessageChanged)
    Q_PROPERTY(bool resultIsError READ resultIsError NOTIFY resultIsErrorChanged)
    Q_PROPERTY(bool hasLastRecord READ hasLastRecord NOTIFY lastRecordChanged)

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

    [[nodiscard]] const std::string& findText() const { return findText_; }
    void setFindText(std::string text);
    [[nodiscard]] const std::string& replaceText() const { return replaceText_; }
    void setReplaceText(std::string text);
    [[nodiscard]] bool useRegex() const { return useRegex_; }
    void setUseRegex(bool useRegex);
    [[nodiscard]] bool caseSensitive() const { return caseSensitive_; }
    void setCaseSensitive(bool caseSensitive);
    [[nodiscard]] const std::string& prefix() const { return prefix_; }
    void setPrefix(std::string prefix);
    [[nodiscard]] const std::string& suffix() const { return suffix_; }
    void setSuffix(std::string suffix);
    [[nodiscard]] BatchRenameCaseTransform caseTransform() const { return caseTransform_; }
    void setCaseTransform(BatchRenameCaseTransform transform);
    [[nodiscard]] BatchRenameDateSource datePrefix() const { return datePrefix_; }
    void setDatePrefix(BatchRenameDateSource source);
    [[nodiscard]] BatchRenameNumberingPosition numberingPosition() const { return numberingPosition_; }
    void setNumberingPosition(BatchRenameNumberingPosition position);
    // Kept as written; the options the service gets clamp them.
    [[nodiscard]] int startNumber() const { return startNumber_; }
    void setStartNumber(int number);
    [[nodiscard]] int numberPadding() const { return numberPadding_; }
    void setNumberPadding(int padding);
    [[nodiscard]] const std::string& numberSeparator() const { return numberSeparator_; }
    void setNumberSeparator(std::string separator);
    [[nodiscard]] const std::string& overrideExtension() const { return overrideExtension_; }
    void setOverrideExtension(std::string extension);

    // --- preview, run and result ---
    [[nodiscard]] const std::vector<BatchRenamePreviewItem>& previewItems() const { return previewItems_; }
    // Whether the preview shown is not yet that of the current sources and rules.
    [[nodiscard]] bool isComputingPreview() const { return previewInFlight_; }
    [[nodiscard]] BatchRenamePreviewList* previewList() const { return previewList_; }
    [[nodiscard]] BatchRenameOptions currentOptions() const;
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

    // --- operations ---
    // Recomputes the preview in the background; previewItemsChanged tells when it is there.
    Q_INVOKABLE void refreshPreview();
    // The rules back to their first values (each write recomputes), and no banner.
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
    Q_INVOKABLE void undoLastRename();

    // --- the view's side of the rules ---
    [[nodiscard]] QString findTextForView() const { return QString::fromStdString(findText_); }
    void setFindTextForView(const QString& text) { setFindText(text.toStdString()); }
    [[nodiscard]] QString replaceTextForView() const { return QString::fromStdString(replaceText_); }
    void setReplaceTextForView(const QString& text) { setReplaceText(text.toStdString()); }
    [[nodiscard]] QString prefixForView() const { return QString::fromStdString(prefix_); }
    void setPrefixForView(const QString& text) { setPrefix(text.toStdString()); }
    [[nodiscard]] QString suffixForView() const { return QString::fromStdString(suffix_); }
    void setSuffixForView(const QString& text) { setSuffix(text.toStdString()); }
    [[nodiscard]] QString numberSeparatorForView() const { return QString::fromStdString(numberSeparator_); }
    void setNumberSeparatorForView(const QString& text) { setNumberSeparator(text.toStdString()); }
    [[nodiscard]] QString overrideExtensionForView() const { return QString::fromStdString(overrideExtension_); }
    void setOverrideExtensionForView(const QString& text) { setOverrideExtension(text.toStdString()); }
    [[nodiscard]] QString caseTransformForView() const;
    void setCaseTransformForView(const QString& raw);
    [[nodiscard]] QString datePrefixForView() const;
    void setDatePrefixForView(const QString& raw);
    [[nodiscard]] QString numberingPositionForView() const;
    void setNumberingPositionForView(const QString& raw);

signals:
    void sourceURLsChanged();
    void findTextChanged();
    void replaceTextChanged();
    void useRegexChanged();
    void caseSensitiveChanged();
    void prefixChanged();
    void suffixChanged();
    void caseTransformChanged();
    void datePrefixChanged();
    void numberingPositionChanged();
    void startNumberChanged();
    void numberPaddingChanged();
    void numberSeparatorChanged();
    void overrideExtensionChanged();
    void previewItemsChanged();
    void isRunningChanged();
    void isDropTargetedChanged();
    void resultMessageChanged();
    void resultIsErrorChanged();
    void lastRecordChanged();

private:
    // What a finished run hands back to the main thread: the result, or what the service threw.
    struct RunOutcome {
        std::optional<BatchRenameExecutionResult> result;
        std::exception_ptr failure;
    };

    // Stores a rule, tells the view, and recomputes the preview.
    template <typename T>
    void writeRule(T& field, T value, void (BatchRenameViewModel::*changed)());
    void setResultMessage(std::optional<std::string> message);
    void setResultIsError(bool isError);
    void setLastRecord(std::optional<FileOperationRecord> record);
    void setRunning(bool running);
    void finishRename(const RunOutcome& outcome);
    void startPreview();
    void finishPreview(std::uint64_t generation, std::vector<BatchRenamePreviewItem> items);
    [[nodiscard]] std::string describe(const std::exception_ptr& failure) const;

    std::vector<std::filesystem::path> sourceURLs_;
    std::string findText_;
    std::string replaceText_;
    bool useRegex_ = false;
    bool caseSensitive_ = false;
    std::string prefix_;
    std::string suffix_;
    BatchRenameCaseTransform caseTransform_ = BatchRenameCaseTransform::none;
    BatchRenameDateSource datePrefix_ = BatchRenameDateSource::none;
    BatchRenameNumberingPosition numberingPosition_ = BatchRenameNumberingPosition::none;
    int startNumber_ = 1;
    int numberPadding_ = 3;
    std::string numberSeparator_ = "_";
    std::string overrideExtension_;
    std::vector<BatchRenamePreviewItem> previewItems_;
    // Counts the requests for a preview; a result of an older one is dropped.
    std::uint64_t previewGeneration_ = 0;
    bool previewInFlight_ = false;
    bool isRunning_ = false;
    bool isDropTargeted_ = false;
    std::optional<std::string> resultMessage_;
    bool resultIsError_ = false;
    std::optional<FileOperationRecord> lastRecord_;

    const BatchRenameService service_;
    const std::int64_t maxHistoryEntries_;
    const ToolModels::CompletionWithRecord onDidComplete_;
    const ToolModels::UndoRequest onRequestUndo_;
    const OpenPanelRunner runOpenPanel_;
    BatchRenamePreviewList* previewList_;
};

}  // namespace quorvex
