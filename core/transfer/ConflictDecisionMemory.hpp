#pragma once

#include "core/model/ConflictPrompt.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferPreferences.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace quorvex {

// Where one item goes when the engine is about to place it into a folder.
// The cases keep their fixed order (the variant's index).
struct TargetConflictResolution {
    // Place the item at url. trashExistingFirst: something is there and goes to the Trash (or,
    // failing that, is deleted) first.
    struct Proceed {
        std::filesystem::path url;
        bool wasRenamed = false;
        bool trashExistingFirst = false;
        bool operator==(const Proceed&) const = default;
    };
    // The source folder's contents go into the existing folder at url.
    struct MergeDirectory {
        std::filesystem::path url;
        bool operator==(const MergeDirectory&) const = default;
    };
    // Leave the item where it is; it counts as skipped.
    struct Skip {
        bool operator==(const Skip&) const = default;
    };
    // Stop the whole transfer.
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };

    using Case = std::variant<Proceed, MergeDirectory, Skip, Cancel>;

    Case value;

    static TargetConflictResolution proceed(std::filesystem::path url, bool wasRenamed, bool trashExistingFirst)
    {
        return {Proceed{std::move(url), wasRenamed, trashExistingFirst}};
    }
    static TargetConflictResolution mergeDirectory(std::filesystem::path url)
    {
        return {MergeDirectory{std::move(url)}};
    }
    static TargetConflictResolution skip() { return {Skip{}}; }
    static TargetConflictResolution cancel() { return {Cancel{}}; }

    // The payload when the resolution is of case T.
    template <typename T>
    [[nodiscard]] const T* as() const
    {
        return std::get_if<T>(&value);
    }
    template <typename T>
    [[nodiscard]] bool is() const
    {
        return std::holds_alternative<T>(value);
    }

    bool operator==(const TargetConflictResolution&) const = default;
};

// Settles name clashes for one transfer: applies the transfer's strategy, asks the user under
// `ask`, and remembers an answer given for all, apart for folder-against-folder clashes and for
// every other clash. Shared by every worker of the transfer; lives exactly as long as it.
class ConflictDecisionMemory {
public:
    ConflictDecisionMemory() = default;
    ConflictDecisionMemory(const ConflictDecisionMemory&) = delete;
    ConflictDecisionMemory& operator=(const ConflictDecisionMemory&) = delete;

    // Where source goes inside destinationDirectory. Callable from many threads at once; at most
    // one question is put to promptHandler at a time per memory, and a worker meeting a clash
    // meanwhile waits and then sees an answer given for all. remainingCount is passed on to the
    // prompt. Without a prompt handler, `ask` renames. Reports no errors of its own; whatever
    // the prompt handler throws passes through.
    [[nodiscard]] TargetConflictResolution resolve(const std::filesystem::path& source,
                                                   const std::filesystem::path& destinationDirectory,
                                                   TransferOperationMode mode, ConflictResolutionStrategy strategy,
                                                   int remainingCount,
                                                   const TransferConflictPromptHandler& promptHandler);

    // The first free name for `name` in folder by the rule of UniqueNames: "base (n).ext",
    // counting n from 2. An item counts as present even when it is a symbolic link to nothing.
    [[nodiscard]] static std::filesystem::path uniqueDestinationURL(const std::string& name,
                                                                    const std::filesystem::path& folder,
                                                                    bool isDirectory);

private:
    // Held from the second look at the target to the end of the answer, the user's question
    // included: that is what keeps one question open per transfer.
    std::mutex promptLock_;
    std::optional<TransferConflictDecision> fileDecisionForAll_;
    std::optional<TransferConflictDecision> folderDecisionForAll_;
};

}  // namespace quorvex
