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
#include "platform/Executor.hpp"

namespace quorvex {

// The coordinator's repositories and file services, each a value on the shared container,
// built once in this order at start-up.
//
// The repositories are the coordinator's own, used on the main loop: their store gives up on a
// folder another program keeps locked (CoordinationTimeout) rather than freeze the application.
// The file services, which run their work on worker threads, get copies that wait as long as
// it takes; the new-file service runs on the main loop, and gives up as the repositories do.
struct CoordinatorServices {
    static constexpr std::int64_t checksumChunkSize = 4194304;
    static constexpr std::chrono::milliseconds sharedStateLockPatience{2000};
    // The queue's work runs on the state's own thread for at most about a second: a longer wait
    // for another program's lock of its folder would outlast the main loop's own wait for it, and
    // hold up each state change behind it.
    static constexpr std::chrono::milliseconds commandQueueLockPatience{500};

    // `workers` runs the services' parallel parts.
    CoordinatorServices(const SharedContainerStore& container, const Executor& workers)
        : settingsRepository(container, mainLoopStore()), clipboardService(container, mainLoopStore()),
          historyRepository(container, mainLoopStore()), bookmarkManager(container, mainLoopStore()),
          commandQueue(container, CoordinatedJSONStore{.lockPatience = commandQueueLockPatience}),
          fileMoveService(patient(clipboardService), patient(historyRepository), patient(bookmarkManager)),
          undoService(patient(historyRepository), patient(bookmarkManager)),
          newFileService(bookmarkManager, historyRepository),
          checksumService(patient(bookmarkManager), checksumChunkSize),
          quickUtilitiesService(patient(bookmarkManager), patient(historyRepository)),
          permanentDeleteService(patient(bookmarkManager), patient(historyRepository)),
          mediaPrivacyService(patient(bookmarkManager)),
          batchRenameService(patient(bookmarkManager), patient(historyRepository)),
          folderOrganizerService(patient(bookmarkManager), patient(historyRepository)),
          iconDimmingService(container, mainLoopStore(), bookmarkManager)
    {
        undoService.executor = workers;
        batchRenameService.executor = workers;
        folderOrganizerService.executor = workers;
        iconDimmingService.executor = workers;
    }

    [[nodiscard]] static CoordinatedJSONStore mainLoopStore()
    {
        return CoordinatedJSONStore{.lockPatience = sharedStateLockPatience};
    }
    // The repository as a worker thread uses it: waiting for the lock without bound.
    template <typename Repository>
    [[nodiscard]] static Repository patient(Repository repository)
    {
        repository.jsonStore.lockPatience.reset();
        return repository;
    }

    SettingsRepository settingsRepository;
    CutClipboardService clipboardService;
    OperationHistoryRepository historyRepository;
    SecurityBookmarkManager bookmarkManager;
    CommandQueueRepository commandQueue;
    // Built though no operation uses it yet.
    FileMoveService fileMoveService;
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
