#include "platform/LexicalPath.hpp"

#include <filesystem>

namespace quorvex::LexicalPath {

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
    while (text.size() >= 3 && text.compare(0, 3, "/..") == 0 && (text.size() == 3 || text[3] == '/')) text.erase(0, 3);
    return text.empty() ? "/" : text;
}

bool isBelow(std::string_view path, std::string_view folder)
{
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

bool isAtOrBelow(std::string_view path, std::string_view folder) { return path == folder || isBelow(path, folder); }

}  // namespace quorvex::LexicalPath
