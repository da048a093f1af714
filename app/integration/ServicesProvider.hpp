#pragma once

#include "core/base/JsonCoding.hpp"
#include "platform/Executor.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The seven entries the application offers in the file managers' menus, named as the messages
// they send.
enum class ServicesMessage {
    cutSelectedItems,
    copySelectedItems,
    pasteIntoSelectedItem,
    copySelectedPaths,
    createNewFileInSelectedItem,
    createNewFolderInSelectedItem,
    permanentDeleteSelectedItems,
};

template <>
struct RawValues<ServicesMessage> {
    static constexpr std::array<std::pair<ServicesMessage, std::string_view>, 7> table{{
        {ServicesMessage::cutSelectedItems, "cutSelectedItems"},
        {ServicesMessage::copySelectedItems, "copySelectedItems"},
        {ServicesMessage::pasteIntoSelectedItem, "pasteIntoSelectedItem"},
        {ServicesMessage::copySelectedPaths, "copySelectedPaths"},
        {ServicesMessage::createNewFileInSelectedItem, "createNewFileInSelectedItem"},
        {ServicesMessage::createNewFolderInSelectedItem, "createNewFolderInSelectedItem"},
        {ServicesMessage::permanentDeleteSelectedItems, "permanentDeleteSelectedItems"},
    }};
};

// The menu title of an entry (English; the file managers show it as it is).
[[nodiscard]] std::string_view servicesMenuTitle(ServicesMessage message);

// What a Services call carries: a text/uri-list, and the file-name list for callers that send
// plain paths (names as bytes, not always UTF-8).
struct ServicesPasteboard {
    std::string uriList;
    std::vector<std::string> fileNames;
    bool operator==(const ServicesPasteboard&) const = default;
};

// One item of the list: its standardized path, and whether it was given as a folder (with a
// trailing slash), which decides a destination that does not exist.
struct ServicesItem {
    std::filesystem::path path;
    bool hasDirectoryPath = false;
    bool operator==(const ServicesItem&) const = default;
};

// The coordinator's operations the entries call.
class FinderServicesCoordinator {
public:
    virtual ~FinderServicesCoordinator() = default;
    virtual void stageCutFromService(const std::vector<std::filesystem::path>& urls) = 0;
    virtual void stageCopyFromService(const std::vector<std::filesystem::path>& urls, bool playSound) = 0;
    virtual void pasteFromService(const std::filesystem::path& into, bool forceMove) = 0;
    virtual void copyPathsFromService(const std::vector<std::filesystem::path>& urls) = 0;
    virtual void createDefaultFileFromService(const std::filesystem::path& in) = 0;
    virtual void createNewFolderFromService(const std::filesystem::path& in) = 0;
    virtual void permanentDeleteFromService(const std::vector<std::filesystem::path>& urls) = 0;
};

// Takes the entries' calls: reads the file list, drops volume roots and protected items, works out
// the destination, logs one line and hands the request to the coordinator. It touches no file and
// answers the caller nothing; the coordinator tells the user. Main thread only.
//
// A call of many items is taken in slices, one per turn of the owner's loop, so a selection of
// 100,000 files does not hold the loop while it is read and checked. Calls are handed to the
// coordinator in the order they came.
class FinderServicesProvider {
public:
    // Items read or checked in one step of a call.
    static constexpr std::size_t itemsPerSlice = 2000;

    // `nextTurn` runs each further step of a call on a later turn of the owner's loop; without it,
    // every call is taken whole when it comes.
    explicit FinderServicesProvider(Executor nextTurn = {});
    ~FinderServicesProvider();
    FinderServicesProvider(const FinderServicesProvider&) = delete;
    FinderServicesProvider& operator=(const FinderServicesProvider&) = delete;

    // Held weakly: once the coordinator is gone, every call is ignored.
    void setCoordinator(std::weak_ptr<FinderServicesCoordinator> coordinator);

    // `userData` has no effect. `done` runs once the coordinator has the request, the call came to
    // nothing, or the coordinator failed (logged); not when the provider is gone before.
    void handle(ServicesMessage message, ServicesPasteboard pasteboard, std::string_view userData = {},
                std::function<void()> done = {});

    // The file URIs of the uri-list (lines ending in CRLF or LF, "#" comments; other schemes and
    // broken escapes skipped), else the absolute paths of the file-name list; in order, standardized,
    // duplicates and missing items kept.
    [[nodiscard]] static std::vector<ServicesItem> extractFileURLs(const ServicesPasteboard& pasteboard);
    // Rule A, for paste and new folder: one item is itself when it is a folder, else its parent
    // (a missing one is itself only when given as a folder); several items give the first one's
    // parent.
    [[nodiscard]] static std::filesystem::path destination(const std::vector<ServicesItem>& items);
    // Rule B, for a new file: the first item when it is an existing folder, else its parent.
    [[nodiscard]] static std::filesystem::path folderForNewFile(const std::vector<ServicesItem>& items);

private:
    struct Call;
    struct Calls;
    std::shared_ptr<Calls> calls_;
};

}  // namespace quorvex
