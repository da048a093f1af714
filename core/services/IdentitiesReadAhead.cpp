#include "core/services/IdentitiesReadAhead.hpp"

#include "core/transfer/ItemIdentity.hpp"
#include "platform/DirectoryHandle.hpp"

#include <algorithm>
#include <system_error>

namespace quorvex {

IdentitiesReadAhead::IdentitiesReadAhead(std::size_t count, std::function<std::string_view(std::size_t)> pathAt,
                                         std::size_t threads)
    : pathAt_(std::move(pathAt))
{
    if (count == 0) return;
    threads = std::clamp<std::size_t>(threads, 1, count);
    for (std::size_t at = 0; at < threads; ++at) {
        auto& part = parts_.emplace_back();
        part.begin = count * at / threads;
        part.end = count * (at + 1) / threads;
        try {
            part.thread = std::jthread([this, &part](std::stop_token stop) { read(part, stop); });
        } catch (const std::system_error&) {
            // Without a thread the caller reads each identity of the part itself.
        }
    }
}

IdentitiesReadAhead::~IdentitiesReadAhead()
{
    for (auto& part : parts_)
        if (part.thread.joinable()) part.thread.request_stop();
    for (auto& part : parts_)
        if (part.thread.joinable()) part.thread.join();
}

void IdentitiesReadAhead::read(Part& part, const std::stop_token& stop)
{
    std::size_t done = 0;
    try {
        // Made here rather than on the caller's thread: fresh memory costs a fault a page.
        part.items.resize(part.end - part.begin);
        std::string parent;
        std::string name;
        DirectoryHandle folder;
        const RecordedIdentity* folderIdentity = nullptr;
        for (; part.begin + done < part.end && !stop.stop_requested(); ++done) {
            const auto path = pathAt_(part.begin + done);
            if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
                const auto itsParent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
                if (itsParent != parent) {
                    parent.assign(itsParent);
                    folder = DirectoryHandle::open(parent, true);
                    const auto identity = ItemIdentity::identityOf(folder);
                    folderIdentity = identity ? &part.folders.emplace_back(*identity) : nullptr;
                }
                auto& read = part.items[done];
                read.folder = folderIdentity;
                if (folderIdentity != nullptr) {
                    name.assign(path.substr(slash + 1));
                    read.identity = ItemIdentity::identityAt(folder.descriptor(), name);
                }
            }
            part.ready.store(done + 1, std::memory_order_release);
            part.ready.notify_one();
        }
        if (part.begin + done == part.end) return;
    } catch (const std::exception&) {
        // What is read stays good; the caller reads the rest itself.
    }
    part.readBeforeStop = done;
    part.ready.store(stopped, std::memory_order_release);
    part.ready.notify_one();
}

std::optional<IdentitiesReadAhead::Item> IdentitiesReadAhead::of(std::size_t index)
{
    const auto found = std::find_if(parts_.begin(), parts_.end(),
                                    [index](const Part& part) { return index >= part.begin && index < part.end; });
    if (found == parts_.end() || !found->thread.joinable()) return std::nullopt;
    auto& part = *found;
    const std::size_t at = index - part.begin;
    auto ready = part.ready.load(std::memory_order_acquire);
    while (ready <= at) {
        part.ready.wait(ready, std::memory_order_acquire);
        ready = part.ready.load(std::memory_order_acquire);
    }
    if (ready == stopped && at >= part.readBeforeStop) return std::nullopt;
    const auto& read = part.items[at];
    if (read.folder == nullptr) return std::nullopt;
    return Item{read.identity, *read.folder};
}

std::optional<IdentitiesReadAhead::Item> IdentitiesReadAhead::of(std::size_t index,
                                                                 const std::optional<RecordedIdentity>& folder)
{
    if (!folder) return std::nullopt;
    auto read = of(index);
    if (!read || !read->folder.isSameItem(*folder)) return std::nullopt;
    return read;
}

}  // namespace quorvex
