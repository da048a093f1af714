/*
 * Keeps a crash journal for a run that moves files: a header saying what the run is about to do,
 * then one appended step for each move, made folder, removed folder or skipped count. The
 * constructors create and lock the file; the header goes in at once, or later through begin(), and
 * has to come before the first step. Header and steps alike pass through write(), which copies
 * into a shared mapping or falls back to write(2). Failures of the file calls are logged and not
 * thrown: descriptor_ becomes -1 and later notes return at once, so the run itself goes on.
 * finish() removes the file.
 */
#include "core/services/MoveJournal.hpp"

#include "core/base/TestSeam.hpp"
#include "platform/Log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "services";
// The file is mapped this much at a time.
constexpr std::size_t mappedChunk = 256 * 1024;
// A header that lists many thousands of items is written this much at a time.
constexpr std::size_t pieceSize = 64 * 1024;

std::string errorText(int error) { return std::generic_category().message(error); }

// Every kind except organizeFolder is journalled as a plain move, so a grouping and a flattening
// get the same header kind.
JournalFile::Header runHeader(const FileOperationRecord& record, std::int64_t maxHistoryEntries,
                              std::vector<JournalFile::Folder> folders, std::vector<JournalFile::Move> planned,
                              std::vector<JournalFile::Folder> made)
{
    JournalFile::Header header;
    header.kind =
        record.kind == FileOperationKind::organizeFolder ? JournalFile::Kind::organizeFolder : JournalFile::Kind::move;
    header.recordId = record.id;
    header.maxHistoryEntries = maxHistoryEntries;
    header.destinationDirectory = record.destinationDirectory;
    header.folders = std::move(folders);
    header.planned = std::move(planned);
    header.made = std::move(made);
    return header;
}

// The id is that of the record being undone, not of a new one. Limit, destination and planned
// items keep their defaults.
JournalFile::Header undoHeader(const Uuid& undoneRecordId, std::vector<JournalFile::Folder> folders,
                               std::vector<JournalFile::Folder> made)
{
    JournalFile::Header header;
    header.kind = JournalFile::Kind::moveUndo;
    header.recordId = undoneRecordId;
    header.folders = std::move(folders);
    header.made = std::move(made);
    return header;
}

}  // namespace

MoveJournal::MoveJournal(const OperationHistoryRepository& history)
    : file_(history.container.historyFileURL().parent_path() /
            (std::string(FileNames::prefix) + Uuid::random().uuidString() + std::string(FileNames::end)))
{
    // Only the file and its room exist after this; begun_ stays false until writeStart().
    reserve();
}

MoveJournal::MoveJournal(const OperationHistoryRepository& history, const JournalFile::Header& header,
                         std::size_t plannedCount, const JournalFile::MoveAt& plannedAt)
    : MoveJournal(history)
{
    // The delegated constructor has completed by now, so if this throws, the destructor still runs
    // and unmaps and closes the file.
    writeStart(header, plannedCount, plannedAt);
}

void MoveJournal::reserve()
{
    // Steps of up to 512 bytes are then built without allocating.
    step_.reserve(512);
    descriptor_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor_ < 0 || ::flock(descriptor_, LOCK_EX) != 0) {
        // The moves matter more than their record after a kill.
        Log::error(logCategory, "moves go on without a journal: " + file_.string() + ": " + errorText(errno));
        // When the file was made but could not be locked, it is removed again, so that no
        // unlocked, empty journal stays behind.
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            ::unlink(file_.c_str());
        }
        descriptor_ = -1;
        return;
    }
    // Kept for a run that is killed, not for a machine that loses power: no sync. Steps are
    // written into a shared mapping of the file, which outlives a killed process in the page
    // cache, at no system call per step; the unwritten rest of the file reads as NUL bytes.
    // Its blocks are reserved before they are mapped: a mapped page the volume has no room for
    // would end the process (SIGBUS) at its first write.
    if (::posix_fallocate(descriptor_, 0, static_cast<off_t>(mappedChunk)) == 0) {
        void* mapped = ::mmap(nullptr, mappedChunk, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
        if (mapped != MAP_FAILED) {
            map_ = static_cast<char*>(mapped);
            mapped_ = mappedChunk;
        }
    }
    // Without a mapping, steps are written from offset 0 with write(2). The reserved 256 KiB are
    // cut off first, or their NUL bytes would stay behind the text.
    if (map_ == nullptr && ::ftruncate(descriptor_, 0) != 0) stop("cannot prepare the move journal");
}

void MoveJournal::writeStart(const JournalFile::Header& header, std::size_t plannedCount,
                             const JournalFile::MoveAt& plannedAt)
{
    // Set before the first byte is written: should building the header throw, the destructor keeps
    // the file.
    begun_ = true;
    placeholders_.emplace(JournalFile::placeholderDate(header.recordId));
    std::string start;
    // Room for 96 KiB, 32 KiB more than a piece, so a piece that overshoots its size a little
    // needs no new allocation.
    start.reserve(pieceSize + pieceSize / 2);
    JournalFile::appendStartListingMoves(start, header, plannedCount, plannedAt, pieceSize, [&](std::string& piece) {
        write(piece);
        piece.clear();
    });
    // What remains after the last full piece; a short header is written here in one go.
    write(start);
}

void MoveJournal::begin(const FileOperationRecord& record, std::int64_t maxHistoryEntries,
                        std::vector<JournalFile::Folder> folders, std::vector<JournalFile::Move> planned,
                        std::vector<JournalFile::Folder> made)
{
    // The planned items travel in the header itself, hence the count of 0 and the empty callback.
    writeStart(runHeader(record, maxHistoryEntries, std::move(folders), std::move(planned), std::move(made)), 0, {});
}

MoveJournal::MoveJournal(const OperationHistoryRepository& history, const FileOperationRecord& record,
                         std::int64_t maxHistoryEntries, std::vector<JournalFile::Folder> folders,
                         std::vector<JournalFile::Move> planned, std::vector<JournalFile::Folder> made)
    : MoveJournal(history,
                  runHeader(record, maxHistoryEntries, std::move(folders), std::move(planned), std::move(made)))
{
}

// Here header.planned stays empty and the items come from `plannedAt`, the reverse of the
// constructor taking a list.
MoveJournal::MoveJournal(const OperationHistoryRepository& history, const FileOperationRecord& record,
                         std::int64_t maxHistoryEntries, std::vector<JournalFile::Folder> folders,
                         std::size_t plannedCount, const JournalFile::MoveAt& plannedAt,
                         std::vector<JournalFile::Folder> made)
    : MoveJournal(history, runHeader(record, maxHistoryEntries, std::move(folders), {}, std::move(made)), plannedCount,
                  plannedAt)
{
}

MoveJournal::MoveJournal(const OperationHistoryRepository& history, const Uuid& undoneRecordId,
                         std::vector<JournalFile::Folder> folders, std::vector<JournalFile::Folder> made)
    : MoveJournal(history, undoHeader(undoneRecordId, std::move(folders), std::move(made)))
{
}

// Expects errno to still hold the cause. The file stays on disk with what was written so far; only
// the writing ends.
void MoveJournal::stop(const std::string& why)
{
    Log::error(logCategory, why + ": " + errorText(errno) + "; the move journal stops here");
    unmap();
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

void MoveJournal::unmap()
{
    if (map_ != nullptr) ::munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
}

// After finish() or stop() the descriptor is -1 and the mapping gone, so nothing is left to do
// here.
MoveJournal::~MoveJournal()
{
    // A journal whose run ended before it began has nothing to tell.
    if (!begun_ && descriptor_ >= 0) ::unlink(file_.c_str());
    unmap();
    if (descriptor_ >= 0) ::close(descriptor_);
}

void MoveJournal::write(std::string_view text)
{
    if (descriptor_ < 0) return;
    if (map_ != nullptr) {
        if (used_ + text.size() > mapped_) {
            // Doubles, or grows to the exact need if that is more. With 262144 bytes mapped and
            // 262000 used, a 500-byte step needs 262500 and gets 524288; a 600000-byte text gets
            // 862000.
            const auto grown = std::max(mapped_ * 2, used_ + text.size());
            void* remapped = MAP_FAILED;
            // posix_fallocate returns its error and does not set errno, so it is copied there for
            // stop() to log.
            if (const int reserved = ::posix_fallocate(descriptor_, 0, static_cast<off_t>(grown)); reserved != 0)
                errno = reserved;
            else remapped = ::mremap(map_, mapped_, grown, MREMAP_MAYMOVE);
            // A failed mremap leaves the old mapping as it was, so stop() can still unmap it with
            // the old size.
            if (remapped == MAP_FAILED) return stop("cannot grow the move journal");
            // The mapping may have moved; used_ is an offset and stays valid.
            map_ = static_cast<char*>(remapped);
            mapped_ = grown;
        }
        std::memcpy(map_ + used_, text.data(), text.size());
        used_ += text.size();
        return;
    }
    // One write per step: a run killed between two leaves whole steps.
    while (!text.empty()) {
        const auto written = ::write(descriptor_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return stop("cannot write the move journal");
        // A short write is continued with the rest of the text.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void MoveJournal::noteMoving(std::string_view source, std::string_view destination,
                             const std::optional<RecordedIdentity>& identity, bool isFolder)
{
    // Spares building a step that write() would drop.
    if (descriptor_ < 0) return;
    step_.clear();
    JournalFile::appendMove(step_, source, destination, identity, isFolder);
    write(step_);
}

void MoveJournal::noteMadeFolder(std::string_view path, const std::optional<RecordedIdentity>& identity)
{
    if (descriptor_ < 0) return;
    step_.clear();
    JournalFile::appendMadeFolder(step_, path, identity);
    write(step_);
}

void MoveJournal::noteRemoved(const RemovedFolder& folder)
{
    if (descriptor_ < 0) return;
    step_.clear();
    JournalFile::appendRemoved(step_, folder);
    write(step_);
}

void MoveJournal::noteSkipped(std::int64_t skippedCount)
{
    if (descriptor_ < 0) return;
    step_.clear();
    JournalFile::appendSkipped(step_, skippedCount);
    write(step_);
}

void MoveJournal::finish()
{
    if (descriptor_ < 0) return;
    // Unlinked while the lock is still held, so recovery can't take up the journal of a run that
    // has just finished.
    if (::unlink(file_.c_str()) != 0)
        Log::error(logCategory, "cannot remove the move journal " + file_.string() + ": " + errorText(errno));
    unmap();
    ::close(descriptor_);
    descriptor_ = -1;
}

// One seam for the whole process, shared by all journals and reached through noteStep().
TestSeam<> MoveJournal::afterEachStep;

}  // namespace quorvex
