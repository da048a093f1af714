#pragma once

#include "core/base/Clock.hpp"
#include "core/model/BatchRenameRecords.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/Executor.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

class RegularFile;

// Renames many files and folders by one set of rules: a preview of every new name with its
// conflicts, and an execution that renames what changes without conflict and records one undoable
// history entry. An item whose new name another item of the batch leaves (or only its letter case
// changes) first waits under a hidden temporary name in its own folder, so names can be exchanged
// or shifted within one batch; the others take their new names at once (in a folder that can be
// read). Nothing standing at a new name is ever replaced.
struct BatchRenameService {
    // The end of the hidden names items pass through (a dot, a UUID, then this).
    static constexpr std::string_view temporaryNameSuffix = ".quorvex-rename.tmp";

    // The text of the date a photo was taken, as its metadata writes it ("yyyy:MM:dd HH:mm:ss").
    using CaptureDateReader = std::optional<std::string> (*)(const RegularFile& file);

    SecurityBookmarkManager bookmarkManager;
    OperationHistoryRepository historyRepository;
    // None leaves every item its file's own dates.
    CaptureDateReader captureDateReader = nullptr;
    // What the find rule's regular expression may take over all names of one preview together
    // (and of the one an execution computes), read on `clock`: beyond it the rule fails as
    // too complex for every item.
    Clock::Duration previewMatchBudget = std::chrono::seconds(2);
    Clock clock = Clock::system();
    // Runs what an execution does beside its renames (identities read ahead, the history's text).
    Executor executor = threadPerWork();

    // The application builds its one instance at start-up: a batch rename (or an undo of one) that
    // was cut short is recovered then (JournalRecovery::recoverInterrupted). Photo dates are read
    // with the image metadata library (MetadataLibrary::captureDateText).
    BatchRenameService(SecurityBookmarkManager bookmarkManager, OperationHistoryRepository historyRepository);
    // With a reader of photo dates of the caller's choice, or none: a program whose rules never
    // read a photo date does not load the image metadata library at its start (the constructor
    // above, defined apart, is what links it).
    BatchRenameService(SecurityBookmarkManager bookmarkManager, OperationHistoryRepository historyRepository,
                       CaptureDateReader captureDateReader);

    // One item per URL, ordered by name as the file manager orders them (items of several folders
    // in one list). Reads names, one status per item and, for a date prefix, the item's dates;
    // changes nothing and never fails, except that a stop requested on `stop` (the rules changed
    // meanwhile) ends it with CancellationError.
    [[nodiscard]] std::vector<BatchRenamePreviewItem> preview(const std::vector<std::filesystem::path>& urls,
                                                              const BatchRenameOptions& options,
                                                              std::stop_token stop = {}) const;

    // Computes the preview again and renames the items that change and have no conflict. Throws
    // QuorvexException permissionDenied(folder) before touching anything when a folder holding such
    // an item is not writable; a single item that fails is reported and the rest go on. What the
    // run is about to do is journalled beside the history first, so that a run that is killed
    // can be recovered at the next start.
    BatchRenameExecutionResult execute(const std::vector<std::filesystem::path>& urls,
                                       const BatchRenameOptions& options, std::int64_t maxHistoryEntries = 50) const;
    // The same with the preview of the current rules and items, which the caller already has:
    // its new names and conflicts are taken as they are (a rule is not run again), and nothing
    // standing at a new name is replaced all the same.
    BatchRenameExecutionResult execute(const std::vector<BatchRenamePreviewItem>& preview,
                                       std::int64_t maxHistoryEntries = 50) const;

    // "Çok Güzel Şey!!" → "cok-guzel-sey"; may be empty.
    [[nodiscard]] static std::string toSEOSlug(std::string_view text);
};

}  // namespace quorvex
