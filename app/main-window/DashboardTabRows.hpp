#pragma once

#include "core/model/AuthorizedFolder.hpp"
#include "core/model/CutSession.hpp"
#include "core/model/FavoritesAndTemplates.hpp"
#include "core/model/FileOperationRecord.hpp"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {
class LocalizationEngine;
}

namespace quorvex::DashboardTabRows {

// How the history tab draws one kind of operation.
struct KindPresentation {
    FileOperationKind kind;
    std::string_view symbolName;
    // The palette colour (a property of ColorPalette, light or dark) of a record that is not
    // undone.
    std::string_view tintRole;
    std::string_view titleKey;
    // Whether an item's path line shows where it came from as well as where it is.
    bool showsSourcePath;
};

// The seven kinds in their declaration order.
[[nodiscard]] const std::vector<KindPresentation>& kindPresentations();
[[nodiscard]] const KindPresentation& presentation(FileOperationKind kind);

// How many items a history row lists; the rest are counted in one caption.
inline constexpr int shownHistoryItems = 4;

// The palette colour of an undone record's symbol.
inline constexpr std::string_view undoneTintRole = "secondaryText";

// Each function makes the rows one view lists, as maps of plain values; the keys are the ones
// the views read.

// id, path, fileName, isDirectory.
[[nodiscard]] QVariantMap stagedItem(const CutItem& item);
// The rows of the session's first `limit` items, in order, each also with distinctStart and
// distinctEnd: the part of its name that tells it from the names beside it.
[[nodiscard]] QVariantList stagedItems(const CutSession& session, std::size_t limit);
// id, displayName, path, isCloudManaged (asked of the sync clients at every call).
[[nodiscard]] QVariantList authorizedFolders(const std::vector<AuthorizedFolder>& folders);
// id, name, path, symbolName.
[[nodiscard]] QVariantList favorites(const std::vector<FavoriteDestination>& favorites);
// A folder the folders tab offers to authorize with one click.
struct QuickTarget {
    QString label;
    std::string_view symbolName;
    std::filesystem::path folder;
};
// The home, desktop, documents and downloads folders (the desktop's own folders when it names
// others), each under its own name.
[[nodiscard]] std::vector<QuickTarget> quickTargets(const std::filesystem::path& home);
// label, symbolName, path.
[[nodiscard]] QVariantList quickTargetRows(const std::filesystem::path& home);
// id, titleKey, symbolName, tintRole, isUndone, canUndo, dateText, items (id, fileName, pathLine,
// wasRenamedForConflict; at most four), remainderText ("+8 more", or empty).
[[nodiscard]] QVariantList history(const std::vector<FileOperationRecord>& records);
// id, displayName, extensionText (".md"), isBuiltIn, isEnabled, symbolName.
[[nodiscard]] QVariantList templates(const std::vector<NewFileTemplate>& templates,
                                     const LocalizationEngine& localization);

// A record's time as the system's locale writes a short date and time (not the language chosen
// in the application).
[[nodiscard]] QString dateText(Date timestamp);
// "+n more" for the items beyond the listed ones; empty when all are listed.
[[nodiscard]] QString remainderText(std::size_t itemCount);
// The form's name and extension both hold something besides white space and line breaks.
[[nodiscard]] bool isTemplateFormComplete(const QString& name, const QString& extension);

// The emblem in the bundle's resources, when it reads as an image.
[[nodiscard]] std::optional<std::filesystem::path> emblemImage(const std::filesystem::path& resourcesFolder);
// The symbol standing in for a missing emblem in the running edition.
[[nodiscard]] std::string_view emblemFallbackSymbol();
// The main bundle's emblem as a file URL, empty when it is missing or unreadable; then
// emblemFallbackSymbol stands in.
[[nodiscard]] QString emblemImageSource();

// The entry of a list of records whose id has that text, or the list's end. Rows carry ids
// because paths may hold bytes a text cannot.
template <typename Entries>
auto findById(const Entries& entries, const QString& id)
{
    const auto wanted = id.toStdString();
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& entry) { return entry.id.uuidString() == wanted; });
}
// The path of the staged item with that id, while it is staged.
[[nodiscard]] std::optional<std::string> stagedItemPath(const CutSession& session, const QString& id);

}  // namespace quorvex::DashboardTabRows
