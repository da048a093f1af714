#pragma once

#include "core/base/JsonCoding.hpp"

#include <cstdint>

namespace quorvex {

// How a clash with an existing item is settled.
enum class ConflictResolutionStrategy { ask, replaceIfNewer, autoRename, skip, replaceWithTrash };

template <>
struct RawValues<ConflictResolutionStrategy> {
    static constexpr std::array<std::pair<ConflictResolutionStrategy, std::string_view>, 5> table{{
        {ConflictResolutionStrategy::ask, "ask"},
        {ConflictResolutionStrategy::replaceIfNewer, "replaceIfNewer"},
        {ConflictResolutionStrategy::autoRename, "autoRename"},
        {ConflictResolutionStrategy::skip, "skip"},
        {ConflictResolutionStrategy::replaceWithTrash, "replaceWithTrash"},
    }};
};

// The user's choice between raw speed and verified copies.
enum class TransferSpeedProfile { turbo, balanced, verified };

template <>
struct RawValues<TransferSpeedProfile> {
    static constexpr std::array<std::pair<TransferSpeedProfile, std::string_view>, 3> table{{
        {TransferSpeedProfile::turbo, "turbo"},
        {TransferSpeedProfile::balanced, "balanced"},
        {TransferSpeedProfile::verified, "verified"},
    }};
};

namespace TransferSpeedProfiles {

// The copy buffer for a file of the given size.
[[nodiscard]] constexpr std::int64_t bufferSize(TransferSpeedProfile profile, std::int64_t fileBytes)
{
    constexpr std::int64_t MiB = 1024 * 1024;
    if (profile == TransferSpeedProfile::balanced) return 4 * MiB;
    if (fileBytes >= 128 * MiB) return 16 * MiB;
    if (fileBytes >= 16 * MiB) return 8 * MiB;
    return 4 * MiB;
}

[[nodiscard]] constexpr int maxParallelFiles(TransferSpeedProfile profile)
{
    return profile == TransferSpeedProfile::turbo ? 4 : 2;
}

}  // namespace TransferSpeedProfiles

}  // namespace quorvex
