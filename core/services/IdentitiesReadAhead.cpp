/*
 * Splits a list of paths into stretches and looks up the identities of their items on an
 * executor's workers, while the caller asks for them by index. Each worker fills its part's items
 * and then raises the part's counter; the caller waits on that counter before it looks at an item.
 * A part whose work hasn't started doesn't hold the caller up: it gets nothing and moves the
 * part's starting point past that item.
 */
#include "core/services/IdentitiesReadAhead.hpp"

#include "core/transfer/ItemIdentity.hpp"
#include "platform/DirectoryHandle.hpp"

#include <algorithm>

namespace quorvex {

IdentitiesReadAhead::IdentitiesReadAhead(std::size_t count, std::function<std::string_view(std::size_t)> pathAt,
                                         const Executor& executor, std::size_t parts)
    : pathAt_(std::move(pathAt))
{
    if (count == 0) return;
    // With at most one part for each item, no part is empty. Ten items in three parts give 0-3,
    // 3-6 and 6-10, each end excluded.
    parts = std::clamp<std::size_t>(parts, 1, count);
    for (std::size_t at = 0; at < parts; ++at) {
        // The work keeps this reference, which stays good because a deque doesn't move its
        // elements as it grows. The bounds are set before the work is made, as it may start at
        // once.
        auto& part = parts_.emplace_back();
        part.begin = count * at / parts;
        part.end = count * (at + 1) / parts;
        part.reading.emplace(executor, [this, &part] { read(part); });
    }
}

IdentitiesReadAhead::~IdentitiesReadAhead()
{
    // Set before the parts are called off, so that a running worker leaves its loop at the next
    // item.
    stop_ = true;
    for (auto& part : parts_) part.reading->callOff();
}

void IdentitiesReadAhead::read(Part& part)
{
    std::size_t done = part.firstWanted.load(std::memory_order_acquire);
    try {
        // Made here rather than on the caller's thread: fresh memory costs a fault a page. Items
        // passed over keep no folder, and so are absent.
        part.items.resize(part.end - part.begin);
        part.ready.store(done, std::memory_order_release);
        part.ready.notify_one();
        std::string parent;
        std::string name;
        DirectoryHandle folder;
        const RecordedIdentity* folderIdentity = nullptr;
        for (; part.begin + done < part.end && !stop_.load(std::memory_order_relaxed); ++done) {
            const auto path = pathAt_(part.begin + done);
            if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
                // "/a/b" is read in "/a", and "/b" in "/".
                const auto itsParent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
                if (itsParent != parent) {
                    parent.assign(itsParent);
                    folder = DirectoryHandle::open(parent, true);
                    const auto identity = ItemIdentity::identityOf(folder);
                    // When the folder has no identity, the items after it in the same folder are
                    // absent too, without another try at opening it.
                    folderIdentity = identity ? &part.folders.emplace_back(*identity) : nullptr;
                }
                auto& read = part.items[done];
                read.folder = folderIdentity;
                if (folderIdentity != nullptr) {
                    name.assign(path.substr(slash + 1));
                    // Looked up through the open folder, so the item belongs to the folder
                    // identity stored with it even if the path now leads elsewhere.
                    read.identity = ItemIdentity::identityAt(folder.descriptor(), name);
                }
            }
            // Published after the item is written; the caller's acquiring load then sees it whole.
            part.ready.store(done + 1, std::memory_order_release);
            part.ready.notify_one();
        }
        if (part.begin + done == part.end) return;
    } catch (const std::exception&) {
        // What is read stays good; the caller reads the rest itself.
    }
    // Written before the counter, which publishes it. If making the items failed, none may be
    // indexed, whatever the starting point was.
    part.readBeforeStop = part.items.empty() ? 0 : done;
    part.ready.store(stopped, std::memory_order_release);
    part.ready.notify_one();
}

std::optional<IdentitiesReadAhead::Item> IdentitiesReadAhead::of(std::size_t index)
{
    const auto found = std::find_if(parts_.begin(), parts_.end(),
                                    [index](const Part& part) { return index >= part.begin && index < part.end; });
    if (found == parts_.end()) return std::nullopt;
    auto& part = *found;
    const std::size_t at = index - part.begin;
    if (!part.reading->started()) {
        // No worker is free yet: the caller reads this one itself, and the part starts after it.
        part.firstWanted.store(std::max(part.firstWanted.load(std::memory_order_relaxed), at + 1),
                               std::memory_order_release);
        if (!part.reading->started()) return std::nullopt;
    }
    auto ready = part.ready.load(std::memory_order_acquire);
    // The wait ends at any change, perhaps still short of this item, so the counter is compared
    // again. `stopped` is the largest value and ends the loop for every index.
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
    // A folder put in the other's place between the two lookups has another identity, and what was
    // read there is not used.
    if (!read || !read->folder.isSameItem(*folder)) return std::nullopt;
    return read;
}

}  // namespace quorvex
