#pragma once

#include "core/model/FileOperationRecord.hpp"
#include "platform/AsideWork.hpp"
#include "platform/Executor.hpp"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The identities of a list of items, read on the workers of an executor in the order the caller goes
// through them, so that a run that checks each item before it moves or renames it spends little
// time of its own on the status queries: they are done on other cores while it prepares and moves
// the items before (or while it works out their new names).
//
// Each item is read by name in its folder, opened by path once for each run of items sharing it;
// that folder's own identity goes with the item's, so that the caller takes an identity only from
// the very folder it acts in. An item put in another's place between the read and the move is
// taken for the one it replaced, just as when it is replaced between a query on the caller's own
// thread and its move.
class IdentitiesReadAhead {
public:
    // What was read of one item: its identity, absent when nothing could be looked at there, and
    // the identity of the folder it was read in.
    struct Item {
        std::optional<RecordedIdentity> identity;
        RecordedIdentity folder;
    };

    // `pathAt(i)` is the whole path of the i-th of `count` items; it is called on the workers, once
    // for each index, and must stay callable until this object is gone. `parts` share the list,
    // each a stretch of it read in order by one piece of work on `executor`. The items of a part no
    // worker has taken up yet when the caller asks for them are absent (the caller reads them), and
    // the part then starts where the caller is.
    IdentitiesReadAhead(std::size_t count, std::function<std::string_view(std::size_t)> pathAt,
                        const Executor& executor, std::size_t parts = 1);
    ~IdentitiesReadAhead();
    IdentitiesReadAhead(const IdentitiesReadAhead&) = delete;
    IdentitiesReadAhead& operator=(const IdentitiesReadAhead&) = delete;

    // What was read of the item at `index`, waiting for it; absent when its folder could not be
    // opened or it was not read (the caller then reads it itself).
    [[nodiscard]] std::optional<Item> of(std::size_t index);
    // The same when it was read in the folder whose identity is `folder`.
    [[nodiscard]] std::optional<Item> of(std::size_t index, const std::optional<RecordedIdentity>& folder);

private:
    struct Read {
        std::optional<RecordedIdentity> identity;
        // The identity of the folder it was read in (in its part's `folders`); null when none was opened.
        const RecordedIdentity* folder = nullptr;
    };
    // One worker's stretch of the list.
    struct Part {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::vector<Read> items;  // from `begin` on
        // Grown by the worker alone; an item keeps a pointer into it (a deque's elements stay put).
        std::deque<RecordedIdentity> folders;
        // How many items are read or passed over, written by the worker alone; `stopped` once it
        // ends early, with how many it went through in `readBeforeStop`.
        std::atomic<std::size_t> ready{0};
        std::size_t readBeforeStop = 0;
        // Where the worker starts: past what the caller read itself before the part was taken up.
        std::atomic<std::size_t> firstWanted{0};
        std::optional<AsideWork<>> reading;  // last: called off or waited for first
    };
    static constexpr std::size_t stopped = static_cast<std::size_t>(-1);

    void read(Part& part);

    std::function<std::string_view(std::size_t)> pathAt_;
    std::atomic<bool> stop_{false};
    std::deque<Part> parts_;
};

}  // namespace quorvex
