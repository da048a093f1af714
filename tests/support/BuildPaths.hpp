#pragma once

#include <string>

// Where this build keeps what the tests read and run. Only BuildPaths.cpp is compiled with these
// paths, so no other test file carries a path of this checkout and the compiler cache serves every
// clone of the code on the machine.
namespace quorvex::testing {

[[nodiscard]] std::string sourceFolder();
// Empty where this build makes no application.
[[nodiscard]] std::string applicationExecutable();
[[nodiscard]] std::string builtBundle();
[[nodiscard]] std::string extensionModule();
[[nodiscard]] std::string nautilusAdapter();
[[nodiscard]] std::string nautilusExtensionFolder();
[[nodiscard]] std::string journalFaultDriver();
// A program of one test that cannot run anywhere.
[[nodiscard]] std::string cannotRunHereProbe();
// The CMake and CTest programs that configured this build.
[[nodiscard]] std::string cmakeCommand();
[[nodiscard]] std::string ctestCommand();
[[nodiscard]] std::string screenshotsFolder();
[[nodiscard]] std::string testFontsConfig();

}  // namespace quorvex::testing
