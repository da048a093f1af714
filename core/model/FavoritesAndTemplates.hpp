#pragma once

#include "core/base/JsonCoding.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// A folder the user picked as a quick-send target.
struct FavoriteDestination {
    Uuid id;
    std::string name;
    std::string path;
    std::string symbolName;

    // An empty entry, filled by decoding.
    FavoriteDestination() = default;
    // Used when the user adds a folder: the path is standardized, a blank name becomes the folder's
    // name, and without a symbol name a folder on a removable or external volume gets
    // "externaldrive.fill", any other "folder.fill". Decoding stores every value as found.
    explicit FavoriteDestination(std::string_view path, std::optional<std::string> name = std::nullopt,
                                 std::optional<std::string> symbolName = std::nullopt, Uuid id = Uuid::random());

    // The folder's path with a trailing slash.
    [[nodiscard]] std::filesystem::path url() const;
    // Whether a folder (not a file) is at the path now.
    [[nodiscard]] bool exists() const;

    bool operator==(const FavoriteDestination&) const = default;
};

// A kind of file the new-file commands create.
struct NewFileTemplate {
    // "builtin." + extension for the built-in templates, a UUID's text for the user's own.
    std::string id;
    std::string displayName;
    // Without a leading dot.
    std::string fileExtension;
    std::string defaultBaseName;
    std::string initialContent;
    bool isBuiltIn = false;
    bool isEnabled = true;
    std::string symbolName;

    // An empty template, filled by decoding.
    NewFileTemplate() = default;
    // Stores the extension without leading or trailing dots and spaces; decoding keeps it as found.
    // The id, a new UUID's text unless given, comes last here so the other defaults stay usable.
    NewFileTemplate(std::string displayName, std::string_view fileExtension, std::string defaultBaseName = "Untitled",
                    std::string initialContent = "", bool isBuiltIn = false, bool isEnabled = true,
                    std::string symbolName = "doc.text", std::optional<std::string> id = std::nullopt);

    // The seven built-in templates, in menu order.
    static const std::vector<NewFileTemplate>& builtInDefaults();

    bool operator==(const NewFileTemplate&) const = default;
};

// Strict: every key is required.
void to_json(Json& json, const FavoriteDestination& favorite);
void from_json(const Json& json, FavoriteDestination& favorite);
void to_json(Json& json, const NewFileTemplate& newFileTemplate);
void from_json(const Json& json, NewFileTemplate& newFileTemplate);

}  // namespace quorvex
