#include "core/base/FilePath.hpp"

namespace quorvex::FilePath {

namespace {

// Absolute, with no empty, "." or ".." component and no trailing slash (or "/" itself): a path
// standardizing gives back unchanged.
bool isStandardized(std::string_view path)
{
    if (path.empty() || path.front() != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    for (std::size_t slash = 0; slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const std::string_view rest = path.substr(slash + 1);
        const std::string_view component = rest.substr(0, rest.find('/'));
        if (component.empty() || component == "." || component == "..") return false;
    }
    return true;
}

}  // namespace

std::string standardized(std::string_view path)
{
    // Most paths are standard already; this spares them the parse into components.
    if (isStandardized(path)) return std::string(path);
    std::filesystem::path p{std::string(path)};
    if (p.is_relative()) {
        std::error_code error;
        auto base = std::filesystem::current_path(error);
        p = (error ? std::filesystem::path("/") : base) / p;
    }
    std::string text = p.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // "/.." has nowhere further up to go.
    while (text.size() >= 3 && text.compare(0, 3, "/..") == 0 && (text.size() == 3 || text[3] == '/'))
        text.erase(0, 3);
    return text.empty() ? "/" : text;
}

std::string lastComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isValidFileName(std::string_view name)
{
    constexpr std::size_t maximumNameBytes = 255;
    return !name.empty() && name.size() <= maximumNameBytes && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string withTrailingSlash(std::string_view path)
{
    std::string text(path);
    if (text.empty() || text.back() != '/') text.push_back('/');
    return text;
}

std::string parent(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace quorvex::FilePath
