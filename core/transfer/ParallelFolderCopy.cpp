#include "core/transfer/ParallelFolderCopy.hpp"

namespace quorvex::ParallelFolderCopy {

DirectoryCopyOutcome copyDirectoryTreeParallel(const FolderCopyArguments& arguments, bool& verifiedAll)
{
    (void)arguments;
    (void)verifiedAll;
    return {};
}

}  // namespace quorvex::ParallelFolderCopy
