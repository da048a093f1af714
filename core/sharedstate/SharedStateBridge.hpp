#pragma once

#include "core/model/AppSettings.hpp"
#include "core/model/CutSession.hpp"
#include "core/model/FinderCommand.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The second channel between the programs, working whether or not they share a folder: small
// pieces of shared state mirrored on named pasteboards, each as a compact JSON envelope
// {"updatedAt": date, "payload": value}. It only stores and returns values with their time
// stamps; callers decide which copy wins. Nothing here throws: an unreadable pasteboard reads as
// absent and a failed write leaves the old content. A published value that finds the pasteboards
// locked by another process is written by a worker once the lock can be had (the newest value of
// each pasteboard only), logged once.
namespace SharedStateBridge {

inline constexpr std::string_view pendingCommandsSuffix = ".pending_commands.v1";
inline constexpr std::string_view cutSessionSuffix = ".cut_session.v1";
inline constexpr std::string_view settingsSuffix = ".settings.v1";
inline constexpr std::string_view undoFlagSuffix = ".undo_flag.v1";
// The pending list keeps the newest this many commands.
inline constexpr std::size_t maxPendingCommands = 25;

// The IPC namespace of the current edition followed by the suffix.
[[nodiscard]] std::string pasteboardName(std::string_view suffix);

// Adds the command unless one with its id is there, keeping the newest 25; restamps the list.
void enqueueCommand(const PendingFinderCommand& command);
// Takes every pending command, oldest first, and leaves an empty list; an absent or empty list
// is left untouched. Adding and taking are each one step that the other cannot fall into.
[[nodiscard]] std::vector<PendingFinderCommand> dequeueCommands();
// For the application's main loop, which never waits for another process: the pending commands,
// oldest first, left on the list (they leave it once they are safe elsewhere); absent when
// another process holds the pasteboards at this moment.
[[nodiscard]] std::optional<std::vector<PendingFinderCommand>> pendingCommandsWithoutWaiting();
// Takes exactly the commands of these ids off the list in one step, leaving those added since;
// absent when another process holds it and false when it could not be written, the list left as
// it was either way.
[[nodiscard]] std::optional<bool> removeCommandsWithoutWaiting(const std::vector<Uuid>& ids);
// Puts commands taken but not run back ahead of those added since (each id once), in their
// order, keeping the list's limits.
void returnCommands(const std::vector<PendingFinderCommand>& commands);

// Stamped with the session's own updatedAt.
void publishSession(const CutSession& session);
[[nodiscard]] std::optional<CutSession> readSession();
// The same, held with the text's memo rather than copied: null when there is none.
[[nodiscard]] std::shared_ptr<const CutSession> readSharedSession();

struct MirroredSettings {
    AppSettings settings;
    Date updatedAt{};
    bool operator==(const MirroredSettings&) const = default;
};
void publishSettings(const AppSettings& settings, Date updatedAt);
[[nodiscard]] std::optional<MirroredSettings> readSettings();

// Stamped with the current time.
void publishHasUndoableMove(bool hasUndoableMove);
[[nodiscard]] std::optional<bool> readHasUndoableMove();

}  // namespace SharedStateBridge

}  // namespace quorvex
