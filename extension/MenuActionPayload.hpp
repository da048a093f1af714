#pragma once

#include "core/model/ChecksumAlgorithm.hpp"
#include "core/model/PathCopyFormat.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "extension/FinderSyncHost.hpp"

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// A list of paths that the items of one menu share: a menu for thousands of selected items holds
// the selection once, not once per item. Read-only once made.
class SharedURLs {
public:
    using List = std::vector<std::filesystem::path>;

    SharedURLs() = default;
    SharedURLs(List urls) : list_(std::make_shared<const List>(std::move(urls))) {}  // NOLINT: a list is one
    SharedURLs(std::initializer_list<std::filesystem::path> urls) : SharedURLs(List(urls)) {}

    [[nodiscard]] const List& list() const { return list_ ? *list_ : none(); }
    operator const List&() const { return list(); }  // NOLINT: read wherever a list is

    [[nodiscard]] List::const_iterator begin() const { return list().begin(); }
    [[nodiscard]] List::const_iterator end() const { return list().end(); }
    [[nodiscard]] std::size_t size() const { return list().size(); }
    [[nodiscard]] bool empty() const { return list().empty(); }
    [[nodiscard]] const std::filesystem::path& front() const { return list().front(); }
    [[nodiscard]] const std::filesystem::path& operator[](std::size_t index) const { return list()[index]; }

    bool operator==(const SharedURLs& other) const { return list() == other.list(); }

private:
    static const List& none()
    {
        static const List empty;
        return empty;
    }
    std::shared_ptr<const List> list_;
};

// What a menu item of the extension does. Paths are as the host gave them; `url` is the one
// folder or file of the cases that take one (destination, directory, checksum file).
struct MenuActionPayload {
    enum class Case {
        cut,
        copy,
        appendCut,
        appendCopy,
        paste,
        createNewFile,
        createNewFolder,
        permanentDelete,
        copyPath,
        inspectChecksum,
        copyChecksum,
        verifyChecksumAgainstClipboard,
        groupIntoFolder,
        flattenFolder,
        openInTerminal,
        quickSend,
        toggleFavoriteDestination,
        addToDropShelf,
        openExifCleaner,
        openImageConverter,
        mergeToPDF,
        openBatchRename,
        openFolderOrganizer,
        cancelCut,
        undoLastMove,
        openSettings,
    };
    using URLs = std::vector<std::filesystem::path>;

    Case kind = Case::cancelCut;
    SharedURLs urls;
    std::filesystem::path url;
    std::string templateId;
    PathCopyFormat format = PathCopyFormat::posixPath;
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::sha256;
    TransferOperationMode mode = TransferOperationMode::cut;

    static MenuActionPayload withURLs(Case kind, SharedURLs urls) { return {kind, std::move(urls)}; }
    static MenuActionPayload withURL(Case kind, std::filesystem::path url) { return {kind, {}, std::move(url)}; }
    static MenuActionPayload plain(Case kind) { return {kind}; }
    static MenuActionPayload createNewFile(std::filesystem::path directory, std::string templateId)
    {
        return {Case::createNewFile, {}, std::move(directory), std::move(templateId)};
    }
    static MenuActionPayload copyPath(SharedURLs urls, PathCopyFormat format)
    {
        return {Case::copyPath, std::move(urls), {}, {}, format};
    }
    static MenuActionPayload copyChecksum(std::filesystem::path file, ChecksumAlgorithm algorithm)
    {
        return {Case::copyChecksum, {}, std::move(file), {}, PathCopyFormat::posixPath, algorithm};
    }
    static MenuActionPayload quickSend(SharedURLs urls, std::filesystem::path destination, TransferOperationMode mode)
    {
        return {Case::quickSend,
                std::move(urls),
                std::move(destination),
                {},
                PathCopyFormat::posixPath,
                ChecksumAlgorithm::sha256,
                mode};
    }

    bool operator==(const MenuActionPayload&) const = default;
};

// A built menu and what each of its tagged items does.
struct BuiltContextMenu {
    ContextMenu menu;
    std::map<int, MenuActionPayload> payloadsByTag;
};

}  // namespace quorvex
