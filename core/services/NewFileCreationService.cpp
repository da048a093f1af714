#include "core/services/NewFileCreationService.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/services/NameLimits.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/HistoryWrite.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/Log.hpp"
#include "platform/StagedFile.hpp"
#include "platform/UniqueNames.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace quorvex {

namespace fs = std::filesystem;

TestSeam<const fs::path&> NewFileCreationService::beforeCreating;

namespace {

constexpr std::string_view untitled = "Untitled";

// "/", ":" and "\" become "-", white space is trimmed; "Untitled" when nothing is left.
std::string sanitizeFileNameComponent(std::string_view name)
{
    auto text = RenameText::encode(RenameText::sanitizedComponent(RenameText::decode(name)));
    return text.empty() ? std::string(untitled) : text;
}

// The file-name rule, with the characters other systems forbid in names as well; the fallback
// for nothing, "." and "..".
std::string sanitizeFolderNameComponent(std::string_view name, std::string_view fallback)
{
    std::string replaced(name);
    for (char& c : replaced)
        if (c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') c = '-';
    auto text = RenameText::encode(RenameText::sanitizedComponent(RenameText::decode(replaced)));
    if (text.empty() || text == "." || text == "..") return std::string(fallback);
    return text;
}

std::string trimmedExtension(std::string_view extension)
{
    const auto first = extension.find_first_not_of(". ");
    if (first == std::string_view::npos) return {};
    return std::string(extension.substr(first, extension.find_last_not_of(". ") - first + 1));
}

// The n-th name tried: base (+ "." + extension), then base + " 2", " 3", ... before the extension.
std::string candidateName(const std::string& base, const std::string& extension, long long n)
{
    auto name = n == 1 ? base : base + " " + std::to_string(n);
    if (!extension.empty()) name += "." + extension;
    return name;
}

// The first name from `n` on that is not taken; there is no upper limit.
template <typename Taken>
std::pair<std::string, long long> uniqueFileName(const std::string& base, const std::string& extension, long long n,
                                                 Taken&& taken)
{
    for (;; ++n) {
        auto name = candidateName(base, extension, n);
        if (!taken(name)) return {std::move(name), n};
    }
}

// Something stands at the name in the pinned folder; a link counts even when it leads nowhere.
bool isTaken(const DirectoryHandle& folder, const std::string& name)
{
    struct stat status {};
    return folder.statusOf(name, status) == 0;
}

// A name made of a template's or a setting's text must name one new item in the folder and no
// other place ("/../../x" in an extension would), and fit the file system, numbered too.
void requireValidName(const std::string& name) { NameLimits::require(name); }

// `item` the path the call named (the new item's, else the folder's): a name too long is its own.
QuorvexError creationFailure(int error, const std::string& folder, const std::string& item)
{
    if (error == EACCES || error == EPERM) return QuorvexError::permissionDenied(folder);
    return NameLimits::errorFor(error, item);
}

// The folder as a pinned descriptor, after it was found to be a folder: a later failure to open
// it is one of rights, or the folder went away in between.
DirectoryHandle openTargetFolder(const std::string& folder)
{
    auto handle = DirectoryHandle::open(folder, true);
    if (handle.isOpen()) return handle;
    if (handle.error() == ENOENT || handle.error() == ENOTDIR)
        throwError(QuorvexError::destinationNotDirectory(folder));
    if (handle.error() == ENAMETOOLONG) throwError(QuorvexError::pathTooLong(folder));
    throwError(creationFailure(handle.error(), folder, folder));
}

void requireFolder(const std::string& folder)
{
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (error == std::errc::filename_too_long) throwError(QuorvexError::pathTooLong(folder));
    if (!fs::is_directory(status)) throwError(QuorvexError::destinationNotDirectory(folder));
}

bool isOnReadOnlyVolume(const std::string& folder)
{
    struct statvfs volume {};
    return ::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
}

template <typename Body>
auto inFolder(const SecurityBookmarkManager& bookmarks, const fs::path& directory, Body&& body)
{
    const auto folder = FilePath::standardized(directory.native());
    const auto securityScope = bookmarks.access({folder});
    return body(folder);
}

// The item exists; a history that cannot be written must not make the creation fail.
NewItem record(const OperationHistoryRepository& history, FileOperationKind kind, const fs::path& item,
               const std::string& folder, std::int64_t maxHistoryEntries,
               const NewFileCreationService::RecordWriter& writeRecord)
{
    FileOperationRecord written(kind, {MovedItemPair(item.native(), item.native(), false)}, folder);
    auto write = [history, written, maxHistoryEntries,
                  what = "new item " + item.string() + " not recorded in the history"] {
        return HistoryWrite::append(history, written, maxHistoryEntries, "services", what);
    };
    auto error = writeRecord ? writeRecord(std::move(write)) : write();
    if (error) return NewItem{item, std::move(error), std::nullopt};
    return NewItem{item, std::nullopt, std::move(written)};
}

}  // namespace

NewFileCreationService::NewFileCreationService(SecurityBookmarkManager bookmarkManager,
                                               OperationHistoryRepository historyRepository)
    : bookmarkManager(std::move(bookmarkManager)), historyRepository(std::move(historyRepository))
{
}

NewItem NewFileCreationService::createFile(const NewFileTemplate& fileTemplate, const fs::path& directory,
                                           const std::optional<std::string>& localizedDefaultBaseName,
                                           std::int64_t maxHistoryEntries, const RecordWriter& writeRecord) const
{
    return inFolder(bookmarkManager, directory, [&](const std::string& folder) {
        requireFolder(folder);
        const auto base = sanitizeFileNameComponent(localizedDefaultBaseName.value_or(fileTemplate.defaultBaseName));
        const auto extension = trimmedExtension(fileTemplate.fileExtension);

        // "." and ".." are no names, also when an extension would make them a hidden "..txt".
        requireValidName(base);
        if (!extension.empty()) requireValidName(extension);
        requireValidName(candidateName(base, extension, 1));

        const auto handle = openTargetFolder(folder);
        StagedFile staged(handle, 0666);
        if (!staged.isOpen()) throwError(creationFailure(staged.error(), folder, folder));
        const auto& content = fileTemplate.initialContent;
        if (const int error = staged.writeAll(content.data(), content.size()))
            throwError(creationFailure(error, folder, folder));
        // In place only with its contents on the disk, so a crash cannot leave an empty file.
        if (const int error = staged.synchronize()) throwError(creationFailure(error, folder, folder));
        const auto taken = [&](const std::string& name) { return isTaken(handle, name); };
        for (long long n = 1;; ++n) {
            std::string name;
            std::tie(name, n) = uniqueFileName(base, extension, n, taken);
            requireValidName(name);
            const auto path = fs::path(folder) / name;
            beforeCreating(path);
            const int error = staged.commitNoReplace(name);
            if (error == EEXIST) continue;  // someone was quicker; ours takes the next free name
            if (error != 0) throwError(creationFailure(error, folder, path.native()));
            return record(historyRepository, FileOperationKind::createFile, path, folder, maxHistoryEntries,
                          writeRecord);
        }
    });
}

NewItem NewFileCreationService::createFolder(std::string_view name, const fs::path& directory,
                                             std::string_view fallbackDefaultName, std::int64_t maxHistoryEntries,
                                             const RecordWriter& writeRecord) const
{
    return inFolder(bookmarkManager, directory, [&](const std::string& folder) {
        requireFolder(folder);
        if (isOnReadOnlyVolume(folder)) throwError(QuorvexError::readOnlyVolume(folder));
        const auto base = sanitizeFolderNameComponent(name, fallbackDefaultName);
        requireValidName(base);

        const auto handle = openTargetFolder(folder);
        const auto taken = [&](const std::string& candidate) { return isTaken(handle, candidate); };
        for (long long n = 1;; ++n) {
            std::string candidate;
            std::tie(candidate, n) = uniqueFileName(base, "", n, taken);
            requireValidName(candidate);
            const auto path = fs::path(folder) / candidate;
            beforeCreating(path);
            const int error = handle.makeDirectory(candidate, 0777);
            if (error == EEXIST) continue;  // someone was quicker; ours takes the next free name
            if (error == EROFS) throwError(QuorvexError::readOnlyVolume(folder));
            if (error != 0) throwError(creationFailure(error, folder, path.native()));
            return record(historyRepository, FileOperationKind::createFolder, path, folder, maxHistoryEntries,
                          writeRecord);
        }
    });
}

std::string NewFileCreationService::nextAvailableFolderName(std::string_view baseName, const fs::path& directory) const
{
    const auto base = sanitizeFolderNameComponent(baseName, "New Folder");
    return inFolder(bookmarkManager, directory, [&](const std::string& folder) {
        const auto taken = [&](const std::string& name) { return UniqueNames::isOccupied(fs::path(folder) / name); };
        return uniqueFileName(base, "", 1, taken).first;
    });
}

}  // namespace quorvex
