/*
 * Does file system work relative to an open folder descriptor, so that renaming the folder or
 * swapping a link into a path below it cannot redirect a call. Paths are opened by the free
 * function openBeneath, which uses openat2 and falls back to walkAndOpen where the kernel lacks
 * it. Calls that make, inspect or remove an entry go through inParentOf, which opens the parent
 * folder and applies the system call to the last name alone. The one piece of shared state is the
 * flag hasOpenat2, which goes from true to false at most once.
 */
#include "platform/DirectoryHandle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>

namespace quorvex {

namespace {

// Kernels before 5.6 have no openat2; then each folder on the way is opened in turn.
std::atomic<bool> hasOpenat2{true};

// `call` must report failure as a negative result with errno set; that errno is left in place for
// the caller.
int retrying(auto call)
{
    for (;;) {
        const int result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

std::string terminated(std::string_view text) { return std::string(text); }

// A name that would leave the folder or is no name at all.
bool isForbiddenComponent(std::string_view name) { return name.empty() || name == ".."; }

// Opens `relative` below `folder` one folder at a time, none of them through a link.
int walkAndOpen(int folder, std::string_view relative, int flags, mode_t mode)
{
    // `current` is the folder to look in next, and `owned` is the same descriptor when it was
    // opened here. The caller's `folder` is never put in `owned`, so it is never closed.
    int current = folder;
    int owned = -1;
    std::string_view rest = relative;
    for (;;) {
        // For "a/b/c" the rounds open "a", then "b" inside it, then "c" with the caller's flags.
        // Without a slash, substr takes the whole rest, which makes it the last name.
        const auto slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        const bool isLast = slash == std::string_view::npos;
        if (name == "." && !isLast) {
            rest.remove_prefix(slash + 1);
            continue;
        }
        // A leading, doubled or trailing slash gives an empty name, which is refused like "..".
        // EXDEV is also what openat2 reports for a path that leaves the folder.
        if (isForbiddenComponent(name)) {
            if (owned >= 0) ::close(owned);
            errno = EXDEV;
            return -1;
        }
        const std::string component = terminated(name);
        const int opened =
            isLast
                ? retrying([&] { return ::openat(current, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); })
                : retrying([&] {
                      return ::openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                  });
        // close may change errno, so the result of the open is kept across it.
        const int saved = errno;
        if (owned >= 0) ::close(owned);
        if (opened < 0) {
            errno = saved;
            return -1;
        }
        if (isLast) return opened;
        current = owned = opened;
        rest.remove_prefix(slash + 1);
    }
}

int openBeneath(int folder, std::string_view relative, int flags, mode_t mode)
{
    if (relative.empty() || relative == ".") relative = ".";
    if (hasOpenat2.load(std::memory_order_relaxed)) {
        const std::string path = terminated(relative);
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        // openat2 rejects a nonzero mode with EINVAL unless the flags create a file. O_TMPFILE
        // shares a bit with O_DIRECTORY, so all its bits must be compared; a plain folder open
        // would pass a nonzero test.
        how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        for (int attempt = 0;; ++attempt) {
            // EAGAIN is retried while `attempt` is 0 to 7, so the ninth call in a row that ends
            // that way returns the error to the caller.
            const long opened = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
            if (opened >= 0) return static_cast<int>(opened);
            // EAGAIN: a rename raced the walk; the kernel asks for another try.
            if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
            if (errno != ENOSYS) return -1;
            // Later opens go straight to the fallback. Relaxed order is enough, since a thread
            // that still reads true only gets ENOSYS once itself.
            hasOpenat2.store(false, std::memory_order_relaxed);
            break;
        }
    }
    if (relative == ".") return retrying([&] { return ::openat(folder, ".", flags | O_CLOEXEC, mode); });
    return walkAndOpen(folder, relative, flags, mode);
}

}  // namespace

// Both parts are views into `relative` and live only as long as its text. "a/" gives "a" and an
// empty name, which inParentOf refuses.
SplitRelativePath splitRelativePath(std::string_view relative)
{
    const auto slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {{}, relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

DirectoryHandle::~DirectoryHandle()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

// The source is left like a default-constructed handle, with -1 and EBADF, so its destructor
// closes nothing.
DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), error_(std::exchange(other.error_, EBADF))
{
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        error_ = std::exchange(other.error_, EBADF);
    }
    return *this;
}

DirectoryHandle DirectoryHandle::open(const std::filesystem::path& path, bool followLink)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int descriptor = retrying([&] { return ::open(path.c_str(), flags); });
    return descriptor >= 0 ? DirectoryHandle(descriptor, 0) : DirectoryHandle(-1, errno);
}

DirectoryHandle DirectoryHandle::makeFolders(const std::filesystem::path& path, mode_t mode)
{
    auto reached = open(path, true);
    // Only ENOENT on an absolute path leads to making folders; an open handle or any other error
    // is returned as it is.
    if (reached.isOpen() || reached.error() != ENOENT || !path.is_absolute()) return reached;
    std::vector<std::string> missing;
    auto at = path;
    do {
        // A path that ends in a slash has an empty last name, which is no folder to make.
        if (!at.filename().empty()) missing.push_back(at.filename().native());
        at = at.parent_path();
        reached = open(at, true);
    } while (!reached.isOpen() && reached.error() == ENOENT && at != at.root_path());
    // The names were collected from the deepest up, so they are made in reverse. For /a/b/c with
    // only /a present, `missing` holds "c", "b"; "b" is made in /a, then "c" in "b".
    for (auto name = missing.rbegin(); reached.isOpen() && name != missing.rend(); ++name) {
        // Another maker of the same folder is no failure; whatever stands there is checked on entry.
        if (const int error = reached.makeDirectory(*name, mode); error != 0 && error != EEXIST)
            return DirectoryHandle(-1, error);
        // The child is opened before the assignment closes its parent. If that open fails, the
        // loop ends and the handle carries the error out.
        reached = reached.openBeneath(*name);
    }
    return reached;
}

DirectoryHandle DirectoryHandle::openBeneath(std::string_view relative) const
{
    const int descriptor = quorvex::openBeneath(descriptor_, relative, O_RDONLY | O_DIRECTORY, 0);
    return descriptor >= 0 ? DirectoryHandle(descriptor, 0) : DirectoryHandle(-1, errno);
}

int DirectoryHandle::openFile(std::string_view relative, int flags, mode_t mode) const
{
    return quorvex::openBeneath(descriptor_, relative, flags | O_NOFOLLOW, mode);
}

namespace {

// Runs `call(folderDescriptor, name)` in the folder that holds `relative`; 0 or the errno.
template <typename Call>
int inParentOf(const DirectoryHandle& root, std::string_view relative, Call call)
{
    const auto [folder, name] = splitRelativePath(relative);
    // The last name must name an entry inside a folder, so an empty one, "." and ".." give EINVAL
    // before any system call is made.
    if (isForbiddenComponent(name) || name == ".") return EINVAL;
    const std::string last(name);
    if (folder.empty()) return retrying([&] { return call(root.descriptor(), last.c_str()); }) == 0 ? 0 : errno;
    const DirectoryHandle parent = root.openBeneath(folder);
    if (!parent.isOpen()) return parent.error();
    // `parent` stays open during the call, and errno is read before its destructor closes the
    // descriptor.
    return retrying([&] { return call(parent.descriptor(), last.c_str()); }) == 0 ? 0 : errno;
}

}  // namespace

int DirectoryHandle::makeDirectory(std::string_view relative, mode_t mode) const
{
    return inParentOf(*this, relative, [&](int folder, const char* name) { return ::mkdirat(folder, name, mode); });
}

int DirectoryHandle::makeSymbolicLink(const std::string& text, std::string_view relative) const
{
    return inParentOf(*this, relative,
                      [&](int folder, const char* name) { return ::symlinkat(text.c_str(), folder, name); });
}

int DirectoryHandle::statusOf(std::string_view relative, struct stat& status) const
{
    // The folder itself has no name to look up in a parent here, so its own descriptor is asked.
    if (relative.empty() || relative == ".") return ::fstat(descriptor_, &status) == 0 ? 0 : errno;
    return inParentOf(*this, relative, [&](int folder, const char* name) {
        return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW);
    });
}

int DirectoryHandle::makeHardLink(std::string_view existing, std::string_view relative) const
{
    const auto [folder, name] = splitRelativePath(existing);
    if (isForbiddenComponent(name) || name == ".") return EINVAL;
    const std::string existingName(name);
    // Declared outside the block below so that the descriptor in `existingFolder` stays open until
    // linkat has run.
    DirectoryHandle existingParent;
    int existingFolder = descriptor_;
    if (!folder.empty()) {
        existingParent = openBeneath(folder);
        if (!existingParent.isOpen()) return existingParent.error();
        existingFolder = existingParent.descriptor();
    }
    return inParentOf(*this, relative, [&](int target, const char* newName) {
        // Without AT_SYMLINK_FOLLOW a link at `existing` gets the new name itself, not the file it
        // points to.
        return ::linkat(existingFolder, existingName.c_str(), target, newName, 0);
    });
}

int DirectoryHandle::removeFile(std::string_view relative) const
{
    // Without AT_REMOVEDIR, unlinkat refuses a folder.
    return inParentOf(*this, relative, [&](int folder, const char* name) { return ::unlinkat(folder, name, 0); });
}

std::vector<std::string> DirectoryHandle::names() const
{
    std::vector<std::string> names;
    // closedir also closes the descriptor it was given, so the listing works on a duplicate and
    // the handle stays open.
    const int copy = descriptor_ < 0 ? -1 : ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(copy < 0 ? nullptr : ::fdopendir(copy), ::closedir);
    if (!listing) {
        // fdopendir takes the descriptor over only when it succeeds, so after a failure the
        // duplicate is closed here.
        if (copy >= 0) ::close(copy);
        return names;
    }
    // The copy shares its offset with the handle: every listing starts at the beginning.
    ::rewinddir(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

std::string pinnedPath(int descriptor, std::string_view name)
{
    // Descriptor 7 and name "x" give "/proc/self/fd/7/x". The path holds only in this process and
    // while the descriptor is open; after that the number may stand for another file.
    auto path = "/proc/self/fd/" + std::to_string(descriptor);
    if (!name.empty()) path.append("/").append(name);
    return path;
}

}  // namespace quorvex
