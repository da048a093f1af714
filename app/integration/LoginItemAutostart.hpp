#pragma once

#include <filesystem>
#include <string>

namespace quorvex {

// The executable of this process (the bundle's, in the application); empty when unknown.
[[nodiscard]] std::filesystem::path runningExecutable();

// Where the main application stands as an item started at login, as the desktop sees it.
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// The main application as a login item: its status, and asking for it to be registered or not.
class LoginItemRegistration {
public:
    virtual ~LoginItemRegistration() = default;
    [[nodiscard]] virtual LoginItemStatus status() const = 0;
    // False when the change could not be made.
    virtual bool registerItem() = 0;
    virtual bool unregisterItem() = 0;
};

// An XDG autostart file "$XDG_CONFIG_HOME/autostart/<bundle id>.desktop" that starts the bundle's
// executable with "--background". The desktop's startup settings switch such a file off with
// "Hidden=true" or "X-GNOME-Autostart-enabled=false": that reads as waiting for the user, since
// only the user's own switch turns it back on.
class AutostartLoginItem final : public LoginItemRegistration {
public:
    // An empty executable (it could not be found) makes the item "not found".
    AutostartLoginItem(std::string bundleIdentifier, std::string displayName, std::filesystem::path executable);

    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; then "autostart". Read anew
    // on every call.
    [[nodiscard]] static std::filesystem::path autostartFolder();
    [[nodiscard]] std::filesystem::path file() const;
    [[nodiscard]] static std::string entry(const std::string& displayName, const std::filesystem::path& executable);

    [[nodiscard]] LoginItemStatus status() const override;
    // Writes the file anew (atomically), switched on.
    bool registerItem() override;
    // Removes the file; true when none is left.
    bool unregisterItem() override;

private:
    std::string bundleIdentifier_;
    std::string displayName_;
    std::filesystem::path executable_;
};

}  // namespace quorvex
