#pragma once

#include "core/services/BatchRenameService.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/services/NewFileCreationService.hpp"
#include "core/services/PermanentDeleteService.hpp"
#include "core/services/UndoOperationService.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "core/transfer/FileMoveService.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"

namespace quorvex {

// The coordinator's repositories and file services, each a value on the shared container,
// built once in this order at start-up.
struct CoordinatorServices {
    static constexpr std::int64_t checksumChunkSize = 4194304;

    explicit CoordinatorServices(const SharedContainerStore& container)
        : settingsRepository(container), clipboardService(container), historyRepository(container),
          bookmarkManager(container), commandQueue(container),
          fileMoveService(clipboardService, historyRepository, bookmarkManager),
          transferEngine(clipboardService, historyRepository, bookmarkManager, BufferedFileCopier{}),
          undoService(historyRepository, bookmarkManager), newFileService(bookmarkManager, historyRepository),
          checksumService(bookmarkManager, checksumChunkSize),
          quickUtilitiesService(bookmarkManager, historyRepository),
          permanentDeleteService(bookmarkManager, historyRepository), mediaPrivacyService(bookmarkManager),
          batchRenameService(bookmarkManager, historyRepository),
          folderOrganizerService(bookmarkManager, historyRepository), iconDimmingService(container, bookmarkManager)
    {
    }

    SettingsRepository settingsRepository;
    CutClipboardService clipboardService;
    OperationHistoryRepository historyRepository;
    SecurityBookmarkManager bookmarkManager;
    CommandQueueRepository commandQueue;
    // Built though no operation uses it yet.
    FileMoveService fileMoveService;
    HighSpeedTransferEngine transferEngine;
    UndoOperationService undoService;
    NewFileCreationService newFileService;
    ChecksumService checksumService;
    FinderQuickUtilitiesService quickUtilitiesService;
    PermanentDeleteService permanentDeleteService;
    MediaPrivacyService mediaPrivacyService;
    BatchRenameService batchRenameService;
    FolderOrganizerService folderOrganizerService;
    CutIconDimmingService iconDimmingService;
};

}  // namespace quorvex
