/*
 * Normalizes rename options and preview rows as they are constructed, so later steps start from
 * bounded numbers and standardized paths.
 */
#include "core/model/BatchRenameRecords.hpp"

#include "core/base/FilePath.hpp"

#include <algorithm>
#include <utility>

namespace quorvex {

BatchRenameOptions::BatchRenameOptions(BatchRenameOptionValues values) : BatchRenameOptionValues(std::move(values))
{
    // A start of -4 becomes 0; a padding of 0 becomes 1 and 9 becomes 6.
    startNumber = std::max(startNumber, 0);
    numberPadding = std::clamp(numberPadding, 1, 6);
}

// sourceURL is copied from id, which works because the struct declares id first and members
// initialize in declaration order.
BatchRenamePreviewItem::BatchRenamePreviewItem(const std::string& sourceURL, std::string originalName,
                                               std::string proposedName, const std::string& destinationURL,
                                               bool isDirectory, bool willChange, bool hasConflict,
                                               std::optional<BatchRenameConflict> conflictReason)
    : id(FilePath::standardized(sourceURL)), sourceURL(id), originalName(std::move(originalName)),
      proposedName(std::move(proposedName)), destinationURL(FilePath::standardized(destinationURL)),
      isDirectory(isDirectory), willChange(willChange), hasConflict(hasConflict), conflictReason(conflictReason)
{
}

}  // namespace quorvex
