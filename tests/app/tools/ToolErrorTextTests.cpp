/*
 * Checks the sentences ToolErrorText makes of failures: exceptions from the system, the core or a
 * library, and the core's error values. A test picks a language through TransferWindowTexts, has
 * the failure described and compares the result with the pack's own string or searches it for
 * leaked English. Expected texts are mostly built from localization keys, so the tests fix which
 * sentence is chosen and what is filled in, not its exact words. The localization is a reference
 * into the texts object, so switching the language there changes what later calls return.
 */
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
    // Works on its own copy of the text and removes the first occurrence of the name only; a
    // second one would count as Latin letters. With an empty name nothing is removed and the whole
    // text has to be free of them.
    if (const auto at = name.empty() ? std::string::npos : text.find(name); at != std::string::npos)
        text.erase(at, name.size());
    // Looks at plain ASCII letters byte by byte. In UTF-8 the bytes of other scripts lie outside
    // that range, so Arabic or Japanese text can't match by accident, and accented letters are not
    // noticed either.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

TEST(ToolErrorTextTests, SystemErrorsOnAKnownItemSpeakThePacksLanguage)
{
    // Arabic is written without Latin letters, so any English that slips through can be told from
    // the translation.
    testing::TransferWindowTexts texts("ar");
    const auto& localization = texts.localization();
    testing::TemporaryFolder folder;
    // Nothing is created at this path; the failures are made by hand and only need a path to name.
    const auto item = (folder / "readonly").string();
    // The values of std::errc are those of errno, so the cast turns a plain errno number into a
    // code of the generic category, as the system would report it.
    const auto code = [](int value) { return std::make_error_code(static_cast<std::errc>(value)); };
    // Here item is the path the tool passes to describe, and name is what the user should read.
    // They differ where the error carries a path of its own.
    struct Case {
        std::string label;
        std::exception_ptr failure;
        std::string item;
        std::string name;
        std::string expected;
    };
    // The second case passes the readonly path as item but expects gone.txt: a path inside a
    // filesystem_error outranks the one from the tool. The last case passes no item, because the
    // core's error holds its path already.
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
        // The sentence about the full disk carries two byte counts besides the name, so it is held
        // to the exact text alone.
        if (label != "a full disk of the core") {
            EXPECT_FALSE(hasLatinBeside(text, name)) << label << ": " << text;
        }
    }
}

TEST(ToolErrorTextTests, OtherFailuresTakeTheGenericTextWithTheReasonAsADetail)
{
    testing::TransferWindowTexts texts("ar");
    const auto& localization = texts.localization();
    // Builds the expected text from the pack's general sentence, with the reason filled in as it
    // came, untranslated.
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
    // The second case has the same kind of error as the read-only disk in the test above, but no
    // item. Without a name to put into the pack's sentence, the general one has to serve.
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
        // what() of a system_error begins with the developer's own words, here "cannot write the
        // manifest x"; finding "cannot" would mean that this text was used instead of the code's
        // message.
        EXPECT_EQ(text.find("cannot"), std::string::npos) << label << ": " << text;
    }
    // Nothing that says why: the pack's sentence alone, without a dangling space.
    const auto alone = ToolErrorText::describe(std::make_exception_ptr(42), localization);
    // An int is no std::exception and has no message to offer. The pack's sentence with an empty
    // detail ends in a space, and the description has to equal it without that space.
    EXPECT_EQ(alone + " ", generic(""));
    EXPECT_FALSE(hasLatinBeside(alone, {})) << alone;
}

// Every case the core reports reaches a window in the user's language: never the English
// sentence, in a language of another script never a Latin letter beside the item's name, and
// never the value's own notation. Free-text payloads are left out: they are a detail.
TEST(ToolErrorTextTests, NoEnglishSentenceReachesAWindowInAnotherLanguage)
{
    using E = QuorvexError;
    using R = CloudUnavailableReason;
    // The second value is the one piece of Latin text a window may show; where it is empty, none
    // may appear. Second names inside an error are chosen without letters for that reason: "1 (2)"
    // and "2" would pass the check although just b.txt is excepted.
    const std::vector<std::pair<QuorvexError, std::string>> cases{
        {E::sourceNotFound("/tmp/x.txt"), "x.txt"},
        {E::destinationNotDirectory("/tmp/x"), "/tmp/x"},
        {E::cannotMoveIntoSelf("/a", "/a/b"), ""},
        {E::sameSourceAndDestination("/a"), ""},
        {E::permissionDenied("/tmp"), "tmp"},
        {E::readOnlyVolume("/media/usb"), "usb"},
        {E::insufficientDiskSpace("/media/usb", 2'500'000, 0), "usb"},
        {E::insufficientDiskSpace("/media/usb", 0, 4000), "usb"},
        {E::protectedPath("/usr/bin"), "bin"},
        {E::cloudFileUnavailable("/c/Doc.pages", R::accountUnreachable), "Doc.pages"},
        {E::cloudFileUnavailable("/c/Doc.pages", R::quotaExceeded), "Doc.pages"},
        {E::cloudFileUnavailable("/c/Doc.pages", R::networkOffline), "Doc.pages"},
        {E::cloudFileUnavailable("/c/Doc.pages", R::syncStalled), "Doc.pages"},
        {E::templateNotFound("builtin.xyz"), ""},
        {E::undoDestinationOccupied("/a/b.txt"), "b.txt"},
        {E::emptyCutQueue(), ""},
        {E::nothingToUndo(), ""},
        {E::itemChangedSince("/a/b.txt"), "b.txt"},
        {E::folderChanged("/a/Photos"), "Photos"},
        {E::folderNotMovableHere("/a/Photos"), "Photos"},
        {E::itemKeptAs("/a/b.txt", "/a/1 (2)"), "b.txt"},
        {E::nameTaken("/a/b.txt", "2"), "b.txt"},
        {E::changedSincePlanned("/a/b.jpg"), "b.jpg"},
        {E::invalidName(".."), ".."},
        {E::nameTooLong("b.txt"), "b.txt"},
        {E::pathTooLong("/a/b.txt"), "b.txt"},
        {E::imageUnreadable("/a/b.png"), "b.png"},
        {E::notARegularFile("/a/b.png"), "b.png"},
        {E::checksumOfFolder("/a/Photos"), "Photos"},
        {E::imageTooLarge("/a/b.png", 30000, 30000, 100'000'000), "b.png"},
        {E::notEnoughMemory("/a/b.png", 428'000'000, 403'000'000, false), "b.png"},
        {E::notEnoughMemory("/a/b.png", 428'000'000, 403'000'000, true), "b.png"},
        {E::hasOtherNames("/a/b.png", 2), "b.png"},
        {E::cleaningRefused("/a/b.png", CleanRefusal::damagedProfile), "b.png"},
        {E::cleaningRefused("/a/b.png", CleanRefusal::profileTooLarge), "b.png"},
        {E::cleaningRefused("/a/b.png", CleanRefusal::paletteNotKept), "b.png"},
        {E::cleaningRefused("/a/b.png", CleanRefusal::wouldChangeImage), "b.png"},
        {E::encodeFailed("/a/b.png"), "b.png"},
        {E::changedDuringWork("/a/b.png", WorkOnItem::move), "b.png"},
        {E::changedDuringWork("/a/b.png", WorkOnItem::cleaning), "b.png"},
        {E::changedDuringWork("/a/b.png", WorkOnItem::conversion), "b.png"},
        {E::specialFileNotCopied("/a/b", SpecialFileKind::namedPipe), "b"},
        {E::specialFileNotCopied("/a/b", SpecialFileKind::socket), "b"},
        {E::specialFileNotCopied("/a/b", SpecialFileKind::device), "b"},
        {E::specialFileNotMoved("/a/b"), "b"},
        {E::copyNotVerified("/a/b"), ""},
        {E::notTrashed("/a/b.txt"), "b.txt"},
        {E::noDigestInText(), ""},
        {E::imageFailed("/a/b.png", ImageFault::damaged), "b.png"},
        {E::imageFailed("/a/b.png", ImageFault::notWritten), "b.png"},
        {E::imageFailed("/a/b.png", ImageFault::dataNotCopied), "b.png"},
        {E::imageFailed("/a/b.png", ImageFault::profileNotCompressed), "b.png"},
        {E::imageFailed("/a/b.png", ImageFault::libraryUnavailable), "b.png"},
    };
    testing::TransferWindowTexts texts("en");
    auto& localization = texts.localization();
    std::vector<std::string> english;
    // Filled in the order of the cases, so the same index finds the English counterpart in the
    // loop below.
    for (const auto& [error, name] : cases) english.push_back(ToolErrorText::describe(error, localization));

    for (const std::string language : {"ar", "de", "es", "fr", "ja", "tr", "zh-Hans"}) {
        texts.use(language);
        // If a pack did not take effect, the comparisons below would run on another language's
        // text, so the test stops here.
        ASSERT_EQ(localization.currentLanguageCode(), language);
        const bool otherScript = language == "ar" || language == "ja" || language == "zh-Hans";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto& [error, name] = cases[i];
            // This is the error's own notation for developers, which must not turn up in a
            // sentence for the user.
            const std::string developerName = QuorvexException(error).what();
            // Every error is worded twice: by itself, and inside the line that reports 4,979
            // failed items.
            for (const auto& text : {ToolErrorText::describe(error, localization),
                                     ToolErrorText::describeFailedItem(error, 4979, localization)}) {
                SCOPED_TRACE(language + ": " + developerName + ": " + text);
                // German says "Offline" too.
                const bool sameWord = error == E::cloudFileUnavailable("/c/Doc.pages", R::networkOffline);
                if (otherScript || !sameWord) {
                    // Inequality says little about the longer line, which differs from the bare
                    // sentence anyway; the search after it catches English wrapped in a translated
                    // line.
                    EXPECT_NE(text, english[i]);
                    EXPECT_EQ(text.find(english[i]), std::string::npos);
                }
                EXPECT_EQ(text.find(developerName), std::string::npos);
                EXPECT_EQ(text.find("Zero KB"), std::string::npos);
                // German, Spanish, French and Turkish use Latin letters themselves, so the letter
                // check can tell nothing there.
                if (otherScript) {
                    EXPECT_FALSE(hasLatinBeside(text, name));
                }
            }
        }
    }
}

// A full volume is named with its figures: what the item needed and what is free, or, when
// nothing needed is known, what is free alone (never "Zero KB needed").
TEST(ToolErrorTextTests, AFullVolumeCarriesItsRealFigures)
{
    testing::TransferWindowTexts texts("de");
    const auto& localization = texts.localization();
    // 2,500,000 bytes are needed and 12,000 are free, and both go into the sentence in that order.
    // The volume is called usb, the last part of its path.
    EXPECT_EQ(
        ToolErrorText::describe(QuorvexError::insufficientDiskSpace("/media/usb", 2'500'000, 12'000), localization),
        localization.string(LocalizationKey::errorInsufficientDiskSpace, "usb", localization.byteCount(2'500'000),
                            localization.byteCount(12'000)));
    // A need of 0 counts as unknown and selects another sentence, which takes the free space
    // alone, even when that is 0 too.
    EXPECT_EQ(ToolErrorText::describe(QuorvexError::insufficientDiskSpace("/media/usb", 0, 0), localization),
              localization.string(LocalizationKey::errorVolumeFull, "usb", localization.byteCount(0)));
    // The root has no last part to be named after, so "/" itself is shown. The sentence then
    // becomes the reason inside the line for 4,979 items.
    EXPECT_EQ(
        ToolErrorText::describeFailedItem(QuorvexError::insufficientDiskSpace("/", 0, 0), 4979, localization),
        localization.string(LocalizationKey::transferItemsFailed, 4979,
                            localization.string(LocalizationKey::errorVolumeFull, "/", localization.byteCount(0))));
}

}  // namespace
}  // namespace quorvex
