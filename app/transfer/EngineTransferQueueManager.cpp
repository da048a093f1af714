/*
 * Runs file transfers on a thread pool and keeps their state on the main thread, where menu, panel
 * and queue read it. A request either starts at once or waits while another job writes to the same
 * volume. A worker sends progress through a one-slot mailbox and its outcome as a posted call,
 * both found again by job id. When a job ends it is settled, reported and removed, and then
 * waiting jobs may start. Several jobs can run together, but the active values follow the most
 * recently started one.
 */
#include "app/transfer/EngineTransferQueueManager.hpp"

#include "app/platform/MainThread.hpp"
#include "app/transfer/ConflictPromptWindowController.hpp"
#include "core/base/FilePath.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "core/transfer/TransferRetryPlanner.hpp"
#include "platform/LexicalPath.hpp"
#include "platform/Log.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace quorvex {

namespace {

constexpr auto logCategory = "transfer";
// One megabyte is counted as 1024 * 1024 bytes.
constexpr std::int64_t bytesPerMB = 1048576;
// Size estimates of waiting jobs give way to the transfers themselves.
constexpr int estimatePriority = -1;

// Whether the job writes to or takes from the volume.
bool usesVolume(const TransferRequest& request, const std::string& volumeRoot)
{
    // Both sides must be in standardized form, since the comparison works on the path text and
    // does not look at the disk.
    const auto on = [&](const std::filesystem::path& path) {
        return LexicalPath::isAtOrBelow(FilePath::standardized(path.string()), volumeRoot);
    };
    if (on(request.destinationDirectory)) return true;
    // Single sources may have a destination of their own, which can lie on the volume even when
    // the common one does not.
    for (const auto& [source, destination] : request.explicitDestinationDirectoriesBySourcePath)
        if (on(destination)) return true;
    // Reading counts as well: ejecting would take the files away from a job that still copies from
    // the volume.
    return std::any_of(request.sourceURLs.begin(), request.sourceURLs.end(), on);
}

}  // namespace

// The newest progress report of a job not yet taken by the main loop.
struct EngineTransferQueueManager::ProgressMailbox {
    std::mutex lock;  // guards the fields below
    std::optional<TransferProgressSnapshot> latest;
    // True from the moment a worker decides to post until the main thread takes the report, so no
    // more than one delivery per job is under way.
    bool hopPending = false;
};

// The engine, controllers, power service and localization are kept by reference, so they must
// outlive this manager.
EngineTransferQueueManager::EngineTransferQueueManager(const HighSpeedTransferEngine& transferEngine,
                                                       TransferProgressWindowController& windowController,
                                                       ConflictPromptWindowController& conflictWindowController,
                                                       TransferPowerAndVolumeService& powerAndVolumeService,
                                                       const LocalizationEngine& localization, Scheduler schedule,
                                                       TransferWindowServices windowServices, QObject* parent)
    : TransferQueueManager(parent), transferEngine_(transferEngine), windowController_(windowController),
      conflictWindowController_(conflictWindowController), powerAndVolumeService_(powerAndVolumeService),
      localization_(localization), schedule_(std::move(schedule)), windowServices_(windowServices)
{
    // Jobs blocked on a question or a pause hold their thread; the next job must not wait for it.
    pool_.setMaxThreadCount(std::numeric_limits<int>::max());
}

EngineTransferQueueManager::~EngineTransferQueueManager()
{
    // Emptied before the running jobs end, so nothing is left that could still be started.
    queuedJobs_.clear();
    for (auto& [id, job] : running_) {
        // Tells a delayed panel that its time has passed, as its timer may still fire.
        if (job.pendingPanelCancelled) *job.pendingPanelCancelled = true;
    }
    // Must come before the wait: a worker blocked on a pause or a question would otherwise keep
    // waitForDone() from returning.
    cancelRunningJobs();
    // Their reports, posted to this object, go with it.
    pool_.waitForDone();
}

// Folders on one device get the same key even if their paths differ. If stat fails, for example on
// a folder that does not exist, the standardized path is the key; the "dev:" prefix keeps the two
// kinds apart.
std::string EngineTransferQueueManager::volumeKey(const std::filesystem::path& folder)
{
    const auto path = FilePath::standardized(folder.string());
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return "dev:" + std::to_string(static_cast<unsigned long long>(status.st_dev));
    return path;
}

// Values below 1 count as 1, so 0 gives 1048576 bytes and 50 gives 52428800. A setting too large
// to multiply gives the largest 64-bit value instead of overflowing.
std::int64_t EngineTransferQueueManager::panelThresholdBytes(std::int64_t thresholdMB)
{
    const auto megabytes = std::max<std::int64_t>(thresholdMB, 1);
    if (megabytes > std::numeric_limits<std::int64_t>::max() / bytesPerMB)
        return std::numeric_limits<std::int64_t>::max();
    return megabytes * bytesPerMB;
}

QString EngineTransferQueueManager::activeModeText() const
{
    // Without an active job there is no mode, and the text is empty.
    return activeMode_ ? QString::fromUtf8(rawValue(*activeMode_).data()) : QString();
}

QString EngineTransferQueueManager::activePhaseText() const { return QString::fromUtf8(rawValue(activePhase_).data()); }

// A job waits only if queueing is on, a transfer is active and a running job has the same volume
// key. With a copy running to one disk, a second one to that disk waits while one to another disk
// starts at once.
void EngineTransferQueueManager::enqueue(const TransferRequest& request, const AppSettings& settings, bool isRetry)
{
    // Kept for jobs that start later: a waiting job runs with the newest settings, not with those
    // in force when it was queued.
    latestSettings_ = settings;
    // The size is 0 for now; for a waiting job the estimate fills it in later.
    QueuedTransferJob job(request, 0, isRetry);
    const auto key = volumeKey(request.destinationDirectory);
    const bool volumeBusy =
        std::any_of(running_.begin(), running_.end(), [&](const auto& entry) { return entry.second.volumeKey == key; });
    if (!(settings.queueConcurrentTransfers && isTransferActive_ && volumeBusy)) {
        startJob(std::move(job), settings);
        return;
    }
    queuedJobs_.push_back(job);
    queueChanged();
    emit statusNotice(localization_.string(LocalizationKey::transferStatusQueued, queuedJobs_.size()), false);
    // Brings up the running job's panel, whose model has just received the longer queue.
    if (activeViewModel_) windowController_.present(activeViewModel_);
    estimateQueuedJob(job);
}

// Measures a waiting job on a pool thread and posts the size back. The job may start or be removed
// meanwhile, so the worker takes copies of what it needs and the result is matched by id.
void EngineTransferQueueManager::estimateQueuedJob(const QueuedTransferJob& job)
{
    const auto id = job.id;
    auto sources = job.request.sourceURLs;
    // A move leaves nothing behind, so its patterns do not apply.
    auto patterns =
        job.request.mode == TransferOperationMode::copy ? job.request.excludedPatterns : std::vector<std::string>{};
    // A plain pointer is enough because the destructor waits for the pool before the manager goes.
    const auto* engine = &transferEngine_;
    pool_.start(
        [back = MainThread::wayBackTo(*this), id, engine, sources = std::move(sources),
         patterns = std::move(patterns)] {
            // Stays 0 if the estimate fails; the result is posted all the same and the job keeps
            // its place.
            std::int64_t totalBytes = 0;
            try {
                totalBytes = engine->estimateTotalBytes(sources, patterns).totalBytes;
            } catch (const std::exception& error) {
                Log::error(logCategory, std::string("cannot estimate a waiting transfer: ") + error.what());
            }
            back([id, totalBytes](EngineTransferQueueManager& manager) {
                auto& waitingJobs = manager.queuedJobs_;
                const auto waiting = std::find_if(waitingJobs.begin(), waitingJobs.end(),
                                                  [&](const QueuedTransferJob& job) { return job.id == id; });
                // The job has been started or removed in the meantime, so its estimate is dropped.
                if (waiting == waitingJobs.end()) return;
                waiting->totalBytes = totalBytes;
                // The queue keeps its length here, so the label is not told, unlike in
                // queueChanged().
                manager.copyQueueIntoViewModel();
                emit manager.queuedJobsChanged();
            });
        },
        estimatePriority);
}

// Sets up all state on the main thread first and hands the work to the pool last. The new job
// takes over the active values and the active view model, even if others are still running.
void EngineTransferQueueManager::startJob(QueuedTransferJob job, const AppSettings& settings)
{
    const auto id = job.id;
    const auto& request = job.request;
    // Either setting is enough to turn on checksum verification for the whole job.
    const bool verify = settings.speedProfile == TransferSpeedProfile::verified || settings.verifyTransfersWithChecksum;
    auto control = std::make_shared<TransferControlHandle>(verify);
    auto externalVolume = powerAndVolumeService_.externalVolume(request.destinationDirectory);
    // Remembered with the job, because the setting may change before it ends and the matching
    // endPreventSleep() must still be called exactly when sleep was held off.
    const bool preventedSleep = settings.preventSleepDuringTransfers;
    if (preventedSleep) powerAndVolumeService_.beginPreventSleep();

    // Filled by position, so the order must follow the fields of RunningJob. The two null entries,
    // the view model and the flag of a delayed panel, are set further down.
    RunningJob running{
        job,     volumeKey(request.destinationDirectory), control, nullptr, externalVolume, preventedSleep,
        nullptr, std::make_shared<ProgressMailbox>()};

    // Stands in as the status text until the first report; a request without sources gives an
    // empty name.
    const auto firstName = request.sourceURLs.empty()
                               ? std::string()
                               : FilePath::lastComponent(FilePath::standardized(request.sourceURLs.front().string()));
    setTransferActive(true);
    setActiveMode(request.mode);
    setActivePhase(TransferPhase::scanning);
    setActivePercent(0);
    setActiveSpeed(0);
    setActiveCurrentFileName(firstName);

    // A provisional snapshot for the view until the engine reports. Its file count is the number
    // of chosen sources, so a folder with 500 files counts as 1 here.
    TransferProgressSnapshot snapshot;
    snapshot.transferId = id;
    snapshot.mode = request.mode;
    snapshot.destinationDirectory = FilePath::standardized(request.destinationDirectory.string());
    snapshot.totalBytes = job.totalBytes;
    snapshot.totalFilesCount = static_cast<int>(request.sourceURLs.size());
    snapshot.currentFileName = firstName;
    snapshot.phase = TransferPhase::scanning;

    // Ejecting is offered only when the destination lies on an external volume, whatever the
    // setting says.
    const bool ejectOnComplete = externalVolume.has_value() && settings.ejectExternalVolumeOnComplete;
    auto viewModel = std::make_shared<TransferProgressViewModel>(
        snapshot, control, localization_, settings.autoCloseTransferHUD,
        externalVolume ? std::optional<std::string>(externalVolume->volumeName) : std::nullopt, ejectOnComplete,
        settings.preventSleepDuringTransfers, windowServices_);
    // A new model starts without a queue, and queue changes reach only the active one, so the
    // present queue is handed over here.
    viewModel->setQueuedJobs(queuedJobs_);
    viewModel->onRemoveQueuedJob = MainThread::callbackTo(
        *this, [](EngineTransferQueueManager& manager, const Uuid& waitingID) { manager.removeQueuedJob(waitingID); });
    viewModel->onStartQueuedJobNow =
        MainThread::callbackTo(*this, [](EngineTransferQueueManager& manager, const Uuid& waitingID) {
            manager.startQueuedJobImmediately(waitingID);
        });
    running.viewModel = viewModel;
    // From here on reports of older jobs update their own models but no longer the active values.
    activeViewModel_ = viewModel;
    emit activeViewModelChanged();

    if (settings.showTransferProgressHUD) {
        // A retry or a non-empty queue shows the panel at once; the engine is asked only when
        // neither applies.
        const bool showNow = job.isRetryJob || !queuedJobs_.empty() ||
                             transferEngine_.shouldShowProgressImmediately(
                                 request, panelThresholdBytes(settings.progressHUDThresholdMB), verify);
        if (showNow) {
            windowController_.present(viewModel);
        } else {
            // A short job ends before this and never flashes its panel.
            auto cancelled = std::make_shared<bool>(false);
            // The flag is shared by the job and the timer's callback. settledJob() sets it to
            // true, which stops the panel of a job that ended during the delay.
            running.pendingPanelCancelled = cancelled;
            schedule_(pendingPanelDelay,
                      MainThread::callbackTo(*this, [viewModel, cancelled](EngineTransferQueueManager& manager) {
                          if (*cancelled || viewModel->snapshot().isFinished) return;
                          manager.windowController_.present(viewModel);
                      }));
        }
    }

    auto mailbox = running.mailbox;
    // Entered before the worker starts, since deliverProgress() and finishJob() look the job up by
    // id. The mailbox is copied out above because the entry is moved here.
    running_.emplace(id, std::move(running));

    // The worker gets pointers to these services instead of the manager itself, which it reaches
    // only through the posted calls.
    const auto* engine = &transferEngine_;
    auto* conflicts = &conflictWindowController_;
    const auto* localization = &localization_;
    pool_.start([back = MainThread::wayBackTo(*this), id, engine, conflicts, localization, control, mailbox,
                 request = job.request] {
        // Blocks this worker until the user answers. Passing the control handle lets a cancelled
        // transfer have its question answered without the user.
        const TransferConflictPromptHandler conflictHandler = [conflicts, localization,
                                                               control](const TransferConflictPrompt& prompt) {
            return conflicts->requestDecisionSynchronously(prompt, *localization, control);
        };
        // Keeps just the newest report: if three arrive before the main loop gets round to them,
        // one delivery is posted and it shows the third. A fast engine therefore cannot flood the
        // event loop.
        const TransferProgressHandler progressHandler = [back, id, mailbox](const TransferProgressSnapshot& report) {
            auto copy = report;
            bool post = false;
            {
                std::lock_guard guard(mailbox->lock);
                mailbox->latest = std::move(copy);
                // Reading and setting the flag under one lock makes a single caller responsible
                // for posting.
                post = !mailbox->hopPending;
                mailbox->hopPending = true;
            }
            if (post) back([id](EngineTransferQueueManager& manager) { manager.deliverProgress(id); });
        };
        Outcome outcome;
        // No exception may leave the pool thread, so it is stored and rethrown on the main thread
        // in failJob().
        try {
            outcome.summary = engine->execute(request, *control, conflictHandler, progressHandler);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        back([id, outcome = std::move(outcome)](EngineTransferQueueManager& manager) {
            manager.finishJob(id, outcome);
        });
    });
}

// Phases that have no single file to name get a localized line with a count; the others show the
// current file name.
std::string EngineTransferQueueManager::statusLine(const TransferProgressSnapshot& snapshot) const
{
    switch (snapshot.phase) {
    case TransferPhase::scanning:
        return localization_.string(LocalizationKey::transferStatusScanning, snapshot.discoveredItemsCount);
    case TransferPhase::preparingFolders:
        return localization_.string(LocalizationKey::transferStatusPreparingFolders, snapshot.preparedItemsCount);
    case TransferPhase::cleaningUp: {
        auto line = localization_.string(LocalizationKey::transferStatusCleaningUp);
        // The count appears once there are at least two items and one is done: 2 of 5 gives "
        // (2/5)", while a single item shows no count.
        if (snapshot.discoveredItemsCount >= 2 && snapshot.preparedItemsCount >= 1)
            line += " (" + std::to_string(snapshot.preparedItemsCount) + "/" +
                    std::to_string(snapshot.discoveredItemsCount) + ")";
        return line;
    }
    default: return snapshot.currentFileName;
    }
}

// Main-thread end of the mailbox. The report is moved out under the lock and applied after it, so
// the worker is not held up while the views update.
void EngineTransferQueueManager::deliverProgress(const Uuid& jobID)
{
    const auto job = running_.find(jobID);
    // The job ended before this delivery ran, so the report is dropped.
    if (job == running_.end()) return;
    TransferProgressSnapshot snapshot;
    {
        auto& mailbox = *job->second.mailbox;
        std::lock_guard guard(mailbox.lock);
        // Cleared in the same locked step that takes the report, so a report arriving afterwards
        // posts a new delivery and is not left lying.
        mailbox.hopPending = false;
        if (!mailbox.latest) return;
        snapshot = std::move(*mailbox.latest);
        mailbox.latest.reset();
    }
    const auto viewModel = job->second.viewModel;
    viewModel->update(snapshot);
    // Only the most recently started job speaks for the menu bar.
    if (activeViewModel_ != viewModel) return;
    setActivePhase(snapshot.phase);
    setActivePercent(snapshot.percentCompleted());
    setActiveSpeed(snapshot.bytesPerSecond);
    setActiveCurrentFileName(statusLine(snapshot));
}

// An outcome holds either a summary or an exception. A cancelled job that returns a summary goes
// the way of a completed one.
void EngineTransferQueueManager::finishJob(const Uuid& jobID, const Outcome& outcome)
{
    if (outcome.summary) completeJob(jobID, *outcome.summary);
    else failJob(jobID, outcome.error);
}

// Does the clean-up shared by success and failure: stops a delayed panel and releases the sleep
// block. The job stays in the map for the caller, and null means it is not known.
EngineTransferQueueManager::RunningJob* EngineTransferQueueManager::settledJob(const Uuid& jobID)
{
    const auto found = running_.find(jobID);
    if (found == running_.end()) return nullptr;
    // std::map keeps the element where it is until the queue advances and removes it.
    auto& job = found->second;
    if (job.pendingPanelCancelled) *job.pendingPanelCancelled = true;
    job.pendingPanelCancelled.reset();
    // Balances the beginPreventSleep() call of startJob(), and runs only for a job that made it.
    if (job.preventedSleep) powerAndVolumeService_.endPreventSleep();
    return &job;
}

// Ends a job that returned a summary. The order matters: retry, eject and the signal still read
// the job's entry, which the last call removes.
void EngineTransferQueueManager::completeJob(const Uuid& jobID, const TransferExecutionSummary& summary)
{
    auto* const settled = settledJob(jobID);
    if (!settled) return;
    auto& job = *settled;
    const auto viewModel = job.viewModel;
    // Thousands of paths: the job stays in place until the queue advances below.
    const auto& request = job.job.request;
    viewModel->setSummary(summary);

    // Nothing is offered when the planner returns no request.
    if (auto retry = TransferRetryPlanner::makeRetryRequest(summary, request)) {
        viewModel->setExpanded(true);
        // One retry per offer: a second click would copy the same items twice.
        auto taken = std::make_shared<bool>(false);
        viewModel->onRetryFailed = MainThread::callbackTo(
            *this, [retryRequest = std::move(*retry), taken](EngineTransferQueueManager& manager) {
                if (*taken) return;
                *taken = true;
                // The retry is a new job under the newest settings. Marked as a retry, its panel
                // appears without delay if it starts at once.
                manager.enqueue(retryRequest, manager.latestSettings_, true);
            });
        windowController_.present(viewModel);
    }
    ejectIfAsked(job, summary);
    // Sent while the entry still exists, because the request is a reference into it.
    emit transferFinished(summary, request);
    decrementActiveAndAdvanceQueue(jobID, summary.hasFailures());
}

// Ejects when the volume is external, the view still asks for it, and the job ended without
// failures or cancellation. The choice is read from the view model, so a change made during the
// transfer counts.
void EngineTransferQueueManager::ejectIfAsked(const RunningJob& job, const TransferExecutionSummary& summary)
{
    if (!job.externalVolume || !job.viewModel->ejectOnComplete() || summary.hasFailures() || summary.wasCancelled)
        return;
    const auto volumeRoot = FilePath::standardized(job.externalVolume->volumeURL.string());
    // Another job still writing to or reading from the volume keeps it: skipped without a word.
    for (const auto& waiting : queuedJobs_)
        if (usesVolume(waiting.request, volumeRoot)) return;
    for (const auto& [id, other] : running_)
        if (id != job.job.id && usesVolume(other.job.request, volumeRoot)) return;
    // The result comes back through a callback, so the volume name is copied; the job is gone from
    // the map by then.
    powerAndVolumeService_.ejectExternalVolume(
        *job.externalVolume, MainThread::callbackTo(*this, [name = job.externalVolume->volumeName](
                                                               EngineTransferQueueManager& manager,
                                                               const std::optional<EjectError>& failure) {
            const auto& localization = manager.localization_;
            if (failure)
                emit manager.statusNotice(
                    localization.string(LocalizationKey::transferStatusEjectFailed, name, failure->what()), true);
            else emit manager.statusNotice(localization.string(LocalizationKey::transferStatusEjected, name), false);
        }));
}

void EngineTransferQueueManager::failJob(const Uuid& jobID, const std::exception_ptr& error)
{
    const auto* const job = settledJob(jobID);
    if (!job) return;
    // Closes the shared progress panel, even if it was showing another job.
    windowController_.close();
    // A copy of its own, so the signal's receivers do not depend on the job's entry.
    const auto request = job->job.request;
    try {
        // Rethrown to recover its type: standard exceptions keep their message, and anything else
        // is reported with a general one.
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        emit transferFailed(thrown, request);
    } catch (...) {
        const std::runtime_error unknown("the transfer failed");
        emit transferFailed(unknown, request);
    }
    decrementActiveAndAdvanceQueue(jobID, true);
}

// Removes the ended job and starts waiting ones whose volume is free. With queueing on, at most
// one starts; with it switched off meanwhile, the loop goes on until no waiting job has a free
// volume. If jobs wait for disks A, A and B and the last job on A ends, the first A job starts.
void EngineTransferQueueManager::decrementActiveAndAdvanceQueue(const Uuid& finishedJobID, bool hasFailures)
{
    // Comes first, so that the ended job no longer counts as keeping its volume busy.
    running_.erase(finishedJobID);
    while (!queuedJobs_.empty()) {
        // Searches from the front, so the longest waiting job wins among those that can run. Keys
        // are worked out anew, since a volume may have appeared or gone since the job was queued.
        const auto next = std::find_if(queuedJobs_.begin(), queuedJobs_.end(), [&](const QueuedTransferJob& waiting) {
            const auto key = volumeKey(waiting.request.destinationDirectory);
            return std::none_of(running_.begin(), running_.end(),
                                [&](const auto& entry) { return entry.second.volumeKey == key; });
        });
        if (next == queuedJobs_.end()) break;
        // Copied before the erase, which makes the iterator invalid.
        auto job = *next;
        queuedJobs_.erase(next);
        // Announced before the start, so the new job's model receives a queue without the job
        // itself.
        queueChanged();
        startJob(std::move(job), latestSettings_);
        // With queueing on, one ended job releases at most one waiting job.
        if (latestSettings_.queueConcurrentTransfers) break;
    }
    // Back to idle only when nothing runs and nothing waits. The active view model is kept, so the
    // last job's panel can still be opened.
    if (running_.empty() && queuedJobs_.empty()) {
        setTransferActive(false);
        setActiveMode(std::nullopt);
        setActivePhase(TransferPhase::completed);
        windowController_.scheduleAutoCloseIfNeeded(hasFailures);
    }
}

void EngineTransferQueueManager::copyQueueIntoViewModel()
{
    if (activeViewModel_) activeViewModel_->setQueuedJobs(queuedJobs_);
}

// For changes in the queue's membership: updates the active panel, the listeners and the label
// together. Call it after queuedJobs_ has its new content.
void EngineTransferQueueManager::queueChanged()
{
    copyQueueIntoViewModel();
    emit queuedJobsChanged();
    labelChanged();
}

void EngineTransferQueueManager::removeQueuedJob(const Uuid& id)
{
    const auto removed = std::erase_if(queuedJobs_, [&](const QueuedTransferJob& job) { return job.id == id; });
    copyQueueIntoViewModel();
    // An unknown id, such as a job that has just started, sends no signals; the panel still got a
    // fresh copy of the queue above.
    if (removed == 0) return;
    emit queuedJobsChanged();
    labelChanged();
}

// Starts the job without looking at its volume, so it may run beside another on the same disk. An
// id no longer in the queue is ignored.
void EngineTransferQueueManager::startQueuedJobImmediately(const Uuid& id)
{
    const auto waiting = std::find_if(queuedJobs_.begin(), queuedJobs_.end(),
                                      [&](const QueuedTransferJob& job) { return job.id == id; });
    if (waiting == queuedJobs_.end()) return;
    auto job = *waiting;
    queuedJobs_.erase(waiting);
    queueChanged();
    startJob(std::move(job), latestSettings_);
}

void EngineTransferQueueManager::presentHUDIfAvailable()
{
    if (activeViewModel_) windowController_.present(activeViewModel_);
}

void EngineTransferQueueManager::togglePauseActiveTransfer()
{
    if (activeViewModel_) activeViewModel_->togglePause();
}

// Stops only the most recently started job; waiting jobs stay and may start when it ends.
void EngineTransferQueueManager::cancelActiveTransfer()
{
    if (!activeViewModel_) return;
    activeViewModel_->cancelTransfer();
    // A question the job is waiting on is answered with the cancellation.
    if (activeViewModel_->control()) conflictWindowController_.cancelTransfer(*activeViewModel_->control());
}

void EngineTransferQueueManager::cancelAllActiveTransfersForQuit()
{
    // Emptied first, so a job that ends through the cancellation finds no successor to start.
    queuedJobs_.clear();
    queueChanged();
    cancelRunningJobs();
    if (activeViewModel_) activeViewModel_->cancelTransfer();
}

// Cancels without waiting for the workers; in this code the destructor is what waits for them.
void EngineTransferQueueManager::cancelRunningJobs()
{
    // Every handle first, so that answering one job's question never shows another's.
    for (auto& [id, job] : running_) job.control->cancel();
    // Each job's questions are answered "cancel", so none holds the quit until its deadline.
    for (auto& [id, job] : running_) conflictWindowController_.cancelTransfer(*job.control);
}

// Ends all sleep blocks at once, without going through the single jobs.
void EngineTransferQueueManager::releasePowerAssertionsOnQuit() { powerAndVolumeService_.forceEndAllSleepAssertions(); }

void EngineTransferQueueManager::labelChanged() { emit changed(); }

// Shared body of the setters below. The field is written before the signal goes out, so a receiver
// that reads it back sees the new value.
template <typename Value>
void EngineTransferQueueManager::change(Value& field, Value value, void (EngineTransferQueueManager::*changed)(),
                                        bool showsInLabel)
{
    // Equal values send nothing, which keeps frequent progress reports from redrawing unchanged
    // views.
    if (field == value) return;
    field = std::move(value);
    emit(this->*changed)();
    if (showsInLabel) labelChanged();
}

// The last argument says whether the change also emits the general signal for the label.
void EngineTransferQueueManager::setTransferActive(bool active)
{
    change(isTransferActive_, active, &EngineTransferQueueManager::isTransferActiveChanged, true);
}

void EngineTransferQueueManager::setActiveMode(std::optional<TransferOperationMode> mode)
{
    change(activeMode_, mode, &EngineTransferQueueManager::activeModeChanged, true);
}

void EngineTransferQueueManager::setActivePhase(TransferPhase phase)
{
    change(activePhase_, phase, &EngineTransferQueueManager::activePhaseChanged, true);
}

// Whole percents, so the label hears of a change at most once per step, however many reports
// arrive.
void EngineTransferQueueManager::setActivePercent(int percent)
{
    change(activePercent_, percent, &EngineTransferQueueManager::activePercentChanged, true);
}

// Speed changes with almost any report, and it does not trigger the label's signal.
void EngineTransferQueueManager::setActiveSpeed(double bytesPerSecond)
{
    change(activeSpeedBytesPerSecond_, bytesPerSecond, &EngineTransferQueueManager::activeSpeedBytesPerSecondChanged,
           false);
}

// Takes the name by value so that it can be moved into the field. Like the speed, it leaves the
// label alone.
void EngineTransferQueueManager::setActiveCurrentFileName(std::string name)
{
    change(activeCurrentFileName_, std::move(name), &EngineTransferQueueManager::activeCurrentFileNameChanged, false);
}

}  // namespace quorvex
