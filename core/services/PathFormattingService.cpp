/*
 * Turns paths into text for copying: each path is standardized first and then written in the
 * chosen format, so the static helpers receive standardized text from here. Only the file URL form
 * consults the file system.
 */
#include "core/services/PathFormattingService.hpp"

#include "core/base/FilePath.hpp"
#include "platform/FileURIs.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

bool isShellSafe(UChar32 character)
{
    if (character < 0) return false;  // a byte that is not UTF-8
    // The range check must precede the cast: U+202F, a space, would otherwise be cut to 0x2F and
    // pass as "/".
    if (character < 0x80 && std::string_view("/._-:@+").find(static_cast<char>(character)) != std::string_view::npos)
        return true;
    return (U_GET_GC_MASK(character) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string line(const std::string& path, PathCopyFormat format)
{
    switch (format) {
    case PathCopyFormat::posixPath: return path;
    case PathCopyFormat::shellEscapedPath: return PathFormattingService::shellEscaped(path);
    case PathCopyFormat::fileURL: return PathFormattingService::fileURLString(path);
    case PathCopyFormat::fileNameOnly: return FilePath::lastComponent(path);
    }
    return path;
}

}  // namespace

std::string PathFormattingService::format(const std::vector<fs::path>& urls, PathCopyFormat format) const
{
    std::string text;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i > 0) text += '\n';
        text += line(FilePath::standardized(urls[i].native()), format);
    }
    return text;
}

std::string PathFormattingService::shellEscaped(const std::string& path)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(path.data());
    const auto length = static_cast<std::int32_t>(path.size());
    bool safe = true;
    for (std::int32_t offset = 0; offset < length && safe;) {
        UChar32 character = 0;
        // Moves offset past one whole character, or yields a negative value for malformed UTF-8,
        // which forces quoting.
        U8_NEXT(bytes, offset, length, character);
        safe = isShellSafe(character);
    }
    if (safe) return path;
    std::string quoted = "'";
    for (const char c : path) {
        // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped
        // quote and reopens: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string PathFormattingService::fileURLString(const std::string& path)
{
    std::string url = FileURIs::fromPath(path);
    std::error_code ignored;
    // Status follows links, so a link to a folder also gets the slash; a path that can't be
    // examined gets none.
    if (url.back() != '/' && fs::is_directory(fs::status(path, ignored))) url += '/';
    return url;
}

}  // namespace quorvex
