#include "app/integration/ServicesProvider.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/PathGuards.hpp"
#include "platform/FileURIs.hpp"
#include "platform/Log.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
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

fs::path parentOf(const fs::path& path) { return FilePath::parent(path.string()); }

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

namespace {

// Reads lines of the uri-list from `offset` on until `limit` lines were read or the list ends
// (then `offset` is its size); the file URIs among them are added to `items`.
void readURIs(std::string_view list, std::size_t& offset, std::size_t limit, std::vector<ServicesItem>& items)
{
    for (std::size_t lines = 0; offset < list.size() && lines < limit; ++lines) {
        const auto end = list.find('\n', offset);
        auto line = list.substr(offset, end == std::string_view::npos ? std::string_view::npos : end - offset);
        offset = end == std::string_view::npos ? list.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto path = FileURIs::toPath(line);
        // Other schemes and broken escapes are skipped as unreadable, silently like an empty list.
        if (!path || !path->is_absolute()) continue;
        items.push_back(itemFrom(path->string()));
    }
}

// The same for the file-name list.
void readNames(const std::vector<std::string>& names, std::size_t& index, std::size_t limit,
               std::vector<ServicesItem>& items)
{
    for (const auto end = std::min(names.size(), index + limit); index < end; ++index) {
        const auto& name = names[index];
        // Another process's relative path means nothing here.
        if (name.empty() || name.front() != '/') continue;
        items.push_back(itemFrom(name));
    }
}

}  // namespace

std::vector<ServicesItem> FinderServicesProvider::extractFileURLs(const ServicesPasteboard& pasteboard)
{
    std::vector<ServicesItem> items;
    std::size_t offset = 0;
    readURIs(pasteboard.uriList, offset, std::string::npos, items);
    if (!items.empty()) return items;
    std::size_t index = 0;
    readNames(pasteboard.fileNames, index, std::string::npos, items);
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

// One call on its way: the list read a slice at a time, then its items checked a slice at a time,
// then the request handed over.
struct FinderServicesProvider::Call {
    ServicesMessage message;
    ServicesPasteboard pasteboard;
    std::function<void()> done;
    std::size_t listOffset = 0;
    std::size_t namesIndex = 0;
    bool readsNames = false;
    std::vector<ServicesItem> items;
    std::size_t checked = 0;
    std::vector<ServicesItem> kept;

    [[nodiscard]] bool isChecked() const
    {
        return message == ServicesMessage::cutSelectedItems || message == ServicesMessage::copySelectedItems ||
               message == ServicesMessage::permanentDeleteSelectedItems;
    }

    // One slice of the work; true once the items are ready to hand over.
    bool step()
    {
        if (listOffset < pasteboard.uriList.size()) {
            readURIs(pasteboard.uriList, listOffset, itemsPerSlice, items);
            return false;
        }
        // The file names serve only when the list named no file.
        if (namesIndex == 0 && items.empty()) readsNames = true;
        if (readsNames && namesIndex < pasteboard.fileNames.size()) {
            readNames(pasteboard.fileNames, namesIndex, itemsPerSlice, items);
            return false;
        }
        if (!isChecked()) {
            kept = std::move(items);
            return true;
        }
        if (checked < items.size()) {
            checkSlice();
            return false;
        }
        return true;
    }

    // Drops volume roots from a staging and protected places from a delete. One reading of the
    // mount table, the protected places and the items' folders for the slice: thousands of items
    // must not read them each.
    void checkSlice()
    {
        const auto end = std::min(items.size(), checked + itemsPerSlice);
        std::vector<fs::path> paths;
        paths.reserve(end - checked);
        for (auto index = checked; index < end; ++index) paths.push_back(items[index].path);
        const SelectionGuards selection(paths);
        const auto& guards = selection.guards();
        const bool staging = message != ServicesMessage::permanentDeleteSelectedItems;
        for (; checked < end; ++checked) {
            const auto& path = items[checked].path;
            if (!(staging ? guards.isMountedVolume(path) : guards.isProtectedPath(path)))
                kept.push_back(std::move(items[checked]));
        }
    }
};

struct FinderServicesProvider::Calls {
    Executor nextTurn;
    std::weak_ptr<FinderServicesCoordinator> coordinator;
    // The first is being taken; the others wait their turn.
    std::deque<Call> waiting;
    bool isStepScheduled = false;

    // Steps the first call, and every call after it when there is no loop to come back to.
    static void run(const std::shared_ptr<Calls>& calls)
    {
        do {
            calls->stepFirst();
        } while (!calls->nextTurn && !calls->waiting.empty());
        if (calls->waiting.empty() || calls->isStepScheduled) return;
        calls->isStepScheduled = true;
        calls->nextTurn([weak = std::weak_ptr<Calls>(calls)] {
            const auto alive = weak.lock();
            if (!alive) return;
            alive->isStepScheduled = false;
            run(alive);
        });
    }

    void stepFirst()
    {
        auto& call = waiting.front();
        if (!call.step()) return;
        auto finished = std::move(call);
        waiting.pop_front();
        try {
            handOver(finished.message, finished.kept);
        } catch (...) {
            // An exception must not reach the owner's loop: the caller is answered, the failure
            // goes to the log.
            Log::currentException(
                logCategory, std::string("Services message ") + std::string(rawValue(finished.message)) + " failed");
        }
        if (finished.done) finished.done();
    }

    void handOver(ServicesMessage message, const std::vector<ServicesItem>& items) const;
};

FinderServicesProvider::FinderServicesProvider(Executor nextTurn) : calls_(std::make_shared<Calls>())
{
    calls_->nextTurn = std::move(nextTurn);
}

FinderServicesProvider::~FinderServicesProvider() = default;

void FinderServicesProvider::setCoordinator(std::weak_ptr<FinderServicesCoordinator> coordinator)
{
    calls_->coordinator = std::move(coordinator);
}

void FinderServicesProvider::handle(ServicesMessage message, ServicesPasteboard pasteboard, std::string_view,
                                    std::function<void()> done)
{
    calls_->waiting.push_back(Call{message, std::move(pasteboard), std::move(done)});
    // A call behind another waits for the step already scheduled.
    if (calls_->waiting.size() == 1) Calls::run(calls_);
}

void FinderServicesProvider::Calls::handOver(ServicesMessage message, const std::vector<ServicesItem>& items) const
{
    if (items.empty()) return;
    const auto coordinator = this->coordinator.lock();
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
        if (PathGuards().isBootRootVolume(target)) return;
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
