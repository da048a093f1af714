#pragma once

#include "core/base/JsonCoding.hpp"

#include <string>
#include <string_view>

namespace quorvex {

// The two editions built from one code base, chosen at run time by the bundle's Info.plist.
enum class AppEdition { halvettoFull, zelbrinFocused };

template <>
struct RawValues<AppEdition> {
    static constexpr std::array<std::pair<AppEdition, std::string_view>, 2> table{{
        {AppEdition::halvettoFull, "halvetto"},
        {AppEdition::zelbrinFocused, "zelbrin"},
    }};
};

// Everything named after the edition. Each member reads the edition anew from the main
// bundle's Info.plist (no cache), so it may be read from any thread at any time.
namespace QuorvexIdentifiers {

inline constexpr std::string_view infoPlistEditionKey = "HalvettoEdition";
inline constexpr std::string_view infoPlistAppGroupKey = "QuorvexAppGroupIdentifier";
inline constexpr std::string_view cutBadgeIdentifier = "quorvex.badge.cut";
inline constexpr std::string_view copyBadgeIdentifier = "quorvex.badge.copy";

[[nodiscard]] AppEdition currentEdition();
[[nodiscard]] bool isFocusedZelbrin();
[[nodiscard]] std::string displayName();
[[nodiscard]] std::string appBundleIdentifier();
[[nodiscard]] std::string extensionBundleIdentifier();
[[nodiscard]] std::string urlScheme();
[[nodiscard]] std::string ipcNamespace();
[[nodiscard]] std::string fallbackAppGroupIdentifier();
[[nodiscard]] std::string resolvedAppGroupIdentifier();

// The same values for a given edition (the members above apply them to currentEdition()).
[[nodiscard]] std::string displayName(AppEdition edition);
[[nodiscard]] std::string appBundleIdentifier(AppEdition edition);
[[nodiscard]] std::string extensionBundleIdentifier(AppEdition edition);
[[nodiscard]] std::string urlScheme(AppEdition edition);
[[nodiscard]] std::string ipcNamespace(AppEdition edition);
[[nodiscard]] std::string fallbackAppGroupIdentifier(AppEdition edition);

// The system-wide notifications, named under the current edition's prefix.
namespace NamedNotification {
[[nodiscard]] std::string stateChanged();
[[nodiscard]] std::string commandQueued();
[[nodiscard]] std::string settingsChanged();
[[nodiscard]] std::string authorizedFoldersChanged();
}  // namespace NamedNotification

}  // namespace QuorvexIdentifiers

}  // namespace quorvex
