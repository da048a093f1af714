#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

class Workspace;

// The address, label and tooltip of the maker's feedback page, in the application's language.
namespace TovranFeedbackLink {

// One of the locales the feedback pages exist in ("pt-BR", "zh-Hant", "de"), "en" otherwise.
[[nodiscard]] std::string normalizedLocale(std::string_view languageCode);

// The page's address with the query "app", "version", "os" and "source"; absent when the
// address cannot be parsed.
[[nodiscard]] std::optional<std::string> feedbackURL(std::string_view languageCode, const std::string& appSlug);

[[nodiscard]] std::string label(std::string_view languageCode);
[[nodiscard]] std::string tooltip(std::string_view languageCode);
// The tooltip beside a label the link shows in place of the table's (a language pack's).
[[nodiscard]] std::string tooltip(std::string_view languageCode, std::string_view shownLabel);

// Opens the page in the default browser; nothing when there is no address.
void open(Workspace& workspace, std::string_view languageCode, const std::string& appSlug = "quorvex");

// The running system as "NAME VERSION_ID" of os-release ("Debian GNU/Linux 12"); "Linux" when
// the file says neither.
[[nodiscard]] std::string systemDescription(const std::filesystem::path& osRelease = {});

}  // namespace TovranFeedbackLink

}  // namespace quorvex
