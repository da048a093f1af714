#include "core/services/RenameText.hpp"

#include "core/base/QuorvexError.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvex::RenameText {

namespace {

constexpr UChar32 escapedByteBase = 0xDC00;

bool isEscapedByte(UChar32 c) { return c >= escapedByteBase + 0x80 && c <= escapedByteBase + 0xFF; }

// The C locale's rules are code-point order and no language's letter case; a user without a
// language setting expects the root rules.
icu::Locale userLocale()
{
    const auto locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") return icu::Locale::getRoot();
    return locale;
}

// The 14 Turkish letters a slug spells with their Latin base letter (dotless and dotted I alike).
UChar32 turkishBaseLetter(UChar32 c)
{
    switch (c) {
    case 0x00E7:
    case 0x00C7: return u'c';
    case 0x011F:
    case 0x011E: return u'g';
    case 0x0131:
    case 0x0049:
    case 0x0130:
    case 0x0069: return u'i';
    case 0x00F6:
    case 0x00D6: return u'o';
    case 0x015F:
    case 0x015E: return u's';
    case 0x00FC:
    case 0x00DC: return u'u';
    default: return c;
    }
}

// Accents removed and full-width forms made normal, then lower case.
icu::UnicodeString foldedForSlug(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(text, status) : text;
    const icu::UnicodeString& source = U_SUCCESS(status) ? decomposed : text;
    icu::UnicodeString folded;
    for (int32_t i = 0; i < source.length();) {
        UChar32 c = source.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;  // full-width ASCII
        else if (c == 0x3000) c = u' ';               // ideographic space
        folded.append(c);
    }
    return folded.toLower(icu::Locale::getRoot());
}

}  // namespace

icu::UnicodeString decode(std::string_view bytes)
{
    icu::UnicodeString text;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    // Written straight into the text's buffer: a character never takes more UTF-16 units than
    // its UTF-8 bytes.
    UChar* units = text.getBuffer(length);
    if (units == nullptr) return text;
    if (std::all_of(data, data + length, [](uint8_t byte) { return byte < 0x80; })) {
        std::copy(data, data + length, units);
        text.releaseBuffer(length);
        return text;
    }
    int32_t used = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            // One escape per byte, so the exact bytes return.
            i = start + 1;
            c = escapedByteBase + data[start];
        }
        U16_APPEND_UNSAFE(units, used, c);
    }
    text.releaseBuffer(used);
    return text;
}

std::string encode(const icu::UnicodeString& text)
{
    std::string bytes;
    appendEncoded(bytes, text);
    return bytes;
}

std::string lowercased(std::string_view name) { return encode(decode(name).toLower(icu::Locale::getRoot())); }

void appendEncoded(std::string& bytes, const icu::UnicodeString& text)
{
    const UChar* units = text.getBuffer();
    const int32_t length = text.length();
    const std::size_t start = bytes.size();
    // Most names are ASCII: one byte a unit.
    if (std::all_of(units, units + length, [](UChar unit) { return unit < 0x80; })) {
        bytes.resize(start + static_cast<std::size_t>(length));
        std::transform(units, units + length, bytes.begin() + static_cast<std::ptrdiff_t>(start),
                       [](UChar unit) { return static_cast<char>(unit); });
        return;
    }
    // Each character as it goes out: an escaped byte as itself, any other lone surrogate as U+FFFD.
    const auto next = [&](int32_t& i) {
        UChar32 c = 0;
        U16_NEXT(units, i, length, c);
        return isEscapedByte(c) || !U_IS_SURROGATE(c) ? c : 0xFFFD;
    };
    // Measured first, then written in place: the string grows once, to its size.
    int32_t size = 0;
    for (int32_t i = 0; i < length;) {
        const UChar32 c = next(i);
        size += isEscapedByte(c) ? 1 : U8_LENGTH(c);
    }
    bytes.resize(start + static_cast<std::size_t>(size));
    auto* out = reinterpret_cast<uint8_t*>(bytes.data() + start);
    int32_t used = 0;
    for (int32_t i = 0; i < length;) {
        const UChar32 c = next(i);
        if (isEscapedByte(c)) out[used++] = static_cast<uint8_t>(c - escapedByteBase);
        else U8_APPEND_UNSAFE(out, used, c);  // c is a scalar value
    }
}

NameOrder::NameOrder()
{
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(userLocale(), status));
    if (U_SUCCESS(status) && collator_) collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) collator_.reset();
}

std::string NameOrder::sortKey(std::string_view name) const
{
    std::string key;
    appendSortKey(name, key);
    return key;
}

void NameOrder::appendSortKey(std::string_view name, std::string& keys) const
{
    if (!collator_) {
        keys.append(name);
        return;
    }
    const icu::UnicodeString text = decode(name);
    const std::size_t start = keys.size();
    auto room = static_cast<int32_t>(text.length() * 4 + 16);
    for (;;) {
        keys.resize(start + static_cast<std::size_t>(room));
        const int32_t size = collator_->getSortKey(text, reinterpret_cast<uint8_t*>(keys.data() + start), room);
        if (size <= room) {
            // The key ends with a 0 byte, which a plain comparison does not need.
            keys.resize(start + static_cast<std::size_t>(size > 0 ? size - 1 : 0));
            return;
        }
        room = size;
    }
}

CaseMapper::CaseMapper() : locale_(userLocale()) {}

icu::UnicodeString CaseMapper::lowercased(icu::UnicodeString text) const { return std::move(text.toLower(locale_)); }

icu::UnicodeString CaseMapper::uppercased(icu::UnicodeString text) const { return std::move(text.toUpper(locale_)); }

icu::UnicodeString CaseMapper::capitalized(icu::UnicodeString text) const
{
    if (!wordsOpened_) {
        wordsOpened_ = true;
        UErrorCode status = U_ZERO_ERROR;
        words_.reset(icu::BreakIterator::createWordInstance(locale_, status));
        if (U_FAILURE(status)) words_.reset();
    }
    // Without a breaker of our own, ICU opens a fresh one for the call.
    return std::move(text.toTitle(words_.get(), locale_));
}

MatchBudget::MatchBudget(Clock clock, Clock::Duration allowed, std::stop_token stop)
    : clock_(std::move(clock)), allowed_(allowed), stop_(std::move(stop))
{
}

void MatchBudget::begin() { started_ = clock_.now(); }

void MatchBudget::end() { spent_ += clock_.now() - started_; }

bool MatchBudget::goOn()
{
    if (stop_.stop_requested()) return false;
    if (spent_ + (clock_.now() - started_) > allowed_) exhausted_ = true;
    return !exhausted_;
}

namespace {

// ICU asks this every so many steps of a match; false ends the match.
UBool continueMatching(const void* budget, int32_t /*steps*/)
{
    return static_cast<MatchBudget*>(const_cast<void*>(budget))->goOn();
}

}  // namespace

std::optional<Replacement> Replacement::make(std::string_view find, std::string_view replace, bool useRegex,
                                             bool caseSensitive, MatchBudget* budget)
{
    if (find.empty()) return std::nullopt;
    Replacement replacement;
    replacement.find_ = decode(find);
    replacement.template_ = decode(replace);
    if (!useRegex && caseSensitive) return replacement;

    uint32_t flags = caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE;
    if (!useRegex) {
        flags |= UREGEX_LITERAL;
        replacement.literalTemplate_ = true;
    }
    UErrorCode status = U_ZERO_ERROR;
    // This form of the matcher owns its compiled expression.
    replacement.matcher_ = std::make_unique<icu::RegexMatcher>(replacement.find_, flags, status);
    if (U_FAILURE(status)) return std::nullopt;
    replacement.matcher_->setTimeLimit(matchTimeLimit, status);
    // A literal find never backtracks: only an expression spends the budget.
    if (budget != nullptr && useRegex) {
        replacement.matcher_->setMatchCallback(continueMatching, budget, status);
        replacement.budget_ = budget;
    }
    if (U_FAILURE(status)) return std::nullopt;
    return replacement;
}

std::optional<icu::UnicodeString> Replacement::apply(const icu::UnicodeString& text) const
{
    if (!matcher_) {
        icu::UnicodeString result(text);
        result.findAndReplace(find_, template_);
        return result;
    }
    if (budget_ != nullptr && budget_->isExhausted()) tooComplex_ = true;
    if (tooComplex_) return std::nullopt;
    // RegexMatcher::replaceAll ends quietly at the time limit, as if nothing more matched; the
    // same loop by hand sees the limit.
    matcher_->reset(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result;
    int32_t copied = 0;  // of a literal template: the text before this is in `result`
    if (budget_ != nullptr) budget_->begin();
    struct EndOfMatching {
        MatchBudget* budget;
        ~EndOfMatching()
        {
            if (budget != nullptr) budget->end();
        }
    } endOfMatching{budget_};
    while (matcher_->find(status) && U_SUCCESS(status)) {
        if (literalTemplate_) {
            // Spliced in by hand: appendReplacement would parse the template for groups at each match.
            const int32_t start = matcher_->start(status);
            result.append(text, copied, start - copied).append(template_);
            copied = matcher_->end(status);
            continue;
        }
        matcher_->appendReplacement(result, template_, status);
        if (U_FAILURE(status)) return text;  // the template names a group the expression lacks
    }
    if (status == U_REGEX_STOPPED_BY_CALLER && budget_ != nullptr && budget_->isStopRequested())
        throw CancellationError();
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW || status == U_REGEX_STOPPED_BY_CALLER) {
        tooComplex_ = true;
        return std::nullopt;
    }
    if (U_FAILURE(status)) return text;
    if (literalTemplate_) result.append(text, copied, text.length() - copied);
    else matcher_->appendTail(result);
    return result;
}

std::string seoSlug(const icu::UnicodeString& text)
{
    icu::UnicodeString spelled;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        spelled.append(turkishBaseLetter(c));
    }
    const icu::UnicodeString folded = foldedForSlug(spelled);

    std::string slug;
    bool inSeparator = false;
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            slug.push_back(static_cast<char>(c));
            inSeparator = false;
        } else if (!inSeparator) {
            if (!slug.empty()) slug.push_back('-');
            inSeparator = true;
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

icu::UnicodeString sanitizedComponent(icu::UnicodeString text)
{
    for (int32_t i = 0; i < text.length(); ++i) {
        const UChar c = text.charAt(i);
        if (c == u'/' || c == u':' || c == u'\\' || c == 0) text.setCharAt(i, u'-');
    }
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) start += U16_LENGTH(text.char32At(start));
    while (end > start) {
        const int32_t last = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(last))) break;
        end = last;
    }
    if (start == 0 && end == text.length()) return text;
    return icu::UnicodeString(text, start, end - start);
}

icu::UnicodeString trimmed(const icu::UnicodeString& text, std::u16string_view characters)
{
    const auto isTrimmed = [&](UChar c) { return characters.find(c) != std::u16string_view::npos; };
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isTrimmed(text.charAt(start))) ++start;
    while (end > start && isTrimmed(text.charAt(end - 1))) --end;
    return icu::UnicodeString(text, start, end - start);
}

}  // namespace quorvex::RenameText
