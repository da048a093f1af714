#pragma once

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace quorvex {

// A name in the destination was taken when a copy came to claim it; nothing of the copy is
// left there. Whoever settled the clash settles it again, or fails the item.
struct DestinationTakenError : std::runtime_error {
    explicit DestinationTakenError(std::filesystem::path taken)
        : std::runtime_error("An item with the same name already exists"), path(std::move(taken))
    {
    }
    std::filesystem::path path;
};

}  // namespace quorvex
