#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvex {

class DirectoryHandle;

// What tells one file from another that later took its name, or from itself after a change:
// volume, inode, size, and the modification and change times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    [[nodiscard]] static FileIdentity of(const struct stat& status);
    // Of the item at `name` in `folder` (never through a link at that name); absent when nothing
    // stands there or it can't be looked at.
    [[nodiscard]] static std::optional<FileIdentity> at(int folder, const std::string& name);
    // The same file, unchanged. A rename alone changes the change time, so `ignoringChangeTime`
    // compares a file that was just moved.
    [[nodiscard]] bool sameAs(const FileIdentity& other, bool ignoringChangeTime = false) const;
};

// A file that appears under its final name only when it is complete: written unnamed (O_TMPFILE)
// in a pinned folder or, where the volume has no unnamed files, under one hidden name there, then
// committed in one of four ways. Until it is committed, whatever was made is removed again when
// the object goes, and only while that is still the file made here; nothing else is ever removed.
// Calls return 0 or an errno.
class StagedFile {
public:
    // The hidden names a staged file may carry while it is written, so leftovers can be known:
    // prefix, the run's tag and "-" when the run keeps a record (below), a UUID, suffix.
    static constexpr const char* hiddenPrefix = ".quorvex-";
    static constexpr const char* hiddenSuffix = ".partial";

    // For the start of the application. A hidden name outlives a run that is killed while it
    // writes; from this call on, the run tags its hidden names and notes each folder it stages
    // such a name in, in its own record file in `recordFolder` (created 0700 when missing), which
    // it keeps locked while it lives. The call then removes, in the folders of every record that
    // no one holds locked any more (its run has ended, however), the regular files of this user
    // that carry that run's tag and no other name, and then the record. A record that can't be
    // read whole is swept in the folders its intact entries name and kept aside (DamagedFile),
    // never removed. A folder that can't be read keeps its leftovers; failures go to the log.
    // Later calls in the same run only sweep.
    static void recoverAtStart(const std::filesystem::path& recordFolder);

    // A new file in `folder`, which the caller pinned (DirectoryHandle::open); `mode` is the mode it
    // is created with (0600 keeps it private until complete). `isOpen()` false and `error()` say
    // why when nothing could be made.
    StagedFile(const DirectoryHandle& folder, mode_t mode = 0600);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    [[nodiscard]] bool isOpen() const { return descriptor_ >= 0; }
    [[nodiscard]] int error() const { return error_; }
    // Where the contents go: write, copy, or hand to a library's writer.
    [[nodiscard]] int descriptor() const { return descriptor_; }

    // Writes all of `size` bytes at the current offset; 0 or the errno.
    [[nodiscard]] int writeAll(const void* data, std::size_t size);
    // fsync: only for callers that promise durability (the engine when asked, never by default).
    [[nodiscard]] int synchronize();

    // Puts the file under `name`; never replaces anything (EEXIST when taken).
    [[nodiscard]] int commitNoReplace(const std::string& name);
    // Under `name` or, when taken, the first free numbered name ("photo (2).jpg", UniqueNames);
    // the name it took in `committedName`.
    [[nodiscard]] int commitToFirstFree(const std::string& name, std::string& committedName);
    // Under `name`, in place of whatever file or link stands there (a folder there: EISDIR), as a
    // rename does: the new file keeps the owner and mode it was made with.
    [[nodiscard]] int commitOver(const std::string& name);
    // Replaces the file at `name` only while it is still the file `expected` describes (ESTALE
    // otherwise, and the file there is left as it is). The new file takes the replaced file's
    // owner, group and permission bits first (EPERM when they can't be kept).
    [[nodiscard]] int commitReplacing(const std::string& name, const FileIdentity& expected);

    [[nodiscard]] bool isCommitted() const { return committed_; }

    // Test seam: files are staged under a hidden name, as on a volume without unnamed files
    // (vfat, some network and FUSE ones). Process-wide while the object lives.
    class ScopedWithoutUnnamedFiles {
    public:
        ScopedWithoutUnnamedFiles();
        ~ScopedWithoutUnnamedFiles();
        ScopedWithoutUnnamedFiles(const ScopedWithoutUnnamedFiles&) = delete;
        ScopedWithoutUnnamedFiles& operator=(const ScopedWithoutUnnamedFiles&) = delete;
    };

private:
    [[nodiscard]] int linkUnder(const std::string& name);
    [[nodiscard]] int takeExchangeName();
    void rememberIdentity();

    int folder_ = -1;  // the caller's pinned folder; not ours to close
    int descriptor_ = -1;
    int error_ = 0;
    bool unnamed_ = false;
    bool committed_ = false;
    std::string hiddenName_;
    bool tagged_ = false;  // the hidden name carries the run's tag
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace quorvex
