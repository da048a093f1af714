#include "core/services/RenameJournal.hpp"

#include "core/base/QuorvexError.hpp"
#include "core/base/TestSeam.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/transfer/FileErrors.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/StagedFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "services";
using Names = RenameJournal::FileNames;

// So that a name just made or changed in `folder` survives the machine losing power.
void syncFolder(const fs::path& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0)
        Log::error(logCategory,
                   "cannot sync the folder " + folder.string() + ": " + std::generic_category().message(errno));
    if (descriptor >= 0) ::close(descriptor);
}

// Written a piece at a time, so that a journal of many thousands of entries is never one string
// in memory; it appears under its name only when whole, and is on disk (file and folder) before
// the caller's first rename. The header names the folders, each entry its item: every text once.
void writeJournal(const fs::path& file, const JournalFile::Header& header, std::size_t count,
                  const RenameJournal::EntryAt& entryAt)
{
    constexpr std::size_t pieceSize = 64 * 1024;
    AtomicFile::write(file, [&](const AtomicFile::PieceSink& put) {
        std::string text;
        text.reserve(pieceSize + pieceSize / 2);
        JournalFile::appendStart(text, header);
        for (std::size_t index = 0; index < count; ++index) {
            JournalFile::appendRename(text, entryAt(index));
            if (text.size() >= pieceSize) {
                put(text);
                text.clear();
            }
        }
        put(text);
    });
    syncFolder(file.parent_path());
}

std::string errorText(int error) { return std::generic_category().message(error); }

fs::path journalFolder(const OperationHistoryRepository& history)
{
    return history.container.historyFileURL().parent_path();
}

// The lock file beside the history, locked as asked (LOCK_SH or LOCK_EX) within `patience`; -1
// when it cannot be (errno set).
int lockedFile(const fs::path& folder, int operation, std::chrono::milliseconds patience)
{
    const int descriptor = ::open((folder / Names::lock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return -1;
    const int error = FileLocks::lockWithin(descriptor, operation, patience);
    if (error == 0) return descriptor;
    ::close(descriptor);
    errno = error;
    return -1;
}

}  // namespace

RenameJournal::RenameJournal(const OperationHistoryRepository& history, Kind kind, const Uuid& recordId,
                             const std::vector<Entry>& entries, std::vector<JournalFile::Folder> folders,
                             std::int64_t skippedCount, std::int64_t maxHistoryEntries)
    : RenameJournal(
          history, kind, recordId, std::move(folders), entries.size(),
          [&](std::size_t index) {
              const auto& entry = entries[index];
              return EntryView{entry.from, entry.temporary, {}, entry.to, entry.identity ? &*entry.identity : nullptr};
          },
          skippedCount, maxHistoryEntries)
{
}

RenameJournal::RenameJournal(const OperationHistoryRepository& history, Kind kind, const Uuid& recordId,
                             std::vector<JournalFile::Folder> folders, std::size_t count, const EntryAt& entryAt,
                             std::int64_t skippedCount, std::int64_t maxHistoryEntries)
    : folder_(journalFolder(history)), placeholders_(JournalFile::placeholderDate(recordId))
{
    // Without a journal a run that is killed would leave items under hidden names with nothing to
    // find them by: no rename is made then. Another process's recovery holds the lock exclusively
    // for a moment; one that keeps it longer does not hold this run up, which is refused.
    const auto refuse = [&](const std::string& why, QuorvexError error) {
        Log::error(logCategory, "renames refused, their journal cannot be written in " + folder_.string() + ": " + why);
        throwError(std::move(error));
    };
    lock_ = lockedFile(folder_, LOCK_SH, CoordinationLock::defaultPatience);
    if (lock_ < 0) {
        const int error = errno;
        const auto lock = (folder_ / Names::lock).string();
        refuse("cannot lock " + lock + ": " + errorText(error), FileErrors::fromErrno(error, lock));
    }
    const std::string name = std::string(Names::prefix) + Uuid::random().uuidString() + std::string(Names::firstPhase);
    JournalFile::Header header;
    header.kind = kind == Kind::undo ? JournalFile::Kind::renameUndo : JournalFile::Kind::batchRename;
    header.recordId = recordId;
    header.skippedCount = skippedCount;
    header.maxHistoryEntries = maxHistoryEntries;
    header.renameCount = count;
    header.folders = std::move(folders);
    try {
        writeJournal(folder_ / name, header, count, entryAt);
        name_ = name;
    } catch (const std::exception& error) {
        ::close(lock_);
        lock_ = -1;
        refuse(error.what(), FileErrors::fromException(error, folder_.string()));
    }
}

RenameJournal::~RenameJournal()
{
    if (lock_ >= 0) ::close(lock_);
}

void RenameJournal::enterSecondPhase()
{
    if (name_.empty()) return;
    auto next = name_.substr(0, name_.size() - Names::firstPhase.size()) + std::string(Names::secondPhase);
    if (::rename((folder_ / name_).c_str(), (folder_ / next).c_str()) != 0) {
        Log::error(logCategory, "cannot mark the rename journal's second phase: " + errorText(errno));
        return;
    }
    name_ = std::move(next);
    syncFolder(folder_);
}

void RenameJournal::finish()
{
    if (!name_.empty() && ::unlink((folder_ / name_).c_str()) != 0)
        Log::error(logCategory,
                   "cannot remove the rename journal " + (folder_ / name_).string() + ": " + errorText(errno));
    name_.clear();
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

int RenameJournal::lockAgainstRuns(const OperationHistoryRepository& history)
{
    return lockedFile(journalFolder(history), LOCK_EX, std::chrono::milliseconds(0));
}

bool RenameJournal::isHiddenName(std::string_view name)
{
    constexpr std::size_t uuidLength = 36;
    if (!name.starts_with('.') || name.size() < 1 + uuidLength || !Uuid::parse(name.substr(1, uuidLength)))
        return false;
    const auto rest = name.substr(1 + uuidLength);
    return std::find(hiddenNameSuffixes.begin(), hiddenNameSuffixes.end(), rest) != hiddenNameSuffixes.end();
}

std::optional<RecordedIdentity> RenameJournal::identityAt(int folder, const std::string& name)
{
    const auto identity = FileIdentity::at(folder, name);
    if (!identity) return std::nullopt;
    return RecordedIdentity{static_cast<std::uint64_t>(identity->device), static_cast<std::uint64_t>(identity->inode)};
}

TestSeam<> RenameJournal::afterEachRename;

}  // namespace quorvex
