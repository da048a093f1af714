#pragma once

#include "platform/Date.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvex {

// The shared state folder of both programs and the names of everything in it.
struct SharedContainerStore {
    std::filesystem::path rootDirectory;
    bool isUsingAppGroup = false;
    bool usesCrossProcessPasteboardMirror = false;
    // Set by live() when the app group's state folder holds state but cannot be written, so the
    // state is kept elsewhere: what to tell the user.
    std::optional<std::string> unwritableStateFolder;

    // Creates rootDirectory (with intermediate folders) open to this user alone, and narrows one
    // found open to others; a failure shows up at the first file call.
    SharedContainerStore(std::filesystem::path rootDirectory, bool isUsingAppGroup,
                         bool usesCrossProcessPasteboardMirror);

    // The store for this process: the app group's "QuorvexState" folder when it can be written,
    // else "<application support>/Quorvex/SharedState" (after the one-time legacy migration).
    // Never fails.
    static SharedContainerStore live();
    static SharedContainerStore live(const std::string& appGroupIdentifier);

    [[nodiscard]] std::filesystem::path settingsFileURL() const { return rootDirectory / "settings.json"; }
    [[nodiscard]] std::filesystem::path cutSessionFileURL() const { return rootDirectory / "cut_session.json"; }
    // The session a failed staging took out of effect: renamed here, which needs no free space.
    [[nodiscard]] std::filesystem::path withdrawnCutSessionFileURL() const
    {
        return rootDirectory / "cut_session_withdrawn.json";
    }
    [[nodiscard]] std::filesystem::path historyFileURL() const { return rootDirectory / "history.json"; }
    [[nodiscard]] std::filesystem::path authorizedFoldersFileURL() const
    {
        return rootDirectory / "authorized_folders.json";
    }
    [[nodiscard]] std::filesystem::path monitoredPathsFileURL() const { return rootDirectory / "monitored_paths.json"; }
    [[nodiscard]] std::filesystem::path dimmedIconsFileURL() const { return rootDirectory / "dimmed_icons.json"; }
    // The folders are created on every access, like rootDirectory open to this user alone (0700,
    // narrowed when found wider); a failure is left to the caller's file call.
    [[nodiscard]] std::filesystem::path commandsDirectoryURL() const;
    [[nodiscard]] std::filesystem::path customLanguagePacksDirectoryURL() const;

    // For the start of the application: narrows the folders inside rootDirectory that are open
    // to others (a folder made by an older version or a careless script) to this user alone.
    void narrowFolders() const;

    // For the start of the application: removes the temporary files that writes killed midway
    // left in the folder and its sub-folders (those older than `startedAt` that no writer holds),
    // write probes included. Returns how many went.
    std::size_t sweepTemporaries(Date startedAt) const;

    static constexpr const char* writeProbePrefix = ".quorvex_write_probe_";
    static constexpr const char* migrationMarkerName = ".migrated_from_sandbox";

    bool operator==(const SharedContainerStore&) const = default;
};

}  // namespace quorvex
