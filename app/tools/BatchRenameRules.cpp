/*
 * Holds the values of the rename rules and emits changed() after each assignment. The typed
 * setters share write, which picks the field through a member pointer. For the view, the enum
 * rules travel as raw text: getters turn the value into text, and setters parse it back and go on
 * through the typed setter, so both routes signal alike.
 */
#include "app/tools/BatchRenameRules.hpp"

#include "core/base/JsonCoding.hpp"

#include <utility>

namespace quorvex {

namespace {

// The length is passed along, so the raw text needs no terminating null.
template <typename E>
QString rawText(E value)
{
    const auto raw = rawValue(value);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

}  // namespace

// T is deduced from the field and from the value, so the two must agree exactly: a string field
// takes a std::string, not a literal. The old value is not compared, so setting the same one
// signals again.
template <typename T>
void BatchRenameRules::write(T BatchRenameOptionValues::*field, T value)
{
    values_.*field = std::move(value);
    emit changed();
}

void BatchRenameRules::setFindText(std::string text) { write(&BatchRenameOptionValues::findText, std::move(text)); }

void BatchRenameRules::setReplaceText(std::string text)
{
    write(&BatchRenameOptionValues::replaceText, std::move(text));
}

void BatchRenameRules::setUseRegex(bool useRegex) { write(&BatchRenameOptionValues::useRegex, useRegex); }

void BatchRenameRules::setCaseSensitive(bool caseSensitive)
{
    write(&BatchRenameOptionValues::caseSensitive, caseSensitive);
}

void BatchRenameRules::setPrefix(std::string prefix) { write(&BatchRenameOptionValues::prefix, std::move(prefix)); }

void BatchRenameRules::setSuffix(std::string suffix) { write(&BatchRenameOptionValues::suffix, std::move(suffix)); }

void BatchRenameRules::setCaseTransform(BatchRenameCaseTransform transform)
{
    write(&BatchRenameOptionValues::caseTransform, transform);
}

void BatchRenameRules::setDatePrefix(BatchRenameDateSource source)
{
    write(&BatchRenameOptionValues::datePrefix, source);
}

void BatchRenameRules::setNumberingPosition(BatchRenameNumberingPosition position)
{
    write(&BatchRenameOptionValues::numberingPosition, position);
}

// The number is stored as it comes, zero and negatives included; a range is up to the caller or to
// whoever reads the values.
void BatchRenameRules::setStartNumber(int number) { write(&BatchRenameOptionValues::startNumber, number); }

void BatchRenameRules::setNumberPadding(int padding) { write(&BatchRenameOptionValues::numberPadding, padding); }

void BatchRenameRules::setNumberSeparator(std::string separator)
{
    write(&BatchRenameOptionValues::numberSeparator, std::move(separator));
}

void BatchRenameRules::setOverrideExtension(std::string extension)
{
    write(&BatchRenameOptionValues::overrideExtension, std::move(extension));
}

void BatchRenameRules::reset()
{
    // Replaces the values in one assignment, so listeners get one changed() with everything in
    // place and never see a half-reset mix.
    values_ = firstValues();
    emit changed();
}

// These three give the same kind of raw text that the setters below parse, so a view can compare
// its choices with it directly.
QString BatchRenameRules::caseTransformForView() const { return rawText(values_.caseTransform); }
QString BatchRenameRules::datePrefixForView() const { return rawText(values_.datePrefix); }
QString BatchRenameRules::numberingPositionForView() const { return rawText(values_.numberingPosition); }

void BatchRenameRules::setCaseTransformForView(const QString& raw)
{
    // Text that matches no case gives an empty result: the rule keeps its value and nothing is
    // emitted. A match goes through the typed setter, which does the signalling.
    if (const auto value = fromRawValue<BatchRenameCaseTransform>(raw.toStdString())) setCaseTransform(*value);
}

void BatchRenameRules::setDatePrefixForView(const QString& raw)
{
    if (const auto value = fromRawValue<BatchRenameDateSource>(raw.toStdString())) setDatePrefix(*value);
}

void BatchRenameRules::setNumberingPositionForView(const QString& raw)
{
    if (const auto value = fromRawValue<BatchRenameNumberingPosition>(raw.toStdString())) setNumberingPosition(*value);
}

}  // namespace quorvex
