#include "platform/RuntimeDirectory.hpp"

#include "platform/DamagedFile.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/Log.hpp"
#include "platform/PrivateFolder.hpp"
#include "platform/StagedFile.hpp"
#include "platform/UserDirectories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace quorvex::RuntimeDirectory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "platform";

[[noreturn]] void fail(int error, const fs::path& folder, const char* why)
{
    throw std::system_error(error, std::generic_category(), std::string(why) + ": " + folder.string());
}

// Whether `status` (lstat) is a folder of this user, narrowed to 0700 when it was open to others.
bool isPrivateFolderOfOurs(const fs::path& folder, const struct stat& status)
{
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return false;
    return (status.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// Makes `folder` a private folder of ours: created 0700 when missing, narrowed when it is ours and
// open to others. Whatever else stands there is set aside, so a damaged or planted entry cannot
// stop a start: always when it is ours, another user's only when `settingAsideForeign`. 0, or the
// errno of what is still in the way (EPERM: another user's entry, left alone).
int makePrivateFolder(const fs::path& folder, bool settingAsideForeign)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0) {
            if (errno == ENOENT) continue;  // another of our processes set it aside just now
            return errno;
        }
        const bool ours = status.st_uid == ::geteuid();
        if (ours && S_ISDIR(status.st_mode)) return isPrivateFolderOfOurs(folder, status) ? 0 : errno;
        if (!ours && !settingAsideForeign) return EPERM;
        const char* why = !ours                     ? "it belongs to another user"
                          : S_ISLNK(status.st_mode) ? "a link stands in the folder's place"
                                                    : "it is no folder";
        if (!DamagedFile::setAside(folder, status, logCategory, why)) return ours ? ENOTDIR : EPERM;
    }
    return EAGAIN;
}

// When the usual name in the shared temporary folder is taken by another user, the runtime folder
// is one made under an unguessable name, named in a file of the user's own cache folder so that
// every program of ours finds the same one. One file per machine: a home may be shared.
struct FallbackRecord {
    fs::path folder = UserDirectories::cacheHome() / "quorvex";
    std::string host;
    std::string name;

    FallbackRecord() : host(machineName()), name("runtime-folder-" + host) {}
};

struct RecordRead {
    std::optional<FileIdentity> file;  // what stands at the record's name, when anything does
    std::optional<fs::path> folder;    // the folder it names, while that is a private folder of ours
};

RecordRead readRecord(const DirectoryHandle& records, const std::string& name)
{
    RecordRead read;
    struct stat status {};
    if (!records.isOpen() || records.statusOf(name, status) != 0) return read;
    read.file = FileIdentity::of(status);
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return read;
    const int fd = records.openFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return read;
    char buffer[4096];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (count <= 0 || count == static_cast<ssize_t>(sizeof buffer)) return read;
    const fs::path folder(std::string(buffer, static_cast<std::size_t>(count)));
    struct stat folderStatus {};
    if (folder.is_absolute() && ::lstat(folder.c_str(), &folderStatus) == 0 &&
        isPrivateFolderOfOurs(folder, folderStatus))
        read.folder = folder;
    return read;
}

// Names `folder` in the record without ever replacing a record another program wrote meanwhile:
// 0, EEXIST or ESTALE when one did, or another errno.
int publish(const DirectoryHandle& records, const std::string& name, const std::string& folder,
            const std::optional<FileIdentity>& replacing)
{
    StagedFile staged(records, 0600);
    if (!staged.isOpen()) return staged.error();
    if (const int error = staged.writeAll(folder.data(), folder.size())) return error;
    return replacing ? staged.commitReplacing(name, *replacing) : staged.commitNoReplace(name);
}

// The folder recorded for this user, when there is one still fit for use.
std::optional<fs::path> recordedFolder()
{
    const FallbackRecord record;
    return readRecord(DirectoryHandle::open(record.folder), record.name).folder;
}

// Logs each reason for a fallback once per process: the folder is asked for on every call.
void logOnce(const std::string& message)
{
    static std::mutex lock;
    static std::set<std::string> logged;
    const std::lock_guard guard(lock);
    if (logged.insert(message).second) Log::error(logCategory, message);
}

// Whether no other user can move or take what we keep in `folder` (stat): it is this user's or
// root's, and no one else may write in it, or its sticky bit keeps each user to their own entries.
bool isSafeParent(const struct stat& status)
{
    if (!S_ISDIR(status.st_mode)) return false;
    if (status.st_uid != ::geteuid() && status.st_uid != 0) return false;
    return (status.st_mode & 022) == 0 || (status.st_mode & S_ISVTX) != 0;
}

// 0 when our folder can take new entries (a socket, a lock, the pasteboards), else the errno:
// a read-only volume, or one without a free inode.
int canTakeEntries(const fs::path& folder)
{
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno;
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) == 0 && volume.f_files > 0 && volume.f_favail == 0) return ENOSPC;
    return 0;
}

// Makes `folder` inside `parent` a private folder of ours fit for use: 0, or why it is not.
int makeUsableFolder(const fs::path& folder, bool settingAsideForeign)
{
    if (const int failure = makePrivateFolder(folder, settingAsideForeign)) return failure;
    return canTakeEntries(folder);
}

std::string reason(int error) { return std::generic_category().message(error); }

// A private folder in the user's own cache or data folder, the same for every start on this
// machine, for when nothing in the shared temporary folder can be ours.
std::optional<fs::path> homeFolder(std::string& why)
{
    const FallbackRecord record;
    for (const auto& base : {UserDirectories::cacheHome(), UserDirectories::dataHome()}) {
        const auto folder = base / "quorvex" / ("runtime-" + record.host);
        PrivateFolder::make(folder.parent_path());
        const int failure = makeUsableFolder(folder, true);
        if (failure == 0) return folder;
        why += "; " + folder.string() + ": " + reason(failure);
    }
    return std::nullopt;
}

fs::path lastResort(const fs::path& taken, std::string why)
{
    if (auto folder = homeFolder(why)) {
        logOnce(why + ": the runtime folder is " + folder->string());
        return *folder;
    }
    fail(ENOSPC, taken, ("no private runtime folder can be made (" + why + ")").c_str());
}

fs::path fallbackFolder(const fs::path& taken)
{
    const FallbackRecord record;
    PrivateFolder::make(record.folder);
    const auto records = DirectoryHandle::open(record.folder);
    int error = records.error();
    for (int attempt = 0; attempt < 4 && records.isOpen(); ++attempt) {
        const auto read = readRecord(records, record.name);
        if (read.folder) return *read.folder;
        std::string made = taken.string() + "-XXXXXX";
        if (::mkdtemp(made.data()) == nullptr) {
            error = errno;
            break;
        }
        error = publish(records, record.name, made, read.file);
        if (error == 0) {
            logOnce(taken.string() + " belongs to another user: the runtime folder is " + made);
            return made;
        }
        ::rmdir(made.c_str());
        // Another program of ours recorded its folder first: the next turn takes that one.
        if (error != EEXIST && error != ESTALE) break;
    }
    // A folder no other start could find again would make it a second running copy.
    return lastResort(taken, taken.string() + " belongs to another user and " + (record.folder / record.name).string() +
                                 " cannot be written (" + reason(error) + ")");
}

// The folder in the shared temporary folder, used when the session offers none of its own.
fs::path temporaryFolder()
{
    if (auto recorded = recordedFolder()) return *recorded;
    const auto temporary = UserDirectories::temporary();
    const auto shared = temporary / ("quorvex-runtime-" + std::to_string(::geteuid()));
    struct stat parent {};
    if (::stat(temporary.c_str(), &parent) != 0 || !isSafeParent(parent))
        return lastResort(shared, temporary.string() + " is no folder where other users cannot move our entries");
    const int failure = makeUsableFolder(shared, false);
    if (failure == 0) return shared;
    if (failure == EPERM) return fallbackFolder(shared);
    return lastResort(shared, shared.string() + " cannot be used (" + reason(failure) + ")");
}

// "$XDG_RUNTIME_DIR/quorvex" when the session's folder is one where no other user can move or
// take it and it can be made there; else absent, the reason logged once.
std::optional<fs::path> sessionFolder(const fs::path& runtime)
{
    // Normally the session made it already; one we make is private too.
    std::error_code made;
    if (fs::create_directories(runtime, made)) fs::permissions(runtime, fs::perms::owner_all, made);
    const auto folder = runtime / "quorvex";
    struct stat status {};
    int failure = ::stat(runtime.c_str(), &status) != 0 ? errno : isSafeParent(status) ? 0 : EPERM;
    if (failure == EPERM) {
        logOnce("XDG_RUNTIME_DIR " + runtime.string() +
                " is no folder where other users cannot move our entries: a private folder is used instead");
        return std::nullopt;
    }
    // Another user's entry is set aside only where no one else may write.
    if (failure == 0) failure = makeUsableFolder(folder, (status.st_mode & 022) == 0);
    if (failure == 0) return folder;
    logOnce("no runtime folder can be made at " + folder.string() + " (" + reason(failure) +
            "): a private folder is used instead");
    return std::nullopt;
}

}  // namespace

fs::path path()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        if (auto folder = sessionFolder(runtime)) return *folder;
    return temporaryFolder();
}

fs::path subfolder(const char* name)
{
    const auto folder = path() / name;
    if (const int failure = makePrivateFolder(folder, true)) fail(failure, folder, "no private runtime folder");
    return folder;
}

std::string machineName()
{
    char text[256] = {};
    if (::gethostname(text, sizeof text - 1) != 0) text[0] = '\0';
    return fileName(text);
}

std::string fileName(std::string_view name)
{
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || (c == '.' && i > 0);
        if (plain) {
            text.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            text += escaped;
        }
    }
    if (text.empty()) text = "%";
    if (text.size() > 200) {
        std::uint64_t hash = 1469598103934665603ULL;
        for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
        text = text.substr(0, 180) + suffix;
    }
    return text;
}

}  // namespace quorvex::RuntimeDirectory
