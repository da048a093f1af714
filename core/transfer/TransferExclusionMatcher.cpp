/*
 * Decides which names a copy leaves out by trying three tests on each pattern, from cheapest to
 * dearest. The constructor trims the patterns and fills two vectors in step, the text and its
 * canonical form, so one index must always address the same pattern in both. shouldExclude walks
 * them together and stops at the first match.
 */
#include "core/transfer/TransferExclusionMatcher.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"

#include <fnmatch.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace quorvex {

namespace {

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i past the sequence it reads and sets c negative when that sequence is
        // malformed.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// The canonical decomposition (NFD) of a text, under which canonically equivalent forms are
// byte-equal. Absent for bytes that are not UTF-8: replacing them would make different names
// look equal.
std::optional<std::string> canonicalForm(std::string_view text)
{
    // ASCII text is its own decomposition, so ordinary names never reach ICU.
    if (isAscii(text)) return std::string(text);
    if (!isValidUtf8(text)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    const auto normalized = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

}  // namespace

TransferExclusionMatcher::TransferExclusionMatcher(const std::vector<std::string>& patterns)
{
    for (const auto& pattern : patterns) {
        auto text = UnicodeText::trimmedWhiteSpace(pattern);
        if (text.empty()) continue;
        // Must come before the next line, which moves text away.
        canonicalPatterns_.push_back(canonicalForm(text));
        normalizedPatterns_.push_back(std::move(text));
    }
}

bool TransferExclusionMatcher::shouldExclude(std::string_view fileName) const
{
    if (fileName.empty() || normalizedPatterns_.empty()) return false;
    const std::string name(fileName);
    // The outer optional says whether the form was computed yet, the inner one whether the name is
    // valid UTF-8.
    std::optional<std::optional<std::string>> canonicalName;  // computed once, when first needed

    for (std::size_t i = 0; i < normalizedPatterns_.size(); ++i) {
        const auto& pattern = normalizedPatterns_[i];
        // A glob need not match its own text: "a[1].txt" matches "a1.txt" but not "a[1].txt", so
        // plain equality is tested first.
        if (pattern == name) return true;
        if (canonicalPatterns_[i]) {
            if (!canonicalName) canonicalName = canonicalForm(name);
            if (*canonicalName && **canonicalName == *canonicalPatterns_[i]) return true;
        }
        // Without FNM_PERIOD a wildcard also matches a leading dot: "*.tmp" excludes both "A.TMP"
        // and ".tmp".
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    }
    return false;
}

std::string TransferExclusionMatcher::lastComponentOf(const std::filesystem::path& url)
{
    return FilePath::lastComponent(url.native());
}

}  // namespace quorvex
