#pragma once

#include "core/model/FileOperationRecord.hpp"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvex {

// The identities of a list of items, read on a thread of its own in the order the caller goes
// through them, so that a run that checks each item before it moves it spends little time of its
// own on the status queries: they are done on another core while it prepares and moves the items
// before.
//
// Each item is read by name in its folder, opened by path once for each run of items sharing it;
// that folder's own identity goes with the item's, so that the caller takes an identity only from
// the very folder it moves in (`of`). An item put in another's place between the read and the move
// is taken for the one it replaced, just as when it is replaced between a query on the caller's own
// thread and its move.
class IdentitiesReadAhead {
public:
    // What was read of one item: its identity, absent when nothing could be looked at there.
    struct Item {
        std::optional<RecordedIdentity> identity;
    };

    // `pathAt(i)` is the whole path of the i-th of `count` items; it is called on the thread, once
    // for each index in their order, and must stay callable until this object is gone. Without a
    // thread (none could be started) every `of` is absent.
    IdentitiesReadAhead(std::size_t count, std::function<std::string_view(std::size_t)> pathAt);
    ~IdentitiesReadAhead();
    IdentitiesReadAhead(const IdentitiesReadAhead&) = delete;
    IdentitiesReadAhead& operator=(const IdentitiesReadAhead&) = delete;

    // What was read of the item at `index`, waiting for it, when it was read in the folder whose
    // identity is `folder`; absent otherwise (the caller then reads it itself).
    [[nodiscard]] std::optional<Item> of(std::size_t index, const std::optional<RecordedIdentity>& folder);

private:
    struct Read {
        Item item;
        // The identity of the folder it was read in (in `folders_`); null when none was opened.
        const RecordedIdentity* folder = nullptr;
    };

    void read(std::size_t count, const std::stop_token& stop);

    std::function<std::string_view(std::size_t)> pathAt_;
    std::vector<Read> items_;
    // Grown by the thread alone; an item keeps a pointer into it (a deque's elements stay put).
    std::deque<RecordedIdentity> folders_;
    // How many items are read, written by the thread alone; `stopped` once it ends early, with
    // how many it read in `readBeforeStop_`.
    static constexpr std::size_t stopped = static_cast<std::size_t>(-1);
    std::atomic<std::size_t> ready_{0};
    std::size_t readBeforeStop_ = 0;
    std::jthread thread_;
};

}  // namespace quorvex
