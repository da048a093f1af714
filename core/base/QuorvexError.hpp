#pragma once

#include "core/base/JsonCoding.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace quorvex {

// Why a cloud-only file was not brought onto the disk.
enum class CloudUnavailableReason { accountUnreachable, quotaExceeded, networkOffline, syncStalled };

template <>
struct RawValues<CloudUnavailableReason> {
    static constexpr std::array<std::pair<CloudUnavailableReason, std::string_view>, 4> table{{
        {CloudUnavailableReason::accountUnreachable, "accountUnreachable"},
        {CloudUnavailableReason::quotaExceeded, "quotaExceeded"},
        {CloudUnavailableReason::networkOffline, "networkOffline"},
        {CloudUnavailableReason::syncStalled, "syncStalled"},
    }};
};

// The core's own error: what went wrong and the values a message needs, no text of its own.
// The cases keep their fixed order (the variant's index).
struct QuorvexError {
    struct SourceNotFound {
        std::string path;
        bool operator==(const SourceNotFound&) const = default;
    };
    struct DestinationNotDirectory {
        std::string path;
        bool operator==(const DestinationNotDirectory&) const = default;
    };
    struct CannotMoveIntoSelf {
        std::string sourcePath;
        std::string destinationPath;
        bool operator==(const CannotMoveIntoSelf&) const = default;
    };
    struct SameSourceAndDestination {
        std::string path;
        bool operator==(const SameSourceAndDestination&) const = default;
    };
    struct PermissionDenied {
        std::string path;
        bool operator==(const PermissionDenied&) const = default;
    };
    struct ReadOnlyVolume {
        std::string path;
        bool operator==(const ReadOnlyVolume&) const = default;
    };
    struct InsufficientDiskSpace {
        std::string path;
        std::int64_t requiredBytes = 0;
        std::int64_t availableBytes = 0;
        bool operator==(const InsufficientDiskSpace&) const = default;
    };
    struct ProtectedPath {
        std::string path;
        bool operator==(const ProtectedPath&) const = default;
    };
    struct CloudFileUnavailable {
        std::string path;
        CloudUnavailableReason reason = CloudUnavailableReason::syncStalled;
        bool operator==(const CloudFileUnavailable&) const = default;
    };
    struct TemplateNotFound {
        std::string id;
        bool operator==(const TemplateNotFound&) const = default;
    };
    struct UndoDestinationOccupied {
        std::string path;
        bool operator==(const UndoDestinationOccupied&) const = default;
    };
    struct InvalidLanguagePack {
        std::string reason;
        bool operator==(const InvalidLanguagePack&) const = default;
    };
    struct UnderlyingFailure {
        std::string message;
        bool operator==(const UnderlyingFailure&) const = default;
    };
    struct EmptyCutQueue {
        bool operator==(const EmptyCutQueue&) const = default;
    };
    struct NothingToUndo {
        bool operator==(const NothingToUndo&) const = default;
    };
    // An undo found another item under the name an operation gave one of its items.
    struct ItemChangedSince {
        std::string path;
        bool operator==(const ItemChangedSince&) const = default;
    };
    // A folder a run works in is no longer the one it planned for or walked into.
    struct FolderChanged {
        std::string path;
        bool operator==(const FolderChanged&) const = default;
    };

    using Case = std::variant<SourceNotFound, DestinationNotDirectory, CannotMoveIntoSelf, SameSourceAndDestination,
                              PermissionDenied, ReadOnlyVolume, InsufficientDiskSpace, ProtectedPath,
                              CloudFileUnavailable, TemplateNotFound, UndoDestinationOccupied, InvalidLanguagePack,
                              UnderlyingFailure, EmptyCutQueue, NothingToUndo, ItemChangedSince, FolderChanged>;

    Case value;

    static QuorvexError sourceNotFound(std::string path) { return {SourceNotFound{std::move(path)}}; }
    static QuorvexError destinationNotDirectory(std::string path) { return {DestinationNotDirectory{std::move(path)}}; }
    static QuorvexError cannotMoveIntoSelf(std::string sourcePath, std::string destinationPath)
    {
        return {CannotMoveIntoSelf{std::move(sourcePath), std::move(destinationPath)}};
    }
    static QuorvexError sameSourceAndDestination(std::string path)
    {
        return {SameSourceAndDestination{std::move(path)}};
    }
    static QuorvexError permissionDenied(std::string path) { return {PermissionDenied{std::move(path)}}; }
    static QuorvexError readOnlyVolume(std::string path) { return {ReadOnlyVolume{std::move(path)}}; }
    static QuorvexError insufficientDiskSpace(std::string path, std::int64_t requiredBytes, std::int64_t availableBytes)
    {
        return {InsufficientDiskSpace{std::move(path), requiredBytes, availableBytes}};
    }
    static QuorvexError protectedPath(std::string path) { return {ProtectedPath{std::move(path)}}; }
    static QuorvexError cloudFileUnavailable(std::string path,
                                             CloudUnavailableReason reason = CloudUnavailableReason::syncStalled)
    {
        return {CloudFileUnavailable{std::move(path), reason}};
    }
    static QuorvexError templateNotFound(std::string id) { return {TemplateNotFound{std::move(id)}}; }
    static QuorvexError undoDestinationOccupied(std::string path) { return {UndoDestinationOccupied{std::move(path)}}; }
    static QuorvexError invalidLanguagePack(std::string reason) { return {InvalidLanguagePack{std::move(reason)}}; }
    static QuorvexError underlyingFailure(std::string message) { return {UnderlyingFailure{std::move(message)}}; }
    static QuorvexError emptyCutQueue() { return {EmptyCutQueue{}}; }
    static QuorvexError nothingToUndo() { return {NothingToUndo{}}; }
    static QuorvexError itemChangedSince(std::string path) { return {ItemChangedSince{std::move(path)}}; }
    static QuorvexError folderChanged(std::string path) { return {FolderChanged{std::move(path)}}; }

    // The payload when the error is of case T.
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

    bool operator==(const QuorvexError&) const = default;
};

// The exception that carries a QuorvexError when a core service throws it.
class QuorvexException : public std::exception {
public:
    explicit QuorvexException(QuorvexError error) : error_(std::move(error)) {}
    [[nodiscard]] const QuorvexError& error() const noexcept { return error_; }
    // A developer-facing name of the case; users see texts made elsewhere.
    [[nodiscard]] const char* what() const noexcept override;

private:
    QuorvexError error_;
};

[[noreturn]] inline void throwError(QuorvexError error) { throw QuorvexException(std::move(error)); }

// The cancellation of running work; never a QuorvexError, and tested for first wherever
// errors are caught.
class CancellationError : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace quorvex
