/*
 * Builds in memory the files that put the Services messages into the menus of Dolphin and Nautilus
 * and let the session bus start the program, then brings the disk into line with them. The menu
 * entries run the executable with --service and a message name, the form ServicesClient::run
 * reads. Building and writing are separate: all only returns the files, install writes those that
 * differ, and update joins the two and clears old Nautilus scripts when the adapter is installed.
 * Those scripts are recognised by their text alone, so writer and recogniser share the same head
 * and tail.
 */
#include "app/integration/ServicesProviderFiles.hpp"

#include "app/integration/FinderExtensionStatus.hpp"
#include "app/integration/ServicesProvider.hpp"
#include "app/platform/DesktopEntryText.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/LexicalPath.hpp"
#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string_view>

#include <system_error>

namespace quorvex::ServicesEntryFiles {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "NSServices";

// True only when a regular file, or a link to one, has exactly the wanted permission bits and
// text. A script with the right text but mode 0644 instead of 0755 is therefore written again.
bool isCurrent(const File& file)
{
    struct stat status {};
    if (::stat(file.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 07777) != file.mode)
        return false;
    try {
        return AtomicFile::read(file.path) == file.contents;
    } catch (const std::exception&) {
        // A file that cannot be read counts as out of date, so install tries to replace it.
        return false;
    }
}

// Nautilus's scripts: this head, the quoted executable, then the tail of their message.
constexpr std::string_view scriptHead =
    "#!/bin/sh\n"
    "set -f\n"
    "IFS='\n'\n"
    "exec ";

// The variable stays unquoted so that the shell splits it at line breaks, the only separator in
// the head's IFS, into one argument per URI. isNautilusScript compares with this same text, so
// after a change here scripts written earlier are no longer recognised.
std::string scriptTail(ServicesMessage message)
{
    return " --service " + std::string(rawValue(message)) + " $NAUTILUS_SCRIPT_SELECTED_URIS\n";
}

fs::path nautilusScriptsFolder() { return UserDirectories::dataHome() / "nautilus/scripts"; }

std::string contentsOf(const fs::path& file)
{
    try {
        return AtomicFile::read(file);
    } catch (const std::exception&) {
        // An empty text lacks the script head, so an unreadable file is left where it is.
        return {};
    }
}

}  // namespace

// The bus starts the program from this file when a call goes to a name nobody owns, so busName
// must be the name that registerOn takes.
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

// Each name in Actions must have a group of the same name, so both texts grow in one loop:
// "cutSelectedItems;" goes with "[Desktop Action cutSelectedItems]", whose Exec passes that name
// after --service. Dolphin puts the selected URLs in place of %U.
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

// Nautilus shows a script under its file name and a folder as a submenu, so the titles serve as
// file names. They must differ from each other and hold no slash.
std::vector<File> nautilusScripts(const std::string& displayName, const fs::path& executable)
{
    std::vector<File> scripts;
    const auto folder = nautilusScriptsFolder() / displayName;
    for (const auto message : allCases<ServicesMessage>()) {
        // One URI a line; no other splitting and no pattern expansion of what a name holds.
        scripts.push_back(
            {folder / std::string(servicesMenuTitle(message)),
             std::string(scriptHead) + DesktopEntryText::shellQuoted(executable.string()) + scriptTail(message), 0755});
    }
    return scripts;
}

// Accepts the head, one non-empty line holding any executable, and the tail of a known message.
// The executable is not compared, so scripts written for a copy of the program at another path are
// found too.
bool isNautilusScript(const std::string& contents)
{
    if (!contents.starts_with(scriptHead)) return false;
    const auto executableLine = std::string_view(contents).substr(scriptHead.size());
    return std::ranges::any_of(allCases<ServicesMessage>(), [&](ServicesMessage message) {
        const std::string tail = scriptTail(message);
        return executableLine.size() > tail.size() && executableLine.ends_with(tail) &&
               executableLine.substr(0, executableLine.size() - tail.size()).find('\n') == std::string_view::npos;
    });
}

std::vector<fs::path> removeNautilusScripts()
{
    // Scripts keep their titles in the user's language of the day they were written, and a user
    // may have renamed or moved them: every file is read, and only ours go.
    std::vector<fs::path> removed;
    std::set<fs::path> folders;
    std::error_code error;
    const fs::path top = nautilusScriptsFolder();
    // A missing scripts folder sets the error at once, so the loop is skipped and the result is
    // empty. An error later on ends the walk with what was removed so far.
    for (fs::recursive_directory_iterator entry(top, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        // is_regular_file follows links, so links need their own test; a link to one of our
        // scripts stays.
        if (!entry->is_regular_file(ignored) || entry->is_symlink(ignored)) continue;
        if (!isNautilusScript(contentsOf(entry->path()))) continue;
        if (fs::remove(entry->path(), ignored)) {
            removed.push_back(entry->path());
            folders.insert(entry->path().parent_path());
        } else {
            Log::error(logCategory, "cannot remove " + entry->path().string() + ": " + ignored.message());
        }
    }
    // The folders that held them, when nothing else is left there (deepest first).
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        std::error_code ignored;
        // Climbs from the emptied folder towards the scripts folder, which itself is kept, and
        // stops at the first folder that still holds something. With scripts removed from A/B and
        // A, A/B goes first and then A; the later turn for A finds it gone and stops.
        for (fs::path current = *folder; current != top && LexicalPath::isAtOrBelow(current.string(), top.string());
             current = current.parent_path())
            if (!fs::is_empty(current, ignored) || !fs::remove(current, ignored)) break;
    }
    return removed;
}

namespace {

// When the query has no answer, the adapter counts as not installed, so the scripts are still
// written.
bool nautilusAdapterInstalled()
{
    return FinderExtensionStatus::queryPlugInKitEnabled(QuorvexIdentifiers::extensionBundleIdentifier(),
                                                        FileManagerExtensionInstall::current())
        .value_or(false);
}

}  // namespace

std::vector<File> all(const std::string& bundleIdentifier, const std::string& displayName, const fs::path& executable)
{
    return all(bundleIdentifier, displayName, executable, nautilusAdapterInstalled());
}

bool update(const std::string& bundleIdentifier, const std::string& displayName, const fs::path& executable,
            bool adapterInstalled)
{
    const bool written = install(all(bundleIdentifier, displayName, executable, adapterInstalled));
    // all left the scripts out in this case, so those from an earlier run are cleared here. The
    // result reports only the writing.
    if (adapterInstalled) (void)removeNautilusScripts();
    return written;
}

bool update(const std::string& bundleIdentifier, const std::string& displayName, const fs::path& executable)
{
    return update(bundleIdentifier, displayName, executable, nautilusAdapterInstalled());
}

std::vector<File> all(const std::string& bundleIdentifier, const std::string& displayName, const fs::path& executable,
                      bool nautilusAdapterInstalled)
{
    // Exec is a single line in both entry files, and isNautilusScript accepts the executable on
    // one line only.
    if (executable.string().find_first_of("\r\n") != std::string::npos) {
        Log::error(logCategory, "the executable's path holds a line break; no Services entries written");
        return {};
    }
    std::vector<File> files{activationFile(bundleIdentifier, executable),
                            dolphinServiceMenu(bundleIdentifier, displayName, executable)};
    // The parameter hides the function of the same name, so this tests the caller's answer and
    // makes no new query.
    if (nautilusAdapterInstalled) return files;
    for (auto& script : nautilusScripts(displayName, executable)) files.push_back(std::move(script));
    return files;
}

// One failure does not stop the rest: if the second of three files cannot be written, the third is
// still tried and the result is false. Files already current are not touched, so repeated runs are
// cheap.
bool install(const std::vector<File>& files)
{
    bool allWritten = true;
    for (const auto& file : files) {
        if (isCurrent(file)) continue;
        try {
            // The throwing form is used so that a folder that cannot be made is logged by the same
            // handler as a failed write.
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
