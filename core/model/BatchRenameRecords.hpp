#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/model/FileOperationRecord.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// How the letters of the new base name are cased.
enum class BatchRenameCaseTransform { none, lowercase, uppercase, titleCase, seoSlug };

template <>
struct RawValues<BatchRenameCaseTransform> {
    static constexpr std::array<std::pair<BatchRenameCaseTransform, std::string_view>, 5> table{{
        {BatchRenameCaseTransform::none, "none"},
        {BatchRenameCaseTransform::lowercase, "lowercase"},
        {BatchRenameCaseTransform::uppercase, "uppercase"},
        {BatchRenameCaseTransform::titleCase, "titleCase"},
        {BatchRenameCaseTransform::seoSlug, "seoSlug"},
    }};
};

// Which date, if any, goes in front of the new name.
enum class BatchRenameDateSource { none, exifOrModifiedDate, exifOrModifiedDateTime, yearMonth };

template <>
struct RawValues<BatchRenameDateSource> {
    static constexpr std::array<std::pair<BatchRenameDateSource, std::string_view>, 4> table{{
        {BatchRenameDateSource::none, "none"},
        {BatchRenameDateSource::exifOrModifiedDate, "exifOrModifiedDate"},
        {BatchRenameDateSource::exifOrModifiedDateTime, "exifOrModifiedDateTime"},
        {BatchRenameDateSource::yearMonth, "yearMonth"},
    }};
};

// Where the running number goes.
enum class BatchRenameNumberingPosition { none, suffix, prefix };

template <>
struct RawValues<BatchRenameNumberingPosition> {
    static constexpr std::array<std::pair<BatchRenameNumberingPosition, std::string_view>, 3> table{{
        {BatchRenameNumberingPosition::none, "none"},
        {BatchRenameNumberingPosition::suffix, "suffix"},
        {BatchRenameNumberingPosition::prefix, "prefix"},
    }};
};

// The options exactly as a caller gives them; BatchRenameOptions is built from these.
struct BatchRenameOptionValues {
    std::string findText;
    std::string replaceText;
    bool useRegex = false;
    bool caseSensitive = false;
    std::string prefix;
    std::string suffix;
    BatchRenameCaseTransform caseTransform = BatchRenameCaseTransform::none;
    BatchRenameDateSource datePrefix = BatchRenameDateSource::none;
    BatchRenameNumberingPosition numberingPosition = BatchRenameNumberingPosition::none;
    int startNumber = 0;
    int numberPadding = 3;
    std::string numberSeparator = "_";
    std::string overrideExtension;
    bool includeExtensionInFindReplace = false;

    bool operator==(const BatchRenameOptionValues&) const = default;
};

// The user's rename settings. Building them raises a negative start number to 0 and keeps the
// padding within 1...6; fields assigned afterwards are taken as they are.
//   BatchRenameOptions options({.findText = "IMG", .numberingPosition = BatchRenameNumberingPosition::suffix});
struct BatchRenameOptions : BatchRenameOptionValues {
    explicit BatchRenameOptions(BatchRenameOptionValues values = {});

    bool operator==(const BatchRenameOptions&) const = default;
};

// Why an item of the preview can't take its new name; the windows word it in the user's language.
// The raw values are the service's fixed English texts, for logs.
enum class BatchRenameConflict {
    invalidFilename,
    duplicateTarget,
    alreadyExists,
    // More bytes than a name may have on any volume: the rename itself would fail.
    nameTooLong,
    // Every item's, when the regular expression of the find rule backtracks beyond its bound on a
    // name: the rule fails as a whole rather than renaming some items and not others.
    tooComplex,
};

template <>
struct RawValues<BatchRenameConflict> {
    static constexpr std::array<std::pair<BatchRenameConflict, std::string_view>, 5> table{{
        {BatchRenameConflict::invalidFilename, "Invalid filename"},
        {BatchRenameConflict::duplicateTarget, "Duplicate target name"},
        {BatchRenameConflict::alreadyExists, "Already exists"},
        {BatchRenameConflict::nameTooLong, "Name too long"},
        {BatchRenameConflict::tooComplex, "Regular expression too complex"},
    }};
};

// One row of the live preview.
struct BatchRenamePreviewItem {
    // Standardizes both paths; `id` is the standardized source path.
    BatchRenamePreviewItem(const std::string& sourceURL, std::string originalName, std::string proposedName,
                           const std::string& destinationURL, bool isDirectory, bool willChange, bool hasConflict,
                           std::optional<BatchRenameConflict> conflictReason);

    std::string id;
    std::string sourceURL;
    std::string originalName;
    std::string proposedName;
    std::string destinationURL;
    bool isDirectory = false;
    bool willChange = false;
    bool hasConflict = false;
    std::optional<BatchRenameConflict> conflictReason;

    bool operator==(const BatchRenamePreviewItem&) const = default;
};

struct BatchRenameFailure {
    std::string sourcePath;
    QuorvexError error;

    bool operator==(const BatchRenameFailure&) const = default;
};

struct BatchRenameExecutionResult {
    int renamedCount = 0;
    // Items not attempted: unchanged names and conflicts.
    int skippedCount = 0;
    std::vector<BatchRenameFailure> failures;
    std::optional<FileOperationRecord> record;
    // Why the record could not be written to the history: the rename can't be undone.
    std::optional<QuorvexError> historyError;

    bool operator==(const BatchRenameExecutionResult&) const = default;
};

}  // namespace quorvex
