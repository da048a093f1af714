#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// Runs a program with arguments and returns what it printed; absent when it failed.
using ProgramOutput =
    std::function<std::optional<std::string>(const std::string& program, const std::vector<std::string>& arguments)>;

// Each program gets `patience` to finish; a slower one counts as failed.
[[nodiscard]] ProgramOutput waitingProgramOutput(std::chrono::milliseconds patience = std::chrono::seconds(10));

// How the desktop finds the application for its URL scheme.
namespace SchemeHandler {

// "$XDG_DATA_HOME/applications/<bundle id>.desktop".
[[nodiscard]] std::filesystem::path desktopFilePath(const std::string& bundleIdentifier);

// The desktop entry: a hidden application that takes one URL ("%u") of the scheme.
[[nodiscard]] std::string desktopEntry(const std::string& displayName, const std::string& scheme,
                                       const std::filesystem::path& executable);

// Writes the desktop file (atomically) and, when no application handles the scheme yet, makes
// ours its default with xdg-mime. Failures are logged: the application runs without them.
void registerApplication(const std::string& bundleIdentifier, const std::string& displayName, const std::string& scheme,
                         const std::filesystem::path& executable, const ProgramOutput& run = waitingProgramOutput());

}  // namespace SchemeHandler

}  // namespace quorvex
