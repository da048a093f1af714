#include "platform/StagedFile.hpp"

#include "platform/ChecksummedFrames.hpp"
#include "platform/DamagedFile.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileCopy.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/SerialWorker.hpp"
#include "platform/UniqueNames.hpp"
#include "platform/Uuid.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>  // renameat2
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace quorvex {

namespace {

std::atomic<bool> withoutUnnamedFiles{false};
// Until the kernel refuses it once, a staged file is linked through its own descriptor.
std::atomic<bool> linksByDescriptor{true};

template <typename Call>
int retryingCall(const Call& call)
{
    for (;;) {
        const int result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

bool operator==(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

constexpr std::string_view logCategory = "staging";
constexpr std::string_view recordSuffix = ".folders";
constexpr std::string_view recordFrameMark = "\x1EQSF";

std::string hiddenName(const std::string& tag)
{
    return std::string(StagedFile::hiddenPrefix) + (tag.empty() ? "" : tag + "-") + Uuid::random().uuidString() +
           StagedFile::hiddenSuffix;
}

// Our own text form of a UUID, and nothing else.
bool isUuidText(std::string_view text)
{
    const auto uuid = Uuid::parse(text);
    return uuid && uuid->uuidString() == text;
}

// A hidden name this code gives a file staged by the run tagged `tag`.
bool carriesTag(std::string_view name, const std::string& tag)
{
    const std::string head = std::string(StagedFile::hiddenPrefix) + tag + "-";
    const std::string_view tail = StagedFile::hiddenSuffix;
    if (!name.starts_with(head) || !name.ends_with(tail)) return false;
    return isUuidText(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

// This run's record: a file in the record folder, locked for as long as the process lives (the
// kernel lets go of the lock however it ends), that lists the folders in which the run staged a
// file under a hidden name, one frame each (ChecksummedFrames), so that a damaged entry is known
// as such and names no folder. The file's name is the run's tag.
class RunRecord {
public:
    static RunRecord& shared()
    {
        static RunRecord record;
        return record;
    }

    // Starts the record in `records` unless one runs; false when none could be made.
    bool start(const DirectoryHandle& records)
    {
        std::lock_guard guard(lock_);
        if (descriptor_ >= 0) return true;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::string tag = Uuid::random().uuidString();
            const std::string name = tag + std::string(recordSuffix);
            const int descriptor = retryingCall([&] {
                return ::openat(records.descriptor(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
            });
            if (descriptor < 0) {
                Log::error(logCategory, std::string("no record of staged files: ") + std::strerror(errno));
                return false;
            }
            struct stat status {};
            if (retryingCall([&] { return ::flock(descriptor, LOCK_EX); }) == 0 && ::fstat(descriptor, &status) == 0 &&
                status.st_nlink > 0) {
                descriptor_ = descriptor;
                tag_ = tag;
                return true;
            }
            // A start sweeping at this moment took the unlocked new file for an ended run's and
            // removed it: it listed nothing, so nothing was lost, and a new one is made.
            ::close(descriptor);
        }
        return false;
    }

    [[nodiscard]] std::string tag()
    {
        std::lock_guard guard(lock_);
        return tag_;
    }

    // The tag for a hidden name in `folder`, once the folder is in the record; empty when there is
    // no record or it can't be written (such a name is then never swept). The record lies in the
    // state folder, whose volume may not answer (frozen) while the folder is elsewhere: a caller
    // that must not wait on it (a main loop) waits for the entry at most a short while, and the
    // name goes untagged while the entry lands later.
    std::string tagFor(int folder)
    {
        char buffer[PATH_MAX];
        const std::string self = pinnedPath(folder);
        const ssize_t length = ::readlink(self.c_str(), buffer, sizeof buffer);
        if (length <= 0 || buffer[0] != '/') return {};
        std::string path(buffer, static_cast<std::size_t>(length));
        std::string tag;
        {
            std::lock_guard guard(lock_);
            if (descriptor_ < 0) return {};
            if (recorded_.contains(path)) return tag_;
            tag = tag_;
        }
        const auto written = writer().runWithin<bool>(entryDeadline, [this, path] { return record(path); });
        return written && *written ? tag : std::string();
    }

private:
    // Adds `path` to the record once; on the record's own thread.
    bool record(const std::string& path)
    {
        int descriptor = -1;
        {
            std::lock_guard guard(lock_);
            if (recorded_.contains(path)) return true;
            descriptor = descriptor_;
        }
        std::string frame;
        const auto start = ChecksummedFrames::begin(frame);
        frame += path;
        ChecksummedFrames::seal(frame, start, recordFrameMark);
        if (const int error = FileCopy::writeAll(descriptor, frame.data(), frame.size())) {
            Log::error(logCategory,
                       std::string("the record of staged files can't be written: ") + std::strerror(error));
            return false;
        }
        std::lock_guard guard(lock_);
        recorded_.insert(path);
        return true;
    }

    // An entry is a short append: past this, its volume is found not answering.
    static constexpr std::chrono::milliseconds entryDeadline{250};

    static SerialWorker& writer()
    {
        // Never joined: an entry stuck on a frozen volume must not hold up the end of the process.
        static auto* worker = new SerialWorker("the record of staged files");
        return *worker;
    }

    std::mutex lock_;
    int descriptor_ = -1;  // kept open, and so locked, until the process ends
    std::string tag_;
    std::set<std::string> recorded_;
};

// Removes what the ended run `tag` left in the folder at `path`: regular files of this user under
// a hidden name with that tag and no other name. Anything else there is someone else's.
void removeLeftovers(const std::string& path, const std::string& tag)
{
    const DirectoryHandle folder = DirectoryHandle::open(path);
    if (!folder.isOpen()) {
        if (folder.error() != ENOENT)
            Log::error(logCategory, "leftovers in " + path + " can't be looked at: " + std::strerror(folder.error()));
        return;
    }
    for (const auto& name : folder.names()) {
        if (!carriesTag(name, tag)) continue;
        struct stat status {};
        if (folder.statusOf(name, status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
            status.st_nlink != 1)
            continue;
        if (const int error = folder.removeFile(name); error != 0 && error != ENOENT)
            Log::error(logCategory, "a leftover in " + path + " can't be removed: " + std::strerror(error));
    }
}

// The folders a record names, each an absolute path. False when some of it could not be read:
// a damaged entry names no folder.
bool readRecord(std::string_view text, std::vector<std::string>& folders)
{
    const auto take = [&](std::string_view path) {
        if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
        folders.emplace_back(path);
        return true;
    };
    if (text.find(recordFrameMark) != std::string_view::npos)
        return ChecksummedFrames::read(text, recordFrameMark, take);
    // Written before entries were framed: each folder ended by a NUL.
    bool whole = true;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string_view::npos; start = end + 1)
        whole = take(text.substr(start, end - start)) && whole;
    return whole && start == text.size();
}

// Every record in `records` (the folder at `recordFolder`) that no running process holds: its
// leftovers, then the record. One that can't be read whole is kept aside instead.
void sweepEndedRuns(const DirectoryHandle& records, const std::filesystem::path& recordFolder,
                    const std::string& ownTag)
{
    for (const auto& name : records.names()) {
        if (!name.ends_with(recordSuffix)) continue;
        const std::string tag = name.substr(0, name.size() - recordSuffix.size());
        if (tag == ownTag || !isUuidText(tag)) continue;
        const int descriptor = records.openFile(name, O_RDONLY);
        if (descriptor < 0) continue;
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {  // its run is still going
            ::close(descriptor);
            continue;
        }
        std::string text;
        bool readAll = true;
        char buffer[8192];
        for (;;) {
            const ssize_t count = FileCopy::read(descriptor, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            readAll = count == 0;
            if (count <= 0) break;
            text.append(buffer, static_cast<std::size_t>(count));
        }
        std::vector<std::string> folders;
        const bool whole = readRecord(text, folders) && readAll;
        for (const auto& folder : folders) removeLeftovers(folder, tag);
        if (whole) {
            (void)records.removeFile(name);
        } else {
            DamagedFile::setAside(recordFolder / name, logCategory,
                                  "a record of staged files that can't be read whole, swept where it could be read");
        }
        ::close(descriptor);
    }
}

}  // namespace

void StagedFile::recoverAtStart(const std::filesystem::path& recordFolder)
{
    std::error_code ignored;
    std::filesystem::create_directories(recordFolder.parent_path(), ignored);
    (void)::mkdir(recordFolder.c_str(), 0700);
    const DirectoryHandle records = DirectoryHandle::open(recordFolder);
    if (!records.isOpen()) {
        Log::error(logCategory, "no folder for records of staged files at " + recordFolder.string() + ": " +
                                    std::strerror(records.error()));
        return;
    }
    (void)RunRecord::shared().start(records);
    sweepEndedRuns(records, recordFolder, RunRecord::shared().tag());
}

FileIdentity FileIdentity::of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

std::optional<FileIdentity> FileIdentity::at(int folder, const std::string& name)
{
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return of(status);
}

bool FileIdentity::sameAs(const FileIdentity& other, bool ignoringChangeTime) const
{
    return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
           (ignoringChangeTime || changed == other.changed);
}

StagedFile::StagedFile(const DirectoryHandle& folder, mode_t mode) : folder_(folder.descriptor())
{
    if (!folder.isOpen()) {
        error_ = folder.error() != 0 ? folder.error() : EBADF;
        return;
    }
    if (!withoutUnnamedFiles.load(std::memory_order_relaxed)) {
        descriptor_ = retryingCall([&] { return ::openat(folder_, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode); });
        if (descriptor_ >= 0) {
            unnamed_ = true;
            return;
        }
        // Volumes without unnamed files say so in several ways; anything else is a real failure
        // that the hidden name will meet again and report.
    }
    // The folder is in the run's record before anything can be left in it.
    const std::string tag = RunRecord::shared().tagFor(folder_);
    tagged_ = !tag.empty();
    hiddenName_ = hiddenName(tag);
    descriptor_ = retryingCall([&] {
        return ::openat(folder_, hiddenName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (descriptor_ < 0) {
        error_ = errno;
        hiddenName_.clear();
        return;
    }
    rememberIdentity();
}

void StagedFile::rememberIdentity()
{
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
}

StagedFile::~StagedFile()
{
    if (descriptor_ >= 0) ::close(descriptor_);
    if (committed_ || hiddenName_.empty()) return;
    // Only while the hidden name still holds the file made here.
    const auto there = FileIdentity::at(folder_, hiddenName_);
    if (there && there->device == device_ && there->inode == inode_) (void)::unlinkat(folder_, hiddenName_.c_str(), 0);
}

int StagedFile::writeAll(const void* data, std::size_t size) { return FileCopy::writeAll(descriptor_, data, size); }

int StagedFile::synchronize()
{
    return retryingCall([&] { return ::fsync(descriptor_); }) == 0 ? 0 : errno;
}

int StagedFile::linkUnder(const std::string& name)
{
    // The descriptor itself names the file where the kernel lets this process do so (a privilege,
    // or on recent kernels a file it opened itself): cheaper than the walk through /proc, which
    // is what remains once the kernel has said no (ENOENT).
    const bool byDescriptor = linksByDescriptor.load(std::memory_order_relaxed);
    if (byDescriptor) {
        if (::linkat(descriptor_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT) return errno;
    }
    const std::string self = pinnedPath(descriptor_);
    if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (byDescriptor) linksByDescriptor.store(false, std::memory_order_relaxed);
        return 0;
    }
    return errno;
}

// The name the file is swapped from: never tagged, since after the swap it holds the replaced
// file, which a kill right then must not leave to the sweep of leftovers.
int StagedFile::takeExchangeName()
{
    if (!hiddenName_.empty() && !tagged_) return 0;
    const std::string name = hiddenName({});
    const int error = hiddenName_.empty()
                          ? linkUnder(name)
                          : FileMove::moveNoReplaceAt(folder_, hiddenName_.c_str(), folder_, name.c_str());
    if (error != 0) return error;
    hiddenName_ = name;
    tagged_ = false;
    rememberIdentity();
    return 0;
}

int StagedFile::commitNoReplace(const std::string& name)
{
    if (descriptor_ < 0) return error_ != 0 ? error_ : EBADF;
    if (committed_) return EINVAL;
    const int error = unnamed_ && hiddenName_.empty()
                          ? linkUnder(name)
                          : FileMove::moveNoReplaceAt(folder_, hiddenName_.c_str(), folder_, name.c_str());
    if (error == 0) committed_ = true;
    return error;
}

int StagedFile::commitToFirstFree(const std::string& name, std::string& committedName)
{
    for (long long n = 1;; ++n) {
        const std::string candidate = UniqueNames::candidate(name, false, n);
        const int error = commitNoReplace(candidate);
        if (error == EEXIST) continue;
        if (error == 0) committedName = candidate;
        return error;
    }
}

int StagedFile::commitOver(const std::string& name)
{
    if (const int error = commitNoReplace(name); error != EEXIST) return error;
    // A link can't replace anything: the file takes a hidden name first, tagged so that a kill
    // before the rename leaves it to the sweep of leftovers.
    if (hiddenName_.empty()) {
        const std::string tag = RunRecord::shared().tagFor(folder_);
        const std::string hidden = hiddenName(tag);
        if (const int error = linkUnder(hidden)) return error;
        hiddenName_ = hidden;
        tagged_ = !tag.empty();
        rememberIdentity();
    }
    if (retryingCall([&] { return ::renameat(folder_, hiddenName_.c_str(), folder_, name.c_str()); }) != 0)
        return errno;
    hiddenName_.clear();
    committed_ = true;
    return 0;
}

int StagedFile::commitReplacing(const std::string& name, const FileIdentity& expected)
{
    if (descriptor_ < 0) return error_ != 0 ? error_ : EBADF;
    if (committed_) return EINVAL;
    struct stat target {};
    if (::fstatat(folder_, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? ESTALE : errno;
    if (!FileIdentity::of(target).sameAs(expected)) return ESTALE;

    // The replaced file's owner and rights pass to its successor, or nothing is replaced.
    struct stat own {};
    if (::fstat(descriptor_, &own) != 0) return errno;
    if ((own.st_uid != target.st_uid || own.st_gid != target.st_gid) &&
        ::fchown(descriptor_, target.st_uid, target.st_gid) != 0)
        return errno;
    if (::fchmod(descriptor_, target.st_mode & 07777) != 0) return errno;

    if (const int error = takeExchangeName()) return error;
    // Swapping the two names at once leaves the old file under the hidden name, where it is looked
    // at again: a file that changed in between is swapped back and kept.
    if (::renameat2(folder_, hiddenName_.c_str(), folder_, name.c_str(), RENAME_EXCHANGE) == 0) {
        const auto swapped = FileIdentity::at(folder_, hiddenName_);
        if (swapped && swapped->sameAs(expected, true)) {
            (void)::unlinkat(folder_, hiddenName_.c_str(), 0);
            hiddenName_.clear();
            committed_ = true;
            return 0;
        }
        if (::renameat2(folder_, hiddenName_.c_str(), folder_, name.c_str(), RENAME_EXCHANGE) != 0) {
            // The user's file keeps the hidden name; it must not be removed as ours.
            hiddenName_.clear();
            return errno;
        }
        return ESTALE;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // Without the exchange (some FUSE and network volumes): look once more, then replace.
    const auto now = FileIdentity::at(folder_, name);
    if (!now || !now->sameAs(expected)) return ESTALE;
    if (::renameat(folder_, hiddenName_.c_str(), folder_, name.c_str()) != 0) return errno;
    hiddenName_.clear();
    committed_ = true;
    return 0;
}

StagedFile::ScopedWithoutUnnamedFiles::ScopedWithoutUnnamedFiles() { withoutUnnamedFiles.store(true); }

StagedFile::ScopedWithoutUnnamedFiles::~ScopedWithoutUnnamedFiles() { withoutUnnamedFiles.store(false); }

}  // namespace quorvex
