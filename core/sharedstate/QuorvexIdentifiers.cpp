/*
 * Derives the bundle identifiers, URL scheme, IPC namespace, app group and notification names from
 * the running edition. Functions taking an edition are pure string building on a shared stem;
 * their overloads without arguments first ask the main bundle which edition it is. Notification
 * names build on the app's bundle identifier, so changing that identifier renames them too. Only
 * the app group can be overridden by the bundle.
 */
#include "core/sharedstate/QuorvexIdentifiers.hpp"

#include "platform/Bundle.hpp"

#include <algorithm>
#include <cctype>

namespace quorvex::QuorvexIdentifiers {

namespace {

// Each edition's reverse-DNS stem; they must differ.
std::string stem(AppEdition edition)
{
    return edition == AppEdition::zelbrinFocused ? "io.quorvex.zelbrinpro" : "io.quorvex.halvetto";
}

// The ".darwin" part stays: both programs, of any version, must agree on the names.
std::string notificationName(std::string_view suffix)
{
    // For the full edition, ".stateChanged" gives "io.quorvex.halvetto.app.darwin.stateChanged";
    // the focused edition's name has no ".app" part.
    return appBundleIdentifier() + ".darwin" + std::string(suffix);
}

}  // namespace

AppEdition currentEdition()
{
    const auto value = Bundle::main().trimmedInfoString(infoPlistEditionKey);
    if (!value) return AppEdition::halvettoFull;
    std::string text = *value;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    // "Zelbrin" in any letter case selects the focused edition; an unrecognized value counts as
    // the full one, just as a missing key does.
    return text == rawValue(AppEdition::zelbrinFocused) ? AppEdition::zelbrinFocused : AppEdition::halvettoFull;
}

bool isFocusedZelbrin() { return currentEdition() == AppEdition::zelbrinFocused; }

std::string displayName(AppEdition edition)
{
    return edition == AppEdition::zelbrinFocused ? "Zelbrin Pro" : "Halvetto";
}
std::string appBundleIdentifier(AppEdition edition)
{
    // Only the full edition adds ".app" to its stem, and the extension's identifier inherits that
    // difference.
    return edition == AppEdition::zelbrinFocused ? stem(edition) : stem(edition) + ".app";
}
std::string extensionBundleIdentifier(AppEdition edition) { return appBundleIdentifier(edition) + ".finder-extension"; }
std::string urlScheme(AppEdition edition) { return edition == AppEdition::zelbrinFocused ? "zelbrin-pro" : "halvetto"; }
// Built on the stem, not the bundle identifier, so the full edition gives
// "io.quorvex.halvetto.ipc" without ".app".
std::string ipcNamespace(AppEdition edition) { return stem(edition) + ".ipc"; }
std::string fallbackAppGroupIdentifier(AppEdition edition) { return "group." + stem(edition) + ".shared"; }

std::string displayName() { return displayName(currentEdition()); }
std::string appBundleIdentifier() { return appBundleIdentifier(currentEdition()); }
std::string extensionBundleIdentifier() { return extensionBundleIdentifier(currentEdition()); }
std::string urlScheme() { return urlScheme(currentEdition()); }
std::string ipcNamespace() { return ipcNamespace(currentEdition()); }
std::string fallbackAppGroupIdentifier() { return fallbackAppGroupIdentifier(currentEdition()); }

std::string resolvedAppGroupIdentifier()
{
    if (const auto value = Bundle::main().trimmedInfoString(infoPlistAppGroupKey)) {
        const std::string& text = *value;
        // "$(" is a build setting that was never expanded.
        if (!text.empty() && text.find("$(") == std::string::npos) return text;
    }
    // Reached when the key is absent, empty or unexpanded; the full edition then gets
    // "group.io.quorvex.halvetto.shared".
    return fallbackAppGroupIdentifier();
}

namespace NamedNotification {
std::string stateChanged() { return notificationName(".stateChanged"); }
std::string commandQueued() { return notificationName(".commandQueued"); }
std::string settingsChanged() { return notificationName(".settingsChanged"); }
std::string authorizedFoldersChanged() { return notificationName(".authorizedFoldersChanged"); }
}  // namespace NamedNotification

}  // namespace quorvex::QuorvexIdentifiers
