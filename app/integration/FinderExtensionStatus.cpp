/*
 * Answers whether the file-manager extension is on from two sources: a state file in the runtime
 * folder that names a process, and the adapter's link in Nautilus's extension folder. The state
 * file decides first: a live process means on, a leftover file means off. Without a state file,
 * the check reads the folder on the background executor, writes the outcome as one listing line
 * and parses that line for the answer. A watch remembers the last state seen and calls back only
 * when a fresh look differs, prompted by a change in the runtime folder or by the end of the
 * followed process.
 */
#include "app/integration/FinderExtensionStatus.hpp"

#include "app/platform/Workspace.hpp"
#include "core/base/JsonCoding.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileURIs.hpp"
#include "platform/Log.hpp"
#include "platform/RuntimeDirectory.hpp"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#ifndef QUORVEX_NAUTILUS_EXTENSION_DIR
#if defined(__x86_64__)
// Debian's multiarch layout gives each architecture its own library folder. A build for another
// layout can define the macro itself, and these defaults then drop out.
#define QUORVEX_NAUTILUS_EXTENSION_DIR "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4"
#elif defined(__aarch64__)
#define QUORVEX_NAUTILUS_EXTENSION_DIR "/usr/lib/aarch64-linux-gnu/nautilus/extensions-4"
#else
#define QUORVEX_NAUTILUS_EXTENSION_DIR "/usr/lib/nautilus/extensions-4"
#endif
#endif

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "FinderSync";

bool processLives(long long pid)
{
    // Zero and negative numbers address process groups in kill(), and a number too wide for pid_t
    // would be cut down to another process's: with a 32-bit pid_t, 4294967297 would become 1.
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user, so it counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The ends of the lines of a text: line feed, carriage return, vertical tab, form feed, and
// U+0085, U+2028, U+2029 in UTF-8.
std::vector<std::string_view> lines(std::string_view text)
{
    // The views point into `text`, which must outlive them. Empty lines are kept: "a\r\nb" gives
    // "a", "" and "b", as carriage return and line feed each end a line.
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        std::size_t breakLength = 0;
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f') breakLength = 1;
        else if (text.substr(index, 2) == "\xC2\x85") breakLength = 2;
        else if (text.substr(index, 3) == "\xE2\x80\xA8" || text.substr(index, 3) == "\xE2\x80\xA9") breakLength = 3;
        if (breakLength == 0) {
            ++index;
            continue;
        }
        result.push_back(text.substr(start, index - start));
        index += breakLength;
        start = index;
    }
    // What follows the last break is a line as well, empty when the text ends in a break, so the
    // result holds at least one entry.
    result.push_back(text.substr(start));
    return result;
}

fs::path adapterStateFile()
{
    return RuntimeDirectory::path() / std::string(FinderExtensionStatus::adapterStateFileName);
}

// The process the adapter's state names; none without a state or a number in it. Throws when the
// state cannot be read.
std::optional<long long> adapterPid(const fs::path& file)
{
    std::error_code error;
    // symlink_status() looks at the entry itself, so a link whose target is gone still counts as
    // present.
    if (!fs::exists(fs::symlink_status(file, error))) return std::nullopt;
    const auto state = JsonCoding::parse(AtomicFile::read(file));
    const auto pid = state.find("pid");
    if (pid == state.end() || !pid->is_number_integer()) return std::nullopt;
    return pid->get<long long>();
}

}  // namespace

// The runtime folder, where the adapter's state comes and goes, and the process the state names,
// whose end is heard through a process descriptor.
class FinderExtensionStatus::Watch {
public:
    // The folder is watched before the first state is read, so that a change in between still
    // leads to a look. That first state is only the baseline: the constructor does not call
    // `changed`.
    explicit Watch(std::function<void()> changed) : changed_(std::move(changed))
    {
        QObject::connect(&folder_, &QFileSystemWatcher::directoryChanged, &context_, [this] { look(); });
        try {
            if (!folder_.addPath(QString::fromStdString(RuntimeDirectory::path().native())))
                Log::error(logCategory,
                           "the runtime folder cannot be watched; the extension's status follows on refresh");
        } catch (const std::exception&) {
            Log::currentException(logCategory, "no runtime folder to watch");
        }
        last_ = adapterState();
        followProcess();
    }
    ~Watch() { stopFollowing(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    // Follows the process before comparing states, because a new process can replace the old one
    // while the state stays "running". The callback is then not called, yet the new process's end
    // must still be heard.
    void look()
    {
        followProcess();
        const auto state = adapterState();
        if (state == last_) return;
        last_ = state;
        changed_();
    }

    // Follows the process the state names now, if it is another than the one followed.
    void followProcess()
    {
        std::optional<long long> pid;
        try {
            pid = adapterPid(adapterStateFile());
        } catch (const std::exception&) {
            // A state being written or damaged: the next change of the folder looks again.
        }
        // Without this, each change in the folder would close and reopen the descriptor of the
        // same process.
        if (pid == followedPid_) return;
        stopFollowing();
        // Set after stopFollowing(), which clears it, and before the checks below, so that a
        // process that cannot be followed is remembered too and not tried again at each look.
        followedPid_ = pid;
        if (!pid || *pid <= 0 || *pid != static_cast<pid_t>(*pid)) return;
        // Called through syscall() by its number, so no C library wrapper is needed. It fails when
        // the process is already gone, and then nothing is followed.
        processDescriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(*pid), 0));
        if (processDescriptor_ < 0) return;
        processEnd_ = std::make_unique<QSocketNotifier>(processDescriptor_, QSocketNotifier::Read);
        QObject::connect(processEnd_.get(), &QSocketNotifier::activated, &context_, [this] {
            // Readable once the process ended; the state it left behind is stale now.
            processEnd_->setEnabled(false);
            // While the state file still names the same process, followProcess() returns early in
            // this look and the descriptor stays open until stopFollowing() closes it.
            look();
        });
    }

    void stopFollowing()
    {
        // The notifier goes before the descriptor is closed; otherwise it would watch a closed
        // number, which the system may hand out again for another file.
        processEnd_.reset();
        if (processDescriptor_ >= 0) ::close(processDescriptor_);
        processDescriptor_ = -1;
        followedPid_.reset();
    }

    std::function<void()> changed_;
    // The context of the connections, as Watch is no QObject itself; they end when it is
    // destroyed.
    QObject context_;
    QFileSystemWatcher folder_;
    AdapterState last_ = AdapterState::absent;
    // Can hold a process without a descriptor, when that process could not be opened.
    std::optional<long long> followedPid_;
    int processDescriptor_ = -1;
    std::unique_ptr<QSocketNotifier> processEnd_;
};

FileManagerExtensionInstall FileManagerExtensionInstall::current()
{
    return {QUORVEX_NAUTILUS_EXTENSION_DIR,
            Bundle::main().plugInsPath() / "nautilus" / std::string(FinderExtensionStatus::adapterFileName)};
}

FinderExtensionStatus::FinderExtensionStatus(Workspace& workspace, FileManagerExtensionInstall install,
                                             Executor background)
    : workspace_(workspace), install_(std::move(install)), background_(std::move(background))
{
}

FinderExtensionStatus::AdapterState FinderExtensionStatus::adapterState()
{
    try {
        const auto file = adapterStateFile();
        std::error_code error;
        // Tested here although adapterPid() tests it too: that one returns no value both for a
        // missing file and for one without a number, and the first means absent, the second stale.
        if (!fs::exists(fs::symlink_status(file, error))) return AdapterState::absent;
        const auto pid = adapterPid(file);
        return pid && processLives(*pid) ? AdapterState::running : AdapterState::stale;
    } catch (const std::exception&) {
        Log::currentException(logCategory, "cannot read the file-manager adapter's state");
        // An unreadable state counts as stale, not absent, so checkExtensionEnabledAsync() answers
        // false at once and does not go on to the install folder.
        return AdapterState::stale;
    }
}

bool FinderExtensionStatus::isExtensionEnabled() const { return adapterState() == AdapterState::running; }

void FinderExtensionStatus::checkExtensionEnabledAsync(std::function<void(bool)> completion)
{
    switch (adapterState()) {
    case AdapterState::running: completion(true); return;
    // The file manager died with the extension in it: not running, however it is installed.
    case AdapterState::stale: completion(false); return;
    case AdapterState::absent: break;
    }
    // The work holds copies of the install paths and the completion rather than `this`, so it does
    // not depend on this object still existing when it runs.
    background_([install = install_, completion = std::move(completion)] {
        // A folder that cannot be read is reported as not enabled.
        completion(queryPlugInKitEnabled(QuorvexIdentifiers::extensionBundleIdentifier(), install).value_or(false));
    });
}

void FinderExtensionStatus::watch(std::function<void()> changed)
{
    // The old watch ends before a new one starts, and an empty function only ends it.
    watch_.reset();
    if (changed) watch_ = std::make_shared<Watch>(std::move(changed));
}

void FinderExtensionStatus::openExtensionManagementSettings()
{
    const auto page = Bundle::main().resourcesPath() / std::string(helpPage);
    if (!workspace_.openURL(FileURIs::fromPath(page))) Log::error(logCategory, "cannot open " + page.string());
}

std::optional<std::string> FinderExtensionStatus::plugInListing(const std::string& extensionBundleID,
                                                                const FileManagerExtensionInstall& install)
{
    // Opening the folder first keeps two cases apart: a folder that cannot be opened gives no
    // value, a missing adapter in a readable folder gives an empty listing.
    const int folder = ::open(install.extensionFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::nullopt;
    struct stat link {};
    // The link itself is examined, so one that points nowhere is still present and gets a "-"
    // line.
    const bool present = ::fstatat(folder, std::string(adapterFileName).c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0;
    // Kept now because close() may overwrite errno.
    const int lookupError = errno;
    ::close(folder);
    if (!present) {
        if (lookupError == ENOENT) return std::string();
        return std::nullopt;
    }
    // The same file as this bundle's adapter, reached through the link: ours.
    std::error_code error;
    // A plain file in that place is not ours, even with the same content. When the comparison
    // fails, as with a dangling link, equivalent() returns false and fills `error` instead of
    // throwing.
    const bool ours = S_ISLNK(link.st_mode) &&
                      fs::equivalent(install.extensionFolder / std::string(adapterFileName), install.adapter, error);
    std::string line = ours ? "+" : "-";
    line += "    " + extensionBundleID;
    if (const auto version = Bundle::main().infoString("CFBundleShortVersionString")) line += "(" + *version + ")";
    return line + "\n";
}

// No value means that the folder could not be read. An empty listing and a "-" line both give
// false, and only a "+" line with the id gives true.
std::optional<bool> FinderExtensionStatus::queryPlugInKitEnabled(const std::string& extensionBundleID,
                                                                 const FileManagerExtensionInstall& install)
{
    const auto listing = plugInListing(extensionBundleID, install);
    if (!listing) return std::nullopt;
    return parsePlugInKitEnabled(*listing, extensionBundleID);
}

bool FinderExtensionStatus::parsePlugInKitEnabled(std::string_view output, std::string_view extensionBundleID)
{
    for (auto line : lines(output)) {
        const auto first = line.find_first_not_of(" \t");
        // A blank line is skipped here, as front() below needs at least one character.
        if (first == std::string_view::npos) continue;
        // For "\t+ x " the first kept character is at 1 and the last at 3, so substr(1, 3) leaves
        // "+ x".
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        if (line.front() == '+' && line.find(extensionBundleID) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace quorvex
