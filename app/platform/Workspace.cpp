/*
 * Hands desktop tasks to other programs: showing files in the file manager, opening URLs, settings
 * panes and a terminal. Programs start through the ProgramLauncher given to the constructor;
 * detachedProgramLauncher supplies one that searches PATH and spawns detached. Showing files goes
 * over the session bus first and falls back to that launcher. The bool results tell whether a
 * launch was accepted, not how the started program fared.
 */
#include "app/platform/Workspace.hpp"

#include "app/platform/BusCalls.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/FileURIs.hpp"
#include "platform/Log.hpp"

#include <QDBusMessage>
#include <QStringList>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr int busTimeoutMilliseconds = 3000;

// Returns the first executable match in PATH order. An unset PATH uses the default list; one that
// is set but empty finds nothing.
std::optional<fs::path> findOnPath(const std::string& program)
{
    const char* variable = std::getenv("PATH");
    std::istringstream folders(variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry traditionally means the current directory; it is skipped, so programs are
        // not picked up from there.
        if (folder.empty()) continue;
        const auto candidate = fs::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

struct SettingsCommand {
    std::string program;
    std::string argument;
};

// The settings application installed here that shows the pane, the current desktop's own first.
std::optional<SettingsCommand> settingsCommand(SettingsPane pane)
{
    // Any pane other than keyboardShortcuts gets the applications or autostart page.
    const bool keyboard = pane == SettingsPane::keyboardShortcuts;
    const SettingsCommand gnome{"gnome-control-center", keyboard ? "keyboard" : "applications"};
    const SettingsCommand kde{"systemsettings", keyboard ? "kcm_keys" : "kcm_autostart"};
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // XDG_CURRENT_DESKTOP may list several names separated by colons, hence the substring search.
    const bool kdeFirst = desktop != nullptr && std::string_view(desktop).find("KDE") != std::string_view::npos;
    // The desktop only sets the order: under KDE without systemsettings, an installed
    // gnome-control-center is still chosen.
    for (const auto* command : kdeFirst ? std::array{&kde, &gnome} : std::array{&gnome, &kde})
        if (findOnPath(command->program)) return *command;
    return std::nullopt;
}

bool openWith(const ProgramLauncher& launch, const std::string& url)
{
    // An argument that looks like an option would be read as one.
    if (url.empty() || url.front() == '-') return false;
    return launch("xdg-open", {url}, {});
}

}  // namespace

ProgramLauncher detachedProgramLauncher()
{
    return [](const std::string& program, const std::vector<std::string>& arguments, const fs::path& workingDirectory) {
        // Looked up on each launch, so a program installed while the application runs is found.
        const auto found = findOnPath(program);
        if (!found) {
            Log::error("workspace", program + " is not installed");
            return false;
        }
        return ApplicationInstance::spawnDetached(*found, arguments, workingDirectory);
    };
}

LinuxWorkspace::LinuxWorkspace(QDBusConnection sessionBus, ProgramLauncher launcher)
    : bus_(std::move(sessionBus)), launch_(std::move(launcher))
{
}

void LinuxWorkspace::activateFileViewerSelecting(const std::vector<fs::path>& items)
{
    if (items.empty()) return;
    QStringList uris;
    for (const auto& item : items) uris << QString::fromStdString(FileURIs::fromPath(item));
    auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    // The handler runs after this call has returned, so it holds its own copies of the launcher
    // and the items. Any answer but a proper reply leads to the fallback.
    BusCalls::whenAnswered(bus_, call, busTimeoutMilliseconds, [launch = launch_, items](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage) return;
        // No file manager on the bus: open each distinct parent folder instead.
        std::set<fs::path> parents;
        // The set drops duplicates: /a/x, /a/y and /b/z open /a and /b once each.
        for (const auto& item : items) parents.insert(item.parent_path());
        for (const auto& parent : parents) (void)openWith(launch, FileURIs::fromPath(parent));
    });
}

bool LinuxWorkspace::openURL(const std::string& url) { return openWith(launch_, url); }

bool LinuxWorkspace::canOpenSettingsPane(SettingsPane pane) const { return settingsCommand(pane).has_value(); }

bool LinuxWorkspace::openSettingsPane(SettingsPane pane)
{
    // Searched afresh, so the call needs no earlier canOpenSettingsPane and returns false if the
    // program has gone since.
    const auto command = settingsCommand(pane);
    if (!command) return false;
    return launch_(command->program, {command->argument}, {});
}

bool LinuxWorkspace::openTerminal(const fs::path& folder)
{
    std::error_code error;
    // The error_code overload turns a missing or unreadable folder into false instead of an
    // exception.
    if (!folder.is_absolute() || !fs::is_directory(folder, error)) return false;
    // The folder is only the working directory: no argument carries its name, so no name can
    // become a command or an option.
    return launch_("x-terminal-emulator", {}, folder);
}

}  // namespace quorvex
