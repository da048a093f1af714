/*
 * Stands in for the trash by moving each item into a numbered folder and recording its original
 * path, or by throwing a chosen errno. One mutex is held for a whole move, so slot numbers and
 * records stay in step between threads.
 */
#include "tests/support/TestTrash.hpp"

#include "platform/FileMove.hpp"

#include <string>
#include <system_error>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

TestTrash::TestTrash(fs::path folder) : folder_(std::move(folder)) {}

void TestTrash::refuse(int error, std::optional<fs::path> item)
{
    std::lock_guard lock(lock_);
    if (item) refusals_[*item] = error;
    else refuseAll_ = error;
}

std::vector<fs::path> TestTrash::trashedItems() const
{
    std::lock_guard lock(lock_);
    return trashed_;
}

fs::path TestTrash::trashItem(const fs::path& item)
{
    std::lock_guard lock(lock_);
    std::optional<int> refusal = refuseAll_;
    // A refusal for this exact path overrides the general one.
    if (const auto found = refusals_.find(item); found != refusals_.end()) refusal = found->second;
    if (refusal)
        throw fs::filesystem_error("the test trash refuses", item, std::error_code(*refusal, std::generic_category()));
    // A folder per item, so equal names never meet.
    const auto slot = folder_ / std::to_string(trashed_.size() + 1);
    fs::create_directories(slot);
    const auto target = slot / item.filename();
    if (const int error = FileMove::moveNoReplace(item, target); error != 0) {
        // The failed item is not recorded, so its number comes up again: after two successes, slot
        // 3 is retried.
        fs::remove(slot);
        throw fs::filesystem_error("cannot move the item to the test trash", item, target,
                                   std::error_code(error, std::generic_category()));
    }
    trashed_.push_back(item);
    return target;
}

}  // namespace quorvex
