/*
 * Runs each write to the operation history through one wrapper, which turns an exception into a
 * log entry and a returned error. The public writes differ only in the repository call they hand
 * to it. Apart from them, a record's text can be made on an executor: `start` sets it going, a
 * later `take` collects it, and the result suits the `append` that accepts a rendered record.
 */
#include "core/transfer/HistoryWrite.hpp"

#include "core/transfer/FileErrors.hpp"
#include "platform/Log.hpp"

#include <exception>
#include <string>
#include <utility>

namespace quorvex::HistoryWrite {

namespace {

template <typename Write>
std::optional<QuorvexError> attempt(const OperationHistoryRepository& history, std::string_view category,
                                    std::string_view what, Write write)
{
    // Only exceptions derived from std::exception become a returned error; anything else still
    // reaches the caller.
    try {
        write();
    } catch (const std::exception& error) {
        Log::error(category, std::string(what) + ": " + error.what());
        // The error carries the history file's path, since no item of the operation failed here.
        return FileErrors::fromException(error, history.container.historyFileURL().native());
    }
    return std::nullopt;
}

}  // namespace

std::optional<QuorvexError> append(const OperationHistoryRepository& history, const FileOperationRecord& record,
                                   std::int64_t maxEntries, std::string_view category, std::string_view what)
{
    return attempt(history, category, what, [&] { history.append(record, maxEntries); });
}

std::optional<QuorvexError> append(const OperationHistoryRepository& history,
                                   OperationHistoryRepository::RenderedRecord record, std::int64_t maxEntries,
                                   std::string_view category, std::string_view what)
{
    return attempt(history, category, what, [&] { history.append(std::move(record), maxEntries); });
}

std::optional<QuorvexError> markUndone(const OperationHistoryRepository& history, const Uuid& id,
                                       std::string_view category, std::string_view what)
{
    return attempt(history, category, what, [&] { history.markUndone(id); });
}

std::optional<QuorvexError> replace(const OperationHistoryRepository& history, const FileOperationRecord& record,
                                    std::string_view category, std::string_view what)
{
    return attempt(history, category, what, [&] { history.replace(record); });
}

void RenderingAhead::start(const Executor& executor, std::function<OperationHistoryRepository::RenderedRecord()> make)
{
    // A second start destroys the earlier making and puts the new one in its place.
    making_.emplace(executor, std::move(make));
}

std::optional<OperationHistoryRepository::RenderedRecord> RenderingAhead::take()
{
    if (!making_) return std::nullopt;
    try {
        // The text is moved out while making_ stays set, so one start serves one take.
        return std::move(making_->get());
    } catch (const std::exception&) {
        // Made afterwards.
        return std::nullopt;
    }
}

}  // namespace quorvex::HistoryWrite
