/*
 * Waits for cloud-only files to arrive by polling their state, and turns the errors a provider
 * reports into a reason the user can be given. The single-file wait requests the download itself
 * and throws when it fails. The batch wait requests nothing, so its caller must have started the
 * downloads, and it hands a stall back as a result. Both check for pause and cancel between polls,
 * and both shorten their limit when the items already report trouble.
 */
#include "core/transfer/CloudFileMaterializer.hpp"

#include "core/base/FilePath.hpp"

#include <algorithm>
#include <array>
#include <thread>

namespace quorvex {

namespace CloudFileMaterializer {

namespace {

using Duration = std::chrono::steady_clock::duration;

constexpr auto pollInterval = std::chrono::milliseconds(150);
// Checked only once per poll, so with 150 ms polls a repeat notice goes out on the first poll past
// the second, after about 1.05 s.
constexpr auto noticeInterval = std::chrono::seconds(1);
constexpr double minimumWaitSeconds = 1.0;
constexpr int maximumErrorChain = 6;

Duration seconds(double value) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value)); }

// Looks at this one error and not at its chain. Domain and code must both match, because a code
// has a meaning only within its domain.
std::optional<CloudUnavailableReason> matchReason(const CloudError& error)
{
    const std::string_view domain = error.domain;
    if (domain == CloudErrorDomains::cocoa && error.code == 4355) return CloudUnavailableReason::accountUnreachable;
    if (domain == CloudErrorDomains::cocoa && error.code == 4354) return CloudUnavailableReason::quotaExceeded;
    if (domain == CloudErrorDomains::fileProvider && error.code == -1003) return CloudUnavailableReason::quotaExceeded;
    if (domain == CloudErrorDomains::cloudKit && error.code == 25) return CloudUnavailableReason::quotaExceeded;
    if (domain == CloudErrorDomains::url) {
        static constexpr std::array<std::int64_t, 5> offline{-1009, -1005, -1004, -1003, -1001};
        if (std::find(offline.begin(), offline.end(), error.code) != offline.end())
            return CloudUnavailableReason::networkOffline;
    }
    return std::nullopt;
}

void throwUnavailable(const std::filesystem::path& path)
{
    throwError(QuorvexError::cloudFileUnavailable(path.string(), diagnoseCloudReason(path)));
}

}  // namespace

bool isDataless(const std::filesystem::path& path) { return CloudFiles::isDataless(path); }

bool hasCloudAccountError(const std::filesystem::path& path)
{
    const auto errors = CloudFiles::itemErrors(path);
    return errors && (errors->downloading || errors->uploading);
}

CloudUnavailableReason classifyCloudError(const CloudError& error)
{
    const CloudError* current = &error;
    // The outermost error that matches wins. The count starts at 1 for the error passed in, so at
    // most six are examined, which also ends the walk if a chain should loop back on itself.
    for (int examined = 1; current != nullptr && examined <= maximumErrorChain; ++examined) {
        if (const auto reason = matchReason(*current)) return *reason;
        current = current->underlying.get();
    }
    return CloudUnavailableReason::syncStalled;
}

// A download error is asked first, but one that classifies only as syncStalled says nothing
// specific, so an upload error gets its chance to give a better reason. Without any readable error
// the answer is syncStalled too.
CloudUnavailableReason diagnoseCloudReason(const std::filesystem::path& path)
{
    const auto errors = CloudFiles::itemErrors(path);
    if (!errors) return CloudUnavailableReason::syncStalled;
    if (errors->downloading) {
        const auto reason = classifyCloudError(*errors->downloading);
        if (reason != CloudUnavailableReason::syncStalled) return reason;
    }
    if (errors->uploading) return classifyCloudError(*errors->uploading);
    return CloudUnavailableReason::syncStalled;
}

void ensureMaterialized(const std::filesystem::path& path, double timeoutSeconds, TransferControlHandle& control,
                        const std::function<void()>& onWaitingForCloud, const Clock& clock)
{
    // A local file returns here with no notice, no download request and no look at the control
    // handle.
    if (!isDataless(path)) return;
    if (onWaitingForCloud) onWaitingForCloud();
    (void)CloudFiles::startDownloading(path);

    // An account that already reports trouble is not worth a long wait; otherwise give the
    // download at least a second.
    const double limit = hasCloudAccountError(path) ? std::min(timeoutSeconds, unreachableAccountTimeoutSeconds)
                                                    : std::max(timeoutSeconds, minimumWaitSeconds);
    // With a time-out of 5 s the limit is 2.5 s when the account reports an error and 5 s
    // otherwise; a time-out of 0.2 s is raised to 1 s only when no error is reported. The limit is
    // fixed here, so an error that shows up later does not shorten it.
    const auto start = clock.now();
    const auto deadline = start + seconds(limit);
    auto lastNotice = start;
    for (;;) {
        // Arrival is tested before cancel, errors and the deadline, so a file that landed during
        // the last sleep counts as a success even when time has run out.
        if (!isDataless(path)) return;
        if (!control.waitIfPausedAndCheckActive()) throw CancellationError();
        // Only a download error ends the wait at once. An upload error merely shortened the limit
        // above, since the download may still succeed.
        if (const auto errors = CloudFiles::itemErrors(path); errors && errors->downloading) throwUnavailable(path);
        const auto now = clock.now();
        if (now >= deadline) throwUnavailable(path);
        // The next notice is measured from this one and not from a fixed schedule, so a slow poll
        // leads to one late notice and not to several in a row.
        if (now - lastNotice >= noticeInterval) {
            lastNotice = now;
            if (onWaitingForCloud) onWaitingForCloud();
        }
        clock.sleep(pollInterval);
    }
}

NextMaterialized awaitNextMaterialized(const std::vector<std::filesystem::path>& paths, double stallTimeoutSeconds,
                                       TransferControlHandle& control, const std::function<void()>& onWaiting,
                                       const Clock& clock)
{
    if (paths.empty()) return {};
    // Sorts the paths by a fresh look at each one, keeping their order within both lists. A path
    // that no longer exists is not dataless, so it lands in ready and the caller finds out when it
    // opens it.
    const auto partition = [&paths] {
        NextMaterialized result;
        for (const auto& path : paths) (isDataless(path) ? result.stillPending : result.ready).push_back(path);
        return result;
    };
    // Anything already local is handed out before any notice or control check.
    if (auto first = partition(); !first.ready.empty()) return first;

    // Shorten the wait only when every pending item already reports trouble.
    bool everyItemReportsAnError = true;
    // One item without an error is enough to keep the full wait, as it may still arrive. With a 5
    // s time-out, two failing items out of three wait up to 5 s; three out of three wait 2.5 s.
    for (const auto& path : paths) {
        const auto errors = CloudFiles::itemErrors(path);
        if (!errors || (!errors->downloading && !errors->uploading)) {
            everyItemReportsAnError = false;
            break;
        }
    }
    const double limit = everyItemReportsAnError ? std::min(stallTimeoutSeconds, unreachableAccountTimeoutSeconds)
                                                 : std::max(stallTimeoutSeconds, minimumWaitSeconds);

    if (onWaiting) onWaiting();
    const auto start = clock.now();
    const auto deadline = start + seconds(limit);
    auto lastNotice = start;
    if (!control.waitIfPausedAndCheckActive()) throw CancellationError();
    for (;;) {
        // Looks again before testing the deadline, so an item that arrived during the last sleep
        // is reported as ready and not as a stall.
        auto result = partition();
        if (!result.ready.empty()) return result;
        const auto now = clock.now();
        // Nothing was ready in this round, so stillPending holds every path that was passed in.
        if (now >= deadline) return {{}, std::move(result.stillPending), true};
        if (now - lastNotice >= noticeInterval) {
            lastNotice = now;
            if (onWaiting) onWaiting();
        }
        clock.sleep(pollInterval);
        // Checked after the sleep so that a cancel made meanwhile throws before another round of
        // lookups.
        if (!control.waitIfPausedAndCheckActive()) throw CancellationError();
    }
}

}  // namespace CloudFileMaterializer

namespace CloudManagedFolderDetector {

bool isManagedByFileProvider(const std::filesystem::path& folder)
{
    return CloudFiles::hasFileProviderDomain(FilePath::standardized(folder.string()));
}

}  // namespace CloudManagedFolderDetector

}  // namespace quorvex
