/*
 * Turns model records into lists of string-keyed maps for views that know nothing of the C++
 * types. The list functions walk their input in order and make one map per entry, with ids written
 * as text so that a click can hand one back and findById or stagedItemPath can find the record
 * again. History rows get their symbol, title key and tint from one constant table keyed by
 * operation kind. Quick targets come from one function whose order matters, since callers also
 * pick a target by its index. Apart from that table nothing is kept between calls, so a list shows
 * the state at the moment it was made.
 */
#include "app/main-window/DashboardTabRows.hpp"

#include "app/controls/DistinctNames.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "core/localization/TemplateNames.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "platform/Bundle.hpp"
#include "platform/UserDirectories.hpp"
#include "platform/UserFolders.hpp"

#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <chrono>

namespace quorvex::DashboardTabRows {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The same uuidString form that findById compares with; changing one without the other would leave
// clicks on a row without effect.
QString idText(const Uuid& id) { return QString::fromStdString(id.uuidString()); }

// The presentation table stores only the returned view, so the text behind it has to outlive that
// table.
std::string_view keyName(LocalizationKey key) { return rawValue(key); }

// A user folder the desktop may have moved or renamed, else its usual place in the home folder.
std::filesystem::path userFolder(const std::filesystem::path& home, std::string_view xdgName,
                                 std::string_view usualName)
{
    // With home /home/ann and no folder reported for DOCUMENTS, the result is /home/ann/Documents.
    return UserFolders::xdgUserFolder(home, xdgName).value_or(home / usualName);
}

// A move from /a/x.txt to /b/x.txt gets the path line "/a/x.txt → /b/x.txt" when sources are
// shown, and just "/b/x.txt" when they are not.
QVariantMap historyItem(const MovedItemPair& pair, bool showsSourcePath)
{
    auto pathLine = QString::fromStdString(pair.destinationPath);
    if (showsSourcePath) pathLine = QString::fromStdString(pair.sourcePath) + QStringLiteral(" \u2192 ") + pathLine;
    // The sourcePath key is present even when sources are hidden, as an empty string, so a view
    // can test it without checking for a missing key.
    return {{"id", idText(pair.id)},
            {"fileName", QString::fromStdString(pair.fileName())},
            {"pathLine", pathLine},
            // Apart, so each side gives way in its own middle and the arrow between them stays.
            {"sourcePath", showsSourcePath ? QString::fromStdString(pair.sourcePath) : QString()},
            {"destinationPath", QString::fromStdString(pair.destinationPath)},
            {"wasRenamedForConflict", pair.wasRenamedForConflict}};
}

}  // namespace

const std::vector<KindPresentation>& kindPresentations()
{
    // Built once, at the first call, and kept until the program ends, so references that
    // presentation returns into it stay valid.
    static const std::vector<KindPresentation> table{
        {FileOperationKind::move, "arrow.right.doc.on.clipboard", "warning",
         keyName(LocalizationKey::historyActionMove), true},
        {FileOperationKind::copy, "doc.on.doc.fill", "accentText", keyName(LocalizationKey::historyActionCopy), true},
        {FileOperationKind::createFile, "doc.badge.plus", "accentText", keyName(LocalizationKey::historyActionCreate),
         false},
        {FileOperationKind::createFolder, "folder.badge.plus", "teal",
         keyName(LocalizationKey::historyActionCreateFolder), false},
        {FileOperationKind::permanentDelete, "trash.slash.fill", "danger",
         keyName(LocalizationKey::historyActionPermanentDelete), false},
        {FileOperationKind::batchRename, "pencil.and.list.clipboard", "purple",
         keyName(LocalizationKey::historyActionBatchRename), true},
        {FileOperationKind::organizeFolder, "sparkles.rectangle.stack.fill", "success",
         keyName(LocalizationKey::historyActionOrganizeFolder), true},
    };
    return table;
}

const KindPresentation& presentation(FileOperationKind kind)
{
    const auto& table = kindPresentations();
    // The iterator is dereferenced directly, which relies on the table having a row for the kind
    // asked for. Add the row together with any new FileOperationKind.
    return *std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.kind == kind; });
}

QVariantMap stagedItem(const CutItem& item)
{
    return {{"id", idText(item.id)},
            {"path", QString::fromStdString(item.path)},
            {"fileName", QString::fromStdString(item.fileName)},
            {"isDirectory", item.isDirectory}};
}

QVariantList stagedItems(const CutSession& session, std::size_t limit)
{
    // A limit of 50 with 3 staged items gives 3 rows; a limit of 0 gives an empty list.
    const auto count = std::min(limit, session.items.size());
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(count));
    // Only the names that will be listed are compared, so an item beyond the limit has no
    // influence on how the visible names are shortened.
    QStringList names;
    for (std::size_t index = 0; index < count; ++index)
        names.append(QString::fromStdString(session.items[index].fileName));
    // A name too long for its row gives way where it matches the names beside it.
    const auto distinct = DistinctNames::of(names);
    // Items, names and distinct ranges are matched by index alone, so this loop must cover the
    // same items in the same order as the one that collected the names.
    for (std::size_t index = 0; index < count; ++index) {
        auto row = stagedItem(session.items[index]);
        row.insert(QStringLiteral("distinctStart"), distinct[index].start);
        row.insert(QStringLiteral("distinctEnd"), distinct[index].end);
        rows.append(row);
    }
    return rows;
}

QVariantList authorizedFolders(const std::vector<AuthorizedFolder>& folders)
{
    QVariantList rows;
    for (const auto& folder : folders)
        rows.append(QVariantMap{{"id", idText(folder.id)},
                                {"displayName", QString::fromStdString(folder.displayName)},
                                {"path", QString::fromStdString(folder.path)},
                                {"isCloudManaged", CloudManagedFolderDetector::isManagedByFileProvider(folder.url())}});
    return rows;
}

QVariantList favorites(const std::vector<FavoriteDestination>& favorites)
{
    QVariantList rows;
    for (const auto& favorite : favorites)
        rows.append(QVariantMap{{"id", idText(favorite.id)},
                                {"name", QString::fromStdString(favorite.name)},
                                {"path", QString::fromStdString(favorite.path)},
                                {"symbolName", QString::fromStdString(favorite.symbolName)}});
    return rows;
}

std::vector<QuickTarget> quickTargets(const std::filesystem::path& home)
{
    // Each under the folder's own name, which the desktop gives in the user's language.
    const auto named = [](const std::filesystem::path& folder, std::string_view symbolName) {
        // A path with a trailing slash has an empty filename: "/home/ann/" falls back to its
        // parent "/home/ann" and yields "ann". The root "/" has no name either way and is labelled
        // with its whole path below.
        const auto name = folder.filename().empty() ? folder.parent_path().filename() : folder.filename();
        return QuickTarget{QString::fromStdString(name.empty() ? folder.string() : name.string()), symbolName, folder};
    };
    // The order is part of the contract: a view sends back the row's index, which is looked up in
    // a freshly built list. Reordering here reorders both together. The desktop folder does not
    // depend on the home argument.
    return {named(home, "house.fill"), named(UserDirectories::desktop(), "menubar.dock.rectangle"),
            named(userFolder(home, "DOCUMENTS", "Documents"), "doc.text.fill"),
            named(userFolder(home, "DOWNLOAD", "Downloads"), "arrow.down.circle.fill")};
}

QVariantList quickTargetRows(const std::filesystem::path& home)
{
    QVariantList rows;
    for (const auto& target : quickTargets(home))
        rows.append(QVariantMap{{"label", target.label},
                                {"symbolName", text(target.symbolName)},
                                {"path", QString::fromStdString(target.folder.string())}});
    return rows;
}

QVariantList history(const std::vector<FileOperationRecord>& records)
{
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(records.size()));
    for (const auto& record : records) {
        const auto& shown = presentation(record.kind);
        QVariantList items;
        // A folder the operation made is marked by a pair of its own, which is no item to show.
        for (const auto& pair : record.pairs) {
            // The limit counts items already listed, not pairs visited, so markers use up no
            // place: a marker followed by six items still lists four.
            if (items.size() == shownHistoryItems) break;
            if (!record.isMadeFolderMarker(pair)) items.append(historyItem(pair, shown.showsSourcePath));
        }
        // An undone record keeps its kind's symbol and title and changes only its tint. The
        // remainder is reckoned from the record's own itemCount, not from the pairs walked above,
        // which stop at the limit.
        rows.append(QVariantMap{{"id", idText(record.id)},
                                {"titleKey", text(shown.titleKey)},
                                {"symbolName", text(shown.symbolName)},
                                {"tintRole", text(record.isUndone ? undoneTintRole : shown.tintRole)},
                                {"isUndone", record.isUndone},
                                {"canUndo", record.canUndo()},
                                {"dateText", dateText(record.timestamp)},
                                {"items", items},
                                {"remainderText", remainderText(record.itemCount())}});
    }
    return rows;
}

// Display names depend on the current language, so these rows have to be made again after a
// language change as well as after a change to the templates.
QVariantList templates(const std::vector<NewFileTemplate>& templates, const LocalizationEngine& localization)
{
    QVariantList rows;
    for (const auto& entry : templates)
        rows.append(
            QVariantMap{{"id", QString::fromStdString(entry.id)},
                        {"displayName", QString::fromStdString(TemplateNames::displayName(entry, localization))},
                        {"extensionText", QStringLiteral(".") + QString::fromStdString(entry.fileExtension)},
                        {"isBuiltIn", entry.isBuiltIn},
                        {"isEnabled", entry.isEnabled},
                        {"symbolName", QString::fromStdString(entry.symbolName)}});
    return rows;
}

QString dateText(Date timestamp)
{
    // Fractions of a millisecond are cut off, which a short date and time does not show. The
    // conversion to QDateTime below gives local time.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    return QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(milliseconds), QLocale::ShortFormat);
}

QString remainderText(std::size_t itemCount)
{
    // Leaving early also protects the unsigned subtraction below, which would wrap round to a huge
    // number for fewer than four items. Four items give an empty text, five give "+1 more".
    if (itemCount <= static_cast<std::size_t>(shownHistoryItems)) return {};
    return QStringLiteral("+%1 more").arg(static_cast<qulonglong>(itemCount - shownHistoryItems));
}

bool isTemplateFormComplete(const QString& name, const QString& extension)
{
    // Both fields are trimmed before the test, so a name of nothing but spaces counts as missing.
    return !UnicodeText::trimmedWhiteSpace(name.toStdString()).empty() &&
           !UnicodeText::trimmedWhiteSpace(extension.toStdString()).empty();
}

std::optional<std::filesystem::path> emblemImage(const std::filesystem::path& resourcesFolder)
{
    const auto path = resourcesFolder / "AppEmblem.png";
    // Read whole: a file that only starts like a PNG is no emblem.
    if (QImage(QString::fromStdString(path.string())).isNull()) return std::nullopt;
    return path;
}

std::string_view emblemFallbackSymbol()
{
    return QuorvexIdentifiers::isFocusedZelbrin() ? "scissors" : "square.grid.2x2.fill";
}

std::optional<std::string> stagedItemPath(const CutSession& session, const QString& id)
{
    // The comparison is on text, so a stale or malformed id simply matches nothing. The path is
    // returned as a copy and stays valid after the item has left the session.
    const auto found = findById(session.items, id);
    if (found == session.items.end()) return std::nullopt;
    return found->path;
}

QString emblemImageSource()
{
    // The image is decoded here merely to test it; what is handed on is its URL, not the pixels.
    const auto image = emblemImage(Bundle::main().resourcesPath());
    return image ? QUrl::fromLocalFile(QString::fromStdString(image->string())).toString() : QString();
}

}  // namespace quorvex::DashboardTabRows
