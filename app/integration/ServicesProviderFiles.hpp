#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex {

// The files that bring the Services entries to the desktop: the D-Bus activation file (a call
// starts the application), Dolphin's service menu and Nautilus's scripts, each entry running
// the executable with "--service <message> URI...".
namespace ServicesEntryFiles {

struct File {
    std::filesystem::path path;
    std::string contents;
    mode_t mode = 0644;
    bool operator==(const File&) const = default;
};

// "$XDG_DATA_HOME/dbus-1/services/<bus name>.service"; Exec runs the executable with "--background".
[[nodiscard]] File activationFile(const std::string& busName, const std::filesystem::path& executable);
// "$XDG_DATA_HOME/kio/servicemenus/<bundle id>.desktop", seven actions taking "%U" in a submenu
// named after the application.
[[nodiscard]] File dolphinServiceMenu(const std::string& bundleIdentifier, const std::string& displayName,
                                      const std::filesystem::path& executable);
// "$XDG_DATA_HOME/nautilus/scripts/<display name>/<title>", one per entry, passing the selected URIs.
[[nodiscard]] std::vector<File> nautilusScripts(const std::string& displayName,
                                                const std::filesystem::path& executable);

// All of the above, for the bundle id (also the bus name), but Nautilus's scripts only while our
// Nautilus adapter is not installed (its own menu has the entries then); none (logged) for an
// executable path holding a line break, which no line of these files can carry.
[[nodiscard]] std::vector<File> all(const std::string& bundleIdentifier, const std::string& displayName,
                                    const std::filesystem::path& executable);
[[nodiscard]] std::vector<File> all(const std::string& bundleIdentifier, const std::string& displayName,
                                    const std::filesystem::path& executable, bool nautilusAdapterInstalled);

// Whether a file's contents are those of one of the Nautilus scripts above, for any executable
// and message: how the application knows its own scripts whatever their name.
[[nodiscard]] bool isNautilusScript(const std::string& contents);
// Removes every Nautilus script of ours below "$XDG_DATA_HOME/nautilus/scripts" whatever its
// name or folder, and the folders left empty by it; the user's own scripts stay. The removed.
std::vector<std::filesystem::path> removeNautilusScripts();

// What the application does at every start: installs `all`, and once our Nautilus adapter is
// installed removes the scripts written while it was not (its own menu has the entries).
// False when a file could not be written.
bool update(const std::string& bundleIdentifier, const std::string& displayName,
            const std::filesystem::path& executable);
bool update(const std::string& bundleIdentifier, const std::string& displayName,
            const std::filesystem::path& executable, bool nautilusAdapterInstalled);

// Writes (atomically) each file whose contents or mode differ from what is there; a file that
// cannot be written is logged and the others still go. False when any failed.
bool install(const std::vector<File>& files);

}  // namespace ServicesEntryFiles

}  // namespace quorvex
