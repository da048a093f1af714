/*
 * Turns the paths that the build passes in as QUORVEX_ macros into strings for the tests. Each
 * call makes a new string and does not check that the path exists. An undefined macro stops the
 * compilation, so a new path needs its definition in the build too.
 */
#include "tests/support/BuildPaths.hpp"

namespace quorvex::testing {

std::string sourceFolder() { return QUORVEX_SOURCE_DIR; }
std::string applicationExecutable() { return QUORVEX_APP_EXECUTABLE; }
std::string builtBundle() { return QUORVEX_APP_BUNDLE_DIR; }
std::string extensionModule() { return QUORVEX_EXTENSION_MODULE; }
std::string nautilusAdapter() { return QUORVEX_NAUTILUS_ADAPTER; }
std::string nautilusExtensionFolder() { return QUORVEX_NAUTILUS_EXTENSION_DIR; }
std::string journalFaultDriver() { return QUORVEX_JOURNAL_FAULT_DRIVER; }
std::string cannotRunHereProbe() { return QUORVEX_CANNOT_RUN_HERE_PROBE; }
std::string cmakeCommand() { return QUORVEX_CMAKE_COMMAND; }
std::string ctestCommand() { return QUORVEX_CTEST_COMMAND; }
std::string screenshotsFolder() { return QUORVEX_TEST_SCREENSHOTS_DIR; }
std::string testFontsConfig() { return QUORVEX_APP_TEST_FONTS_CONF; }

}  // namespace quorvex::testing
