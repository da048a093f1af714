#pragma once

#include "core/base/Clock.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quorvex::RenameText {

// A file name is bytes. Bytes that are not well-formed UTF-8 become the lone surrogates
// U+DC80...U+DCFF (one per byte) and come back unchanged from `encode`, so no rule can lose them;
// case mapping and folding leave such surrogates alone.
[[nodiscard]] icu::UnicodeString decode(std::string_view bytes);
[[nodiscard]] std::string encode(const icu::UnicodeString& text);
// The name in lower case by the root locale's rules, its stray bytes kept: names compared as a
// volume that ignores case would compare them.
[[nodiscard]] std::string lowercased(std::string_view name);
// The same bytes, appended to `bytes`.
void appendEncoded(std::string& bytes, const icu::UnicodeString& text);

// The file manager's order of names: digits compare as numbers, letter case and width only break
// ties, in the user's language.
class NameOrder {
public:
    NameOrder();
    // Bytes whose plain comparison is that order; a name without a collator keeps its own bytes.
    [[nodiscard]] std::string sortKey(std::string_view name) const;
    // The same key, appended to `keys`.
    void appendSortKey(std::string_view name, std::string& keys) const;

private:
    std::unique_ptr<icu::Collator> collator_;
};

// Letter case in the user's language. One instance per thread: the word breaker of titleCase
// keeps state.
class CaseMapper {
public:
    CaseMapper();
    [[nodiscard]] icu::UnicodeString lowercased(icu::UnicodeString text) const;
    [[nodiscard]] icu::UnicodeString uppercased(icu::UnicodeString text) const;
    // First letter of every word upper case, the rest lower case.
    [[nodiscard]] icu::UnicodeString capitalized(icu::UnicodeString text) const;

private:
    icu::Locale locale_;
    // Opened on the first title case: most previews never need its data.
    mutable std::unique_ptr<icu::BreakIterator> words_;
    mutable bool wordsOpened_ = false;
};

// The time the regular expression of one preview may take over all its names together, and
// whether the preview is still wanted. Read on the clock it is given, so tests can run it on one
// that moves as they say. One per preview; not for two threads at once.
class MatchBudget {
public:
    MatchBudget(Clock clock, Clock::Duration allowed, std::stop_token stop = {});

    // Matching of one text begins and ends.
    void begin();
    void end();
    // False once the preview is no longer wanted, or its matching has taken all it may.
    [[nodiscard]] bool goOn();
    [[nodiscard]] bool isExhausted() const { return exhausted_; }
    [[nodiscard]] bool isStopRequested() const { return stop_.stop_requested(); }

private:
    Clock clock_;
    Clock::Duration allowed_;
    std::stop_token stop_;
    Clock::Duration spent_{};
    Clock::TimePoint started_{};
    bool exhausted_ = false;
};

// Every occurrence of one text replaced by another: literally (letter case ignored unless
// `caseSensitive`), or as a regular expression whose template inserts groups with $1.
//
// A user can type an expression that backtracks for minutes on a name ("(a+)+$"); matching is
// therefore bounded, on each text and, with a budget, over all texts together: an expression that
// exceeds either bound once is given up for every text after it, so a list of names costs at most
// the budget.
class Replacement {
public:
    // The bound of one text's matching, in ICU's match steps (units of 10,000 steps, a few
    // milliseconds together on current machines); a name of 255 characters takes a sane
    // expression far below it.
    static constexpr int32_t matchTimeLimit = 50;

    // Absent when `find` is empty, or is a regular expression that does not compile.
    // With `budget` (which must outlive the replacement) a regular expression's matching of all
    // texts together is bounded by it too.
    [[nodiscard]] static std::optional<Replacement> make(std::string_view find, std::string_view replace, bool useRegex,
                                                         bool caseSensitive, MatchBudget* budget = nullptr);
    // The text unchanged when the template names a group the expression lacks; absent when the
    // expression is too complex (it exceeded a bound on this text or an earlier one). Throws
    // CancellationError when the budget's preview is no longer wanted.
    [[nodiscard]] std::optional<icu::UnicodeString> apply(const icu::UnicodeString& text) const;
    [[nodiscard]] bool isTooComplex() const { return tooComplex_; }

    Replacement(Replacement&&) noexcept = default;
    Replacement& operator=(Replacement&&) noexcept = default;

private:
    Replacement() = default;

    icu::UnicodeString find_;
    icu::UnicodeString template_;
    std::unique_ptr<icu::RegexMatcher> matcher_;  // none for a case-sensitive literal find
    bool literalTemplate_ = false;                // no groups: the template goes in as it is
    MatchBudget* budget_ = nullptr;
    mutable bool tooComplex_ = false;
};

// Lower-case ASCII letters and digits joined by single hyphens: Turkish letters and accents
// folded to their base letters, full-width forms made normal, every other run of characters one
// hyphen, none at either end. May be empty.
[[nodiscard]] std::string seoSlug(const icu::UnicodeString& text);

// "/", ":", "\" and NUL each become "-"; white space and line breaks are trimmed from both ends.
[[nodiscard]] icu::UnicodeString sanitizedComponent(icu::UnicodeString text);

// The text with every character of `characters` removed from both ends.
[[nodiscard]] icu::UnicodeString trimmed(const icu::UnicodeString& text, std::u16string_view characters);

}  // namespace quorvex::RenameText
