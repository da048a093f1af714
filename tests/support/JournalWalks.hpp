#pragma once

#include "core/services/BatchRenameService.hpp"

#include <filesystem>
#include <vector>

namespace quorvex::testing {

// The batch rename of the journal walks: five items over two folders of the walk's tree, each
// numbered after its whole name, so that every name changes and some wait under hidden names.
inline std::vector<std::filesystem::path> journalWalkRenameItems(const std::filesystem::path& root)
{
    return {root / "A" / "1", root / "A" / "2", root / "A" / "3", root / "Z" / "1", root / "Z" / "2"};
}

inline BatchRenameOptions journalWalkRenameOptions()
{
    return BatchRenameOptions({.findText = "^.*$",
                               .useRegex = true,
                               .numberingPosition = BatchRenameNumberingPosition::suffix,
                               .startNumber = 2,
                               .numberPadding = 1,
                               .numberSeparator = ""});
}

}  // namespace quorvex::testing
