#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The memory this process could still take without the system reclaiming it from others.
namespace quorvex::AvailableMemory {

// The smaller of what the kernel reports available (MemAvailable) and what the process's memory
// control group still allows; absent when neither can be read.
[[nodiscard]] std::optional<std::int64_t> bytes();

// The same from given files, for tests: a meminfo file and a control group folder (memory.max,
// memory.current).
[[nodiscard]] std::optional<std::int64_t> bytes(const std::filesystem::path& meminfo,
                                                const std::filesystem::path& controlGroup);

// Hands the heap memory freed so far back to the system. A read of a large staged session or
// history decodes on a worker thread, whose allocator otherwise keeps the freed pages of that
// work for good.
void releaseFreedMemory();

}  // namespace quorvex::AvailableMemory
