/*
 * Reads the shell-style "user-dirs.dirs" file line by line and turns its entries into paths.
 * folderValue unquotes one line, and readFile expands a leading $HOME and appends the result to
 * the caller's list. xdgUserFolders gathers from up to two files, while xdgUserFolder reads just
 * one and filters by name.
 */
#include "platform/UserFolders.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::UserFolders {

namespace {

// The value of one `XDG_<NAME>_DIR="..."` line, unquoted and unescaped as the shell would; only
// the line of `onlyName` when one is given.
std::optional<std::string> folderValue(std::string_view line, std::string_view onlyName)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with("XDG_")) return std::nullopt;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || !line.substr(0, equals).ends_with("_DIR")) return std::nullopt;
    // The 8 counts "XDG_" and "_DIR": in "XDG_DESKTOP_DIR=" the equals sign is at 15, so 7
    // characters from offset 4 give "DESKTOP".
    if (!onlyName.empty() && line.substr(4, equals - 8) != onlyName) return std::nullopt;
    std::string_view rest = line.substr(equals + 1);
    if (rest.empty() || rest.front() != '"') return std::nullopt;
    std::string value;
    for (std::size_t index = 1; index < rest.size(); ++index) {
        const char c = rest[index];
        if (c == '"') return value;
        if (c == '\\' && index + 1 < rest.size()) {
            value.push_back(rest[++index]);
            continue;
        }
        value.push_back(c);
    }
    return std::nullopt;  // no closing quote
}

void readFile(const std::filesystem::path& file, const std::filesystem::path& home,
              std::vector<std::filesystem::path>& folders, std::string_view onlyName = {})
{
    std::ifstream stream(file);
    std::string line;
    while (std::getline(stream, line)) {
        const auto value = folderValue(line, onlyName);
        if (!value) continue;
        std::filesystem::path folder;
        // substr(5) drops "$HOME" but keeps the slash, so "$HOME/Music" under /home/u gives
        // /home/u/Music. "$HOMES/x" matches neither test and is skipped.
        if (*value == "$HOME" || value->starts_with("$HOME/")) folder = home.native() + value->substr(5);
        else if (value->starts_with("/")) folder = *value;
        else continue;
        folders.push_back(std::move(folder));
    }
}

}  // namespace

std::vector<std::filesystem::path> xdgUserFolders(const std::filesystem::path& home)
{
    std::vector<std::filesystem::path> folders;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const auto ownConfig = home / ".config" / "user-dirs.dirs";
    if (configHome != nullptr && configHome[0] == '/') {
        const auto configured = std::filesystem::path(configHome) / "user-dirs.dirs";
        readFile(configured, home, folders);
        // Both paths are then the same file, and reading it again would list each folder twice.
        if (configured == ownConfig) return folders;
    }
    readFile(ownConfig, home, folders);
    return folders;
}

std::optional<std::filesystem::path> xdgUserFolder(const std::filesystem::path& home, std::string_view name)
{
    // An empty name would switch off the filter in folderValue and let a folder of another name
    // through.
    if (name.empty()) return std::nullopt;
    std::vector<std::filesystem::path> folders;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // There is no second try: when XDG_CONFIG_HOME is absolute but its file is missing, the result
    // is absent even if home/.config has one.
    if (configHome != nullptr && configHome[0] == '/')
        readFile(std::filesystem::path(configHome) / "user-dirs.dirs", home, folders, name);
    else readFile(home / ".config" / "user-dirs.dirs", home, folders, name);
    // The file is read as the shell sources it: a later line wins.
    if (folders.empty()) return std::nullopt;
    return folders.back();
}

}  // namespace quorvex::UserFolders
