#include "core/services/IdentitiesReadAhead.hpp"

#include "core/transfer/ItemIdentity.hpp"
#include "platform/DirectoryHandle.hpp"

#include <system_error>

namespace quorvex {

IdentitiesReadAhead::IdentitiesReadAhead(std::size_t count, std::function<std::string_view(std::size_t)> pathAt)
    : pathAt_(std::move(pathAt))
{
    if (count == 0) return;
    try {
        thread_ = std::jthread([this, count](std::stop_token stop) { read(count, stop); });
    } catch (const std::system_error&) {
        // Without a thread the caller reads each identity itself.
    }
}

IdentitiesReadAhead::~IdentitiesReadAhead()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void IdentitiesReadAhead::read(std::size_t count, const std::stop_token& stop)
{
    std::size_t index = 0;
    try {
        // Made here rather than on the caller's thread: fresh memory costs a fault a page.
        items_.resize(count);
        std::string parent;
        std::string name;
        DirectoryHandle folder;
        const RecordedIdentity* folderIdentity = nullptr;
        for (; index < count && !stop.stop_requested(); ++index) {
            const auto path = pathAt_(index);
            if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
                const auto itsParent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
                if (itsParent != parent) {
                    parent.assign(itsParent);
                    folder = DirectoryHandle::open(parent, true);
                    const auto identity = ItemIdentity::identityOf(folder);
                    folderIdentity = identity ? &folders_.emplace_back(*identity) : nullptr;
                }
                auto& read = items_[index];
                read.folder = folderIdentity;
                if (folderIdentity != nullptr) {
                    name.assign(path.substr(slash + 1));
                    read.item.identity = ItemIdentity::identityAt(folder.descriptor(), name);
                }
            }
            ready_.store(index + 1, std::memory_order_release);
            ready_.notify_one();
        }
        if (index == count) return;
    } catch (const std::exception&) {
        // What is read stays good; the caller reads the rest itself.
    }
    readBeforeStop_ = index;
    ready_.store(stopped, std::memory_order_release);
    ready_.notify_one();
}

std::optional<IdentitiesReadAhead::Item> IdentitiesReadAhead::of(std::size_t index,
                                                                 const std::optional<RecordedIdentity>& folder)
{
    if (!folder || !thread_.joinable()) return std::nullopt;
    auto ready = ready_.load(std::memory_order_acquire);
    while (ready <= index) {
        ready_.wait(ready, std::memory_order_acquire);
        ready = ready_.load(std::memory_order_acquire);
    }
    if (ready == stopped && index >= readBeforeStop_) return std::nullopt;
    const auto& read = items_[index];
    if (read.folder == nullptr || !read.folder->isSameItem(*folder)) return std::nullopt;
    return read.item;
}

}  // namespace quorvex
