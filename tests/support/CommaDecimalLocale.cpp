#include "tests/support/CommaDecimalLocale.hpp"

#include "tests/support/QuietFork.hpp"
#include "tests/support/TestSupport.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <memory>
#include <mutex>

namespace quorvex::testing {

namespace {

constexpr auto localeName = "de_DE.UTF-8";

// The folder holding the built locale, or empty when localedef is missing or fails.
std::filesystem::path builtLocales()
{
    static std::once_flag once;
    static std::unique_ptr<TemporaryFolder> folder;
    static std::filesystem::path built;
    std::call_once(once, [] {
        folder = std::make_unique<TemporaryFolder>();
        const auto target = (folder->path() / localeName).string();
        const pid_t child = quorvex::testing::forkWhenQuiet();
        if (child == 0) {
            ::execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        // localedef answers 1 for warnings about the source files while still writing the locale.
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) <= 1 &&
            std::filesystem::exists(folder->path() / localeName / "LC_NUMERIC"))
            built = folder->path();
    });
    return built;
}

}  // namespace

ScopedCommaDecimalLocale::ScopedCommaDecimalLocale()
{
    previousCLocale_ = std::setlocale(LC_ALL, nullptr);
    const auto folder = builtLocales();
    if (folder.empty()) return;
    ::setenv("LOCPATH", folder.c_str(), 1);
    if (std::setlocale(LC_ALL, localeName) == nullptr) return;
    try {
        std::locale::global(std::locale(localeName));
    } catch (const std::runtime_error&) {
        // The C locale alone still shows what a caller formats through printf.
    }
    active_ = true;
}

ScopedCommaDecimalLocale::~ScopedCommaDecimalLocale()
{
    if (!active_) return;
    // locale::global sets the C locale too: the previous C locale goes back last.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, previousCLocale_.c_str());
}

}  // namespace quorvex::testing
