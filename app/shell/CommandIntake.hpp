#pragma once

#include "core/model/FinderCommand.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Uuid.hpp"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

class FileCommands;
class SettingsCommands;
class ToolCommands;
class TransferCommands;
class UndoCommands;

// Takes the file-manager extension's commands in, from their file queue, the pasteboard mirror
// and links, and the Services entries' as the same commands, and runs each id once, in order, on
// the operation it names. While a prompt is up both wait for it (PromptQueue), so a command never
// asks inside another command's prompt; the drain leaves the commands in their queue meanwhile,
// and a link's command waits in the queue too. What was taken but not run goes back where it came
// from. Main thread only.
class CommandIntake : public QObject {
    Q_OBJECT

public:
    // Not owned: everything outlives the intake.
    struct Collaborators {
        const SharedContainerStore& container;
        CommandQueueRepository& commandQueue;
        TransferCommands& transferCommands;
        UndoCommands& undoCommands;
        FileCommands& fileCommands;
        ToolCommands& toolCommands;
        SettingsCommands& settingsCommands;
        // A command run on the defaults would act on an empty session: nothing runs while the
        // shared state is unread.
        std::function<bool()> isStartStateUnread;
        std::function<void()> openMainWindow;
    };

    explicit CommandIntake(Collaborators collaborators, QObject* parent = nullptr);
    // A staging still on its worker will publish nothing now; what waited for it is not lost.
    ~CommandIntake() override;

    void processPendingCommands();
    // Runs the command a URL carries (only with the right token), then drains the queues.
    void handleIncomingURL(const std::string& url);
    // A Services call as the command the extension would send for it, on disk before the call is
    // answered and run in its turn on a later turn of the loop, so a prompt it opens never holds
    // the answer. `asServices`: a staging also gives an earlier cut's icons back and plays the
    // sound, as the Services entries do.
    void takeFromServices(const PendingFinderCommand& command, bool asServices);
    [[nodiscard]] const std::set<Uuid>& processedCommandIDs() const { return processedCommandIDs_; }
    // What ran before this start runs no more.
    void setProcessedCommandIDs(std::set<Uuid> ids) { processedCommandIDs_ = std::move(ids); }

private:
    // A command taken in, with the queue it came from.
    struct TakenCommand;
    // One drain after `delay`, however many drains find something locked meanwhile.
    void retryDrainAfter(std::chrono::milliseconds delay);
    // Runs the commands in order, each id once; a run of staging commands among them becomes
    // one staging (one session write, one notification, one change of the views), and what
    // follows it runs once it is made (a large one is made on a worker). A command leaves its
    // queue once it has run; those not run (the shared folder locked, or the application
    // quitting) go back, in order, and a locked folder is tried again later.
    void executeCommands(std::vector<TakenCommand> commands);
    // Takes the command off its queue: it has run.
    void settle(const TakenCommand& taken);
    // Puts commands taken but not run back on their queues, in order.
    void giveBack(const std::vector<TakenCommand>& commands);
    // Those of the commands that came by the mirror or a link, which go back to the mirror.
    [[nodiscard]] static std::vector<PendingFinderCommand> withoutQueue(const std::vector<TakenCommand>& commands);
    void returnToMirror(const std::vector<PendingFinderCommand>& commands) const;
    // Marks the id as executed; false when it was already.
    bool markProcessed(const Uuid& id);
    // A command taken but not run after all.
    void unmarkProcessed(const Uuid& id);
    // Writes the executed ids when they changed, so that a command delivered again after a
    // restart (a link sent twice, a file read again after a crash) does not run again. One that
    // cannot be written is tried again until it is, also with no command after it.
    void recordExecuted();
    // Puts commands from the mirror or a link that must wait in the file queue, where they
    // outlive the application; one that cannot be put stays as it came, and one that ran already
    // is not put.
    void keepOnDisk(std::vector<TakenCommand>& commands);
    // A command that must wait, on disk, or held in memory for the next drain should it not be put.
    void keepWaiting(const PendingFinderCommand& command);
    // Adds the mirror's commands to those taken from the queue, each id once, and takes off the
    // mirror those now on disk or run.
    void takeFromMirror(std::vector<PendingFinderCommand>& mirrored, std::vector<TakenCommand>& commands);
    // Takes the commands off the mirror without waiting; a later drain tries again.
    void leaveMirror(const std::vector<Uuid>& ids);
    void dispatch(const FinderCommandAction& action);
    struct StagingRun;
    void stageThenExecute(const StagingRun& staging, std::vector<TakenCommand> stagingCommands,
                          std::vector<TakenCommand> rest);

    const SharedContainerStore& container_;
    CommandQueueRepository& commandQueue_;
    TransferCommands* transferCommands_;
    UndoCommands* undoCommands_;
    FileCommands* fileCommands_;
    ToolCommands* toolCommands_;
    SettingsCommands* settingsCommands_;
    std::function<bool()> isStartStateUnread_;
    std::function<void()> openMainWindow_;
    std::set<Uuid> processedCommandIDs_;
    // The commands from the mirror or a link that wait for a staging made on a worker.
    std::vector<PendingFinderCommand> commandsAwaitingStaging_;
    // One drain waits for the prompt that is up, however many wake-ups come meanwhile.
    bool drainWaitsForPrompt_ = false;
    // A drain is due again once what another program kept locked (the shared folder, the
    // mirror's command list) may be free.
    bool drainRetryScheduled_ = false;
    // Commands a staging kept out by another program's lock gave back wait for the drain due
    // then: a command by link waits behind them, in the order it came.
    bool commandsWaitForTheLock_ = false;
    // A drain is due for commands the queue left (locked or slow); the other ways in run meanwhile.
    bool queueRetryScheduled_ = false;
    // The executed ids changed since they were last written.
    bool executedUnrecorded_ = false;
    // Their write failed (told once in the log until it succeeds); it is tried again shortly.
    bool recordFailing_ = false;
    bool recordRetryScheduled_ = false;
    // Commands from links that had to wait and could not be queued: the next drain takes them.
    std::vector<PendingFinderCommand> heldCommands_;
    // Services stagings not yet run, which stage as the Services entries do.
    std::set<Uuid> servicesStagings_;
};

}  // namespace quorvex
