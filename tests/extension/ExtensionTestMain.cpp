// The test program's entry. Started as the extension starts the application (one URL as its
// only argument) or with QUORVEX_FAKE_APPLICATION_LOG set, it plays the application instead: it
// takes the running-instance lock, listens for URLs and notes them, "commandQueued" and
// "stateChanged" in that log (nowhere without one).

#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/Bundle.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace {

int runFakeApplication(const std::string& log, int argc, char** argv)
{
    using namespace quorvex;
    if (const char* bundle = std::getenv("QUORVEX_FAKE_APPLICATION_BUNDLE")) Bundle::overrideMain(bundle);
    std::mutex mutex;
    const auto note = [&](const std::string& line) {
        if (log.empty()) return;
        std::lock_guard lock(mutex);
        std::ofstream(log, std::ios::app) << line << '\n';
    };
    const auto instance = ApplicationInstance::claim(QuorvexIdentifiers::ipcNamespace());
    if (!instance) return 3;
    const auto token =
        NamedNotifier::observe(QuorvexIdentifiers::NamedNotification::commandQueued(), [&] { note("commandQueued"); });
    const auto stateToken =
        NamedNotifier::observe(QuorvexIdentifiers::NamedNotification::stateChanged(), [&] { note("stateChanged"); });
    note(std::string("started ") + (argc > 1 ? argv[1] : ""));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && (log.empty() || !std::filesystem::exists(log + ".quit"))) {
        pollfd listening{instance->listeningDescriptor(), POLLIN, 0};
        if (::poll(&listening, 1, 100) > 0) {
            for (const auto& message : instance->receive()) note("url " + message);
            instance->acknowledge();
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* log = std::getenv("QUORVEX_FAKE_APPLICATION_LOG");
    if (log != nullptr || (argc == 2 && std::string_view(argv[1]).find("://") != std::string_view::npos))
        return runFakeApplication(log != nullptr ? log : "", argc, argv);
    quorvex::testing::startProcessWideLibraries();
    ::testing::InitGoogleTest(&argc, argv);
    return quorvex::testing::runAllTests();
}
