#include "core/transfer/ItemIdentity.hpp"

#include "platform/DirectoryHandle.hpp"

#include <sys/sysmacros.h>

#include <string_view>

namespace quorvex::ItemIdentity {

RecordedIdentity identityOf(const struct statx& status)
{
    const auto nanoseconds = [](const statx_timestamp& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    RecordedIdentity identity{::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, {}, {}, {}};
    if ((status.stx_mask & STATX_BTIME) != 0) identity.birthTime = nanoseconds(status.stx_btime);
    if (!S_ISDIR(status.stx_mode)) {
        identity.changeTime = nanoseconds(status.stx_ctime);
        identity.size = status.stx_size;
    }
    return identity;
}

std::optional<RecordedIdentity> identityAt(int folder, const std::string& name)
{
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name.c_str(), flags, identityMask, &status) != 0) return std::nullopt;
    return identityOf(status);
}

std::optional<RecordedIdentity> identityOf(const DirectoryHandle& folder)
{
    if (!folder.isOpen()) return std::nullopt;
    return identityAt(folder.descriptor(), "");
}

QuorvexError changedSince(FileOperationKind kind, const std::string& currentPath)
{
    const std::string_view since =
        kind == FileOperationKind::batchRename ? "Changed since the rename" : "Changed since it was moved";
    return QuorvexError::underlyingFailure(std::string(since) + ": another item has taken its name at " + currentPath);
}

}  // namespace quorvex::ItemIdentity
