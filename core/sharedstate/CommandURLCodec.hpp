#pragma once

#include "core/model/FinderCommand.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// URLs of the application's scheme that carry a Finder command, or only wake the application:
//   SCHEME://command?id=ID&payload=PAYLOAD&token=TOKEN   the whole command (URL-safe Base64 JSON)
//   SCHEME://command?id=ID&via=pb                       the command waits on the pasteboard mirror
//   SCHEME://process-queue                               drain the queues
// Any program of the user can open a URL of our scheme, so an inline command also carries the
// user's channel token, and only a URL with the right token decodes to a command.
namespace FinderCommandURLCodec {

// The longest inline URL (its whole text) that callers send; longer ones go through the mirror.
inline constexpr std::size_t maxInlineURLLength = 2048;

// Whether an inline URL is short enough to be sent as it is (the limit itself included).
[[nodiscard]] inline bool fitsInline(std::string_view url) { return url.size() <= maxInlineURLLength; }

inline constexpr std::string_view commandHost = "command";
inline constexpr std::string_view processQueueHost = "process-queue";

// The inline form, or absent when the command cannot be encoded or no token can be had. The
// length limit is the caller's to apply.
[[nodiscard]] std::optional<std::string> encode(const PendingFinderCommand& command);
// The wake form; processQueueURL() when that cannot be formed.
[[nodiscard]] std::string makeMailboxWakeURL(const Uuid& commandID);
[[nodiscard]] std::string processQueueURL();
// The command of an inline URL of our scheme that carries the right token; absent for anything
// else, without a report.
[[nodiscard]] std::optional<PendingFinderCommand> decode(std::string_view url);

// The user's channel token: the contents of "url-token" in the runtime folder (0600), made
// from random bytes by whichever program needs it first. A file there that holds no token of
// ours (damaged, a link, a FIFO, open to others) is kept aside, logged and replaced. Absent when
// it cannot be had.
[[nodiscard]] std::optional<std::string> channelToken();

}  // namespace FinderCommandURLCodec

}  // namespace quorvex
