#include "app/integration/ServicesProvider.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/PathGuards.hpp"
#include "core/services/PermanentDeleteService.hpp"
#include "platform/FileURIs.hpp"
#include "platform/Log.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "NSServices";

ServicesItem itemFrom(std::string_view path)
{
    return {fs::path(FilePath::standardized(path)), path.size() > 1 && path.back() == '/'};
}

std::vector<fs::path> pathsOf(const std::vector<ServicesItem>& items)
{
    std::vector<fs::path> paths;
    paths.reserve(items.size());
    for (const auto& item : items) paths.push_back(item.path);
    return paths;
}

template <typename Predicate>
std::vector<ServicesItem> without(std::vector<ServicesItem> items, Predicate dropped)
{
    std::erase_if(items, [&](const ServicesItem& item) { return dropped(item.path); });
    return items;
}

fs::path parentOf(const fs::path& path)
{
    return FilePath::parent(path.string());
}

bool isExistingFolder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

std::string_view servicesMenuTitle(ServicesMessage message)
{
    switch (message) {
    case ServicesMessage::cutSelectedItems: return "Cut";
    case ServicesMessage::copySelectedItems: return "Copy";
    case ServicesMessage::pasteIntoSelectedItem: return "Paste Here";
    case ServicesMessage::copySelectedPaths: return "Copy Paths";
    case ServicesMessage::createNewFileInSelectedItem: return "New File Here";
    case ServicesMessage::createNewFolderInSelectedItem: return "New Folder Here";
    case ServicesMessage::permanentDeleteSelectedItems: return "Delete Permanently";
    }
    return {};
}

std::vector<ServicesItem> FinderServicesProvider::extractFileURLs(const ServicesPasteboard& pasteboard)
{
    std::vector<ServicesItem> items;
    std::string_view list = pasteboard.uriList;
    while (!list.empty()) {
        const auto end = list.find('\n');
        auto line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto path = FileURIs::toPath(line);
        // Other schemes and broken escapes are skipped as unreadable, silently like an empty list.
        if (!path || !path->is_absolute()) continue;
        items.push_back(itemFrom(path->string()));
    }
    if (!items.empty()) return items;
    for (const auto& name : pasteboard.fileNames) {
        // Another process's relative path means nothing here.
        if (name.empty() || name.front() != '/') continue;
        items.push_back(itemFrom(name));
    }
    return items;
}

fs::path FinderServicesProvider::destination(const std::vector<ServicesItem>& items)
{
    if (items.size() != 1) return parentOf(items.front().path);
    const auto& item = items.front();
    std::error_code error;
    if (fs::exists(item.path, error)) return isExistingFolder(item.path) ? item.path : parentOf(item.path);
    // Nothing there (a dangling link at most): the link itself may still be a folder or a volume.
    struct stat status {};
    if (::lstat(item.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return item.path;
    return item.hasDirectoryPath ? item.path : parentOf(item.path);
}

fs::path FinderServicesProvider::folderForNewFile(const std::vector<ServicesItem>& items)
{
    const auto& first = items.front().path;
    return isExistingFolder(first) ? first : parentOf(first);
}

void FinderServicesProvider::handle(ServicesMessage message, const ServicesPasteboard& pasteboard, std::string_view)
{
    auto items = extractFileURLs(pasteboard);
    if (items.empty()) return;
    const bool staging = message == ServicesMessage::cutSelectedItems || message == ServicesMessage::copySelectedItems;
    if (staging || message == ServicesMessage::permanentDeleteSelectedItems) {
        // One reading of the mount table, the protected places and the items' folders for the
        // whole selection: thousands of items must not read them each on the main loop.
        std::vector<fs::path> paths;
        paths.reserve(items.size());
        for (const auto& item : items) paths.push_back(item.path);
        const SelectionGuards selection(paths);
        const auto& guards = selection.guards();
        items = without(std::move(items), [&](const fs::path& path) {
            return staging ? guards.isMountedVolume(path) : guards.isProtectedPath(path);
        });
    }
    if (items.empty()) return;
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;

    const auto name = std::string(rawValue(message));
    const auto count = std::to_string(items.size());
    switch (message) {
    case ServicesMessage::cutSelectedItems:
        Log::info(logCategory, "NSServices " + name + " count=" + count);
        coordinator->stageCutFromService(pathsOf(items));
        return;
    case ServicesMessage::copySelectedItems:
        Log::info(logCategory, "NSServices " + name + " count=" + count);
        coordinator->stageCopyFromService(pathsOf(items), true);
        return;
    case ServicesMessage::copySelectedPaths:
        Log::info(logCategory, "NSServices " + name + " count=" + count);
        coordinator->copyPathsFromService(pathsOf(items));
        return;
    case ServicesMessage::permanentDeleteSelectedItems:
        Log::info(logCategory, "NSServices " + name + " count=" + count);
        coordinator->permanentDeleteFromService(pathsOf(items));
        return;
    case ServicesMessage::pasteIntoSelectedItem:
    case ServicesMessage::createNewFolderInSelectedItem: {
        const auto target = destination(items);
        if (PermanentDeleteService::isBootRootVolume(target)) return;
        const bool paste = message == ServicesMessage::pasteIntoSelectedItem;
        Log::info(logCategory, "NSServices " + name + (paste ? " dest=" : " dir=") + target.string());
        if (paste) coordinator->pasteFromService(target, false);
        else coordinator->createNewFolderFromService(target);
        return;
    }
    case ServicesMessage::createNewFileInSelectedItem: {
        const auto folder = folderForNewFile(items);
        Log::info(logCategory, "NSServices " + name + " dir=" + folder.string());
        coordinator->createDefaultFileFromService(folder);
        return;
    }
    }
}

}  // namespace quorvex
