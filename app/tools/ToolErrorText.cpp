#include "app/tools/ToolErrorText.hpp"

#include "core/base/FilePath.hpp"
#include "core/localization/LocalizationEngine.hpp"

namespace quorvex::ToolErrorText {

namespace {

// The item's name, or the whole path for the root, which has none.
std::string nameOrPath(const std::string& path)
{
    if (path.empty()) return path;
    auto name = FilePath::lastComponent(FilePath::standardized(path));
    return name.empty() ? path : name;
}

}  // namespace

std::string describe(const QuorvexError& error, const LocalizationEngine& localization)
{
    using E = QuorvexError;
    if (const auto* e = error.as<E::SourceNotFound>())
        return localization.string(LocalizationKey::errorSourceNotFound, nameOrPath(e->path));
    if (const auto* e = error.as<E::PermissionDenied>()) {
        if (const auto missing = deniedAccess(error)) return describe(*missing, localization);
        return localization.string(LocalizationKey::errorPermissionNeeded, nameOrPath(e->path));
    }
    if (const auto* e = error.as<E::ReadOnlyVolume>())
        return localization.string(LocalizationKey::errorReadOnlyVolume, nameOrPath(e->path));
    if (const auto* e = error.as<E::ProtectedPath>())
        return localization.string(LocalizationKey::errorProtectedPath, nameOrPath(e->path));
    if (const auto* e = error.as<E::CloudFileUnavailable>())
        return localization.string(LocalizationKey::errorCloudFileUnavailable, nameOrPath(e->path));
    if (const auto* e = error.as<E::UnderlyingFailure>()) return e->message;
    // The file tools meet none of the other cases; their developer name still says what failed.
    return QuorvexException(error).what();
}

std::string describe(const std::exception& error, const LocalizationEngine& localization)
{
    if (const auto* quorvexError = dynamic_cast<const QuorvexException*>(&error))
        return describe(quorvexError->error(), localization);
    return error.what();
}

std::optional<MissingAccess> deniedAccess(const QuorvexError& error)
{
    const auto* denied = error.as<QuorvexError::PermissionDenied>();
    if (denied == nullptr || denied->path.empty()) return std::nullopt;
    return TransferPreflight::firstDeniedAccess({denied->path, FilePath::parent(denied->path)});
}

std::string describe(const MissingAccess& missing, const LocalizationEngine& localization)
{
    const auto key = missing.permission == AccessPermission::read ? LocalizationKey::errorNoReadPermission
                                                                  : LocalizationKey::errorNoWritePermission;
    return localization.string(key, nameOrPath(missing.path.string()));
}

}  // namespace quorvex::ToolErrorText
