#include "platform/Trash.hpp"

#include "platform/FileCopy.hpp"
#include "platform/FileMove.hpp"
#include "platform/Hex.hpp"
#include "platform/LexicalPath.hpp"
#include "platform/UniqueNames.hpp"
#include "platform/UserDirectories.hpp"
#include "platform/Volumes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr int maximumNameAttempts = 10000;
constexpr std::string_view infoSuffix = ".trashinfo";
// The longest name a folder entry can have on the file systems a trash lives on.
constexpr std::size_t longestName = 255;

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

class FreedesktopTrash : public TrashBackend {
public:
    fs::path trashItem(const fs::path& item) override { return Trash::moveToFreedesktopTrash(item); }
};

std::mutex backendLock;
std::shared_ptr<TrashBackend> installedBackend;  // guarded by backendLock

std::shared_ptr<TrashBackend> currentBackend()
{
    static const auto freedesktop = std::make_shared<FreedesktopTrash>();
    std::lock_guard lock(backendLock);
    return installedBackend ? installedBackend : freedesktop;
}

// Where the path, or its nearest existing ancestor (a trash not made yet), lies.
std::optional<MountIdentity> identityOfNearestExisting(fs::path path)
{
    for (;;) {
        if (auto identity = Volumes::mountIdentity(path)) return identity;
        if (!path.has_relative_path()) return std::nullopt;
        path = path.parent_path();
    }
}

// The highest folder above `folder` with the same identity: the top of its mount (or of its
// subvolume), which is as far as a rename can reach.
fs::path topDirectoryOf(fs::path folder, const MountIdentity& identity)
{
    while (folder.has_relative_path()) {
        const auto parent = folder.parent_path();
        if (Volumes::mountIdentity(parent) != identity) break;
        folder = parent;
    }
    return folder;
}

enum class Existing { directory, missing, other };

Existing examine(const fs::path& path, bool followLink, uid_t owner = static_cast<uid_t>(-1))
{
    struct stat status {};
    if ((followLink ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
        return errno == ENOENT ? Existing::missing : Existing::other;
    if (!S_ISDIR(status.st_mode)) return Existing::other;
    if (owner != static_cast<uid_t>(-1) && status.st_uid != owner) return Existing::other;
    return Existing::directory;
}

// A folder of the trash, made 0700 when missing; a link is accepted only where `followLink`.
void ensureFolder(const fs::path& path, bool followLink)
{
    if (examine(path, followLink) == Existing::missing && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        fail(errno, "cannot create the trash folder", path);
    if (examine(path, followLink) != Existing::directory) fail(ENOTDIR, "unusable trash folder", path);
}

// $topdir/.Trash/$uid when an administrator prepared a sticky $topdir/.Trash, else
// $topdir/.Trash-$uid, each a real folder of this user.
fs::path topDirectoryTrash(const fs::path& topDirectory)
{
    const uid_t uid = ::getuid();
    const auto shared = topDirectory / ".Trash";
    struct stat status {};
    if (::lstat(shared.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0) {
        const auto own = shared / std::to_string(uid);
        if (examine(own, false) == Existing::missing) (void)::mkdir(own.c_str(), 0700);
        if (examine(own, false, uid) == Existing::directory) return own;
    }
    const auto own = topDirectory / (".Trash-" + std::to_string(uid));
    if (examine(own, false) == Existing::missing && ::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        fail(errno, "cannot create the trash of the volume", own);
    if (examine(own, false, uid) != Existing::directory) fail(ENOTSUP, "no usable trash on the volume", own);
    return own;
}

// URI path escaping: everything but unreserved characters and slashes becomes %XX.
std::string percentEncoded(const std::string& path)
{
    std::string text;
    for (const unsigned char c : path) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back('%');
            Hex::append(text, c, Hex::Case::upper);
        }
    }
    return text;
}

std::string localDeletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

}  // namespace

namespace Trash {

fs::path trashItem(const fs::path& item) { return currentBackend()->trashItem(item); }

fs::path moveToFreedesktopTrash(const fs::path& given)
{
    std::error_code error;
    const auto absolute = fs::absolute(given, error);
    if (error) fail(error.value(), "cannot locate the item", given);
    const fs::path item = LexicalPath::standardized(absolute.native());
    const std::string name = item.filename().native();
    if (name.empty() || name == "." || name == "..") fail(EINVAL, "cannot trash this item", given);

    struct stat status {};
    if (::lstat(item.c_str(), &status) != 0) fail(errno, "cannot trash the item", item);
    const auto identity = Volumes::mountIdentity(item, Volumes::Links::itself);
    if (!identity) fail(ENOENT, "cannot trash the item", item);
    // The folder as the kernel sees it, so that a relative original path starts at the volume.
    const auto folder = fs::canonical(item.parent_path(), error);
    if (error) fail(error.value(), "cannot trash the item", item);
    const auto originalPath = folder / name;

    const auto homeTrash = UserDirectories::dataHome() / "Trash";
    fs::path trash;
    std::string recordedPath;
    if (identityOfNearestExisting(homeTrash) == identity) {
        fs::create_directories(homeTrash.parent_path(), error);
        ensureFolder(homeTrash, true);
        trash = homeTrash;
        recordedPath = originalPath.native();
    } else {
        const auto top = topDirectoryOf(folder, *identity);
        trash = topDirectoryTrash(top);
        recordedPath = originalPath.lexically_relative(top).native();
    }
    ensureFolder(trash / "files", false);
    ensureFolder(trash / "info", false);

    const std::string info =
        "[Trash Info]\nPath=" + percentEncoded(recordedPath) + "\nDeletionDate=" + localDeletionDate() + "\n";
    for (int attempt = 1; attempt <= maximumNameAttempts; ++attempt) {
        // Numbered as a conflict answer numbers it, so a folder's dot stays part of its name.
        // Cut where it and the info file's suffix would pass the longest name: the .trashinfo
        // keeps the whole original path, so a restore brings back the whole name.
        const std::string entry =
            UniqueNames::candidateWithin(name, S_ISDIR(status.st_mode), attempt, longestName - infoSuffix.size());
        const auto infoFile = trash / "info" / (entry + std::string(infoSuffix));
        const auto target = trash / "files" / entry;
        // The info file claims the name first, as every trash implementation does.
        const int descriptor = FileCopy::createExclusive(infoFile, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            fail(errno, "cannot write the trash information", infoFile);
        }
        const bool written = FileCopy::writeAll(descriptor, info.data(), info.size()) == 0;
        const int writeError = errno;
        ::close(descriptor);
        if (!written) {
            (void)::unlink(infoFile.c_str());
            fail(writeError, "cannot write the trash information", infoFile);
        }
        // A stray in files/ without its info file still holds the name; the move finds it and
        // never replaces it.
        const int moveError = FileMove::moveNoReplace(item, target);
        if (moveError == 0) return target;
        (void)::unlink(infoFile.c_str());
        if (moveError != EEXIST) fail(moveError, "cannot move the item to the trash", item);
    }
    fail(EEXIST, "no free name in the trash", item);
}

ScopedBackend::ScopedBackend(std::shared_ptr<TrashBackend> backend)
{
    std::lock_guard lock(backendLock);
    previous_ = std::exchange(installedBackend, std::move(backend));
}

ScopedBackend::~ScopedBackend()
{
    std::lock_guard lock(backendLock);
    installedBackend = std::move(previous_);
}

}  // namespace Trash

}  // namespace quorvex
