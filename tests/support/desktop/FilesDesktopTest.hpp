#pragma once

// The fixture of the tests that run the real GNOME Files: one desktop for the suite, our adapter
// linked from the build tree for each test, a home of the test's own, and the built application
// it starts stopped after the test.

#include "platform/Bundle.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/desktop/FilesDesktop.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace quorvex::testing {

class FilesDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::string_view(testing::applicationExecutable()).empty()) return;
        desktop() = std::make_unique<FilesDesktop>();
    }
    static void TearDownTestSuite() { desktop().reset(); }
    static std::unique_ptr<FilesDesktop>& desktop()
    {
        static std::unique_ptr<FilesDesktop> shared;
        return shared;
    }

    void SetUp() override
    {
        if (!desktop()) QUORVEX_CANNOT_RUN_HERE("the application is not built here (no Qt)");
        if (!desktop()->skipReason().empty()) QUORVEX_CANNOT_RUN_HERE(desktop()->skipReason());
        ASSERT_TRUE(desktop()->failure().empty()) << desktop()->failure();
        adapter = std::make_unique<LinkedAdapter>(
            std::filesystem::path(testing::builtBundle()) / "Contents/PlugIns/nautilus/libquorvex-nautilus.so",
            testing::nautilusExtensionFolder());
        if (!adapter->skipReason().empty()) QUORVEX_CANNOT_RUN_HERE(adapter->skipReason());
        home.environment().set("XDG_CONFIG_HOME", (home.home() / ".config").native());
        Bundle::overrideMain(std::filesystem::path(testing::builtBundle()));
    }
    // After the test's own: Files has quit by then.
    void TearDown() override
    {
        stopProgramOfHome(testing::applicationExecutable(), home.home());
        Bundle::overrideMain(std::nullopt);
        adapter.reset();
    }

    // What the X clipboard holds in the given form, read by another client (xclip); empty when
    // it holds nothing in that form (xclip then fails, its message in the same file).
    std::string clipboard(const std::string& type)
    {
        using namespace std::chrono_literals;
        const std::filesystem::path read = home.root() / "clipboard";
        std::filesystem::remove(read);
        Program reader({"xclip", "-o", "-selection", "clipboard", "-t", type}, read);
        const auto status = reader.waitForExit(20s);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return {};
        std::ifstream text(read, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(text)), {});
    }

    IsolatedHome home;
    std::unique_ptr<LinkedAdapter> adapter;
};

}  // namespace quorvex::testing
