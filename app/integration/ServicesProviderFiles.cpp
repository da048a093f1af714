#include "app/integration/ServicesProviderFiles.hpp"

#include "app/integration/FinderExtensionStatus.hpp"
#include "app/integration/ServicesProvider.hpp"
#include "app/platform/DesktopEntryText.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <sys/stat.h>

#include <system_error>

namespace quorvex::ServicesEntryFiles {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "NSServices";

bool isCurrent(const File& file)
{
    struct stat status {};
    if (::stat(file.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 07777) != file.mode)
        return false;
    try {
        return AtomicFile::read(file.path) == file.contents;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

File activationFile(const std::string& busName, const fs::path& executable)
{
    // The bus reads Exec as a POSIX shell would.
    return {UserDirectories::dataHome() / "dbus-1/services" / (busName + ".service"),
            "[D-BUS Service]\n"
            "Name=" +
                busName +
                "\n"
                "Exec=" +
                DesktopEntryText::shellQuoted(executable.string()) + " --background\n",
            0644};
}

File dolphinServiceMenu(const std::string& bundleIdentifier, const std::string& displayName, const fs::path& executable)
{
    std::string actions;
    std::string groups;
    for (const auto message : allCases<ServicesMessage>()) {
        const auto name = std::string(rawValue(message));
        actions += name + ";";
        groups += "\n[Desktop Action " + name +
                  "]\n"
                  "Name=" +
                  std::string(servicesMenuTitle(message)) +
                  "\n"
                  "Exec=" +
                  DesktopEntryText::execLine(executable, {"--service", name, "%U"}) + "\n";
    }
    // Dolphin reads service menus of the user's own folder only when they are executable.
    return {UserDirectories::dataHome() / "kio/servicemenus" / (bundleIdentifier + ".desktop"),
            "[Desktop Entry]\n"
            "Type=Service\n"
            "Name=" +
                displayName +
                "\n"
                "MimeType=application/octet-stream;inode/directory;\n"
                "Actions=" +
                actions +
                "\n"
                "X-KDE-Submenu=" +
                displayName + "\n" + groups,
            0755};
}

std::vector<File> nautilusScripts(const std::string& displayName, const fs::path& executable)
{
    std::vector<File> scripts;
    const auto folder = UserDirectories::dataHome() / "nautilus/scripts" / displayName;
    for (const auto message : allCases<ServicesMessage>()) {
        // One URI a line; no other splitting and no pattern expansion of what a name holds.
        scripts.push_back({folder / std::string(servicesMenuTitle(message)),
                           "#!/bin/sh\n"
                           "set -f\n"
                           "IFS='\n'\n"
                           "exec " +
                               DesktopEntryText::shellQuoted(executable.string()) + " --service " +
                               std::string(rawValue(message)) + " $NAUTILUS_SCRIPT_SELECTED_URIS\n",
                           0755});
    }
    return scripts;
}

std::vector<File> all(const std::string& bundleIdentifier, const std::string& displayName, const fs::path& executable)
{
    const bool adapterInstalled =
        FinderExtensionStatus::queryPlugInKitEnabled(QuorvexIdentifiers::extensionBundleIdentifier(),
                                                     FileManagerExtensionInstall::current())
            .value_or(false);
    return all(bundleIdentifier, displayName, executable, adapterInstalled);
}

std::vector<File> all(const std::string& bundleIdentifier, const std::string& displayName, const fs::path& executable,
                      bool nautilusAdapterInstalled)
{
    if (executable.string().find_first_of("\r\n") != std::string::npos) {
        Log::error(logCategory, "the executable's path holds a line break; no Services entries written");
        return {};
    }
    std::vector<File> files{activationFile(bundleIdentifier, executable),
                            dolphinServiceMenu(bundleIdentifier, displayName, executable)};
    if (nautilusAdapterInstalled) return files;
    for (auto& script : nautilusScripts(displayName, executable)) files.push_back(std::move(script));
    return files;
}

bool install(const std::vector<File>& files)
{
    bool allWritten = true;
    for (const auto& file : files) {
        if (isCurrent(file)) continue;
        try {
            fs::create_directories(file.path.parent_path());
            AtomicFile::write(file.path, file.contents, file.mode);
        } catch (const std::exception&) {
            Log::currentException(logCategory, "cannot write " + file.path.string());
            allWritten = false;
        }
    }
    return allWritten;
}

}  // namespace quorvex::ServicesEntryFiles
