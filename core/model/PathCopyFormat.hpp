#pragma once

#include "core/base/JsonCoding.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace quorvex {

// How copied paths are written, one line per item; its raw value is also its identity.
enum class PathCopyFormat { posixPath, shellEscapedPath, fileURL, fileNameOnly };

template <>
struct RawValues<PathCopyFormat> {
    static constexpr std::array<std::pair<PathCopyFormat, std::string_view>, 4> table{{
        {PathCopyFormat::posixPath, "posixPath"},
        {PathCopyFormat::shellEscapedPath, "shellEscapedPath"},
        {PathCopyFormat::fileURL, "fileURL"},
        {PathCopyFormat::fileNameOnly, "fileNameOnly"},
    }};
};

}  // namespace quorvex
