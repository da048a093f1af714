#pragma once

#include "core/base/QuorvexError.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::testing {

// A fresh folder under the system's temporary folder (or under `base`), removed with everything
// in it.
class TemporaryFolder {
public:
    TemporaryFolder();
    explicit TemporaryFolder(const std::filesystem::path& base);
    // Under runtimeBase(): for sockets and runtime folders, which some volumes cannot hold.
    [[nodiscard]] static TemporaryFolder forRuntime();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const
    {
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

// Sets environment variables for the life of the object and restores the old values after.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Where runtime folders and sockets of tests are made: QUORVEX_TEST_RUNTIME_BASE when set (a walk
// that puts the temporary folder, and with it the state, on a volume that holds no socket or
// folder mode), else the system's temporary folder.
[[nodiscard]] std::filesystem::path runtimeBase();

// A home folder of its own: HOME, XDG_DATA_HOME and TMPDIR point into a temporary folder and
// XDG_RUNTIME_DIR into one under runtimeBase(), so nothing a test does reaches the real user's
// files.
class IsolatedHome {
public:
    IsolatedHome();
    [[nodiscard]] const std::filesystem::path& root() const { return folder_.path(); }
    [[nodiscard]] std::filesystem::path home() const { return folder_ / "home"; }
    [[nodiscard]] std::filesystem::path dataHome() const { return home() / ".local/share"; }
    [[nodiscard]] std::filesystem::path runtimeDirectory() const { return runtime_ / "runtime"; }
    ScopedEnvironment& environment() { return environment_; }

private:
    TemporaryFolder folder_;
    TemporaryFolder runtime_ = TemporaryFolder::forRuntime();
    ScopedEnvironment environment_;
};

// A bundle folder with an Info.plist made of the given XML <dict> body, made the main bundle
// for the life of the object.
class TestBundle {
public:
    explicit TestBundle(std::string_view dictBody = "");
    ~TestBundle();
    TestBundle(const TestBundle&) = delete;
    TestBundle& operator=(const TestBundle&) = delete;

    void setInfoPlist(std::string_view dictBody);
    [[nodiscard]] std::filesystem::path bundlePath() const { return folder_ / "Quorvex.app"; }

private:
    TemporaryFolder folder_;
};

// The error a call throws as a QuorvexException, or absent when it returns.
template <typename Body>
[[nodiscard]] std::optional<QuorvexError> errorOf(Body&& body)
{
    try {
        body();
    } catch (const QuorvexException& exception) {
        return exception.error();
    }
    return std::nullopt;
}

// Starts what the application starts before its first thread: the image library writes the
// environment as it starts, which races with every other thread reading it.
void startProcessWideLibraries();

// The exit code of a run that failed nothing but skipped a test.
inline constexpr int skippedExitCode = 77;

// Runs the tests; a run that failed nothing but skipped a test ends with `skippedExitCode`, so
// ctest shows a suite that skipped a test as not run, and a failure beside it still as a failure.
int runAllTests();

void writeFile(const std::filesystem::path& path, std::string_view contents);
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

// Everything below root, as "relative path → what it is" ("folder", "file <contents>",
// "link -> <target>"), for comparing trees before and after.
[[nodiscard]] std::map<std::string, std::string> treeOf(const std::filesystem::path& root);

}  // namespace quorvex::testing
