/*
 * Keeps the rules of a batch rename in one struct and offers them twice: typed getters and setters
 * for C++ callers, and text properties for QML. The inline text setters convert and hand over to
 * the typed ones, so both routes end in values_. The window's model connects `changed` to its
 * refreshPreview and takes options() as a fresh clamped copy for each computation, so work on the
 * thread pool does not read this object.
 */
#pragma once

#include "core/model/BatchRenameRecords.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <string>

namespace quorvex {

// The rules of a batch rename as the window edits them, kept as written (the options built from
// them clamp). Every write notifies `changed`, also when the value is unchanged, so the owner
// recomputes its preview. Main thread only.
class BatchRenameRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the batch rename model")
    Q_PROPERTY(QString findText READ findTextForView WRITE setFindTextForView NOTIFY changed)
    Q_PROPERTY(QString replaceText READ replaceTextForView WRITE setReplaceTextForView NOTIFY changed)
    Q_PROPERTY(bool useRegex READ useRegex WRITE setUseRegex NOTIFY changed)
    Q_PROPERTY(bool caseSensitive READ caseSensitive WRITE setCaseSensitive NOTIFY changed)
    Q_PROPERTY(QString prefix READ prefixForView WRITE setPrefixForView NOTIFY changed)
    Q_PROPERTY(QString suffix READ suffixForView WRITE setSuffixForView NOTIFY changed)
    // The three rule enumerations by their raw values ("titleCase", "yearMonth", "suffix").
    Q_PROPERTY(QString caseTransform READ caseTransformForView WRITE setCaseTransformForView NOTIFY changed)
    Q_PROPERTY(QString datePrefix READ datePrefixForView WRITE setDatePrefixForView NOTIFY changed)
    Q_PROPERTY(QString numberingPosition READ numberingPositionForView WRITE setNumberingPositionForView NOTIFY changed)
    Q_PROPERTY(int startNumber READ startNumber WRITE setStartNumber NOTIFY changed)
    Q_PROPERTY(int numberPadding READ numberPadding WRITE setNumberPadding NOTIFY changed)
    Q_PROPERTY(QString numberSeparator READ numberSeparatorForView WRITE setNumberSeparatorForView NOTIFY changed)
    Q_PROPERTY(QString overrideExtension READ overrideExtensionForView WRITE setOverrideExtensionForView NOTIFY changed)

public:
    using QObject::QObject;

    // The reference points into values_, so a later write of the rule changes the text seen
    // through it. Copy the string to keep the former text or to hand it to another thread.
    [[nodiscard]] const std::string& findText() const { return values_.findText; }
    void setFindText(std::string text);
    [[nodiscard]] const std::string& replaceText() const { return values_.replaceText; }
    void setReplaceText(std::string text);
    [[nodiscard]] bool useRegex() const { return values_.useRegex; }
    void setUseRegex(bool useRegex);
    [[nodiscard]] bool caseSensitive() const { return values_.caseSensitive; }
    void setCaseSensitive(bool caseSensitive);
    [[nodiscard]] const std::string& prefix() const { return values_.prefix; }
    void setPrefix(std::string prefix);
    [[nodiscard]] const std::string& suffix() const { return values_.suffix; }
    void setSuffix(std::string suffix);
    [[nodiscard]] BatchRenameCaseTransform caseTransform() const { return values_.caseTransform; }
    void setCaseTransform(BatchRenameCaseTransform transform);
    [[nodiscard]] BatchRenameDateSource datePrefix() const { return values_.datePrefix; }
    void setDatePrefix(BatchRenameDateSource source);
    [[nodiscard]] BatchRenameNumberingPosition numberingPosition() const { return values_.numberingPosition; }
    void setNumberingPosition(BatchRenameNumberingPosition position);
    // The number as it was typed, which may lie outside what the service accepts. Code that
    // computes names should read options() instead, or it can disagree with the preview.
    [[nodiscard]] int startNumber() const { return values_.startNumber; }
    void setStartNumber(int number);
    [[nodiscard]] int numberPadding() const { return values_.numberPadding; }
    void setNumberPadding(int padding);
    [[nodiscard]] const std::string& numberSeparator() const { return values_.numberSeparator; }
    void setNumberSeparator(std::string separator);
    [[nodiscard]] const std::string& overrideExtension() const { return values_.overrideExtension; }
    void setOverrideExtension(std::string extension);

    // What the service gets: clamped, the extension outside find and replace.
    [[nodiscard]] BatchRenameOptions options() const { return BatchRenameOptions(values_); }
    // Every rule back to its first value, with one notification.
    void reset();

    // --- the view's side ---
    [[nodiscard]] QString findTextForView() const { return QString::fromStdString(values_.findText); }
    // The text is stored as UTF-8 and goes through the typed setter, so a write from the view
    // notifies exactly like one from C++.
    void setFindTextForView(const QString& text) { setFindText(text.toStdString()); }
    [[nodiscard]] QString replaceTextForView() const { return QString::fromStdString(values_.replaceText); }
    void setReplaceTextForView(const QString& text) { setReplaceText(text.toStdString()); }
    [[nodiscard]] QString prefixForView() const { return QString::fromStdString(values_.prefix); }
    void setPrefixForView(const QString& text) { setPrefix(text.toStdString()); }
    [[nodiscard]] QString suffixForView() const { return QString::fromStdString(values_.suffix); }
    void setSuffixForView(const QString& text) { setSuffix(text.toStdString()); }
    [[nodiscard]] QString numberSeparatorForView() const { return QString::fromStdString(values_.numberSeparator); }
    void setNumberSeparatorForView(const QString& text) { setNumberSeparator(text.toStdString()); }
    [[nodiscard]] QString overrideExtensionForView() const { return QString::fromStdString(values_.overrideExtension); }
    void setOverrideExtensionForView(const QString& text) { setOverrideExtension(text.toStdString()); }
    // The enumerations reach QML as text, so the strings are a contract with the view: changing a
    // raw value means changing the bindings that compare with it.
    [[nodiscard]] QString caseTransformForView() const;
    void setCaseTransformForView(const QString& raw);
    [[nodiscard]] QString datePrefixForView() const;
    void setDatePrefixForView(const QString& raw);
    [[nodiscard]] QString numberingPositionForView() const;
    void setNumberingPositionForView(const QString& raw);

signals:
    // One signal serves all thirteen properties, so writing the prefix also makes QML read the
    // other twelve again. The model's refreshPreview is connected directly and runs before the
    // emit returns; applyRename relies on that, because a write that did not notify would leave
    // the preview of the former rules looking current, and it would be executed. A slot on this
    // signal must not write a rule unconditionally: equal values notify too, so it would call
    // itself without end.
    void changed();

private:
    // Numbering starts at 1 in the window, at 0 for other callers of the service.
    static BatchRenameOptionValues firstValues() { return {.startNumber = 1}; }
    // The rule is chosen by pointer to member, for instance &BatchRenameOptionValues::startNumber
    // with the int 5. T is deduced from both arguments and must come out the same, so a string
    // literal for a std::string field does not compile; pass a std::string.
    template <typename T>
    void write(T BatchRenameOptionValues::*field, T value);

    // The initializer also runs for the constructors inherited from QObject, so a new object
    // starts numbering at 1 without a constructor of its own. Fields that firstValues() does not
    // name keep the defaults of the struct.
    BatchRenameOptionValues values_ = firstValues();
};

}  // namespace quorvex
