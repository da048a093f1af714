/*
 * Builds favorite folders and new-file templates, supplies the built-in templates, and converts
 * both types to and from JSON. The constructors clean up what a user enters: paths, names,
 * extensions and missing symbols or ids are settled there once and then stored. Encoding writes
 * the settled values, and decoding goes through the default constructor, so none of those
 * fallbacks run again on stored data. Each decoder fills a local object and assigns it last, so an
 * exception on any key leaves the caller's object unchanged.
 */
#include "core/model/FavoritesAndTemplates.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "platform/MountRoots.hpp"

#include <system_error>

namespace quorvex {

namespace {

// Cuts dots and spaces from both ends only. For "..tar.gz " the first kept index is 2 and the last
// is 7, so six characters, "tar.gz", remain with the inner dot. Text made of nothing but dots and
// spaces gives an empty extension.
std::string trimmedExtension(std::string_view extension)
{
    const auto first = extension.find_first_not_of(". ");
    if (first == std::string_view::npos) return {};
    // Cannot be `npos` here, since a kept character was found above; it is at least `first`, so
    // the length below is 1 or more.
    const auto last = extension.find_last_not_of(". ");
    return std::string(extension.substr(first, last - first + 1));
}

}  // namespace

FavoriteDestination::FavoriteDestination(std::string_view path, std::optional<std::string> name,
                                         std::optional<std::string> symbolName, Uuid id)
    : id(id), path(FilePath::standardized(path))
{
    // A path without a last component falls back to the whole path, so the name is blank only if
    // the standardized path is empty.
    auto fallbackName = FilePath::lastComponent(this->path);
    if (fallbackName.empty()) fallbackName = this->path;
    // A name of white space alone counts as not given; otherwise the trimmed text is stored.
    const auto trimmedName = name ? UnicodeText::trimmedWhiteSpace(*name) : std::string();
    this->name = trimmedName.empty() ? fallbackName : trimmedName;

    // An empty symbol name counts as absent. The volume is looked up only in that case, and the
    // outcome is stored, so it does not follow later changes to the mounts.
    if (symbolName && !symbolName->empty()) this->symbolName = std::move(*symbolName);
    else this->symbolName = MountRoots::isOnExternalVolume(this->path) ? "externaldrive.fill" : "folder.fill";
}

std::filesystem::path FavoriteDestination::url() const { return FilePath::withTrailingSlash(path); }

bool FavoriteDestination::exists() const
{
    // With an error code the check does not throw: a missing or unreadable path gives false.
    // Symbolic links are followed, so a link to a folder counts as one.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// A given id is used as it stands, even an empty one; only an absent one makes a new UUID. The
// initializers read the parameters, which hide the members of the same names.
NewFileTemplate::NewFileTemplate(std::string displayName, std::string_view fileExtension, std::string defaultBaseName,
                                 std::string initialContent, bool isBuiltIn, bool isEnabled, std::string symbolName,
                                 std::optional<std::string> id)
    : id(id ? std::move(*id) : Uuid::random().uuidString()), displayName(std::move(displayName)),
      fileExtension(trimmedExtension(fileExtension)), defaultBaseName(std::move(defaultBaseName)),
      initialContent(std::move(initialContent)), isBuiltIn(isBuiltIn), isEnabled(isEnabled),
      symbolName(std::move(symbolName))
{
}

const std::vector<NewFileTemplate>& NewFileTemplate::builtInDefaults()
{
    // Built on the first call, which the language makes thread-safe, and kept until the program
    // ends, so the returned reference stays valid. The list is constant: a caller that wants to
    // change a template needs its own copy.
    static const std::vector<NewFileTemplate> templates = [] {
        // Takes the id first for readable rows and passes it last, as the constructor wants; the
        // two `true` values mark each template as built in and enabled.
        const auto builtIn = [](std::string id, std::string displayName, std::string fileExtension,
                                std::string defaultBaseName, std::string initialContent, std::string symbolName) {
            return NewFileTemplate(std::move(displayName), fileExtension, std::move(defaultBaseName),
                                   std::move(initialContent), true, true, std::move(symbolName), std::move(id));
        };
        return std::vector<NewFileTemplate>{
            builtIn("builtin.txt", "Plain Text (.txt)", "txt", "Untitled", "", "doc.plaintext"),
            builtIn("builtin.md", "Markdown (.md)", "md", "Notes", "# Title\n\n", "doc.richtext"),
            builtIn("builtin.rtf", "Rich Text (.rtf)", "rtf", "Document",
                    R"({\rtf1\ansi\deff0{\fonttbl{\f0 Helvetica;}}\f0\fs24 })", "doc.text.fill"),
            builtIn("builtin.json", "JSON (.json)", "json", "data", "{\n  \n}\n", "curlybraces"),
            builtIn("builtin.csv", "CSV (.csv)", "csv", "table", "column1,column2,column3\n", "tablecells"),
            builtIn("builtin.html", "HTML (.html)", "html", "index",
                    "<!DOCTYPE html>\n"
                    "<html lang=\"en\">\n"
                    "<head>\n"
                    "  <meta charset=\"UTF-8\">\n"
                    "  <title>Document</title>\n"
                    "</head>\n"
                    "<body>\n"
                    "  \n"
                    "</body>\n"
                    "</html>\n",
                    "chevron.left.forwardslash.chevron.right"),
            builtIn("builtin.sh", "Shell Script (.sh)", "sh", "script", "#!/usr/bin/env zsh\nset -euo pipefail\n\n",
                    "terminal"),
        };
    }();
    return templates;
}

void to_json(Json& json, const FavoriteDestination& favorite)
{
    json = Json::object();
    json["id"] = favorite.id;
    json["name"] = favorite.name;
    json["path"] = favorite.path;
    json["symbolName"] = favorite.symbolName;
}

void from_json(const Json& json, FavoriteDestination& favorite)
{
    FavoriteDestination decoded;
    decoded.id = JsonCoding::require<Uuid>(json, "id");
    decoded.name = JsonCoding::require<std::string>(json, "name");
    decoded.path = JsonCoding::require<std::string>(json, "path");
    decoded.symbolName = JsonCoding::require<std::string>(json, "symbolName");
    favorite = std::move(decoded);
}

void to_json(Json& json, const NewFileTemplate& newFileTemplate)
{
    json = Json::object();
    json["id"] = newFileTemplate.id;
    json["displayName"] = newFileTemplate.displayName;
    json["fileExtension"] = newFileTemplate.fileExtension;
    json["defaultBaseName"] = newFileTemplate.defaultBaseName;
    json["initialContent"] = newFileTemplate.initialContent;
    json["isBuiltIn"] = newFileTemplate.isBuiltIn;
    json["isEnabled"] = newFileTemplate.isEnabled;
    json["symbolName"] = newFileTemplate.symbolName;
}

void from_json(const Json& json, NewFileTemplate& newFileTemplate)
{
    NewFileTemplate decoded;
    // A plain string, unlike a favorite's id, because ids such as "builtin.txt" are not UUIDs.
    decoded.id = JsonCoding::require<std::string>(json, "id");
    decoded.displayName = JsonCoding::require<std::string>(json, "displayName");
    decoded.fileExtension = JsonCoding::require<std::string>(json, "fileExtension");
    decoded.defaultBaseName = JsonCoding::require<std::string>(json, "defaultBaseName");
    decoded.initialContent = JsonCoding::require<std::string>(json, "initialContent");
    decoded.isBuiltIn = JsonCoding::require<bool>(json, "isBuiltIn");
    decoded.isEnabled = JsonCoding::require<bool>(json, "isEnabled");
    decoded.symbolName = JsonCoding::require<std::string>(json, "symbolName");
    newFileTemplate = std::move(decoded);
}

}  // namespace quorvex
