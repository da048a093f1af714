/*
 * Makes the application the desktop's handler of a URL scheme. It writes a desktop entry, asks
 * xdg-mime which application is the default, and claims the scheme only when the answer is blank.
 * The external program is reached through a function the caller can replace, so the same steps can
 * run without a real desktop. A step that fails is logged and ends the registration.
 */
#include "app/platform/SchemeHandler.hpp"

#include "app/platform/DesktopEntryText.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <QProcess>
#include <QStringList>

#include <system_error>

namespace quorvex {

ProgramOutput waitingProgramOutput(std::chrono::milliseconds patience)
{
    // The patience is captured by value because the returned function outlives this call.
    return [patience](const std::string& program,
                      const std::vector<std::string>& arguments) -> std::optional<std::string> {
        QStringList list;
        for (const auto& argument : arguments) list << QString::fromStdString(argument);
        QProcess process;
        process.start(QString::fromStdString(program), list);
        // Blocks the calling thread. A program that cannot start, runs out of time, crashes or
        // exits with a code other than 0 gives no output at all, so callers need only one test.
        if (!process.waitForFinished(static_cast<int>(patience.count())) ||
            process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput().toStdString();
    };
}

namespace SchemeHandler {

std::filesystem::path desktopFilePath(const std::string& bundleIdentifier)
{
    return UserDirectories::dataHome() / "applications" / (bundleIdentifier + ".desktop");
}

std::string desktopEntry(const std::string& displayName, const std::string& scheme,
                         const std::filesystem::path& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           displayName +
           "\n"
           // Quoted only when the path needs it: simple launchers such as xdg-open's own read no quotes.
           "Exec=" +
           DesktopEntryText::execArgument(executable.string()) +
           " %u\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "MimeType=x-scheme-handler/" +
           scheme + ";\n";
}

void registerApplication(const std::string& bundleIdentifier, const std::string& displayName, const std::string& scheme,
                         const std::filesystem::path& executable, const ProgramOutput& run)
{
    const auto file = desktopFilePath(bundleIdentifier);
    try {
        std::filesystem::create_directories(file.parent_path());
        // Written on each call, even when another application holds the scheme, so a changed name
        // or executable path reaches the entry.
        AtomicFile::write(file, desktopEntry(displayName, scheme, executable), 0644);
    } catch (const std::exception& error) {
        Log::error("scheme", std::string("cannot write the desktop file: ") + error.what());
        return;
    }
    // Must be the type that desktopEntry lists under MimeType: scheme "foo" gives
    // "x-scheme-handler/foo" in both.
    const auto mimeType = "x-scheme-handler/" + scheme;
    const auto current = run("xdg-mime", {"query", "default", mimeType});
    if (!current) {
        Log::error("scheme", "xdg-mime cannot tell the handler of " + mimeType);
        return;
    }
    if (current->find_first_not_of(" \t\r\n") != std::string::npos) return;  // the user's choice stands
    // The file has to be in place by now, since xdg-mime is given only its name, not its path.
    if (!run("xdg-mime", {"default", file.filename().string(), mimeType}))
        Log::error("scheme", "xdg-mime cannot make us the handler of " + mimeType);
}

}  // namespace SchemeHandler

}  // namespace quorvex
