#pragma once

#include "core/model/ChecksumAlgorithm.hpp"
#include "core/model/PathCopyFormat.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "extension/FinderSyncHost.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// What a menu item of the extension does. Paths are as the host gave them; `url` is the one
// folder or file of the cases that take one (destination, directory, checksum file).
struct MenuActionPayload {
    enum class Case {
        cut, copy, appendCut, appendCopy, paste, createNewFile, createNewFolder, permanentDelete, copyPath,
        inspectChecksum, copyChecksum, verifyChecksumAgainstClipboard, groupIntoFolder, flattenFolder,
        openInTerminal, quickSend, toggleFavoriteDestination, addToDropShelf, openExifCleaner, openImageConverter,
        mergeToPDF, openBatchRename, openFolderOrganizer, cancelCut, undoLastMove, openSettings,
    };
    using URLs = std::vector<std::filesystem::path>;

    Case kind = Case::cancelCut;
    URLs urls;
    std::filesystem::path url;
    std::string templateId;
    PathCopyFormat format = PathCopyFormat::posixPath;
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::sha256;
    TransferOperationMode mode = TransferOperationMode::cut;

    static MenuActionPayload withURLs(Case kind, URLs urls) { return {kind, std::move(urls)}; }
    static MenuActionPayload withURL(Case kind, std::filesystem::path url) { return {kind, {}, std::move(url)}; }
    static MenuActionPayload plain(Case kind) { return {kind}; }
    static MenuActionPayload createNewFile(std::filesystem::path directory, std::string templateId)
    {
        return {Case::createNewFile, {}, std::move(directory), std::move(templateId)};
    }
    static MenuActionPayload copyPath(URLs urls, PathCopyFormat format)
    {
        return {Case::copyPath, std::move(urls), {}, {}, format};
    }
    static MenuActionPayload copyChecksum(std::filesystem::path file, ChecksumAlgorithm algorithm)
    {
        return {Case::copyChecksum, {}, std::move(file), {}, PathCopyFormat::posixPath, algorithm};
    }
    static MenuActionPayload quickSend(URLs urls, std::filesystem::path destination, TransferOperationMode mode)
    {
        return {Case::quickSend, std::move(urls), std::move(destination), {}, PathCopyFormat::posixPath,
                ChecksumAlgorithm::sha256, mode};
    }

    bool operator==(const MenuActionPayload&) const = default;
};

// A built menu and what each of its tagged items does.
struct BuiltContextMenu {
    ContextMenu menu;
    std::map<int, MenuActionPayload> payloadsByTag;
};

}  // namespace quorvex
