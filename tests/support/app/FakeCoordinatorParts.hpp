#pragma once

#include "app/shell/CoordinatorParts.hpp"
#include "app/shell/FeedbackNotifier.hpp"
#include "app/shell/TransferPowerAndVolumeService.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/app/FakeProcessActivities.hpp"
#include "tests/support/app/FakeSystemSounds.hpp"
#include "tests/support/app/FakeUserNotificationCenter.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeVolumeEjector.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

// Every call the coordinator's collaborators take, in order, as short texts.
using CallLog = std::vector<std::string>;

class FakeShortcutMonitor final : public FinderKeyboardShortcutMonitor {
public:
    explicit FakeShortcutMonitor(CallLog& log) : log_(log) {}
    bool accessibilityGranted = false;
    bool tapActive = false;
    std::vector<CutSession> stagedSessions;

    void updateStagedSession(const CutSession& session, bool record) override
    {
        stagedSessions.push_back(session);
        log_.push_back(std::string("monitor.updateStagedSession ") + (record ? "true" : "false"));
    }
    void updateShortcuts(const ShortcutPreferences&) override { log_.push_back("monitor.updateShortcuts"); }
    bool isAccessibilityGranted() const override { return accessibilityGranted; }
    bool isTapActive() const override { return tapActive; }
    void stopTap() override { log_.push_back("monitor.stopTap"); }

private:
    CallLog& log_;
};

class FakeGlobalShortcuts final : public GlobalShortcutManager {
public:
    explicit FakeGlobalShortcuts(CallLog& log) : log_(log) {}
    void apply(const ShortcutPreferences&, std::function<void(GlobalShortcutAction)>) override
    {
        log_.push_back("hotkeys.apply");
    }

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
        log_.push_back("extension.isEnabled");
        return enabled;
    }
    void checkExtensionEnabledAsync(std::function<void(bool)> completion) override
    {
        log_.push_back("extension.checkAsync");
        pending.push_back(std::move(completion));
    }
    void openExtensionManagementSettings() override { log_.push_back("extension.openSettings"); }
    void answer(bool answer)
    {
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
    bool approval = false;
    void ensureRegisteredIfPreferred(bool preferred) override
    {
        log_.push_back(std::string("login.ensureRegistered ") + (preferred ? "true" : "false"));
    }
    bool isEnabled() const override { return enabled; }
    bool requiresApproval() const override { return approval; }

private:
    CallLog& log_;
};

class FakeDropShelf final : public DropShelfViewModel {
public:
    explicit FakeDropShelf(CallLog& log) : log_(log) {}
    std::vector<FavoriteDestination> favorites;
    std::vector<std::filesystem::path> added;
    void setFavoriteDestinations(const std::vector<FavoriteDestination>& given) override
    {
        favorites = given;
        log_.push_back("shelf.favorites " + std::to_string(given.size()));
    }
    void addURLs(const std::vector<std::filesystem::path>& urls) override
    {
        added.insert(added.end(), urls.begin(), urls.end());
        log_.push_back("shelf.add " + std::to_string(urls.size()));
    }

private:
    CallLog& log_;
};

class FakeTransferQueue final : public TransferQueueManager {
public:
    explicit FakeTransferQueue(CallLog& log) : log_(log) {}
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

class FakeToolWindows final : public ToolWindows {
public:
    explicit FakeToolWindows(CallLog& log) : log_(log) {}
    void showDropShelf() override { log_.push_back("tools.showDropShelf"); }

private:
    CallLog& log_;
};

// The coordinator's parts as fakes that write one call log; notifications run when the test
// pumps `mainThread`.
struct FakeCoordinatorParts {
    CallLog log;
    FakeUserPrompts prompts;
    FakeSystemSounds sounds;
    FakeUserNotificationCenter notifications;
    PumpedExecutor mainThread;
    FeedbackNotifier feedbackNotifier{sounds, notifications, mainThread.executor()};
    FakeProcessActivities activities;
    FakeVolumeEjector ejector;
    TransferPowerAndVolumeService powerAndVolumeService{activities, ejector};
    FakeGlobalShortcuts globalShortcuts{log};
    FakeShortcutMonitor shortcutMonitor{log};
    FakeExtensionStatus extensionStatus{log};
    FakeLoginItems loginItems{log};
    FakeDropShelf dropShelf{log};
    FakeTransferQueue transferQueue{log};
    FakeToolWindows toolWindows{log};
    std::vector<std::string> systemLanguages{"en"};

    CoordinatorParts parts()
    {
        return CoordinatorParts{prompts,
                                feedbackNotifier,
                                powerAndVolumeService,
                                globalShortcuts,
                                shortcutMonitor,
                                extensionStatus,
                                loginItems,
                                dropShelf,
                                transferQueue,
                                toolWindows,
                                [this] { log.push_back("app.activate"); },
                                [this] { return systemLanguages; }};
    }
};

}  // namespace quorvex::testing
