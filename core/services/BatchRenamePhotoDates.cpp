// Apart from the rest of the service: only a program that builds the service this way links the
// image metadata library, and loads it at its start.
#include "core/services/BatchRenameService.hpp"
#include "core/services/MetadataLibrary.hpp"

#include <utility>

namespace quorvex {

BatchRenameService::BatchRenameService(SecurityBookmarkManager bookmarkManager,
                                       OperationHistoryRepository historyRepository)
    : BatchRenameService(std::move(bookmarkManager), std::move(historyRepository), MetadataLibrary::captureDateText)
{
}

}  // namespace quorvex
