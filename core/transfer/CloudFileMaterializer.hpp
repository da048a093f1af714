#pragma once

#include "core/base/Clock.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/CloudFiles.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace quorvex {

// Brings cloud-only placeholders onto the disk before they are copied: asks for the download,
// polls while honouring pause and cancel, gives up after a time-out and explains why.
namespace CloudFileMaterializer {

using Clock = quorvex::Clock;

inline constexpr double defaultSingleFileTimeoutSeconds = 5.0;
inline constexpr double defaultBatchStallTimeoutSeconds = 5.0;
inline constexpr double unreachableAccountTimeoutSeconds = 2.5;

// The first of many placeholders to arrive.
struct NextMaterialized {
    std::vector<std::filesystem::path> ready;
    std::vector<std::filesystem::path> stillPending;
    bool timedOut = false;
};

// Something exists at the path and its bytes are only in the cloud.
[[nodiscard]] bool isDataless(const std::filesystem::path& path);
// The item reports a downloading or an uploading error (false when that cannot be read).
[[nodiscard]] bool hasCloudAccountError(const std::filesystem::path& path);
// The reason for a provider's error, looked for through at most six errors of its chain.
[[nodiscard]] CloudUnavailableReason classifyCloudError(const CloudError& error);
[[nodiscard]] CloudUnavailableReason diagnoseCloudReason(const std::filesystem::path& path);

// Returns once the file is local (or gone). Throws CancellationError, or cloudFileUnavailable
// with the path and the diagnosed reason when it reports a download error or does not arrive in
// time.
void ensureMaterialized(const std::filesystem::path& path, double timeoutSeconds, TransferControlHandle& control,
                        const std::function<void()>& onWaitingForCloud = {}, const Clock& clock = Clock::system());

// Waits until at least one of the placeholders is local; reports a stall instead of throwing.
// Starts no downloads. Throws CancellationError.
[[nodiscard]] NextMaterialized awaitNextMaterialized(const std::vector<std::filesystem::path>& paths,
                                                     double stallTimeoutSeconds, TransferControlHandle& control,
                                                     const std::function<void()>& onWaiting = {},
                                                     const Clock& clock = Clock::system());

}  // namespace CloudFileMaterializer

namespace CloudManagedFolderDetector {

// The folder (standardized, links followed) is kept by a sync client.
[[nodiscard]] bool isManagedByFileProvider(const std::filesystem::path& folder);

}  // namespace CloudManagedFolderDetector

}  // namespace quorvex
