#pragma once

#include "core/base/QuorvexError.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvex {

// What a copy read of one source file: enough to tell, before a moved source is removed, that
// nobody wrote to it since (an edit changes the change time even when it keeps size and date).
struct SourceIdentity {
    std::int64_t size = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t changeNanoseconds = 0;

    [[nodiscard]] static SourceIdentity of(const struct stat& status);
    // The item at `path` (not followed) is a regular file still matching `expected`.
    [[nodiscard]] static bool stillMatches(const std::filesystem::path& path, const SourceIdentity& expected);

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
