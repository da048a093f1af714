#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/model/BatchRenameRecords.hpp"
#include "core/transfer/TransferPreflight.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace quorvex {

class LocalizationEngine;

namespace ToolErrorText {

// How a message names an item: its name, or the whole path for the root, which has none.
[[nodiscard]] std::string nameOrPath(const std::string& path);
// A size as a message gives it, in the user's language; below zero reads as zero.
[[nodiscard]] std::string byteCount(std::int64_t bytes, const LocalizationEngine& localization);

// What a tool window shows for a failure of a file service, always a text of the user's language
// pack with the item's name in it; a failure the packs have no words for takes the generic
// text, with the system's reason after it as a detail.
[[nodiscard]] std::string describe(const QuorvexError& error, const LocalizationEngine& localization);
// A system error names the item it met when it knows it; else `item`, the file or folder the
// tool was working on (empty when there is none).
[[nodiscard]] std::string describe(const std::exception& error, const LocalizationEngine& localization,
                                   const std::string& item = {});
// Every case in the user's language, by the table the coordinator's banners follow: a free-text
// payload (underlyingFailure, invalidLanguagePack) is that text alone, and a permission denial
// names the item without asking what is missing.
[[nodiscard]] std::string describeCase(const QuorvexError& error, const LocalizationEngine& localization);
// The cases of one file's content (images, PDFs, checksums, special files, verification) in the
// user's language; absent for any other case.
[[nodiscard]] std::optional<std::string> describeFileCase(const QuorvexError& error,
                                                          const LocalizationEngine& localization);
// Why an item of the rename preview can't take its new name, in the user's language.
[[nodiscard]] std::string describe(BatchRenameConflict conflict, const LocalizationEngine& localization);
// A failed row of a transfer: `describe` of its error, and for a folder whose items failed, how
// many did before it.
[[nodiscard]] std::string describeFailedItem(const QuorvexError& error, int nestedFailureCount,
                                             const LocalizationEngine& localization);
// The same for a caught failure of any kind.
[[nodiscard]] std::string describe(const std::exception_ptr& failure, const LocalizationEngine& localization,
                                   const std::string& item = {});

// A run's result with, when some items were left as they were, how many and the first one's
// reason on the next line.
[[nodiscard]] std::string withItemsLeft(std::string result, std::size_t leftCount, const std::string& firstReason,
                                        const LocalizationEngine& localization);
// That an operation can't be undone because its history record could not be written, and why.
[[nodiscard]] std::string notUndoable(const QuorvexError& historyError, const LocalizationEngine& localization);
// A run's result with, when its history record could not be written, the words that it can't be
// undone and why on the next line.
[[nodiscard]] std::string withHistoryError(std::string result, const std::optional<QuorvexError>& historyError,
                                           const LocalizationEngine& localization);

// For a denial: the permission this user lacks on the item or, for a change, on its folder, as the
// calling thread's user sees them now (so ask where the failure happened). Absent for any other
// error, or when nothing is denied any more.
[[nodiscard]] std::optional<MissingAccess> deniedAccess(const QuorvexError& error);
// "You don't have permission to read …" / "… to write in …".
[[nodiscard]] std::string describe(const MissingAccess& missing, const LocalizationEngine& localization);

}  // namespace ToolErrorText

}  // namespace quorvex
