#pragma once

#include "app/ports/FinderExtensionStatusService.hpp"
#include "platform/Executor.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

class Workspace;

// Where the file manager looks for its extensions, and this bundle's adapter for it.
struct FileManagerExtensionInstall {
    std::filesystem::path extensionFolder;
    std::filesystem::path adapter;

    // Nautilus's extension folder on this system and the adapter in the main bundle.
    [[nodiscard]] static FileManagerExtensionInstall current();
};

// Whether the file-manager extension is switched on, asked of the adapter's state and the install
// folder; no process is started.
class FinderExtensionStatus final : public FinderExtensionStatusService {
public:
    static constexpr std::string_view adapterStateFileName = "file-manager-adapter.json";
    static constexpr std::string_view adapterFileName = "libquorvex-nautilus.so";
    // The page of the bundle's resources that says how to install the extension.
    static constexpr std::string_view helpPage = "Help/file-manager-extension.html";

    // `background` runs the full check away from the caller (a pool thread in the application).
    FinderExtensionStatus(Workspace& workspace, FileManagerExtensionInstall install, Executor background);

    // The adapter's state file: written once the extension runs in the file manager, removed when
    // that process ends; "stale" when it names a process that is gone (or cannot be read).
    enum class AdapterState { running, stale, absent };
    [[nodiscard]] static AdapterState adapterState();

    // True when the adapter's state names a live process.
    [[nodiscard]] bool isExtensionEnabled() const override;
    // True at once while the adapter runs, false at once when its state is stale, else the
    // install state read in the background; the completion then runs on that thread.
    void checkExtensionEnabledAsync(std::function<void(bool)> completion) override;
    // Opens the help page of the bundle's resources through the workspace.
    void openExtensionManagementSettings() override;
    // Watches the runtime folder for the adapter's state coming and going, and the process it
    // names for its end (a file manager killed leaves its state behind). Main thread.
    void watch(std::function<void()> changed) override;

    // The install state as one listing line for the extension ("+" linked to this bundle's
    // adapter, "-" pointing elsewhere), no line when the adapter is absent from the folder, and
    // no value when the folder cannot be read; then parsed as such a listing.
    [[nodiscard]] static std::optional<bool> queryPlugInKitEnabled(const std::string& extensionBundleID,
                                                                   const FileManagerExtensionInstall& install);
    [[nodiscard]] static std::optional<std::string> plugInListing(const std::string& extensionBundleID,
                                                                  const FileManagerExtensionInstall& install);
    // True when a line, trimmed of spaces and tabs, begins with "+" and names the bundle id.
    [[nodiscard]] static bool parsePlugInKitEnabled(std::string_view output, std::string_view extensionBundleID);

private:
    class Watch;
    Workspace& workspace_;
    FileManagerExtensionInstall install_;
    Executor background_;
    std::shared_ptr<Watch> watch_;
};

}  // namespace quorvex
