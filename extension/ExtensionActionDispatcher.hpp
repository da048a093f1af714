#pragma once

#include "core/model/FinderCommand.hpp"
#include "core/services/PathFormattingService.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "extension/MenuActionPayload.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvex {

// Carries out a chosen menu action: stages, clears and copies paths itself, and hands every
// other action to the application as a command (file queue and notification, and a URL of our
// scheme when the application must come forward, is not running, or the folder is not the app
// group's). Reports nothing to the user.
class ExtensionActionDispatcher {
public:
    // What the dispatcher needs of its host and of the running system; tests put recorders here.
    struct Hooks {
        std::function<std::vector<std::filesystem::path>()> currentSelection;
        std::function<void(const std::string&)> setClipboardText;
        // Hands the URL to the application (starting it when needed); the result is not observed.
        std::function<void(const std::string& url, bool activate)> openURL = deliverToApplication;
        std::function<bool()> isApplicationRunning = applicationIsRunning;
    };

    ExtensionActionDispatcher(SharedContainerStore container, std::function<void()> onLocalStateMutated,
                              std::function<void()> onPasteDispatched, Hooks hooks);

    // Never throws.
    void execute(const MenuActionPayload& payload);
    void performStage(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode, bool append);
    void performPaste(const std::filesystem::path& destination);
    // Never throws.
    void dispatchToHostApp(const FinderCommandAction& action, bool activateHost);

    // The application's lock is held (ApplicationInstance).
    [[nodiscard]] static bool applicationIsRunning();
    // Delivers on a thread of its own, so the file manager's loop never waits for a start.
    static void deliverToApplication(const std::string& url, bool activate);
    // The application's program: the extension's bundle lies in its PlugIns folder.
    [[nodiscard]] static std::filesystem::path applicationExecutable();

private:
    SharedContainerStore container_;
    CutClipboardService clipboardService_;
    CommandQueueRepository commandQueue_;
    PathFormattingService pathFormatter_;
    std::function<void()> onLocalStateMutated_;
    std::function<void()> onPasteDispatched_;
    Hooks hooks_;

    void run(const MenuActionPayload& payload);
};

}  // namespace quorvex
