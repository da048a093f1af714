#pragma once

#include "app/platform/MainThread.hpp"
#include "core/sharedstate/StateFolderThread.hpp"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace quorvex {

// The changes a store of the state hands to the state folder's thread, numbered. One whose
// caller gave up on a frozen or stalled disk still lands later: it is taken back on the main
// thread, so that what the store holds catches up with the disk, but only when no change was
// asked or held after it. Main thread only.
class LateChanges {
public:
    // Runs `work` on the state folder's thread as the store's newest change and gives its result,
    // throwing what it throws; StateFolderTimeout past the deadline. What it gives once it lands
    // after that goes to `landed` on the main thread while the store exists, unless a newer change
    // was asked or held meanwhile. The store gives its numbering with `lateChanges()`.
    template <typename Store, typename Work, typename Landed>
    static auto run(Store& store, Work work, Landed landed)
    {
        using Result = std::invoke_result_t<Work&>;
        auto& changes = store.lateChanges();
        const auto change = ++changes.asked_;
        auto landing = [back = MainThread::wayBackTo(store), change,
                        landed = std::move(landed)](StateFolderThread::Outcome<Result> outcome) {
            back([change, landed, outcome = std::move(outcome)](Store& held) {
                auto& heldChanges = held.lateChanges();
                if (change >= heldChanges.late_) heldChanges.late_ = 0;
                if (change == heldChanges.asked_) landed(held, outcome);
            });
        };
        try {
            return StateFolderThread::run(std::move(work), StateFolderThread::deadline, std::move(landing));
        } catch (const StateFolderTimeout&) {
            changes.late_ = change;
            throw;
        }
    }

    // What the store holds was changed otherwise (read on a notice, written by another part of
    // the program): a change asked before lands stale.
    void held() { ++asked_; }
    // Whether a change given up on has not landed yet: the disk will hold what the store does not.
    [[nodiscard]] bool awaitsDisk() const { return late_ != 0; }

private:
    std::uint64_t asked_ = 0;
    std::uint64_t late_ = 0;
};

}  // namespace quorvex
