#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "platform/Date.hpp"
#include "platform/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvex {

// One side of a name clash, as the conflict dialog shows it.
struct ConflictItemMetadata {
    std::string path;
    std::string fileName;
    std::string parentFolderName;
    bool isDirectory = false;
    std::int64_t fileSize = 0;
    std::optional<Date> modificationDate;
    // Entries directly inside a folder, not counting ".DS_Store" and "._*" files; absent for a
    // non-folder and for a folder that cannot be listed.
    std::optional<int> childCount;

    // Reads one side from the file system. Never fails: what cannot be read takes the defaults.
    static ConflictItemMetadata inspect(const std::filesystem::path& url);

    bool operator==(const ConflictItemMetadata&) const = default;
};

enum class ConflictComparisonHint {
    bothDirectories,
    typeMismatch,
    sourceNewer,
    destinationNewer,
    sameTimestampAndSize,
    sameTimestampDifferentSize,
};

// The user's answer to a clash.
enum class TransferConflictDecision {
    mergeFolders,
    replaceWithTrash,
    replaceIfNewer,
    autoRename,
    skip,
    cancelTransfer
};

template <>
struct RawValues<TransferConflictDecision> {
    static constexpr std::array<std::pair<TransferConflictDecision, std::string_view>, 6> table{{
        {TransferConflictDecision::mergeFolders, "mergeFolders"},
        {TransferConflictDecision::replaceWithTrash, "replaceWithTrash"},
        {TransferConflictDecision::replaceIfNewer, "replaceIfNewer"},
        {TransferConflictDecision::autoRename, "autoRename"},
        {TransferConflictDecision::skip, "skip"},
        {TransferConflictDecision::cancelTransfer, "cancelTransfer"},
    }};
};

namespace ConflictEvaluator {

// Dates this close count as the same: copies through other file systems lose precision.
inline constexpr double timestampToleranceSeconds = 2.0;

[[nodiscard]] ConflictComparisonHint compare(const ConflictItemMetadata& source,
                                             const ConflictItemMetadata& destination);
// Folders are never replaced; otherwise a clearly newer source wins, and within the tolerance
// (or without dates) a different size does.
[[nodiscard]] bool shouldReplaceIfNewer(const ConflictItemMetadata& source, const ConflictItemMetadata& destination);

}  // namespace ConflictEvaluator

// One clash put to the user. The hint is always derived from the two sides.
class TransferConflictPrompt {
public:
    TransferConflictPrompt(ConflictItemMetadata source, ConflictItemMetadata destination, TransferOperationMode mode,
                           int remainingCount)
        : TransferConflictPrompt(Uuid::random(), std::move(source), std::move(destination), mode, remainingCount)
    {
    }
    TransferConflictPrompt(Uuid id, ConflictItemMetadata source, ConflictItemMetadata destination,
                           TransferOperationMode mode, int remainingCount);

    [[nodiscard]] const Uuid& id() const { return id_; }
    [[nodiscard]] const ConflictItemMetadata& source() const { return source_; }
    [[nodiscard]] const ConflictItemMetadata& destination() const { return destination_; }
    [[nodiscard]] ConflictComparisonHint comparisonHint() const { return comparisonHint_; }
    [[nodiscard]] TransferOperationMode mode() const { return mode_; }
    // How many items of the same batch come after this one; never negative.
    [[nodiscard]] int remainingCount() const { return remainingCount_; }
    [[nodiscard]] bool areBothDirectories() const { return source_.isDirectory && destination_.isDirectory; }

    bool operator==(const TransferConflictPrompt&) const = default;

private:
    Uuid id_;
    ConflictItemMetadata source_;
    ConflictItemMetadata destination_;
    ConflictComparisonHint comparisonHint_;
    TransferOperationMode mode_;
    int remainingCount_;
};

struct TransferConflictResponse {
    TransferConflictDecision decision = TransferConflictDecision::autoRename;
    // Remember the decision for the further clashes of the same kind in this transfer.
    bool applyToAll = false;

    bool operator==(const TransferConflictResponse&) const = default;
};

// Asks the user about one clash; called on a worker thread and may block until the user answers.
using TransferConflictPromptHandler = std::function<TransferConflictResponse(const TransferConflictPrompt&)>;

}  // namespace quorvex
