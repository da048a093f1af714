#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "platform/AsideWork.hpp"
#include "platform/Executor.hpp"
#include "platform/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvex {

// The history written after the items of an operation are in place. The items stay where they
// are whatever fails here, so a failure is logged (under `category`, prefixed by `what`) and
// returned for the user to be told the operation can't be undone, never thrown.
namespace HistoryWrite {

[[nodiscard]] std::optional<QuorvexError> append(const OperationHistoryRepository& history,
                                                 const FileOperationRecord& record, std::int64_t maxEntries,
                                                 std::string_view category, std::string_view what);
// The same with the record's text made ahead (OperationHistoryRepository::RenderedRecord).
[[nodiscard]] std::optional<QuorvexError> append(const OperationHistoryRepository& history,
                                                 OperationHistoryRepository::RenderedRecord record,
                                                 std::int64_t maxEntries, std::string_view category,
                                                 std::string_view what);

[[nodiscard]] std::optional<QuorvexError> markUndone(const OperationHistoryRepository& history, const Uuid& id,
                                                     std::string_view category, std::string_view what);

[[nodiscard]] std::optional<QuorvexError> replace(const OperationHistoryRepository& history,
                                                  const FileOperationRecord& record, std::string_view category,
                                                  std::string_view what);

// A record's text made on an executor's worker while the operation still moves its items. `take`
// waits for it, or makes it there when no worker took it up; it is absent when nothing was
// started or when the making failed, and the caller makes it then.
class RenderingAhead {
public:
    // `make` gives the text (OperationHistoryRepository::render).
    void start(const Executor& executor, std::function<OperationHistoryRepository::RenderedRecord()> make);
    [[nodiscard]] std::optional<OperationHistoryRepository::RenderedRecord> take();

private:
    std::optional<AsideWork<OperationHistoryRepository::RenderedRecord>> making_;
};

}  // namespace HistoryWrite

}  // namespace quorvex
