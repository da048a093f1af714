#pragma once

#include "core/model/CutSession.hpp"
#include "core/model/KeyboardShortcuts.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The desktop key monitor that turns cut, copy and paste keys in the file manager into staging.
class FinderKeyboardShortcutMonitor {
public:
    virtual ~FinderKeyboardShortcutMonitor() = default;
    virtual void updateStagedSession(const CutSession& session, bool recordCurrentPasteboardChangeCount) = 0;
    virtual void updateShortcuts(const ShortcutPreferences& shortcuts) = 0;
    [[nodiscard]] virtual bool isAccessibilityGranted() const = 0;
    [[nodiscard]] virtual bool isTapActive() const = 0;
    // Whether this desktop session lets us take keys at all; a Wayland session never does, so
    // there is nothing to ask for there.
    [[nodiscard]] virtual bool isSessionSupported() const { return true; }
    virtual void stopTap() = 0;
    // Starts the tap when the shortcuts are on and access is granted, else stops it; reports
    // through onStatusChanged and answers whether the tap runs.
    virtual bool refreshAndEnsureRunning() = 0;
    // Asks for the access the tap needs and keeps watching for the grant.
    virtual void requestAccessibilityPermissionAndWatch() = 0;
    // Forgets an earlier, stale grant, then asks again.
    virtual void resetStaleAccessibilityAndRequest() = 0;

    // Set by the coordinator; called on the main thread.
    std::function<void(const std::vector<std::filesystem::path>& urls)> onCutSelection;
    std::function<void(const std::vector<std::filesystem::path>& urls, bool playSound)> onCopySelection;
    // The source paths, when given, are pasted instead of the staged items.
    std::function<void(const std::filesystem::path& destination, bool forceMove,
                       const std::optional<std::vector<std::string>>& sourcePaths)>
        onPasteIntoDirectory;
    std::function<void()> onExternalPasteboardSupersededSession;
    std::function<void()> onAutomationDenied;
    // A cut or copy key whose selection could not be read: nothing was staged for it.
    std::function<void()> onSelectionNotRead;
    std::function<void()> onStatusChanged;
};

}  // namespace quorvex
