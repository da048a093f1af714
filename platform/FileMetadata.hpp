#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::FileMetadata {

// What a copy keeps besides the bytes: owner, exact mode bits, times with nanoseconds, extended
// attributes (POSIX ACLs among them) and holes. The one place for fchown, fchmod, futimens, the
// xattr calls and SEEK_DATA/SEEK_HOLE. Calls take descriptors the copier already holds: an open
// file, or a folder pinned by an O_RDONLY | O_DIRECTORY descriptor (not O_PATH, on which fchown,
// fchmod and the xattr calls fail with EBADF). Symbolic links, which cannot be opened, have link
// forms taking their pinned folder and their name there.
//
// Order for a file: contents (writing strips set-id bits and security.capability), applyOwner
// (chown strips them too), copyExtendedAttributes, applyMode (a read-only mode would stop an
// unprivileged owner from writing user.* attributes), applyTimes. A folder takes the same four
// calls once its contents are in, so a 0555 folder can still be filled and its times stay put.
//
// Results are 0 or the errno of a real failure; what the process or the file system merely
// refuses to keep (another owner, an attribute) is no failure.

// fchown to the source's owner and group. Giving a file away takes privilege: where that is
// refused (EPERM, EINVAL for an id outside our user namespace), the group alone, which a member
// may set; where that is refused too, the file stays ours, and 0.
[[nodiscard]] int applyOwner(int fd, const struct stat& source);

// fchmod to the source's exact bits, set-user-id, set-group-id and sticky included, regardless of
// the umask. A set-id bit whose owner (or group) applyOwner could not keep is left off, as cp does:
// a copy of someone else's set-user-id program must not run as us.
[[nodiscard]] int applyMode(int fd, const struct stat& source);
// The same, with the file's own status as the caller already read it (its owner decides the
// set-ID bits).
[[nodiscard]] int applyMode(int fd, const struct stat& source, const struct stat& current);

// futimens: the source's access and modification times, nanoseconds included.
[[nodiscard]] int applyTimes(int fd, const struct stat& source);

// The link forms: fchownat and utimensat with AT_SYMLINK_NOFOLLOW on `name` in the folder
// `folderFd`. A link has no mode of its own on Linux.
[[nodiscard]] int applyLinkOwner(int folderFd, const std::string& name, const struct stat& source);
[[nodiscard]] int applyLinkTimes(int folderFd, const std::string& name, const struct stat& source);

struct SkippedAttribute {
    std::string name;
    int error = 0;  // why it was not read or not written
    bool operator==(const SkippedAttribute&) const = default;
};

struct AttributeCopy {
    std::vector<std::string> copied;
    std::vector<SkippedAttribute> skipped;
    bool operator==(const AttributeCopy&) const = default;
};

// Copies every user.*, security.*, trusted.*, system.posix_acl_access and system.posix_acl_default
// attribute of the source the process may read to the destination, in the order listed. An
// attribute the process may not read, or the destination or the process refuses to write
// (EOPNOTSUPP, EPERM, EACCES, ENOSPC or E2BIG for a value too big, ...), is reported as skipped;
// nothing here fails or throws. An ACL the destination inherited from its folder's default ACL
// is removed where the source has none, so the copy's permissions are the source's.
AttributeCopy copyExtendedAttributes(int sourceFd, int destinationFd);

// The same for symbolic links, each named in its pinned folder. Linux allows only security.* and
// trusted.* on a link. `sourceName` and `destinationName` must be one path component each
// (std::invalid_argument otherwise), so the call cannot leave the pinned folder.
AttributeCopy copyLinkExtendedAttributes(int sourceFolderFd, const std::string& sourceName, int destinationFolderFd,
                                         const std::string& destinationName);

// One run of data in a file with holes.
struct DataSegment {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool operator==(const DataSegment&) const = default;
};

// Fewer blocks than the size needs: the file may have holes (or be stored inline or compressed,
// which dataSegments then reports as one run). A dense file is never looked at further.
[[nodiscard]] bool mayHaveHoles(const struct stat& status);

// The runs of data among the first `size` bytes, in order, from SEEK_DATA and SEEK_HOLE. No runs
// for a file that is all hole. Where the file system cannot tell, the rest of the file is one
// run: a hole written out as zeros only costs space. The descriptor's offset is left as found.
//
// The copier writes each run at its own offset in the destination (pread/pwrite, or lseek on
// both descriptors before copy_file_range), leaving the gaps unwritten, then ends with
// ftruncate(destination, size) so a trailing hole is kept too. It must not preallocate such a
// file in full: fallocate would fill the holes with blocks.
[[nodiscard]] std::vector<DataSegment> dataSegments(int fd, std::int64_t size);

}  // namespace quorvex::FileMetadata
