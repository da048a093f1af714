#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The exclusion patterns of a copy as a test on file names (never on paths).
class TransferExclusionMatcher {
public:
    // Excludes nothing.
    TransferExclusionMatcher() = default;
    // Patterns are trimmed of white space and line breaks; empty ones are dropped; the rest stay
    // as typed and in order.
    explicit TransferExclusionMatcher(const std::vector<std::string>& patterns);

    [[nodiscard]] const std::vector<std::string>& normalizedPatterns() const { return normalizedPatterns_; }
    [[nodiscard]] bool isEmpty() const { return normalizedPatterns_.empty(); }

    // True when a pattern equals the name (canonically equivalent Unicode forms being equal) or
    // matches it as an fnmatch glob, ignoring letter case. An empty name is never excluded.
    [[nodiscard]] bool shouldExclude(std::string_view fileName) const;
    // The same test on the path's last component. A template so that text arguments always take
    // the file-name overload above.
    template <std::same_as<std::filesystem::path> Path>
    [[nodiscard]] bool shouldExclude(const Path& url) const
    {
        return shouldExclude(std::string_view(lastComponentOf(url)));
    }

    bool operator==(const TransferExclusionMatcher&) const = default;

private:
    static std::string lastComponentOf(const std::filesystem::path& url);

    std::vector<std::string> normalizedPatterns_;
    // Each pattern's canonical decomposition; absent for a pattern that is not valid UTF-8.
    std::vector<std::optional<std::string>> canonicalPatterns_;
};

}  // namespace quorvex
