#pragma once

#include "core/base/QuorvexError.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvex {

// What a copy read of one source file or link: enough to tell, before a moved source is removed,
// that nobody wrote to it or put another item in its place since (an edit changes the change
// time even when it keeps size and date; a new item has its own change time).
struct SourceIdentity {
    std::int64_t size = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t changeNanoseconds = 0;
    // The kind of item (S_IFREG, S_IFLNK): a file put in a link's place is never the link.
    std::uint32_t kind = S_IFREG;

    [[nodiscard]] static SourceIdentity of(const struct stat& status);
    // The item at `path` (not followed) is still the one `expected` describes.
    [[nodiscard]] static bool stillMatches(const std::filesystem::path& path, const SourceIdentity& expected);
    // The item at `path` (not followed) is still a link, or gone: a link in a moved folder, which
    // goes only while nothing else took its place.
    [[nodiscard]] static bool isLinkOrGone(const std::filesystem::path& path);

    bool operator==(const SourceIdentity&) const = default;
};

// The failure of a moved file that was written to after the copy read it: it stays where it is.
[[nodiscard]] QuorvexError sourceChangedDuringMove(const std::string& path);

// A source file copied by a move, to be removed once the move is complete.
struct CopiedSourceFile {
    std::filesystem::path path;
    SourceIdentity identity;
    bool operator==(const CopiedSourceFile&) const = default;
};

}  // namespace quorvex
