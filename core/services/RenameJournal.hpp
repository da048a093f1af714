#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/base/TestSeam.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/services/JournalFile.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "platform/FileMove.hpp"
#include "platform/Uuid.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// What a run of renames through hidden names (a batch rename, the undo of one) is about to do,
// written beside the history (JournalFile), and on disk, before its first rename: every folder
// the run touches, with its identity, then an entry an item with its hidden name. A run that is killed
// between its phases leaves its items under hidden names; the next start (JournalRecovery) puts
// each back: to its new name when the run had reached its second phase, else to its old one
// (and when both are taken, to the first free numbered name beside the old one), looks in every
// folder the journal names for hidden names of ours whatever became of the entries, and records
// what came of it.
//
// While a run is under way it holds a shared lock beside the history; recovery takes that lock
// exclusively or does nothing, so it never touches the items of a run that is still alive.
class RenameJournal {
public:
    enum class Kind { batchRename, undo };

    struct Entry {
        std::string from;       // the item's path before the run
        std::string temporary;  // the hidden path it may wait under between the phases
        std::string to;         // its path after the run
        // Of the item before the run: its volume, inode and birth time (where the file system
        // keeps one), which it keeps through renames; the journal keeps no more of it. Absent
        // when it could not be looked at, and then recovery never counts the item as renamed.
        std::optional<RecordedIdentity> identity;

        bool operator==(const Entry&) const = default;
    };

    // An entry as the journal writes it, viewing the run's own texts: a batch of many thousands
    // is journalled without a copy of its paths.
    using EntryView = JournalFile::RenameView;
    // The entry of that index, asked for in order, once each; its views need to hold only until the
    // next one is asked for.
    using EntryAt = JournalFile::RenameAt;

    // Writes the journal of a run that will record (a batch rename) or mark undone (an undo) the
    // history record `recordId`. Throws (QuorvexException) when the journal cannot be written,
    // with the reason: the run must then make no rename.
    // `folders` are those that hold the items, each as opened for the run.
    RenameJournal(const OperationHistoryRepository& history, Kind kind, const Uuid& recordId,
                  const std::vector<Entry>& entries, std::vector<JournalFile::Folder> folders,
                  std::int64_t skippedCount = 0, std::int64_t maxHistoryEntries = 50);
    // The same with `count` entries handed over one at a time: the journal is written as they
    // come, and neither a list of them nor its whole text is ever held.
    RenameJournal(const OperationHistoryRepository& history, Kind kind, const Uuid& recordId,
                  std::vector<JournalFile::Folder> folders, std::size_t count, const EntryAt& entryAt,
                  std::int64_t skippedCount = 0, std::int64_t maxHistoryEntries = 50);
    // Without `finish()` the journal stays for the next start: a run that leaves an item under
    // its hidden name does not call it.
    ~RenameJournal();
    RenameJournal(const RenameJournal&) = delete;
    RenameJournal& operator=(const RenameJournal&) = delete;

    // Every item has left its old name (or failed to): from here on recovery completes the run.
    void enterSecondPhase();
    // The run is over and recorded: the journal goes.
    void finish();

    // Where the journals lie beside the history: "renames-<UUID>.phase1", renamed to "...phase2"
    // when the second phase begins (the atomic write's own leftovers begin with a dot), and the
    // lock the runs hold shared.
    struct FileNames {
        static constexpr std::string_view prefix = "renames-";
        static constexpr std::string_view firstPhase = ".phase1";
        static constexpr std::string_view secondPhase = ".phase2";
        static constexpr const char* lock = "renames.lock";
    };
    // The lock beside the history taken exclusively, at once or not at all: the descriptor, or -1
    // while a run is under way.
    [[nodiscard]] static int lockAgainstRuns(const OperationHistoryRepository& history);

    // The ends of the hidden names items wait under between the phases: a dot, a UUID, then one of
    // these (a batch rename's, an undo's).
    static constexpr std::array<std::string_view, 2> hiddenNameSuffixes{".quorvex-rename.tmp", ".quorvex-undo.tmp"};
    [[nodiscard]] static bool isHiddenName(std::string_view name);
    // The name an item found under a hidden name takes when no intact entry tells its old one
    // ("Recovered item (2)" when taken).
    static constexpr std::string_view recoveredItemName = "Recovered item";

    // The device and inode of the item at `name` in `folder` (AT_FDCWD with a path), a link itself.
    [[nodiscard]] static std::optional<RecordedIdentity> identityAt(int folder, const std::string& name);

    // Test seam: runs after each rename a journalled run makes (a forked child ends itself there
    // to play a run that is killed).
    static TestSeam<> afterEachRename;
    // Called by the runs after each rename they make.
    static void noteRename() { afterEachRename(); }

private:
    std::filesystem::path folder_;
    std::string name_;  // empty when no journal was written
    int lock_ = -1;
    FileMove::ScopedPlaceholderDate placeholders_;
};

}  // namespace quorvex
