#pragma once

#include "core/services/BatchRenameService.hpp"

#include <filesystem>
#include <vector>

namespace quorvex::testing {

// The items the journal walks rename: five over two folders of the walk's tree, each to be
// numbered (shiftByOneRename), so that every name changes and some wait under hidden names.
inline std::vector<std::filesystem::path> journalWalkRenameItems(const std::filesystem::path& root)
{
    return {root / "A" / "1", root / "A" / "2", root / "A" / "3", root / "Z" / "1", root / "Z" / "2"};
}

// Rules that shift "1", "2", "3" to "2", "3", "4": every base emptied, then numbered from 2.
inline BatchRenameOptions shiftByOneRename()
{
    return BatchRenameOptions({.findText = "^.*$",
                               .useRegex = true,
                               .numberingPosition = BatchRenameNumberingPosition::suffix,
                               .startNumber = 2,
                               .numberPadding = 1,
                               .numberSeparator = ""});
}

}  // namespace quorvex::testing
