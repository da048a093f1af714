/*
 * Registers the application for login by writing one desktop entry into the autostart folder, and
 * works out the status by reading that file back. Nothing is cached: status() compares the file's
 * current text with what registerItem() would write for this executable, so edits made by the
 * desktop or the user show at the next call. File errors are caught and logged or turned into a
 * result.
 */
#include "app/integration/LoginItemAutostart.hpp"

#include "app/platform/DesktopEntryText.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <cstdlib>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "LoginItem";
constexpr auto desktopEntryGroup = "Desktop Entry";

// Shared by writing and checking: if the two built this line differently, a freshly written entry
// would read as not registered.
std::string execValue(const fs::path& executable) { return DesktopEntryText::execLine(executable, {"--background"}); }

// Only these exact values count; a missing key leaves the entry switched on.
bool switchedOffByTheDesktop(const std::string& entry)
{
    return DesktopEntryText::value(entry, desktopEntryGroup, "Hidden") == "true" ||
           DesktopEntryText::value(entry, desktopEntryGroup, "X-GNOME-Autostart-enabled") == "false";
}

}  // namespace

fs::path runningExecutable()
{
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    // The empty path makes status() answer notFound and registerItem() refuse.
    return error ? fs::path() : executable;
}

AutostartLoginItem::AutostartLoginItem(std::string bundleIdentifier, std::string displayName, fs::path executable)
    : bundleIdentifier_(std::move(bundleIdentifier)), displayName_(std::move(displayName)),
      executable_(std::move(executable))
{
}

fs::path AutostartLoginItem::autostartFolder()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative value is passed over: with "conf" the home folder's .config is used.
    if (configHome != nullptr && fs::path(configHome).is_absolute()) return fs::path(configHome) / "autostart";
    return UserDirectories::home() / ".config" / "autostart";
}

fs::path AutostartLoginItem::file() const { return autostartFolder() / (bundleIdentifier_ + ".desktop"); }

std::string AutostartLoginItem::entry(const std::string& displayName, const fs::path& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           displayName +
           "\n"
           "Exec=" +
           execValue(executable) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus AutostartLoginItem::status() const
{
    if (executable_.empty()) return LoginItemStatus::notFound;
    const auto path = file();
    std::error_code error;
    // A failed check also gives false here, so a path that cannot be examined counts as not
    // registered.
    if (!fs::exists(path, error)) return LoginItemStatus::notRegistered;
    try {
        const auto text = AtomicFile::read(path);
        // Checked before the Exec line, so a switched-off entry reports requiresApproval even if
        // it starts another program.
        if (switchedOffByTheDesktop(text)) return LoginItemStatus::requiresApproval;
        // An entry that starts another program (an older copy, or this one before it moved) does
        // not start this one: not registered, so a user who wants it gets it written anew.
        if (DesktopEntryText::value(text, desktopEntryGroup, "Exec") != execValue(executable_))
            return LoginItemStatus::notRegistered;
    } catch (const std::exception&) {
        Log::currentException(logCategory, "cannot read the autostart file");
    }
    return LoginItemStatus::enabled;
}

bool AutostartLoginItem::registerItem()
{
    if (executable_.empty()) return false;
    try {
        const auto path = file();
        // The folder may not exist yet. A failure throws and ends in the catch below, before
        // anything is written.
        fs::create_directories(path.parent_path());
        AtomicFile::write(path, entry(displayName_, executable_), 0644);
        return true;
    } catch (const std::exception&) {
        Log::currentException(logCategory, "cannot write the autostart file");
        return false;
    }
}

bool AutostartLoginItem::unregisterItem()
{
    std::error_code error;
    // Removing a file that does not exist sets no error, so unregistering twice succeeds both
    // times.
    fs::remove(file(), error);
    if (!error) return true;
    Log::error(logCategory, "cannot remove the autostart file: " + error.message());
    return false;
}

}  // namespace quorvex
