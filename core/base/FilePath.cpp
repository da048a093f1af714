/*
 * Splits and checks paths as plain text, cutting at the last slash; only the standardizing rule is
 * handed on to LexicalPath.
 */
#include "core/base/FilePath.hpp"

#include "platform/LexicalPath.hpp"

namespace quorvex::FilePath {

std::string standardized(std::string_view path) { return LexicalPath::standardized(path); }

std::string lastComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trimming stops at one character, so "//" arrives here as "/"; without this case the cut
    // below would return an empty name.
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isValidFileName(std::string_view name)
{
    constexpr std::size_t maximumNameBytes = 255;
    // The explicit length 2 keeps the NUL in the searched set; a view made from the bare literal
    // would end before it.
    return !name.empty() && name.size() <= maximumNameBytes && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string withTrailingSlash(std::string_view path)
{
    std::string text(path);
    if (text.empty() || text.back() != '/') text.push_back('/');
    return text;
}

std::string parent(std::string_view path) { return std::string(parentPart(path)); }

std::string_view parentPart(std::string_view path)
{
    // The result points into the caller's text, which must outlive it. Trailing slashes are not
    // trimmed here: "/a/b/" gives "/a/b".
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace quorvex::FilePath
