#include "platform/RuntimeDirectory.hpp"

#include "platform/DamagedFile.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/Log.hpp"
#include "platform/PrivateFolder.hpp"
#include "platform/StagedFile.hpp"
#include "platform/UserDirectories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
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
    std::string name;

    FallbackRecord()
    {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        name = "runtime-folder-" + fileName(host);
    }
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

// Folders this process made but could not record (no cache folder to write in), by record file:
// at least the process goes on using the one it made.
std::mutex unrecordedLock;
std::map<fs::path, fs::path> unrecorded;

// A new private folder "<taken>-XXXXXX", whose name no one can take ahead of us.
fs::path makeUnguessableFolder(const fs::path& taken)
{
    std::string made = taken.string() + "-XXXXXX";
    if (::mkdtemp(made.data()) == nullptr) fail(errno, taken, "cannot create a private runtime folder beside");
    return made;
}

fs::path fallbackFolder(const fs::path& taken)
{
    const FallbackRecord record;
    {
        const std::lock_guard guard(unrecordedLock);
        const auto known = unrecorded.find(record.folder / record.name);
        struct stat status {};
        if (known != unrecorded.end() && ::lstat(known->second.c_str(), &status) == 0 &&
            isPrivateFolderOfOurs(known->second, status))
            return known->second;
    }
    PrivateFolder::make(record.folder);
    const auto records = DirectoryHandle::open(record.folder);
    int error = records.error();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const auto read = readRecord(records, record.name);
        if (read.folder) return *read.folder;
        const auto made = makeUnguessableFolder(taken);
        if (records.isOpen()) error = publish(records, record.name, made, read.file);
        if (error == 0) {
            Log::error(logCategory,
                       taken.string() + " belongs to another user: the runtime folder is " + made.string());
            return made;
        }
        ::rmdir(made.c_str());
        // Another program of ours recorded its folder first: the next turn takes that one.
        if (error != EEXIST && error != ESTALE) break;
    }
    const auto made = makeUnguessableFolder(taken);
    Log::error(logCategory, taken.string() + " belongs to another user and " + (record.folder / record.name).string() +
                                " cannot be written (" + std::generic_category().message(error) +
                                "): this process alone uses " + made.string());
    const std::lock_guard guard(unrecordedLock);
    unrecorded.insert_or_assign(record.folder / record.name, made);
    return made;
}

}  // namespace

fs::path path()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        // Normally the session made it already; one we make is private too.
        std::error_code error;
        if (fs::create_directories(runtime, error)) fs::permissions(runtime, fs::perms::owner_all, error);
        const auto folder = fs::path(runtime) / "quorvex";
        // The session's folder is this user's alone: whatever stands at our name goes aside.
        if (const int failure = makePrivateFolder(folder, true)) fail(failure, folder, "no private runtime folder");
        return folder;
    }
    if (auto recorded = recordedFolder()) return *recorded;
    const auto shared = UserDirectories::temporary() / ("quorvex-runtime-" + std::to_string(::geteuid()));
    const int failure = makePrivateFolder(shared, false);
    if (failure == 0) return shared;
    if (failure != EPERM) fail(failure, shared, "no private runtime folder");
    return fallbackFolder(shared);
}

fs::path subfolder(const char* name)
{
    const auto folder = path() / name;
    if (const int failure = makePrivateFolder(folder, true)) fail(failure, folder, "no private runtime folder");
    return folder;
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
