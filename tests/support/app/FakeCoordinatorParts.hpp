/*
 * Stands in for the services a coordinator works with, so that a test can set what they answer and
 * read what they were asked. Most fakes here append a line to one shared CallLog, which gives the
 * order of calls across different services, while their public fields hold the answers and keep
 * the arguments worth checking. Requests are recorded and seldom acted on: state such as an active
 * transfer changes only when the test sets it. FakeCoordinatorParts owns the log and the fakes,
 * and its parts() wires them together for the coordinator.
 */
#pragma once

#include "app/platform/FeedbackNotifier.hpp"
#include "app/ports/CoordinatorParts.hpp"
#include "app/transfer/TransferPowerAndVolumeService.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/app/FakeGeneralPasteboard.hpp"
#include "tests/support/app/FakeProcessActivities.hpp"
#include "tests/support/app/FakeSystemSounds.hpp"
#include "tests/support/app/FakeToolModels.hpp"
#include "tests/support/app/FakeUserNotificationCenter.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeVolumeEjector.hpp"
#include "tests/support/app/FakeWorkspace.hpp"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvex::testing {

class FakeShortcutMonitor final : public FinderKeyboardShortcutMonitor {
public:
    explicit FakeShortcutMonitor(CallLog& log) : log_(log) {}
    // The three flags are answers the test sets; no method here changes them, not even a request
    // for permission or stopTap.
    bool accessibilityGranted = false;
    bool tapActive = false;
    bool sessionSupported = true;
    std::vector<CutSession> stagedSessions;

    void updateStagedSession(const CutSession& session, bool record) override
    {
        stagedSessions.push_back(session);
        // The record flag is part of the line, so a staging that is to be recorded reads
        // "monitor.updateStagedSession true". The session itself goes to stagedSessions, in the
        // order of the calls.
        log_.push_back(std::string("monitor.updateStagedSession ") + (record ? "true" : "false"));
    }
    void updateShortcuts(const ShortcutPreferences&) override { log_.push_back("monitor.updateShortcuts"); }
    bool isAccessibilityGranted() const override { return accessibilityGranted; }
    bool isTapActive() const override { return tapActive; }
    bool isSessionSupported() const override { return sessionSupported; }
    void stopTap() override { log_.push_back("monitor.stopTap"); }
    bool refreshAndEnsureRunning() override
    {
        log_.push_back("monitor.refreshAndEnsureRunning");
        // The handler runs before the return value is read, so a handler that changes tapActive
        // also changes what the caller gets. It runs on each call, whether or not a flag has
        // changed.
        if (onStatusChanged) onStatusChanged();
        return tapActive;
    }
    void requestAccessibilityPermissionAndWatch() override { log_.push_back("monitor.requestAccessibility"); }
    void resetStaleAccessibilityAndRequest() override { log_.push_back("monitor.resetStaleAccessibility"); }

private:
    CallLog& log_;
};

class FakeFinderBridge final : public FinderBridgeService {
public:
    explicit FakeFinderBridge(CallLog& log) : log_(log) {}
    void openAutomationSettings() override { log_.push_back("bridge.openAutomationSettings"); }

private:
    CallLog& log_;
};

class FakeGlobalShortcuts final : public GlobalShortcutManager {
public:
    explicit FakeGlobalShortcuts(CallLog& log) : log_(log) {}
    // Registers nothing with the desktop and leaves refused as it is: a refusal set before an
    // apply is still reported after it. Each apply replaces both the shortcuts and the handler of
    // the one before.
    void apply(const ShortcutPreferences& shortcuts, std::function<void(GlobalShortcutAction)> onTrigger) override
    {
        applied = shortcuts;
        trigger = std::move(onTrigger);
        log_.push_back("hotkeys.apply");
    }
    void setSuspended(bool value) override
    {
        suspended = value;
        log_.push_back(std::string("hotkeys.suspend ") + (value ? "true" : "false"));
    }
    std::map<GlobalShortcutAction, HotKeyRefusal> refusedHotKeys() const override { return refused; }
    // What the desktop refused, told as the real manager tells it.
    void refuse(std::map<GlobalShortcutAction, HotKeyRefusal> refusals)
    {
        // Stored before the handler is told, so that a handler which asks refusedHotKeys at once
        // sees the new refusals.
        refused = std::move(refusals);
        if (onStatusChanged) onStatusChanged();
    }
    // What the last apply registered with, and its handler (as a pressed key would call it).
    ShortcutPreferences applied;
    // Empty until the first apply, and calling an empty std::function throws
    // std::bad_function_call. A test has to have the shortcuts applied before it calls this.
    std::function<void(GlobalShortcutAction)> trigger;
    // Only a record of the last setSuspended: trigger still reaches the handler while this is
    // true.
    bool suspended = false;
    std::map<GlobalShortcutAction, HotKeyRefusal> refused;

private:
    CallLog& log_;
};

// The quick answer is `enabled`; the thorough one waits until the test gives it.
class FakeExtensionStatus final : public FinderExtensionStatusService {
public:
    explicit FakeExtensionStatus(CallLog& log) : log_(log) {}
    bool enabled = false;
    std::vector<std::function<void(bool)>> pending;

    bool isExtensionEnabled() const override
    {
        // The log is held by reference, so this const method can write to it, and even a plain
        // query shows up among the calls.
        log_.push_back("extension.isEnabled");
        return enabled;
    }
    void checkExtensionEnabledAsync(std::function<void(bool)> completion) override
    {
        log_.push_back("extension.checkAsync");
        // Kept uncalled until answer, which lets a test look at the coordinator while the check is
        // still under way. Several checks can wait at once.
        pending.push_back(std::move(completion));
    }
    void openExtensionManagementSettings() override { log_.push_back("extension.openSettings"); }
    // Gives the same answer to every check waiting now, in the order they were asked.
    void answer(bool answer)
    {
        // The waiting checks are moved out first because a completion may ask again, which would
        // grow pending while it is being walked. With two waiting, if the first asks again, both
        // get this answer and the new check stays in pending for the next one.
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& completion : waiting) completion(answer);
    }

private:
    CallLog& log_;
};

class FakeLoginItems final : public LoginItemService {
public:
    explicit FakeLoginItems(CallLog& log) : log_(log) {}
    bool enabled = false;
    // Set apart from enabled, so a test can combine the two answers freely.
    bool approval = false;
    void ensureRegisteredIfPreferred(bool preferred) override
    {
        log_.push_back(std::string("login.ensureRegistered ") + (preferred ? "true" : "false"));
    }
    bool isEnabled() const override { return enabled; }
    bool requiresApproval() const override { return approval; }
    // What setEnabled answers; the flags stay as the test sets them.
    bool setEnabledResult = true;
    bool setEnabled(bool wanted) override
    {
        log_.push_back(std::string("login.setEnabled ") + (wanted ? "true" : "false"));
        // A true result does not turn enabled on; a test that wants isEnabled to follow must set
        // that flag itself.
        return setEnabledResult;
    }
    void openLoginItemsSettings() override { log_.push_back("login.openSettings"); }

private:
    CallLog& log_;
};

class FakeTransferQueue final : public TransferQueueManager {
public:
    explicit FakeTransferQueue(CallLog& log) : log_(log) {}
    // These fields describe a transfer that does not exist, and the commands below leave them
    // alone. After cancelActiveTransfer, for instance, isTransferActive still answers whatever the
    // test put here.
    bool active = false;
    TransferOperationMode mode = TransferOperationMode::cut;
    TransferPhase phase = TransferPhase::transferring;
    int percent = 0;
    int queued = 0;

    bool isTransferActive() const override { return active; }
    TransferOperationMode activeMode() const override { return mode; }
    TransferPhase activePhase() const override { return phase; }
    int activePercent() const override { return percent; }
    int queuedJobCount() const override { return queued; }
    void cancelAllActiveTransfersForQuit() override { log_.push_back("queue.cancelAllForQuit"); }
    void enqueue(const TransferRequest& request, const AppSettings&, bool isRetry) override
    {
        // The request is copied with its retry flag and goes no further. The settings are dropped,
        // and queued does not grow, so after one enqueue queuedJobCount still answers 0 unless the
        // test says otherwise.
        enqueued.push_back({request, isRetry});
        log_.push_back("queue.enqueue");
    }
    void presentHUDIfAvailable() override { log_.push_back("queue.presentHUD"); }
    void togglePauseActiveTransfer() override { log_.push_back("queue.togglePause"); }
    void cancelActiveTransfer() override { log_.push_back("queue.cancelActive"); }
    void releasePowerAssertionsOnQuit() override { log_.push_back("queue.releasePower"); }

    struct Enqueued {
        TransferRequest request;
        bool isRetry = false;
    };
    std::vector<Enqueued> enqueued;

private:
    CallLog& log_;
};

// Keeps the presented models as the real windows would.
class FakeToolWindows final : public ToolWindows {
public:
    explicit FakeToolWindows(CallLog& log) : log_(log) {}
    // Writes the same log line as the overload that takes a model, but leaves dropShelfVisible
    // unchanged. The log alone cannot tell the two apart.
    void showDropShelf() override { log_.push_back("tools.showDropShelf"); }
    void presentBatchRename(std::unique_ptr<ToolViewModel> model) override { keep("batchRename", std::move(model)); }
    void presentChecksum(std::unique_ptr<ToolViewModel> model) override { keep("checksum", std::move(model)); }
    void presentFolderOrganizer(std::unique_ptr<ToolViewModel> model) override
    {
        keep("folderOrganizer", std::move(model));
    }
    void presentMediaTools(std::unique_ptr<ToolViewModel> model) override { keep("mediaTools", std::move(model)); }
    void showDropShelf(DropShelfViewModel&) override
    {
        dropShelfVisible = true;
        log_.push_back("tools.showDropShelf");
    }
    void hideDropShelf() override
    {
        dropShelfVisible = false;
        log_.push_back("tools.hideDropShelf");
    }
    void toggleDropShelf(DropShelfViewModel&) override
    {
        // The log line is the same in both directions, so the outcome has to be read from
        // isDropShelfVisible.
        dropShelfVisible = !dropShelfVisible;
        log_.push_back("tools.toggleDropShelf");
    }
    bool isDropShelfVisible() const override { return dropShelfVisible; }

    bool dropShelfVisible = false;
    // The model each tool window shows now, by tool.
    std::map<std::string, std::unique_ptr<ToolViewModel>> presented;

private:
    // Takes ownership of the model under its tool's name. A second model for the same tool
    // destroys the first, so a pointer a test took to the earlier one dangles from then on; models
    // of other tools stay.
    void keep(const std::string& tool, std::unique_ptr<ToolViewModel> model)
    {
        log_.push_back("tools.present " + tool);
        presented[tool] = std::move(model);
    }
    CallLog& log_;
};

// The coordinator's parts as fakes that write one call log; notifications run when the test
// pumps `mainThread`.
struct FakeCoordinatorParts {
    // Declared first, so that it is built before the fakes that refer to it and destroyed after
    // them.
    CallLog log;
    FakeUserPrompts prompts;
    FakeSystemSounds sounds;
    FakeUserNotificationCenter notifications;
    PumpedExecutor mainThread;
    // Built from the three members above it, and members are initialised in the order of
    // declaration, so these must stay ahead of it. The same holds for activities and ejector and
    // the service made from them.
    FeedbackNotifier feedbackNotifier{sounds, notifications, mainThread.executor()};
    FakeProcessActivities activities;
    FakeVolumeEjector ejector;
    TransferPowerAndVolumeService powerAndVolumeService{activities, ejector};
    FakeGlobalShortcuts globalShortcuts{log};
    FakeShortcutMonitor shortcutMonitor{log};
    FakeExtensionStatus extensionStatus{log};
    FakeLoginItems loginItems{log};
    FakeTransferQueue transferQueue{log};
    FakeToolWindows toolWindows{log};
    FakeFinderBridge finderBridge{log};
    FakeToolModels toolModels{log};
    FakeWorkspace workspace;
    FakeGeneralPasteboard pasteboard;
    // Read anew at each call of the function parts() hands out, so a change made later shows at
    // the next call.
    std::vector<std::string> systemLanguages{"en"};
    // A real hot-key manager instead of the fake, when a test sets one.
    GlobalShortcutManager* realGlobalShortcuts = nullptr;

    // The shelf the coordinator makes (or will make) through the tool models.
    FakeDropShelf& dropShelf() { return toolModels.dropShelf(); }

    // Chooses the hot-key manager at the moment of the call, so realGlobalShortcuts must be set
    // before. The two lambdas keep a pointer to this struct, which therefore has to stay in place
    // and outlive whatever uses the parts.
    CoordinatorParts parts()
    {
        return CoordinatorParts{prompts,
                                feedbackNotifier,
                                powerAndVolumeService,
                                realGlobalShortcuts != nullptr ? *realGlobalShortcuts : globalShortcuts,
                                shortcutMonitor,
                                extensionStatus,
                                loginItems,
                                transferQueue,
                                toolWindows,
                                workspace,
                                pasteboard,
                                [this] { log.push_back("app.activate"); },
                                [this] { return systemLanguages; },
                                finderBridge,
                                toolModels};
    }
};

}  // namespace quorvex::testing
