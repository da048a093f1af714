#include "app/tools/ToolErrorText.hpp"

#include "core/base/ByteCountFormatter.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Whether the text holds a Latin letter outside the given name (the one English a window in
// another language may show).
bool hasLatinBeside(std::string text, const std::string& name)
{
    if (const auto at = name.empty() ? std::string::npos : text.find(name); at != std::string::npos)
        text.erase(at, name.size());
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

TEST(ToolErrorTextTests, SystemErrorsOnAKnownItemSpeakThePacksLanguage)
{
    testing::TransferWindowTexts texts("ar");
    const auto& localization = texts.localization();
    testing::TemporaryFolder folder;
    const auto item = (folder / "readonly").string();
    const auto code = [](int value) { return std::make_error_code(static_cast<std::errc>(value)); };
    struct Case {
        std::string label;
        std::exception_ptr failure;
        std::string item;
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"a read-only disk, named by the tool",
         std::make_exception_ptr(std::system_error(code(EROFS), "cannot create a manifest in " + item)), item,
         "readonly", localization.string(LocalizationKey::errorReadOnlyVolume, "readonly")},
        {"a missing file, named by the error itself",
         std::make_exception_ptr(fs::filesystem_error("cannot open", fs::path(folder / "gone.txt"), code(ENOENT))),
         item, "gone.txt", localization.string(LocalizationKey::errorSourceNotFound, "gone.txt")},
        {"a refusal nobody stands behind any more",
         std::make_exception_ptr(std::system_error(code(EACCES), "cannot open the folder " + item)), item, "readonly",
         localization.string(LocalizationKey::errorPermissionNeeded, "readonly")},
        {"a full disk of the core",
         std::make_exception_ptr(QuorvexException(QuorvexError::insufficientDiskSpace(item, 2'000'000, 1'000'000))),
         {},
         "readonly",
         localization.string(LocalizationKey::errorInsufficientDiskSpace, "readonly", localization.byteCount(2'000'000),
                             localization.byteCount(1'000'000))},
    };
    for (const auto& [label, failure, toolItem, name, expected] : cases) {
        const auto text = ToolErrorText::describe(failure, localization, toolItem);
        EXPECT_EQ(text, expected) << label;
        if (label != "a full disk of the core") EXPECT_FALSE(hasLatinBeside(text, name)) << label << ": " << text;
    }
}

TEST(ToolErrorTextTests, OtherFailuresTakeTheGenericTextWithTheReasonAsADetail)
{
    testing::TransferWindowTexts texts("ar");
    const auto& localization = texts.localization();
    const auto generic = [&](const std::string& detail) {
        return localization.string(LocalizationKey::errorOperationFailed, detail);
    };
    const auto ioError = std::error_code(EIO, std::generic_category());
    struct Case {
        std::string label;
        std::exception_ptr failure;
        std::string item;
        std::string expected;
    };
    const std::vector<Case> cases{
        // The system's reason, not its whole sentence with the developer's words and the path.
        {"an unnamed system error", std::make_exception_ptr(std::system_error(ioError, "cannot write the manifest x")),
         "/tmp/data", generic(ioError.message())},
        {"a system error the packs have no words for, on no item",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::read_only_file_system), "save")),
         {},
         generic(std::make_error_code(std::errc::read_only_file_system).message())},
        {"the core's own failure",
         std::make_exception_ptr(QuorvexException(QuorvexError::underlyingFailure("No codec"))),
         {},
         generic("No codec")},
        {"a library's failure",
         std::make_exception_ptr(std::runtime_error("vips: bad header")),
         {},
         generic("vips: bad header")},
    };
    for (const auto& [label, failure, item, expected] : cases) {
        const auto text = ToolErrorText::describe(failure, localization, item);
        EXPECT_EQ(text, expected) << label;
        EXPECT_EQ(text.find("cannot"), std::string::npos) << label << ": " << text;
    }
    // Nothing that says why: the pack's sentence alone, without a dangling space.
    const auto alone = ToolErrorText::describe(std::make_exception_ptr(42), localization);
    EXPECT_EQ(alone + " ", generic(""));
    EXPECT_FALSE(hasLatinBeside(alone, {})) << alone;
}

}  // namespace
}  // namespace quorvex
