#include "platform/FileMetadata.hpp"
#include "platform/DirectoryHandle.hpp"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace quorvex::FileMetadata {

namespace {

constexpr const char* accessAcl = "system.posix_acl_access";
constexpr const char* defaultAcl = "system.posix_acl_default";

// The errors by which a file system or a lack of privilege declines an owner.
bool refusesOwner(int error) { return error == EPERM || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP; }

// Other system.* names belong to other ACL models or to the file system's own bookkeeping.
bool isCarried(std::string_view name)
{
    return name.starts_with("user.") || name.starts_with("security.") || name.starts_with("trusted.") ||
           name == accessAcl || name == defaultAcl;
}

// An open file or folder, or a symbolic link reached by a path the l* calls do not follow at its end.
struct Node {
    int fd = -1;
    std::string linkPath;

    ssize_t list(char* buffer, std::size_t size) const
    {
        return linkPath.empty() ? ::flistxattr(fd, buffer, size) : ::llistxattr(linkPath.c_str(), buffer, size);
    }
    ssize_t get(const char* name, void* buffer, std::size_t size) const
    {
        return linkPath.empty() ? ::fgetxattr(fd, name, buffer, size)
                                : ::lgetxattr(linkPath.c_str(), name, buffer, size);
    }
    int set(const char* name, const void* value, std::size_t size) const
    {
        return linkPath.empty() ? ::fsetxattr(fd, name, value, size, 0)
                                : ::lsetxattr(linkPath.c_str(), name, value, size, 0);
    }
    int remove(const char* name) const
    {
        return linkPath.empty() ? ::fremovexattr(fd, name) : ::lremovexattr(linkPath.c_str(), name);
    }
};

// Most files have no attributes or a few short ones: one call with a small buffer, and a second
// sizing call only when it was too small. ERANGE again means it grew in between.
template <typename Call>
int readSized(std::string& buffer, Call call)
{
    buffer.resize(4096);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t got = call(buffer.data(), buffer.size());
        if (got >= 0) {
            buffer.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
        const ssize_t needed = call(nullptr, 0);
        if (needed < 0) return errno;
        buffer.resize(static_cast<std::size_t>(needed) + 1);
    }
    return ERANGE;
}

std::vector<std::string> namesOf(const Node& node)
{
    std::string list;
    if (readSized(list, [&](char* buffer, std::size_t size) { return node.list(buffer, size); }) != 0) return {};
    std::vector<std::string> names;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find('\0', start), list.size());
        if (end > start) names.emplace_back(list, start, end - start);
        start = end + 1;
    }
    return names;
}

AttributeCopy copyAttributes(const Node& source, const Node& destination)
{
    AttributeCopy report;
    const auto sourceNames = namesOf(source);
    std::string value;
    for (const auto& name : sourceNames) {
        if (!isCarried(name)) continue;
        const int readError =
            readSized(value, [&](char* buffer, std::size_t size) { return source.get(name.c_str(), buffer, size); });
        if (readError != 0) {
            report.skipped.push_back({name, readError});
            continue;
        }
        if (destination.set(name.c_str(), value.data(), value.size()) != 0) {
            report.skipped.push_back({name, errno});
            continue;
        }
        report.copied.push_back(name);
    }
    // A new file or folder takes an ACL from its folder's default ACL; cp -a leaves the copy
    // with the source's permissions only, and so do we.
    const auto destinationNames = namesOf(destination);
    for (const char* acl : {accessAcl, defaultAcl}) {
        const auto has = [acl](const std::vector<std::string>& names) {
            return std::find(names.begin(), names.end(), acl) != names.end();
        };
        if (has(destinationNames) && !has(sourceNames)) (void)destination.remove(acl);
    }
    return report;
}

// glibc has no *at form of the xattr calls, and the f* calls refuse the O_PATH descriptor of a
// link. /proc/self/fd/N resolves to the very folder the descriptor holds, wherever it has been
// moved since, so with a name of one component the path cannot land anywhere else; the l* calls
// then act on the link itself.
std::string linkPathIn(int folderFd, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::invalid_argument("not a single file name: \"" + name + "\"");
    return pinnedPath(folderFd, name);
}

std::array<timespec, 2> timesOf(const struct stat& source) { return {source.st_atim, source.st_mtim}; }

}  // namespace

int applyOwner(int fd, const struct stat& source)
{
    if (::fchown(fd, source.st_uid, source.st_gid) == 0) return 0;
    if (!refusesOwner(errno)) return errno;
    if (::fchown(fd, static_cast<uid_t>(-1), source.st_gid) == 0 || refusesOwner(errno)) return 0;
    return errno;
}

int applyMode(int fd, const struct stat& source)
{
    struct stat current {};
    if (::fstat(fd, &current) != 0) return errno;
    return applyMode(fd, source, current);
}

int applyMode(int fd, const struct stat& source, const struct stat& current)
{
    mode_t mode = source.st_mode & 07777;
    if (current.st_uid != source.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (current.st_gid != source.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int applyTimes(int fd, const struct stat& source)
{
    const auto times = timesOf(source);
    return ::futimens(fd, times.data()) == 0 ? 0 : errno;
}

int applyLinkOwner(int folderFd, const std::string& name, const struct stat& source)
{
    if (::fchownat(folderFd, name.c_str(), source.st_uid, source.st_gid, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    if (!refusesOwner(errno)) return errno;
    if (::fchownat(folderFd, name.c_str(), static_cast<uid_t>(-1), source.st_gid, AT_SYMLINK_NOFOLLOW) == 0 ||
        refusesOwner(errno))
        return 0;
    return errno;
}

int applyLinkTimes(int folderFd, const std::string& name, const struct stat& source)
{
    const auto times = timesOf(source);
    return ::utimensat(folderFd, name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

AttributeCopy copyExtendedAttributes(int sourceFd, int destinationFd)
{
    return copyAttributes(Node{sourceFd, {}}, Node{destinationFd, {}});
}

AttributeCopy copyLinkExtendedAttributes(int sourceFolderFd, const std::string& sourceName, int destinationFolderFd,
                                         const std::string& destinationName)
{
    return copyAttributes(Node{-1, linkPathIn(sourceFolderFd, sourceName)},
                          Node{-1, linkPathIn(destinationFolderFd, destinationName)});
}

bool mayHaveHoles(const struct stat& status)
{
    return S_ISREG(status.st_mode) && static_cast<std::int64_t>(status.st_blocks) * 512 < status.st_size;
}

std::vector<DataSegment> dataSegments(int fd, std::int64_t size)
{
    std::vector<DataSegment> segments;
    const off_t savedOffset = ::lseek(fd, 0, SEEK_CUR);
    std::int64_t offset = 0;
    while (offset < size) {
        const off_t data = ::lseek(fd, offset, SEEK_DATA);
        if (data < 0) {
            // ENXIO: no data from here on, the rest is a hole. Anything else (EINVAL where the
            // file system cannot tell): the rest is copied as it reads.
            if (errno != ENXIO) segments.push_back({offset, size - offset});
            break;
        }
        if (data >= size) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        const std::int64_t end = hole > data ? std::min<std::int64_t>(hole, size) : size;
        segments.push_back({data, end - data});
        offset = end;
    }
    if (savedOffset >= 0) (void)::lseek(fd, savedOffset, SEEK_SET);
    return segments;
}

}  // namespace quorvex::FileMetadata
