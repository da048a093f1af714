#pragma once

#include <QDBusConnection>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvex {

// A page of the desktop's own settings application.
enum class SettingsPane { keyboardShortcuts, startupApplications };

// The desktop's file manager, browser and terminal, as the application's commands reach them.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Shows the items selected in a file-manager window; returns without waiting for it.
    virtual void activateFileViewerSelecting(const std::vector<std::filesystem::path>& items) = 0;
    // Opens a web address or a file with the user's default application; false when nothing
    // could be started.
    virtual bool openURL(const std::string& url) = 0;
    // A terminal whose working directory is the folder; false, and nothing started, when the
    // path is not an existing folder.
    virtual bool openTerminal(const std::filesystem::path& folder) = 0;
    // File managers here watch the file system themselves: nothing to tell them.
    virtual void noteFileSystemChanged(const std::filesystem::path& path) = 0;
    // Whether the desktop has a settings application that shows the pane; a button that would
    // open nothing is not shown.
    [[nodiscard]] virtual bool canOpenSettingsPane(SettingsPane pane) const = 0;
    // Opens the pane in the desktop's settings; false when there is none or it could not start.
    virtual bool openSettingsPane(SettingsPane pane) = 0;
};

// Starts a program with an argument list (never through a shell); false when it cannot start.
using ProgramLauncher = std::function<bool(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::filesystem::path& workingDirectory)>;

// The program found on PATH and started detached.
[[nodiscard]] ProgramLauncher detachedProgramLauncher();

// FileManager1 over the session bus for reveal, xdg-open to open, x-terminal-emulator for the
// terminal; GNOME's or KDE's settings application, whichever is installed (the running desktop's
// first), for a settings pane.
class LinuxWorkspace final : public Workspace {
public:
    explicit LinuxWorkspace(QDBusConnection sessionBus, ProgramLauncher launcher = detachedProgramLauncher());

    void activateFileViewerSelecting(const std::vector<std::filesystem::path>& items) override;
    bool openURL(const std::string& url) override;
    bool openTerminal(const std::filesystem::path& folder) override;
    void noteFileSystemChanged(const std::filesystem::path&) override {}
    [[nodiscard]] bool canOpenSettingsPane(SettingsPane pane) const override;
    bool openSettingsPane(SettingsPane pane) override;

private:
    QDBusConnection bus_;
    ProgramLauncher launch_;
};

}  // namespace quorvex
