#pragma once

#include "platform/DirectoryHandle.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

// What a copy keeps of its source besides the contents, as `cp -a` and `mv` keep it: owner and
// group where the process may set them, extended attributes (access control lists among them)
// where the destination takes them, the exact mode bits, and the times. Nothing here fails a
// copy: what the destination or the process refuses is left as it is.
namespace quorvex::FileAttributes {

// A finished file or folder copy (`destination`) from its open source; times last, so that
// nothing else touches them afterwards. `destinationStatus`, when the caller has it, spares the
// calls that would change nothing.
void applyToCopy(int source, int destination, const struct stat& sourceStatus);
void applyToCopy(int source, int destination, const struct stat& sourceStatus, const struct stat& destinationStatus);

// A link made at `relative` below `root` from the link at `sourcePath`: owner and times.
void applyToLink(const std::string& sourcePath, const DirectoryHandle& root, std::string_view relative);

}  // namespace quorvex::FileAttributes
